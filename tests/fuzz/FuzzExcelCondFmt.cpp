// The template-text handling of the Excel engine on arbitrary bytes: formula offsets,
// conditional-format block capture, prefix declarations, range moves and the moves of
// carried drawings, charts, tables, legacy drawings, controls, page breaks and names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine/ExcelEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  int64_t d = size ? int64_t(data[0] % 7) - 3 : 1;
  (void)TExcelEngine::OffsetFormula(s, d, -d);
  std::string root = "<worksheet xmlns=\"m\" xmlns:x14=\"u\">" + s;
  for (const std::string& block : ExcelCondFmt::FindBlocks(root)) {
    std::string missing;
    std::string decl = ExcelCondFmt::DeclareRootPrefixes(block, root, missing);
    bool off = false;
    (void)ExcelCondFmt::ShiftBlock(decl.empty() ? block : decl, "Sheet1",
                                   TRefInsertion{"Sheet1", d > 0, uint32_t(d + 3), 2, d % 2 == 0}, &off);
  }
  (void)ExcelCondFmt::ShiftBlock(s, "Sheet1", TRefInsertion{"Sheet1", true, 1, 3, true});
  (void)ExcelCondFmt::FindDxfs(s);
  ExcelCarryOver::TCarryOver c;
  c.Sheets.resize(1);
  c.Sheets[0].RowBreaks = s;
  c.Sheets[0].AutoFilter = s;
  c.Sheets[0].Controls = s;
  for (auto kind : {ExcelCarryOver::TPart::pkDrawing, ExcelCarryOver::TPart::pkChart, ExcelCarryOver::TPart::pkTable,
                    ExcelCarryOver::TPart::pkLegacyDrawing, ExcelCarryOver::TPart::pkControl})
    c.Parts.push_back({"p.xml", "", false, s, kind, 0, "Sheet1"});
  c.DefinedNames.push_back({{}, s, 0});
  ExcelCarryOver::Shift(c, 0, TRefInsertion{"Sheet1", d > 0, uint32_t(d + 3), 2});
  return 0;
}
