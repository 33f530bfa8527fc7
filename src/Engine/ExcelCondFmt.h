#pragma once
// The conditional formatting of a workbook template, which the workbook model does not
// read: its raw blocks are captured from the template's parts in memory, moved with
// every row or column insertion, and spliced into the report by the writer.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct TCondFmtInfo {
  std::string SheetName;
  std::string XML;  // one "<conditionalFormatting" ... "</conditionalFormatting>" element
};

namespace ExcelCondFmt {
// Every "<conditionalFormatting" ... first "</conditionalFormatting>" block of a sheet
// part, in order; the search stops at an opening without a closing tag.
std::vector<std::string> FindBlocks(std::string_view APart);
// The "<dxfs" ... "</dxfs>" element of a styles part, or empty.
std::string FindDxfs(std::string_view AStyles);
// The block with every namespace prefix it uses declared on its own first element,
// the declarations taken from the sheet part's root element. Empty (and AMissing set
// to the prefix) when a prefix is declared nowhere.
std::string DeclareRootPrefixes(std::string_view ABlock, std::string_view APart, std::string& AMissing);
// The block after rows (or columns) are inserted: its "sqref" ranges and the
// references in its rules' formulas move as cell formulas' references do.
std::string ShiftBlock(std::string_view ABlock, std::string_view ASheetName, bool ARows, uint32_t AIndex,
                       uint32_t ACount);

struct TCapture {
  std::vector<TCondFmtInfo> CondFmts;  // in the order of the sheet parts and their blocks
  std::string DxfsXml;                 // the styles part's differential formats, or empty
};
// The blocks of the package's sheet parts "xl/worksheets/sheet1.xml", "sheet2.xml",
// ... up to the first missing one, each block's sheet named by ASheetName(0-based
// index), and the differential formats they point into. A block (or the differential
// formats, and with them every block) whose namespace prefix is declared nowhere is
// dropped with a line to ATrace. Never raises: what cannot be read is not captured.
TCapture Capture(const std::string& AFilePath, const std::function<std::string(int)>& ASheetName,
                 const std::function<void(const std::string&)>& ATrace);
}  // namespace ExcelCondFmt
