/*
 * Tests the xlsx reader by building workbook packages from XML part strings, reading them with
 * ReadPackage and checking cells, formats, sheet settings and the workbook's logged messages. The
 * helpers in the anonymous namespace build a shared strings part, turn a failed read into its
 * message, and search the error log. The later tests read one package file through
 * ReadFileInPieces twice, once with one-byte pieces and once with pieces of 2^40 bytes, and
 * require CompareWorkbooks to find no difference. Some tests also write the workbook back with
 * XlsxTest::Write and check the written parts as text.
 */
#include "Spreadsheet/XlsxReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"
#include "XlsxTestUtil.h"

using XlsxTest::Package;
using XlsxTest::ReadPackage;
using XlsxTest::Sheet;

namespace {

// Its position in cellXfs gives each style its s index. s=1 and s=5 are built-in 14 with the
// format applied. s=2 is custom 164 "[h]:mm". s=3 is 14 with applyNumberFormat="0" plus font 1,
// fill 2 and border 1. s=4 is custom 165 with centred, 45-degree alignment.
const char* KStyles =
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"[h]:mm\"/><numFmt numFmtId=\"165\" formatCode=\"0.0\"/></numFmts>"
    "<fonts count=\"2\"><font><sz val=\"10\"/><name val=\"Arial\"/></font><font><b val=\"0\"/><sz val=\"10.5\"/><name val=\"Arial\"/><color rgb=\"FFFF0000\"/></font></fonts>"
    "<fills count=\"3\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor theme=\"1\"/><bgColor auto=\"1\"/></patternFill></fill></fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border diagonalDown=\"1\"><diagonal style=\"thin\"><color indexed=\"10\"/></diagonal></border></borders>"
    "<cellXfs count=\"6\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
    "<xf numFmtId=\"14\" fontId=\"1\" fillId=\"2\" borderId=\"1\" applyNumberFormat=\"0\"/>"
    "<xf numFmtId=\"165\" fontId=\"0\" applyAlignment=\"1\"><alignment horizontal=\"center\" textRotation=\"45\"/></xf>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";

// The scheme puts a system colour in dk1. StylesAndColours expects a fill with theme="1" to
// resolve to black through this part.
const char* KTheme =
    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:themeElements><a:clrScheme name=\"x\">"
    "<a:dk1><a:sysClr val=\"windowText\" lastClr=\"000000\"/></a:dk1><a:lt1><a:srgbClr val=\"FFFFFF\"/></a:lt1>"
    "<a:dk2><a:srgbClr val=\"1F497D\"/></a:dk2><a:lt2><a:srgbClr val=\"EEECE1\"/></a:lt2>"
    "</a:clrScheme></a:themeElements></a:theme>";

// Wraps the given si fragments in order in one sst root without a count attribute, so the k-th
// fragment becomes shared string index k.
std::string Sst(std::initializer_list<const char*> AItems) {
  std::string s = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  for (const char* i : AItems) s += i;
  return s + "</sst>";
}

// Returns what() of any std::exception that ReadPackage throws, or an empty string when the read
// succeeds; a workbook that reads fine is discarded.
std::string ReadError(const TTempDir& ATmp, const std::string& APackage) {
  try {
    ReadPackage(ATmp, APackage);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Matches by substring over every message in ErrorMsgs, so a caller may pass only part of a
// message.
bool Logged(const TsWorkbook& AWb, const std::string& AText) {
  for (const auto& m : AWb.ErrorMsgs())
    if (m.find(AText) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(XlsxReader, CellsOfEveryType) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Package({
      {"xl/sharedStrings.xml", Sst({"<si><t> </t></si>", "<si><r><t>rich</t></r><r><rPr><b/></rPr><t> text</t></r></si>",
                                    "<si><t>a_x005F_x0041_b_x0041_</t></si>"})},
      {"xl/styles.xml", KStyles},
      {"xl/worksheets/sheet1.xml",
       Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
             "<c r=\"D1\" t=\"inlineStr\"><is><t>inline</t></is></c><c r=\"E1\" t=\"b\"><v>1</v></c>"
             "<c r=\"F1\" t=\"e\"><v>#N/A</v></c><c r=\"G1\"><v>-1.5E3</v></c><c r=\"H1\" s=\"5\"/></row>"
             "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>45292</v></c><c r=\"B2\" s=\"2\"><v>1.5</v></c>"
             "<c r=\"C2\" t=\"str\"><f>\"ab\"&amp;\"c\"</f><v>abc</v></c><c r=\"D2\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"
             "<c r=\"E2\" s=\"3\"><v>14</v></c></row>")},
  }));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // A shared string made of one space is kept as it is, not trimmed to nothing.
  EXPECT_EQ(s->FindCell(0, 0)->UTF8StringValue, " ");
  EXPECT_EQ(s->FindCell(0, 1)->UTF8StringValue, "rich text");
  // "_x005F_" decodes to an underscore, so "_x005F_x0041_" leaves the literal text "_x0041_",
  // while the final "_x0041_" decodes to 'A'.
  EXPECT_EQ(s->FindCell(0, 2)->UTF8StringValue, "a_x0041_bA");
  EXPECT_EQ(s->FindCell(0, 3)->UTF8StringValue, "inline");
  EXPECT_EQ(s->FindCell(0, 4)->ContentType, cctBool);
  // The expectation maps the cached text "#N/A" to errArgError.
  EXPECT_EQ(s->FindCell(0, 5)->ErrorValue, errArgError);
  // The exponent form -1.5E3 parses to -1500.
  EXPECT_EQ(s->FindCell(0, 6)->NumberValue, -1500);
  EXPECT_EQ(s->FindCell(0, 7)->ContentType, cctEmpty);  // blank kept for its format
  // Style 1 applies built-in format 14, so the number becomes a date/time; in a 1900 workbook the
  // serial passes through unchanged.
  EXPECT_EQ(s->FindCell(1, 0)->ContentType, cctDateTime);
  EXPECT_EQ(s->FindCell(1, 0)->DateTimeValue, 45292);
  EXPECT_EQ(s->FindCell(1, 1)->ContentType, cctNumber);  // [h]:mm: a duration, a plain number
  EXPECT_EQ(s->FindCell(1, 1)->NumberValue, 1.5);
  PCell c2 = s->FindCell(1, 2);
  EXPECT_EQ(c2->ContentType, cctFormula);
  // The stored formula has its entities decoded (&amp; becomes &) and no leading '='.
  EXPECT_EQ(c2->FormulaValue.str(), "\"ab\"&\"c\"");
  EXPECT_EQ(c2->UTF8StringValue, "abc");
  // A str cell with a formula keeps its cached text as a string result beside the formula.
  EXPECT_EQ(c2->FormulaResultType, cctUTF8String);
  EXPECT_EQ(s->FindCell(1, 3)->FormulaResultType, cctError);
  EXPECT_EQ(s->FindCell(1, 3)->ErrorValue, errDivideByZero);
  EXPECT_EQ(s->FindCell(1, 4)->ContentType, cctNumber);  // applyNumberFormat="0": no date
}

// Cells showing one shared string hold that string once between them, also as a
// formula's cached result; a later write gives the cell a text of its own.
TEST(XlsxReader, SharedStringsAreHeldOnce) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Package({
      {"xl/sharedStrings.xml", Sst({"<si><t>a text longer than a short string</t></si>"})},
      {"xl/worksheets/sheet1.xml",
       Sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"
             "<c r=\"C1\" t=\"s\"><f>A1</f><v>0</v></c></row>")},
  }));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  PCell a = s->FindCell(0, 0), b = s->FindCell(0, 1), c = s->FindCell(0, 2);
  // SharesWith checks that the text storage is shared, not only that the texts are equal; the
  // cached result of the formula in C1 shares it too.
  EXPECT_TRUE(a->UTF8StringValue.SharesWith(b->UTF8StringValue));
  EXPECT_TRUE(a->UTF8StringValue.SharesWith(c->UTF8StringValue));
  // The write replaces only b's text, so a must keep the shared text afterwards.
  s->WriteUTF8Text(b, "other");
  EXPECT_EQ(a->UTF8StringValue, "a text longer than a short string");
  EXPECT_EQ(b->UTF8StringValue, "other");
  EXPECT_FALSE(a->UTF8StringValue.SharesWith(b->UTF8StringValue));
}

TEST(XlsxReader, StylesAndColours) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Package({
      {"xl/theme/theme1.xml", KTheme},
      {"xl/styles.xml", KStyles},
      {"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\" s=\"3\"/><c r=\"B1\" s=\"4\"/><c r=\"C1\" s=\"1\"/><c r=\"D1\" s=\"5\"/></row>")},
  }));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  TsCellFormat f = s->ReadCellFormat(s->FindCell(0, 0));
  const TsFont* font = s->ReadCellFont(s->FindCell(0, 0));
  EXPECT_TRUE(font->Style.Has(fssBold) == false);  // b val="0" is off
  EXPECT_FLOAT_EQ(font->Size, 10.5f);
  // Font 1 gives the colour as ARGB FFFF0000, which the reader maps to scRed.
  EXPECT_EQ(font->Color, scRed);
  EXPECT_TRUE(f.UsedFormattingFields.Has(uffBackground));
  EXPECT_EQ(f.Background.FgColor, scBlack);  // theme 1 is dk1
  EXPECT_EQ(f.Background.BgColor, scTransparent);
  EXPECT_TRUE(f.Border.Has(cbDiagDown));
  EXPECT_EQ(f.BorderStyles[cbDiagDown].Color, scRed);  // indexed 10
  // Style 3 names format 14 but has applyNumberFormat="0", so the number format field is not
  // marked as used.
  EXPECT_FALSE(f.UsedFormattingFields.Has(uffNumberFormat));
  TsCellFormat g = s->ReadCellFormat(s->FindCell(0, 1));
  EXPECT_EQ(g.HorAlignment, haCenter);
  EXPECT_EQ(g.TextRotation, trHorizontal);  // 45 degrees reads as horizontal
  // Two file formats that differ only in position share one workbook format.
  EXPECT_EQ(s->FindCell(0, 2)->FormatIndex, s->FindCell(0, 3)->FormatIndex);
  // C1 (s=1) and D1 (s=5) resolve to one workbook format whose number format parameters carry the
  // built-in ID 14.
  const TsNumFormatParams* p = wb->GetNumberFormat(s->ReadCellFormat(s->FindCell(0, 2)).NumberFormatIndex);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ID, 14);
}

TEST(XlsxReader, SharedAndArrayFormulas) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml",
      Sheet("<row r=\"1\"><c r=\"D1\"><f t=\"shared\" ref=\"D1:D3\" si=\"7\">B1*$C$1</f><v>2</v></c>"
            "<c r=\"E1\"><f t=\"shared\" ref=\"E1:E2\" si=\"0\">Sheet2!A1+'My Sheet'!B1+LOG10(A1)</f></c>"
            "<c r=\"F1\"><f t=\"array\" ref=\"F1:F2\">SUM(A1:A2*B1:B2)</f><v>3</v></c></row>"
            "<row r=\"2\"><c r=\"D2\"><f t=\"shared\" si=\"7\"/><v>4</v></c><c r=\"E2\"><f t=\"shared\" si=\"0\"/></c></row>"
            "<row r=\"3\"><c r=\"D3\"><f t=\"shared\" si=\"7\"/></c><c r=\"E3\"><f t=\"shared\" si=\"9\"/></c></row>")}}));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // D1 is the master of si 7 over D1:D3. D2 lies one row below it, so the relative B1 shifts to B2
  // and the absolute $C$1 stays.
  EXPECT_EQ(s->FindCell(1, 3)->FormulaValue.str(), "B2*$C$1");
  EXPECT_EQ(s->FindCell(2, 3)->FormulaValue.str(), "B3*$C$1");
  // References that name another sheet shift the same way. LOG10 has the shape of a cell address
  // but stays unchanged because it names a function.
  EXPECT_EQ(s->FindCell(1, 4)->FormulaValue.str(), "Sheet2!A2+'My Sheet'!B2+LOG10(A2)");
  EXPECT_EQ(s->FindCell(0, 5)->FormulaValue.ArrayRef(), "F1:F2");
  // A cell that follows a shared formula keeps its own cached value, 4 here, not the master's 2.
  EXPECT_EQ(s->FindCell(1, 3)->NumberValue, 4);
  // E3 refers to si 9, which no master defines; the read logs this and goes on.
  EXPECT_TRUE(Logged(*wb, "Shared formula without master in cell E3"));
}

TEST(XlsxReader, SheetsByRelationshipAndHyperlinksPerSheet) {
  TTempDir tmp;
  // rId1 points to sheet2.xml with a target relative to the workbook part, and rId2 points to
  // sheet1.xml with an absolute path; both forms must resolve.
  std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" Target=\"/xl/worksheets/sheet1.xml\"/>"
      "</Relationships>";
  // Builds a sheet's relationships part with a single external hyperlink under rId1 to the given
  // target.
  auto link = [](const char* target) {
    return std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"") +
           target + "\" TargetMode=\"External\"/></Relationships>";
  };
  // Both sheets carry identical hyperlink markup, so the same r:id must be resolved against each
  // sheet's own relationships part to give different targets.
  const char* hl = "<hyperlinks><hyperlink ref=\"A1\" r:id=\"rId1\"/><hyperlink ref=\"B1\" location=\"'Sheet 2'!A1\"/></hyperlinks>";
  auto wb = ReadPackage(tmp, Package({
      {"xl/_rels/workbook.xml.rels", rels},
      {"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", "", hl)},
      {"xl/worksheets/sheet2.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>", "", hl)},
      {"xl/worksheets/_rels/sheet1.xml.rels", link("https://one.example/")},
      {"xl/worksheets/_rels/sheet2.xml.rels", link("https://two.example/")},
  }));
  TsWorksheet* a = wb->GetWorksheetByIndex(0);
  TsWorksheet* b = wb->GetWorksheetByIndex(1);
  EXPECT_EQ(a->FindCell(0, 0)->NumberValue, 2);  // the first listed sheet is sheet2.xml by its relationship
  // The first sheet holds the value 2 and so is sheet2.xml; its link must come from
  // sheet2.xml.rels.
  EXPECT_EQ(a->ReadHyperlink(a->FindCell(0, 0)).Target, "https://two.example/");
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(0, 0)).Target, "https://one.example/");
  // A link with only an in-workbook location reads as that location with a leading '#'.
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(0, 1)).Target, "#'Sheet 2'!A1");
}

TEST(XlsxReader, SheetSettingsAndComments) {
  TTempDir tmp;
  // The sheet elements before sheetData: fit to page, a view without grid lines and zeros, a
  // frozen pane of two columns and one row, and two column records.
  std::string before =
      "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr><sheetViews><sheetView showGridLines=\"0\" showZeros=\"0\" workbookViewId=\"0\">"
      "<pane xSplit=\"2\" ySplit=\"1\" state=\"frozen\"/></sheetView></sheetViews>"
      "<sheetFormatPr defaultRowHeight=\"15\"/><cols><col min=\"1\" max=\"3\" width=\"15\" customWidth=\"1\"/>"
      "<col min=\"5\" max=\"5\" width=\"9\" hidden=\"1\"/></cols>";
  // The sheet elements after sheetData: a merge, print grid lines, margins in inches, landscape
  // setup, and a separate first-page header.
  std::string after =
      "<mergeCells count=\"1\"><mergeCell ref=\"A5:B6\"/></mergeCells><printOptions gridLines=\"1\"/>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "<pageSetup paperSize=\"8\" orientation=\"landscape\" fitToHeight=\"0\"/>"
      "<headerFooter differentFirst=\"1\"><firstHeader>a\nb</firstHeader></headerFooter>";
  const char* comments =
      "<comments xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><authors><author>me</author></authors><commentList>"
      "<comment ref=\"B2\" authorId=\"0\"><text><r><rPr><b/></rPr><t>me:</t></r><r><t>\nline</t></r></text></comment>"
      "<comment ref=\"C3\" authorId=\"0\"><text><t>plain</t></text></comment></commentList></comments>";
  auto wb = ReadPackage(tmp, Package({
      {"xl/worksheets/sheet1.xml",
       Sheet("<row r=\"4\" ht=\"30\" customHeight=\"1\"><c r=\"A4\"><v>1</v></c></row><row r=\"6\"><c r=\"B6\"/></row>"
             "<row r=\"7\" ht=\"30\"/>",
             before, after)},
      {"xl/comments1.xml", comments},
  }));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // showGridLines="0" clears the option, and showZeros="0" sets HideZeros.
  EXPECT_FALSE(s->Options.Has(soShowGridLines));
  EXPECT_TRUE(s->HideZeros);
  EXPECT_EQ(s->LeftPaneWidth, 2);
  EXPECT_EQ(s->TopPaneHeight, 1);
  EXPECT_FALSE(s->HasDefaultColWidth);
  ASSERT_EQ(s->Cols().Count(), 2u);  // three of width 15 stay a record
  // Indexes are zero-based: the record for columns 1 to 3 ends at index 2.
  EXPECT_EQ(s->Cols()[0]->LastCol, 2u);
  EXPECT_EQ(s->GetColWidth(2), 15.0f);
  // Index 4 is column 5, whose record sets hidden="1".
  EXPECT_TRUE(s->FindCol(4)->Hidden);
  // Row 4 (index 3) has ht="30" with customHeight, which converts to a model height of 2.8.
  EXPECT_NEAR(s->FindRow(3)->Height, 2.8f, 1e-5);
  // Row 7 has a height but no customHeight and no cells, so no row record is made for it.
  EXPECT_EQ(s->FindRow(6), nullptr);
  // The merge flags the cell the file holds inside it and creates none.
  EXPECT_TRUE(s->IsMerged(s->FindCell(5, 1)));
  EXPECT_EQ(s->FindCell(4, 0), nullptr);
  // The merge range is still recorded for A5, which holds no cell.
  EXPECT_NE(s->MergedCells().FindByRowCol(4, 0), nullptr);
  const TsPageLayout& pl = s->PageLayout;
  // Margins are converted from inches to millimetres: 0.7 × 25.4 = 17.78.
  EXPECT_NEAR(pl.LeftMargin, 17.78, 1e-9);
  EXPECT_EQ(pl.PageWidth, 297);
  EXPECT_EQ(pl.Orientation, spoLandscape);
  EXPECT_TRUE(pl.Options.Has(poFitPages) && pl.Options.Has(poPrintGridLines) && pl.Options.Has(poDifferentFirst));
  // fitToHeight="0" is kept as 0, not replaced by a default.
  EXPECT_EQ(pl.FitHeightToPages, 0);
  // A line feed in header text becomes CR LF in the model.
  EXPECT_EQ(pl.Headers[0], "a\r\nb");
  // The comment's rich runs are joined without their bold property, and the line feed becomes CR
  // LF.
  EXPECT_EQ(s->ReadComment(s->FindCell(1, 1)), "me:\r\nline");
  EXPECT_EQ(s->ReadComment(s->FindCell(2, 2)), "plain");
}

// In a 1904 workbook serial 0 is 1 January 1904 (model day 1462), also under a date
// format and for a time of that day; written back the workbook keeps the 1904 system
// and every serial as it was.
TEST(XlsxReader, Dates1904) {
  TTempDir tmp;
  auto wb = ReadPackage(tmp, Package({{"xl/workbook.xml", XlsxTest::WorkbookPart(1, "<workbookPr date1904=\"1\"/>")},
                                      {"xl/styles.xml", KStyles},
                                      {"xl/worksheets/sheet1.xml",
                                       Sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45292</v></c><c r=\"B1\" s=\"1\"><v>0</v></c>"
                                             "<c r=\"C1\" s=\"1\"><v>0.5</v></c></row>")}}));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // Serial 45292 in the 1904 system becomes model day 45292 + 1462 = 46754.
  EXPECT_EQ(s->FindCell(0, 0)->DateTimeValue, 46754);
  EXPECT_EQ(s->FindCell(0, 1)->DateTimeValue, 1462);
  // A time of day keeps its fraction: 0.5 becomes 1462.5.
  EXPECT_EQ(s->FindCell(0, 2)->DateTimeValue, 1462.5);
  // Writing back must subtract the same 1462 days, so each cell shows its serial exactly as it was
  // read.
  auto parts = XlsxTest::Write(*wb, tmp);
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(XlsxTest::Contains(parts["xl/workbook.xml"], "date1904=\"1\"")) << parts["xl/workbook.xml"];
  EXPECT_TRUE(XlsxTest::Contains(sheet, "<c r=\"A1\" s=\"1\"><v>45292</v></c>")) << sheet;
  EXPECT_TRUE(XlsxTest::Contains(sheet, "<c r=\"B1\" s=\"1\"><v>0</v></c>")) << sheet;
  EXPECT_TRUE(XlsxTest::Contains(sheet, "<c r=\"C1\" s=\"1\"><v>0.5</v></c>")) << sheet;
}

// Every number a template holds is written back as the same number whatever its
// format: dates, times of day and durations, built-in and custom, constants and the
// cached results of formulas, in both date systems. (A duration of 1.5 in [h]:mm once
// came back as 60.5, a time of a 1904 workbook 1,462 days later.)
TEST(XlsxReader, EveryDateTimeAndDurationKeepsItsNumber) {
  // Built-in formats 14 to 22 and 45 to 47.
  const std::vector<int> builtins = {14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47};
  const std::vector<std::string> customs = {"yyyy-mm-dd", "hh:mm",        "[h]:mm",      "[h]:mm:ss",
                                            "[m]:ss",     "[ss]",         "[mm]:ss",     "yyyy-mm-dd hh:mm:ss",
                                            "mm:ss.0",    "h:mm AM/PM",   "d-mmm-yy",    "General"};
  // The values include 0, fractions, the serials around 60 and a date with a time.
  const std::vector<std::string> values = {"0", "0.5", "1", "1.5", "59", "60", "61", "45352.25"};
  std::string numFmts, xfs = "<xf numFmtId=\"0\"/>";
  std::vector<int> ids = builtins;
  for (size_t i = 0; i < customs.size(); ++i) {
    numFmts += "<numFmt numFmtId=\"" + std::to_string(164 + i) + "\" formatCode=\"" + customs[i] + "\"/>";
    // Custom formats take ids 164 upward after the built-ins, so ids ends up with 12 + 12 = 24
    // entries.
    ids.push_back(int(164 + i));
  }
  // xfs starts with a default xf at index 0, so the format for ids[r] has style index r + 1.
  for (int id : ids) xfs += "<xf numFmtId=\"" + std::to_string(id) + "\" applyNumberFormat=\"1\"/>";
  const std::string styles =
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>" + numFmts +
      "</numFmts><fonts count=\"1\"><font><sz val=\"10\"/><name val=\"Arial\"/></font></fonts><cellXfs>" + xfs +
      "</cellXfs></styleSheet>";
  // Row r: format r; the values as constants in A.., then as cached results of formulas.
  std::string data;
  // Turns a zero-based row and column into an address, for example (0, 8) into I1.
  auto ref = [&](size_t r, size_t c) { return GetColString(uint32_t(c)) + std::to_string(r + 1); };
  for (size_t r = 0; r < ids.size(); ++r) {
    data += "<row r=\"" + std::to_string(r + 1) + "\">";
    // Each row has 16 cells: the first 8 hold the values as constants, the next 8 hold formulas
    // v*1 whose cached result is the same v.
    for (size_t c = 0; c < 2 * values.size(); ++c) {
      const std::string& v = values[c % values.size()];
      data += "<c r=\"" + ref(r, c) + "\" s=\"" + std::to_string(r + 1) + "\">" +
              (c < values.size() ? "" : "<f>" + v + "*1</f>") + "<v>" + v + "</v></c>";
    }
    data += "</row>";
  }
  // The same sheet is read and written once in the 1900 system and once in the 1904 system.
  for (const char* pr : {"", "<workbookPr date1904=\"1\"/>"}) {
    SCOPED_TRACE(*pr ? "1904" : "1900");
    TTempDir tmp;
    auto wb = ReadPackage(tmp, Package({{"xl/workbook.xml", XlsxTest::WorkbookPart(1, pr)},
                                        {"xl/styles.xml", styles},
                                        {"xl/worksheets/sheet1.xml", Sheet(data)}}));
    auto parts = XlsxTest::Write(*wb, tmp);
    // The written workbook must carry date1904 only when the read one did.
    EXPECT_EQ(XlsxTest::Contains(parts["xl/workbook.xml"], "date1904=\"1\""), *pr != 0);
    const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
    for (size_t r = 0; r < ids.size(); ++r)
      for (size_t c = 0; c < 2 * values.size(); ++c) {
        const std::string at = "<c r=\"" + ref(r, c) + "\"";
        const size_t p = sheet.find(at);
        ASSERT_NE(p, std::string::npos) << at;
        // Takes the text between the first <v> after the cell's start tag and the next </v>, which
        // holds the cached value for formula cells too.
        const size_t v = sheet.find("<v>", p), e = sheet.find("</v>", v);
        const std::string got = sheet.substr(v + 3, e - v - 3);
        // The values are compared as parsed numbers, not as text, so any spelling of the same
        // number passes.
        EXPECT_EQ(StrUtils::ParseNumber(got), StrUtils::ParseNumber(values[c % values.size()]))
            << "format " << ids[r] << " cell " << ref(r, c) << " wrote " << got;
      }
  }
}

TEST(XlsxReader, FailuresGiveClearErrors) {
  TTempDir tmp;
  // A one-cell sheet body, used only by the DTD case below.
  const std::string cell = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
  struct Case {
    std::map<std::string, std::string> Parts;
    const char* Error;
  } cases[] = {
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\" t=\"e\"><v>#BAD</v></c></row>")}}, "Unknown error type."},
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\" t=\"zz\"><v>1</v></c></row>")}}, "Unknown data type."},
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")}}, "Invalid cell address in workbook file."},
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1048577\"><c><v>1</v></c></row>")}}, "Invalid cell address in workbook file."},
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c></row>")}}, "Invalid number in workbook file."},
      {{{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")}},
       "Malformed XML in workbook part xl/worksheets/sheet1.xml."},
      {{{"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\"?><!DOCTYPE w [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + Sheet(cell).substr(21)}},
       "Workbook part xl/worksheets/sheet1.xml carries a DTD, which is not allowed."},
  };
  // Each case writes its package into the same temporary directory, and the thrown message must
  // match exactly.
  for (const auto& c : cases) EXPECT_EQ(ReadError(tmp, Package(c.Parts)), c.Error);
  // A zip that holds a styles part but no workbook part.
  TZipWriter noWorkbook;
  noWorkbook.Add("xl/styles.xml", KStyles);
  EXPECT_EQ(ReadError(tmp, noWorkbook.SaveToString()), "Defective internal structure of xlsx file.");
  // Input that is not a zip at all fails with a message of its own.
  EXPECT_EQ(ReadError(tmp, "not a zip at all, just text long enough"), "File is not a valid workbook package.");
}

TEST(XlsxReader, HostileInputsDegradeOrFail) {
  TTempDir tmp;
  // A dimension claiming the whole sheet with one cell far out: one cell, no huge allocation.
  auto wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml",
      Sheet("<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row>", "<dimension ref=\"A1:XFD1048576\"/>",
            "<mergeCells><mergeCell ref=\"A1:XFD1048576\"/></mergeCells>"
            "<hyperlinks><hyperlink ref=\"A1:XFD1048576\" location=\"A1\"/></hyperlinks>")}}));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // The dimension, the merge and the hyperlink each span the whole sheet, yet no cells are created
  // for them.
  EXPECT_LT(s->GetCellCount(), 10u);
  // XFD1048576 is the last cell of a sheet, at zero-based row 1048575 and column 16383.
  EXPECT_EQ(s->FindCell(1048575, 16383)->NumberValue, 1);
  // Dangling style, string and format indexes: a degraded read with log lines.
  wb = ReadPackage(tmp, Package({{"xl/styles.xml", KStyles},
                                 {"xl/sharedStrings.xml", Sst({"<si><t>only</t></si>"})},
                                 {"xl/worksheets/sheet1.xml",
                                  Sheet("<row r=\"1\"><c r=\"A1\" s=\"99\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>5</v></c>"
                                        "<c r=\"C1\" t=\"s\"><v>-1</v></c></row>")}}));
  s = wb->GetWorksheetByIndex(0);
  // Style 99 lies beyond the six cellXfs, so the cell falls back to format 0 and keeps its value.
  EXPECT_EQ(s->FindCell(0, 0)->FormatIndex, 0);
  EXPECT_EQ(s->FindCell(0, 0)->NumberValue, 1);
  EXPECT_TRUE(Logged(*wb, "Invalid style index in cell A1."));
  // Index 5 lies beyond the single shared string.
  EXPECT_TRUE(Logged(*wb, "Invalid shared string index in cell B1."));
  // A formula text nested 10,000 deep is only text to the reader.
  std::string deep = std::string(10000, '(') + "1" + std::string(10000, ')');
  wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"><c r=\"A1\"><f>" + deep + "</f></c></row>")}}));
  // The reader stores the formula as text without parsing it, so nesting depth does not matter.
  EXPECT_EQ(wb->GetWorksheetByIndex(0)->FindCell(0, 0)->FormulaValue.str(), deep);
  // Unsafe entry names and a deflate bomb.
  EXPECT_EQ(ReadError(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\"/>")}, {"../evil.xml", "x"}})),
            "Workbook package holds an unsafe or duplicate entry name.");
  // 64 MiB of spaces compress to a tiny entry, which breaks the allowed inflate ratio.
  EXPECT_EQ(ReadError(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet("<row r=\"1\">" + std::string(64u << 20, ' ') + "</row>")}})),
            "Workbook package holds a part compressed beyond the allowed ratio: xl/worksheets/sheet1.xml");
  // The entry named ../evil.xml must not appear outside the temporary directory.
  EXPECT_FALSE(std::filesystem::exists(tmp.File("../evil.xml")));
}

TEST(XlsxReader, LargeSheetIsReadInPieces) {
  TTempDir tmp;
  // Rows without "r", every third one empty: the row count goes on across pieces.
  std::string rows;
  for (int r = 1; r <= 180000; ++r) {
    if (r % 3 == 0) {
      // An empty row takes both forms, open/close and self-closing; either must still count as a
      // row.
      rows += r % 2 ? "<row></row>" : "<row/>";
      continue;
    }
    rows += "<row><c><v>" + std::to_string(r) + "</v></c><c t=\"inlineStr\"><is><t>text " + std::to_string(r) +
            "</t></is></c></row>";
  }
  // Over 8 MiB of rows makes sure the sheet part is read in more than one piece.
  ASSERT_GT(rows.size(), size_t(8) << 20);
  auto wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet(rows)}}));
  TsWorksheet* s = wb->GetWorksheetByIndex(0);
  // 120,000 of the 180,000 rows hold cells, two each, giving 240,000 cells.
  EXPECT_EQ(s->GetCellCount(), 240000u);
  // Index 179998 is row 179999; 179999 mod 3 = 2, so the row holds cells and its value is its row
  // number.
  EXPECT_EQ(s->FindCell(179998, 0)->NumberValue, 179999);
  // Index 31234 is row 31235, which leaves remainder 2 when divided by 3 and holds the text "text
  // 31235".
  EXPECT_EQ(s->FindCell(31234, 1)->UTF8StringValue, "text 31235");
  // Row 180000 is a multiple of 3 and so empty; no cell exists there.
  EXPECT_EQ(s->FindCell(179999, 0), nullptr);
}

// Sheets whose markup hides row ends and sheet data tags in comments, CDATA,
// processing instructions and attribute values read the same cut at every row end
// as whole.
TEST(XlsxReader, RowsCutAnywhereReadAsWhole) {
  TTempDir tmp;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  struct Case {
    std::string Part;
    std::vector<std::pair<std::string, std::string>> Cells;  // address, text
  } cases[] = {
      {Sheet("<row><c><v>1</v></c></row><row></row><row/><row><c><v>4</v></c></row>"), {{"A1", "1"}, {"A4", "4"}}},
      {Sheet("<row r=\"2\"><c><v>2</v></c></row><!-- </row></sheetData> --><row><c><v>3</v></c></row>"),
       {{"A2", "2"}, {"A3", "3"}}},
      {Sheet("<row><c t=\"inlineStr\"><is><t><![CDATA[</row><row>]]></t></is></c></row><row><c><v>2</v></c></row>"),
       {{"A1", "</row><row>"}, {"A2", "2"}}},
      {Sheet("<row><?cut </row> ?><c><v>1</v></c></row><?x </sheetData>?><row><c><v>2</v></c></row>"),
       {{"A1", "1"}, {"A2", "2"}}},
      {Sheet("<row spans=\"1:2>\" x='</row>'><c><v>1</v></c></row><row><c><v>2</v></c></row>"),
       {{"A1", "1"}, {"A2", "2"}}},
      {Sheet("<row><c><v>1</v></c></row>", "<!-- <sheetData><row><c><v>9</v></c></row></sheetData> -->"),
       {{"A1", "1"}}},
      {"<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
       "<x:row><x:c><x:v>1</x:v></x:c></x:row><x:row/><x:row><x:c><x:v>3</x:v></x:c></x:row></x:sheetData>"
       "<x:printOptions gridLines=\"1\"/></x:worksheet>",
       {{"A1", "1"}, {"A3", "3"}}},
      {"<worksheet " + ns + "><sheetData/><printOptions gridLines=\"1\"/></worksheet>", {}},
      {"<worksheet " + ns + "><extLst><sheetData><row><c><v>1</v></c></row></sheetData></extLst></worksheet>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Part);
    tmp.Write("in.xlsx", Package({{"xl/worksheets/sheet1.xml", c.Part}}));
    // A piece of 2^40 bytes reads the part whole, while a piece of one byte cuts it at every row
    // end.
    auto whole = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), size_t(1) << 40);
    auto cut = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), 1);
    EXPECT_EQ(XlsxTest::CompareWorkbooks(*whole, *cut), "");
    TsWorksheet* s = cut->GetWorksheetByIndex(0);
    // The cell count must match, so rows hidden in comments, CDATA, processing instructions,
    // attributes or extLst must not add cells.
    EXPECT_EQ(s->GetCellCount(), c.Cells.size());
    for (const auto& [address, text] : c.Cells) {
      uint32_t r, col;
      ASSERT_TRUE(ParseCellString(address, r, col));
      EXPECT_EQ(s->ReadAsUTF8Text(s->FindCell(r, col)), text) << address;
    }
  }
  // A row end that never comes, and a sheet data element that never closes.
  for (const char* body : {"<row><c><v>1</v></c>", "<row><c><v>1</v></c></row>"}) {
    std::string part = "<worksheet " + ns + "><sheetData>" + body + "</worksheet>";
    tmp.Write("in.xlsx", Package({{"xl/worksheets/sheet1.xml", part}}));
    for (size_t piece : {size_t(1), size_t(1) << 40})
      EXPECT_THROW(XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), piece), EPackageError) << body;
  }
}

// The part inflates in steps of 64 KiB (at least; more with larger pieces): rows of
// one odd length whose markup hides row ends, repeated until a step has ended at
// every byte of a row, read the same cut at every row end as whole.
TEST(XlsxReader, RowsReadTheSameWhereverAnInflateStepEnds) {
  TTempDir tmp;
  // One row hides </row> and </sheetData> in an attribute, a comment, CDATA and a processing
  // instruction, and holds two cells.
  std::string row = "<row x='a>b</row>'><!-- </row></sheetData> --><c t=\"inlineStr\"><is><t><![CDATA[</row>]]>"
                    "</t></is></c><?p </row>?><c s=\"0\"><v>1.5</v></c></row>";
  // The row length must be odd. Then gcd(65536, L) = 1, and the L steps of 64 KiB over L × 65536
  // bytes each end at a different offset in a row, one at every byte. The space goes after "<row"
  // and keeps the markup valid.
  if (row.size() % 2 == 0) row.insert(4, " ");
  std::string rows;
  for (int k = 0; k < 65536; ++k) rows += row;
  tmp.Write("in.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(rows)}}));
  // Frees the repeated rows once they are packaged.
  rows = std::string();
  auto whole = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), size_t(1) << 40);
  auto cut = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), 1);
  EXPECT_EQ(XlsxTest::CompareWorkbooks(*whole, *cut), "");
  TsWorksheet* s = cut->GetWorksheetByIndex(0);
  // Each of the 65,536 rows gives two cells, the inline string and the number.
  EXPECT_EQ(s->GetCellCount(), 2u * 65536);
  // The inline string is the CDATA text, not a row end.
  EXPECT_EQ(s->FindCell(65535, 0)->UTF8StringValue, "</row>");
  EXPECT_EQ(s->FindCell(65535, 1)->NumberValue, 1.5);
}

// The shared strings are read in pieces as their part inflates: cut at every
// string's end they give what the whole part gives, whatever hides an end tag.
TEST(XlsxReader, SharedStringsCutAnywhereReadAsWhole) {
  TTempDir tmp;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  struct Case {
    std::string Part;
    std::vector<std::string> Texts;
  } cases[] = {
      {Sst({"<si><t>a</t></si>", "<si><r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r></si>", "<si><t/></si>",
            "<si><t>c</t></si>"}),
       {"a", "rich", "", "c"}},
      {Sst({"<si><t>a</t></si><!-- </si><si><t>x</t></si> -->", "<si><t><![CDATA[</si><si>]]></t></si>",
            "<?cut </si> ?><si><t>b</t></si>", "<si x='</si>'><t>c</t></si>"}),
       {"a", "</si><si>", "b", "c"}},
      {"<?xml version=\"1.0\"?>\n<x:sst " + ns.substr(0, 5) + ":x" + ns.substr(5) +
           ">\n  <x:si><x:t>p</x:t></x:si>\n  <x:si><x:t>q</x:t></x:si>\n</x:sst>\n",
       {"p", "q"}},
      {"<sst " + ns + "/>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Part);
    std::string row = "<row r=\"1\">";
    for (size_t k = 0; k < c.Texts.size(); ++k)
      row += "<c r=\"" + GetCellString(0, uint32_t(k)) + "\" t=\"s\"><v>" + std::to_string(k) + "</v></c>";
    tmp.Write("in.xlsx", Package({{"xl/sharedStrings.xml", c.Part}, {"xl/worksheets/sheet1.xml", Sheet(row + "</row>")}}));
    auto whole = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), size_t(1) << 40);
    auto cut = XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), 1);
    // The strings are read in pieces as the part inflates, so the one-byte read must give the same
    // workbook as the whole read.
    EXPECT_EQ(XlsxTest::CompareWorkbooks(*whole, *cut), "");
    TsWorksheet* s = cut->GetWorksheetByIndex(0);
    for (size_t k = 0; k < c.Texts.size(); ++k) {
      PCell cell = s->FindCell(0, uint32_t(k));
      // An empty string leaves no cell, as an empty text does.
      EXPECT_EQ(cell ? cell->UTF8StringValue.str() : "", c.Texts[k]) << k;
    }
  }
  // A string that never ends, and a root that never closes.
  for (const char* body : {"<si><t>a</t>", "<si><t>a</t></si>"}) {
    tmp.Write("in.xlsx", Package({{"xl/sharedStrings.xml", "<sst " + ns + ">" + body},
                                  {"xl/worksheets/sheet1.xml", Sheet("")}}));
    for (size_t piece : {size_t(1), size_t(1) << 40})
      EXPECT_THROW(XlsxTest::ReadFileInPieces(tmp.File("in.xlsx"), piece), EPackageError) << body;
  }
}

// Column records become runs; a later record wins where records overlap. 50,000
// records over the whole sheet (a few seconds per 10,000 when every record made one
// record per column) read at once: this case runs the real input so that slow code
// shows in the test command's duration.
TEST(XlsxReader, ColumnRecordsAreRuns) {
  TTempDir tmp;
  // Lists each run as "first-last:width", with zero-based columns, the width cut to an integer and
  // "h" when hidden.
  auto runsOf = [&](const std::string& ACols) {
    auto wb = ReadPackage(tmp, Package({{"xl/worksheets/sheet1.xml", Sheet("", "<cols>" + ACols + "</cols>")}}));
    std::string out;
    const TsColList& cols = wb->GetWorksheetByIndex(0)->Cols();
    for (size_t i = 0; i < cols.Count(); ++i)
      out += std::to_string(cols[i]->Col) + "-" + std::to_string(cols[i]->LastCol) + ":" +
             std::to_string(int(cols[i]->Width)) + (cols[i]->Hidden ? "h " : " ");
    return out;
  };
  auto col = [](int AMin, int AMax, int AWidth, bool AHidden = false) {
    return "<col min=\"" + std::to_string(AMin) + "\" max=\"" + std::to_string(AMax) + "\" width=\"" +
           std::to_string(AWidth) + "\" customWidth=\"1\"" + (AHidden ? " hidden=\"1\"" : "") + "/>";
  };
  // The later record for 3 to 4 splits the span 1 to 10 into runs 0-1, 2-3 and 4-9.
  EXPECT_EQ(runsOf(col(1, 10, 10) + col(3, 4, 20)), "0-1:10 2-3:20 4-9:10 ");
  // The later span from 1 to 10 overwrites the earlier 3 to 4, leaving one run.
  EXPECT_EQ(runsOf(col(3, 4, 20) + col(1, 10, 10)), "0-9:10 ");
  // Adjacent records of equal width merge into 0-2. Column 4 has no record, so a gap remains
  // before the hidden run at index 4.
  EXPECT_EQ(runsOf(col(1, 2, 10) + col(3, 3, 10) + col(5, 5, 10, true)), "0-2:10 4-4:10h ");
  // max 99999 is clamped to the last column, 16383, and the record with min above max is dropped.
  EXPECT_EQ(runsOf(col(16000, 99999, 9) + "<col min=\"7\" max=\"3\" width=\"1\" customWidth=\"1\"/>"), "15999-16383:9 ");
  // Many small records first, then whole-sheet spans over them.
  std::string many;
  for (int i = 0; i < 16000; ++i) many += col(i + 1, i + 1, 5 + i % 2, i % 2 == 0);
  for (int i = 0; i < 34000; ++i) many += col(1, 16384, 8 + i % 3);
  // The last whole-sheet record is i = 33999, with width 8 + 33999 % 3 = 8. It covers every
  // column, so the widths and hidden flags of the small records are gone.
  EXPECT_EQ(runsOf(many), "0-16383:" + std::to_string(8 + 33999 % 3) + " ");
}
