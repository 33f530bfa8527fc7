// The capture of a template's carried parts and their moves on arbitrary bytes: the
// input is a whole package (it starts with "PK"), or the texts of a sheet part, its
// relationships, a drawing and a legacy drawing (cut at NUL bytes) in a package made
// around them. The capture is then moved by insertions on both axes and spliced.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Engine/ExcelCarryOver.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {

std::string PackageOf(const std::string& AInput) {
  if (AInput.compare(0, 2, "PK") == 0) return AInput;
  std::vector<std::string> texts = StrUtils::Split(AInput, '\0');
  texts.resize(4);
  const char* rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  TZipWriter w;
  w.Add("[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"xml\" "
        "ContentType=\"application/xml\"/><Default Extension=\"vml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/><Override "
        "PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
        "</Types>");
  w.Add("xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + std::string(rel) +
            "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  w.Add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
        "Type=\"" + std::string(rel) + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>");
  w.Add("xl/worksheets/sheet1.xml", texts[0]);
  w.Add("xl/worksheets/_rels/sheet1.xml.rels", texts[1]);
  w.Add("xl/drawings/drawing1.xml", texts[2]);
  w.Add("xl/drawings/vmlDrawing1.vml", texts[3]);
  return w.SaveToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TZipReader zip = [&]() -> TZipReader {
    try {
      return TZipReader::FromBuffer(PackageOf(input));
    } catch (const std::exception&) {
      return TZipReader::FromBuffer(PackageOf(""));
    }
  }();
  ExcelCarryOver::TCarryOver c =
      ExcelCarryOver::Capture(zip, [](int AIndex) { return "S" + std::to_string(AIndex); }, [](const std::string&) {});
  const uint32_t at = size ? uint32_t(data[0]) * 4099u : 1;
  for (bool rows : {true, false})
    for (uint32_t count : {1u, 1048000u}) {
      const TRefInsertion ins{"S0", rows, at % (rows ? SheetRowCount : SheetColCount), count, count == 1};
      if (!ExcelCarryOver::WouldLeaveSheet(c, 0, ins)) ExcelCarryOver::Shift(c, 0, ins);
    }
  std::vector<std::string> names;
  for (size_t i = 0; i < c.Sheets.size(); ++i) names.push_back("S" + std::to_string(i));
  (void)ExcelCarryOver::Splice(c, names);
  return 0;
}
