// What the model keeps of a package beside its cells: the tables of each sheet (which
// formulas name by their structured references) and the value-metadata index of a
// cell whose error stands for a picture in the cell.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/Worksheet.h"
#include "XlsxTestUtil.h"

namespace {

using XlsxTest::Contains;
using XlsxTest::Package;
using XlsxTest::ReadPackage;
using XlsxTest::Sheet;

const char* const KTable =
    "<?xml version=\"1.0\"?><table xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" id=\"1\" "
    "name=\"Sales\" displayName=\"Sales\" ref=\"A1:A3\" totalsRowShown=\"0\"><autoFilter ref=\"A1:A3\"/>"
    "<tableColumns count=\"1\"><tableColumn id=\"1\" name=\"Amount\"/></tableColumns>"
    "<tableStyleInfo name=\"TableStyleMedium2\" showFirstColumn=\"0\" showLastColumn=\"0\" showRowStripes=\"1\" "
    "showColumnStripes=\"0\"/></table>";

std::string SheetRels(const std::string& ATarget) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/table\" "
         "Target=\"" + ATarget + "\"/></Relationships>";
}

}  // namespace

// A workbook read and written again keeps the table that its formula names, related to
// its sheet and typed, so that the formula still reads it.
TEST(XlsxKeptParts, PlainRoundTripKeepsTheTablesFormulasName) {
  TTempDir tmp;
  const std::string cells =
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Amount</t></is></c><c r=\"C1\"><f>SUM(Sales[Amount])</f></c></row>"
      "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row><row r=\"3\"><c r=\"A3\"><v>2</v></c></row>";
  auto wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml",
                                       Sheet(cells, "", "<tableParts count=\"1\"><tablePart r:id=\"rId7\"/></tableParts>")},
                                      {"xl/worksheets/_rels/sheet1.xml.rels", SheetRels("../tables/table1.xml")},
                                      {"xl/tables/table1.xml", KTable}}));
  XlsxTest::TWritten w = XlsxTest::Write(*wb, tmp);
  ASSERT_TRUE(w.Has("xl/tables/table1.xml"));
  EXPECT_EQ(w["xl/tables/table1.xml"], KTable);
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(Contains(sheet, "<tableParts count=\"1\"><tablePart r:id=\"rId1\" /></tableParts></worksheet>")) << sheet;
  EXPECT_TRUE(Contains(w["xl/worksheets/_rels/sheet1.xml.rels"],
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                       "relationships/table\" Target=\"../tables/table1.xml\" />"))
      << w["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_TRUE(Contains(w["[Content_Types].xml"],
                       "<Override PartName=\"/xl/tables/table1.xml\" "
                       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml\" />"));
  int rc = 0;
  const std::string log = CommandOutput(std::string(kPython) + " -c " +
                                            ShellQuote("import openpyxl, sys\n"
                                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                                       "print(list(ws.tables), ws.tables['Sales'].ref, ws['C1'].value)\n") +
                                            " " + ShellQuote(tmp.File("out.xlsx")),
                                        rc);
  if (log.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-openpyxl missing";
  EXPECT_EQ(rc, 0) << log;
  EXPECT_TRUE(Contains(log, "['Sales'] A1:A3 =SUM(Sales[Amount])")) << log;
}

// The index stays with its cell through a write, also once rows go in above it; a
// value written into the cell, or an error of its own, stands for no picture.
TEST(XlsxKeptParts, ValueMetadataIndexStaysWithItsCell) {
  TTempDir tmp;
  auto wb = ReadPackage(
      tmp, Package({{"xl/worksheets/sheet1.xml",
                     Sheet("<row r=\"1\"><c r=\"A1\" t=\"e\" vm=\"3\"><v>#VALUE!</v></c><c r=\"B1\" t=\"e\"><v>#N/A</v></c>"
                           "<c r=\"C1\" t=\"e\" vm=\"2\"><v>#VALUE!</v></c>"
                           "<c r=\"D1\" t=\"e\" vm=\"1\"><f>_xlfn.IMAGE(\"x\")</f><v>#VALUE!</v></c></row>")}}));
  TsWorksheet& s = *wb->GetWorksheetByIndex(0);
  EXPECT_EQ(ValueMetaOf(s.FindCell(0, 0)), 3u);
  EXPECT_EQ(ValueMetaOf(s.FindCell(0, 1)), 0u);
  EXPECT_EQ(ValueMetaOf(s.FindCell(0, 3)), 1u);
  s.WriteNumber(s.FindCell(0, 2), 5);
  EXPECT_EQ(ValueMetaOf(s.FindCell(0, 2)), 0u);
  s.WriteErrorValue(s.FindCell(0, 2), errWrongType);
  EXPECT_EQ(ValueMetaOf(s.FindCell(0, 2)), 0u);
  ASSERT_TRUE(InsertRows(s, 0, 4));
  const std::string sheet = XlsxTest::Write(*wb, tmp)["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(Contains(sheet, "<c r=\"A5\" t=\"e\" vm=\"3\"><v>#VALUE!</v></c><c r=\"B5\" t=\"e\"><v>#N/A</v></c>"
                              "<c r=\"C5\" t=\"e\"><v>#VALUE!</v></c>"))
      << sheet;
  EXPECT_TRUE(Contains(sheet, "<c r=\"D5\" t=\"e\" vm=\"1\"><f>_xlfn.IMAGE(&quot;x&quot;)</f>")) << sheet;
}

// A check box in a cell is an extension of its cell format: it stays with the format,
// its namespace declared on it, and cells keep pointing at it.
TEST(XlsxKeptParts, CellFormatExtensionsStayWithTheFormat) {
  TTempDir tmp;
  const std::string ext =
      "<extLst><ext uri=\"{C7286773-470A-42A8-94C5-96B5CB345126}\"><xfpb:xfComplement i=\"0\"/></ext></extLst>";
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:xfpb=\"http://schemas.microsoft.com/office/spreadsheetml/2022/featurepropertybag\">"
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Arial\"/></font></fonts><fills count=\"1\"><fill>"
      "<patternFill patternType=\"none\"/></fill></fills><borders count=\"1\"><border/></borders><cellXfs count=\"2\">"
      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\">" + ext + "</xf></cellXfs></styleSheet>";
  auto wb = ReadPackage(tmp, Package({{"xl/styles.xml", styles},
                                      {"xl/worksheets/sheet1.xml",
                                       Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"b\"><v>1</v></c><c r=\"B1\" t=\"b\">"
                                             "<v>0</v></c></row>")}}));
  XlsxTest::TWritten w = XlsxTest::Write(*wb, tmp);
  const std::string& out = w["xl/styles.xml"];
  const size_t at = out.find("<xfpb:xfComplement i=\"0\"/>");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.rfind("xmlns:xfpb=\"http://schemas.microsoft.com/office/spreadsheetml/2022/featurepropertybag\"", at),
            std::string::npos);
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(out.c_str()));
  // The cell points at the record with the extension, its neighbour at one without.
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  const std::string s = XlsxTest::Contains(sheet, "<c r=\"A1\" s=\"") ? sheet.substr(sheet.find("<c r=\"A1\" s=\"") + 13, 1) : "";
  ASSERT_FALSE(s.empty()) << sheet;
  pugi::xml_node xfs = doc.document_element().child("cellXfs");
  int k = 0;
  for (pugi::xml_node xf : xfs.children("xf")) {
    if (std::to_string(k++) == s) {
      EXPECT_TRUE(xf.child("extLst")) << out;
    }
  }
  EXPECT_TRUE(XlsxTest::Contains(sheet, "<c r=\"B1\" t=\"b\">")) << sheet;
}
