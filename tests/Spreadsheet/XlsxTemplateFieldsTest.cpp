// What a template holds beyond cells that the model now keeps: hidden rows, column
// styles and the default font; and texts with CR, line breaks and tabs, exactly.
#include <gtest/gtest.h>

#include <filesystem>

#include "Spreadsheet/RowColInsertion.h"
#include "XlsxTestUtil.h"

using XlsxTest::Contains;
using XlsxTest::Package;
using XlsxTest::ReadPackage;
using XlsxTest::Sheet;

namespace {

// Font 0 Calibri 11; cell format 1 bold with a two-decimal number format.
const char* KCalibriStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"2\" fontId=\"1\" applyNumberFormat=\"1\" "
    "applyFont=\"1\"/></cellXfs></styleSheet>";

// The sheet has four rows: row 1 holds A1; row 2 is hidden and holds A2; row 3 is hidden and 30
// points high with no cells; row 4 is 30 points high with no cells. Columns B:C share one record
// of width 9 with cell format 1, and column E has format 1 but no width.
std::string Template() {
  return Package({
      {"xl/styles.xml", KCalibriStyles},
      {"xl/worksheets/sheet1.xml",
       Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"2\" hidden=\"1\"><c r=\"A2\"><v>2</v></c></row>"
             "<row r=\"3\" ht=\"30\" customHeight=\"1\" hidden=\"1\"/><row r=\"4\" ht=\"30\" customHeight=\"1\"/>",
             "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"2\" max=\"3\" width=\"9\" style=\"1\" "
             "customWidth=\"1\"/><col min=\"5\" max=\"5\" style=\"1\"/></cols>")},
  });
}

}  // namespace

// Reads the template, checks the model, writes it, then reads the written file again, so each
// field is checked in the model, in the XML and after the round trip.
TEST(XlsxTemplateFields, HiddenRowsColumnStylesAndDefaultFontRoundTrip) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Template());
  // The ASSERT stops the test before the dereferences below when no default font was read.
  ASSERT_NE(wb->GetDefaultFont(), nullptr);
  EXPECT_EQ(wb->GetDefaultFont()->FontName, "Calibri");
  EXPECT_FLOAT_EQ(wb->GetDefaultFont()->Size, 11);
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // Unstyled cells use the default font itself, not a copy of it.
  EXPECT_EQ(s->ReadCellFont(s->FindCell(0, 0)), wb->GetDefaultFont());
  // Row and column indices are zero-based: index 1 is XML row 2, and indices 2 and 3 are XML rows
  // 3 and 4.
  ASSERT_NE(s->FindRow(1), nullptr);
  EXPECT_TRUE(s->FindRow(1)->Hidden);
  EXPECT_TRUE(s->FindRow(2)->Hidden);
  EXPECT_FALSE(s->FindRow(3)->Hidden);
  // A height of 30 points with the 11-point default font gives 30/11 − 0.2 ≈ 2.5273, checked
  // within 1e-5.
  EXPECT_NEAR(s->FindRow(3)->Height, 30.0 / 11 - 0.2, 1e-5);  // lines of the 11-point font
  // Indices 1, 2 and 4 are columns B, C and E; B and C both come from the single B:C record, so
  // each must resolve to a record whose format applies the font.
  for (uint32_t c : {1u, 2u, 4u}) {
    ASSERT_NE(s->FindCol(c), nullptr) << c;
    const TsCellFormat* f = wb->GetPointerToCellFormat(s->FindCol(c)->Style);
    EXPECT_GT(s->FindCol(c)->Style, 0) << c;
    EXPECT_TRUE(f->UsedFormattingFields.Has(uffFont)) << c;
  }
  // Only B's width is checked, because E had no width in the template.
  EXPECT_FLOAT_EQ(s->FindCol(1)->Width, 9);

  XlsxTest::TWritten w = XlsxTest::Write(*wb, tmp);
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  // A row's span is its own cells'; a row with only a record of its own has none.
  EXPECT_TRUE(Contains(sheet, "<row r=\"2\" spans=\"1:1\" ht=\"15\" customHeight=\"1\" hidden=\"1\">")) << sheet;
  // Row 4 has no cells, so its tag has no spans, and it keeps the template's height of 30.
  EXPECT_TRUE(Contains(sheet, "<row r=\"4\" ht=\"30\" customHeight=\"1\">")) << sheet;
  // The written style attribute must equal the model's index, so the test requires the writer to
  // keep cell format indices unchanged.
  const std::string style = std::to_string(s->FindCol(1)->Style);
  // B and C are written back as one record, with width, customWidth and style in the writer's
  // attribute order rather than the template's.
  EXPECT_TRUE(Contains(sheet, "<col min=\"2\" max=\"3\" width=\"9\" customWidth=\"1\" style=\"" + style + "\" />"))
      << sheet;
  EXPECT_TRUE(Contains(sheet, "<col min=\"5\" max=\"5\" style=\"" + style + "\" />")) << sheet;
  // The template's default row height is written back unchanged.
  EXPECT_TRUE(Contains(sheet, "defaultRowHeight=\"15\"")) << sheet;
  const std::string& styles = w["xl/styles.xml"];
  // The default font is the template's own record.
  EXPECT_EQ(styles.find("<font>"), styles.find("<font><sz val=\"11\"/><name val=\"Calibri\"/></font>")) << styles;

  // Write put the package at out.xlsx in tmp, and that file is read back here.
  auto back = XlsxTest::ReadFile(tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  EXPECT_EQ(back->GetDefaultFont()->FontName, "Calibri");
  EXPECT_TRUE(b->FindRow(1)->Hidden);
  EXPECT_TRUE(b->FindRow(2)->Hidden);
  // The height is compared with the first read's value, not with 30, so the conversion must give
  // the same result both ways.
  EXPECT_NEAR(b->FindRow(3)->Height, s->FindRow(3)->Height, 1e-5);
  for (uint32_t c : {1u, 2u, 4u}) {
    ASSERT_NE(b->FindCol(c), nullptr) << c;
    EXPECT_TRUE(back->GetPointerToCellFormat(b->FindCol(c)->Style)->UsedFormattingFields.Has(uffFont)) << c;
  }
}

TEST(XlsxTemplateFields, InsertionMovesHiddenRowsAndColumnStyles) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Template());
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  const int32_t style = s->FindCol(1)->Style;
  // Inserting 5 rows at index 1 moves the records at 1 and 2 to 6 and 7 and leaves index 1 without
  // a record.
  InsertRows(*s, 1, 5);
  EXPECT_EQ(s->FindRow(1), nullptr);
  EXPECT_TRUE(s->FindRow(6)->Hidden);
  EXPECT_TRUE(s->FindRow(7)->Hidden);
  // Inserting 2 columns at index 2 splits the B:C record: B stays at 1, C moves to 4, E moves from
  // 4 to 6, and indices 2 and 3 get no record.
  InsertCols(*s, 2, 2);
  EXPECT_EQ(s->FindCol(1)->Style, style);  // before the insertion: stays
  EXPECT_EQ(s->FindCol(2), nullptr);
  EXPECT_EQ(s->FindCol(4)->Style, style);
  EXPECT_EQ(s->FindCol(6)->Style, style);
}

TEST(XlsxTemplateFields, NewWorkbookKeepsArial10) {
  TsWorkbook wb;
  // A workbook built without a template has no font records of its own.
  wb.AddWorksheet("Data")->WriteUTF8Text(0, 0, "x");
  TTempDir tmp;
  XlsxTest::TWritten w = XlsxTest::Write(wb, tmp);
  const std::string& styles = w["xl/styles.xml"];
  // The first font record is the built-in default, in the writer's own spacing with a blank before
  // "/>", while a template's record is written byte for byte.
  EXPECT_EQ(styles.find("<font>"), styles.find("<font><sz val=\"10\" /><name val=\"Arial\" />")) << styles;
  // A package without styles keeps the default too.
  auto plain = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet("")}}));
  // Without xl/styles.xml the reader leaves the workbook's Arial 10 in place.
  EXPECT_EQ(plain->GetDefaultFont()->FontName, "Arial");
  EXPECT_FLOAT_EQ(plain->GetDefaultFont()->Size, 10);
}

TEST(XlsxTemplateFields, LineBreaksAndTabsInTextsSurviveExactly) {
  // Each text covers one case: a lone CR, CR LF, a lone LF, a tab, a text that is only CR, and the
  // literal "_x000D_" sequence, which must come back as those seven characters and not as a CR.
  const std::string texts[] = {"a\rb", "c\r\nd", "e\nf", "tab\there", "\r", "x_x000D_y"};
  // Comments keep their line ends as CR LF, as the model stores them.
  const std::string comments[] = {"a\rb", "c\r\nd", "e\r\nf", "tab\there", "\r", "x_x000D_y"};
  TsWorkbook wb;
  TsWorksheet* s = wb.AddWorksheet("Data");
  // Each text goes to column A as a cell and to column B as a comment in the same row.
  for (uint32_t i = 0; i < std::size(texts); ++i) {
    s->WriteUTF8Text(i, 0, texts[i]);
    s->WriteComment(i, 1, texts[i]);
  }
  // The tooltip mixes a tab, an LF and a CR in one attribute value.
  s->WriteHyperlink(0, 2, "https://example.com/", "tip\twith\nbreaks\rand CR");
  TTempDir tmp;
  XlsxTest::TWritten w = XlsxTest::Write(wb, tmp);
  // An XML reader turns a raw CR in text content into LF, so the CR must be written as a character
  // reference.
  EXPECT_TRUE(Contains(w["xl/sharedStrings.xml"], "a&#13;b")) << w["xl/sharedStrings.xml"];
  // In attribute values, XML readers replace raw tabs and line ends with spaces, so all three are
  // written as references.
  EXPECT_TRUE(Contains(w["xl/worksheets/sheet1.xml"], "tooltip=\"tip&#9;with&#10;breaks&#13;and CR\""));
  auto back = XlsxTest::ReadFile(tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  for (uint32_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(b->FindCell(i, 0)->UTF8StringValue, texts[i]) << i;
    // Comments are checked against the second array, in which the lone LF has become CR LF.
    EXPECT_EQ(b->ReadComment(b->FindCell(i, 1)), comments[i]) << i;
  }
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(0, 2)).Tooltip, "tip\twith\nbreaks\rand CR");
}

// Real files: hidden rows and hidden columns of the corpus survive a round trip. The
// workbooks are the shared corpus's own: a corpus without one of them fails, as the
// absent corpus alone skips.
TEST(XlsxTemplateFields, CorpusHiddenRowsSurviveARoundTrip) {
  // Skips when no corpus is set up; from here on, a missing file fails the test.
  SKIP_WITHOUT_CORPUS();
  const std::string dir = CorpusDir() + "/xlsx/";
  TTempDir tmp;
  for (const char* name : {"set_row03.xlsx", "autofilter03.xlsx", "outline02.xlsx", "set_column06.xlsx"}) {
    ASSERT_TRUE(std::filesystem::exists(dir + name)) << name << " is not in the corpus " << dir;
    auto a = XlsxTest::ReadFile(dir + name);
    std::vector<uint32_t> hiddenRows, hiddenCols;
    TsWorksheet* s = a->GetWorksheetByIndex(0);
    // Hidden row numbers are collected in list order, so the round trip must keep the order as
    // well as the set.
    for (size_t i = 0; i < s->Rows().Count(); ++i)
      if (s->Rows()[i]->Hidden) hiddenRows.push_back(s->Rows()[i]->Row);
    for (size_t i = 0; i < s->Cols().Count(); ++i)
      if (s->Cols()[i]->Hidden) hiddenCols.push_back(s->Cols()[i]->Col);
    // A file with neither hidden rows nor hidden columns would let the comparison pass without
    // testing anything.
    EXPECT_FALSE(hiddenRows.empty() && hiddenCols.empty()) << name;
    // Each file is written under its own name in tmp, so the outputs do not replace one another.
    WriteXlsxFile(*a, tmp.File(name));
    auto b = XlsxTest::ReadFile(tmp.File(name));
    std::vector<uint32_t> rows2, cols2;
    TsWorksheet* t = b->GetWorksheetByIndex(0);
    for (size_t i = 0; i < t->Rows().Count(); ++i)
      if (t->Rows()[i]->Hidden) rows2.push_back(t->Rows()[i]->Row);
    for (size_t i = 0; i < t->Cols().Count(); ++i)
      if (t->Cols()[i]->Hidden) cols2.push_back(t->Cols()[i]->Col);
    EXPECT_EQ(rows2, hiddenRows) << name;
    EXPECT_EQ(cols2, hiddenCols) << name;
  }
}

// Blocks and parts carried over from a template go where the worksheet schema puts
// them, with relationship ids after the comments' and hyperlinks' and content types
// for every part.
TEST(XlsxTemplateFields, CarriedBlocksAndPartsStandWhereTheSchemaPutsThem) {
  TsWorkbook wb;
  TsWorksheet* s = wb.AddWorksheet("Data");
  s->WriteUTF8Text(0, 0, "x");
  s->WriteComment(0, 0, "note");
  s->WriteHyperlink(1, 0, "https://example.com/");
  // Merges A3:B3, so the sheet has a mergeCells block that must be placed among the spliced
  // blocks.
  s->MergeCells(2, 0, 2, 1);
  TsXlsxSplice sp;
  sp.SheetCondFmt = {"<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\"><formula>1"
                     "</formula></cfRule></conditionalFormatting>"};
  // There is one splice entry per worksheet, and index 0 belongs to the sheet Data.
  sp.Sheets.resize(1);
  // AfterSheetData, AfterCondFmt and AfterHeaderFooter choose where each text is inserted; the
  // loop below checks that each block lands between the generated ones.
  sp.Sheets[0].AfterSheetData = "<sheetProtection sheet=\"1\"/><autoFilter ref=\"A1:B2\"/>";
  sp.Sheets[0].AfterCondFmt = "<dataValidations count=\"0\"/>";
  sp.Sheets[0].AfterHeaderFooter = "<rowBreaks count=\"1\"><brk id=\"2\"/></rowBreaks>";
  sp.Sheets[0].DrawingPart = "xl/drawings/drawing1.xml";
  sp.Sheets[0].TableParts = {"xl/tables/table1.xml", "xl/tables/table2.xml"};
  sp.DefinedNames = "<definedNames><definedName name=\"N\">Data!$A$1</definedName></definedNames>";
  // Each entry gives the part name, its content type, its bytes and a flag; the .rels part has an
  // empty content type and is checked below to get no Override.
  sp.Parts = {{"xl/drawings/drawing1.xml", "application/vnd.openxmlformats-officedocument.drawing+xml", "<d/>", false},
              {"xl/drawings/_rels/drawing1.xml.rels", "", "<r/>", false},
              {"xl/media/image1.png", "image/png", "PNG", true},
              {"xl/charts/chart1.xml", "application/vnd.openxmlformats-officedocument.drawingml.chart+xml", "<c/>", true},
              {"xl/tables/table1.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml", "<t/>",
               false},
              {"xl/tables/table2.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml", "<t/>",
               false}};
  TTempDir tmp;
  XlsxTest::TWritten w = XlsxTest::Write(wb, tmp, sp);
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  // Each element must be found after the one before it, so the list states the required order, and
  // the check fails at the first element that appears too early.
  size_t last = 0;
  for (const char* el : {"</sheetData>", "<sheetProtection", "<autoFilter", "<mergeCells", "<conditionalFormatting",
                         "<dataValidations", "<hyperlinks>", "<pageMargins", "<rowBreaks", "<drawing r:id=\"rId4\" />",
                         "<legacyDrawing r:id=\"rId1\" />",
                         "<tableParts count=\"2\"><tablePart r:id=\"rId5\" /><tablePart r:id=\"rId6\" /></tableParts>"}) {
    size_t at = sheet.find(el);
    ASSERT_NE(at, std::string::npos) << el << "\n" << sheet;
    EXPECT_GT(at, last) << el;
    last = at;
  }
  // The legacy drawing holds rId1 and the hyperlink rId3, so the carried drawing gets rId4 and the
  // two tables get rId5 and rId6 in list order.
  const std::string& rels = w["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_TRUE(Contains(rels, "Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                             "hyperlink\""));
  EXPECT_TRUE(Contains(rels, "<Relationship Id=\"rId4\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                             "relationships/drawing\" Target=\"../drawings/drawing1.xml\" />"));
  EXPECT_TRUE(Contains(rels, "Id=\"rId6\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
                             "table\" Target=\"../tables/table2.xml\" />"));
  const std::string& types = w["[Content_Types].xml"];
  // The png part is typed by a Default for its extension and gets no Override.
  EXPECT_TRUE(Contains(types, "<Default Extension=\"png\" ContentType=\"image/png\" />"));
  EXPECT_FALSE(Contains(types, "/xl/media/image1.png"));
  // Typed by the extension "xml" in the template, which the report types otherwise.
  EXPECT_TRUE(Contains(types, "<Override PartName=\"/xl/charts/chart1.xml\" "
                              "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\" />"));
  // The drawing part is typed by an Override under its own name.
  EXPECT_TRUE(Contains(types, "<Override PartName=\"/xl/drawings/drawing1.xml\""));
  // The drawing's relationship part was carried with an empty type and gets no Override.
  EXPECT_FALSE(Contains(types, "drawing1.xml.rels"));
  // Defined names are placed between sheets and calcPr in the workbook part.
  EXPECT_TRUE(Contains(w["xl/workbook.xml"], "</sheets><definedNames><definedName name=\"N\">Data!$A$1</definedName>"
                                             "</definedNames><calcPr"));
  // Binary parts are copied byte for byte.
  EXPECT_EQ(w["xl/media/image1.png"], "PNG");
  EXPECT_TRUE(w.Has("xl/drawings/_rels/drawing1.xml.rels"));
  EXPECT_TRUE(w.Has("xl/tables/table2.xml"));
}
