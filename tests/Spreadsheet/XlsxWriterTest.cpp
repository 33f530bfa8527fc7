/*
 * Checks the xlsx writer by writing small workbooks through XlsxTest::Write, matching the exact
 * bytes of single package parts, and often reading the file back with XlsxTest::ReadFile or
 * ReadPackage to see the values survive. Each test builds its own Fixture, so the temporary
 * directory, the English workbook and its first sheet are fresh every time. Two tests also run
 * python3 with openpyxl as an independent reader and skip that step when the interpreter is
 * absent. The last tests write one workbook serially and again with worker threads building row
 * runs, and require identical zipped bytes and identical messages.
 */
#include "Spreadsheet/XlsxWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "XlsxTestUtil.h"

using XlsxTest::Contains;

namespace {

// S is initialized from Wb in its default member initializer, so Wb must stay declared before S;
// members are built in declaration order.
struct Fixture {
  TTempDir Tmp;
  TsWorkbook Wb{langEN};
  TsWorksheet* S = Wb.AddWorksheet("Sheet1");
};

}  // namespace

TEST(XlsxWriter, EmptySheetPackage) {
  Fixture f;
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);
  // The parts are expected in exactly this order, and the shared-strings part is written even when
  // no cell holds text.
  EXPECT_EQ(w.Order, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                               "xl/workbook.xml", "xl/styles.xml", "xl/sharedStrings.xml",
                                               "xl/worksheets/sheet1.xml"}));
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  // 39 is the length of the XML declaration, so this checks that the part starts with it and
  // nothing precedes it.
  EXPECT_EQ(sheet.substr(0, 39), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
  // With no cells the dimension still names A1 rather than being left out.
  EXPECT_TRUE(Contains(sheet, "<dimension ref=\"A1\" />"));
  EXPECT_TRUE(Contains(sheet, "<sheetData></sheetData>"));
  EXPECT_TRUE(Contains(sheet, "<sheetFormatPr defaultRowHeight=\"12\" defaultColWidth=\"12\" />"));
  EXPECT_TRUE(Contains(sheet, "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.787401575\""));
  // An empty shared-strings table still carries both counts, at zero.
  EXPECT_TRUE(Contains(w["xl/sharedStrings.xml"], "count=\"0\" uniqueCount=\"0\"></sst>"));
  EXPECT_EQ(w["_rels/.rels"],
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"xl/workbook.xml\" Id=\"rId1\" /></Relationships>");
  // Without a splice the styles part gets an empty dxfs element between cellStyles and
  // tableStyles; StylesPart shows a splice taking its place.
  EXPECT_TRUE(Contains(w["xl/styles.xml"], "</cellStyles><dxfs count=\"0\" /><tableStyles"));
}

TEST(XlsxWriter, SharedStringsAreSharedAndTextIsMended) {
  Fixture f;
  TsWorksheet* s2 = f.Wb.AddWorksheet("Sheet2");
  f.S->WriteUTF8Text(0, 0, "same");
  f.S->WriteUTF8Text(0, 1, "same");
  // The text already holds an entity, so its ampersand is escaped again: the entry reads
  // a&amp;amp;b&lt;c and reads back exactly as typed.
  f.S->WriteUTF8Text(1, 0, "a&amp;b<c");
  // The control character 0x01 cannot appear in XML, so it is written as the escape _x0001_ and
  // restored on reading.
  f.S->WriteUTF8Text(1, 1, std::string("x\x01y", 3));
  // 40000 characters are cut to 32767, which is why A3 and A5 end up sharing entry 3.
  f.S->WriteUTF8Text(2, 0, std::string(40000, 'q'));
  // The broken UTF-8 byte is replaced by U+FFFD, the bytes EF BF BD; B5 and Sheet2's B1 point at
  // entry 4, whose first use is B3.
  f.S->WriteUTF8Text(2, 1, "bad\xC3(utf");
  f.S->WriteUTF8Text(3, 0, " lead");
  f.S->WriteUTF8Text(3, 1, "Same");  // case counts
  f.S->WriteUTF8Text(4, 0, std::string(32767, 'q') + "tail");  // equal once cut
  f.S->WriteUTF8Text(4, 1, "bad\xC3(utf");
  s2->WriteUTF8Text(0, 0, "same");  // shared across sheets too
  s2->WriteUTF8Text(0, 1, "bad\xC3(utf");
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);
  // Worked counts: 10 text cells on Sheet1 plus 2 on Sheet2 give count 12; same, the escaped text,
  // x\x01y, the cut q run, the mended text, " lead" and Same give uniqueCount 7, numbered 0 to 6
  // by first use in row order.
  const std::string& sst = w["xl/sharedStrings.xml"];
  // count: text cells; uniqueCount: entries, each distinct text once in first-use order.
  EXPECT_TRUE(Contains(sst, "count=\"12\" uniqueCount=\"7\"><si><t>same</t></si><si><t>a&amp;amp;b&lt;c</t></si>"));
  EXPECT_TRUE(Contains(sst, "<si><t>x_x0001_y</t></si>"));
  EXPECT_TRUE(Contains(sst, "<si><t>" + std::string(32767, 'q') + "</t></si><si><t>bad\xEF\xBF\xBD(utf</t></si>"));
  // The leading space forces xml:space="preserve", so a reader keeps it.
  EXPECT_TRUE(Contains(sst, "<si><t xml:space=\"preserve\"> lead</t></si><si><t>Same</t></si></sst>"));
  const std::string& sheet1 = w["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(Contains(sheet1, "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>0</v></c>"));
  EXPECT_TRUE(Contains(sheet1, "<c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"B5\" t=\"s\"><v>4</v></c>"));
  EXPECT_TRUE(Contains(w["xl/worksheets/sheet2.xml"], "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>4</v></c>"));
  // Every cell whose text was mended or cut is logged, also when its entry existed.
  std::vector<std::string> expected = {
      "Text value exceeds 32767 character limit in cell A3 and has been truncated.",
      "Text value exceeds 32767 character limit in cell A5 and has been truncated.",
      "Invalid character(s) in cell B3.", "Invalid character(s) in cell B5.", "Invalid character(s) in cell B1."};
  // Each expected message only has to appear somewhere in the log; order and extra messages are
  // not checked. The B1 message comes from Sheet2, since Sheet1's B1 holds plain "same", so
  // messages name the cell but not the sheet.
  for (const auto& e : expected) {
    bool logged = false;
    for (const auto& m : f.Wb.ErrorMsgs()) logged = logged || m == e;
    EXPECT_TRUE(logged) << e;
  }
  // Read back: every cell has its own text again.
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  TsWorksheet* s = back->GetWorksheetByIndex(0);
  EXPECT_EQ(s->FindCell(0, 1)->UTF8StringValue, "same");
  EXPECT_EQ(s->FindCell(1, 0)->UTF8StringValue, "a&amp;b<c");
  EXPECT_EQ(s->FindCell(1, 1)->UTF8StringValue, std::string("x\x01y", 3));
  EXPECT_EQ(s->FindCell(3, 0)->UTF8StringValue, " lead");
  EXPECT_EQ(s->FindCell(3, 1)->UTF8StringValue, "Same");
  EXPECT_EQ(s->FindCell(4, 0)->UTF8StringValue, std::string(32767, 'q'));
  EXPECT_EQ(back->GetWorksheetByIndex(1)->FindCell(0, 0)->UTF8StringValue, "same");
}

// A number cell carries the shortest digits that read back as its double, in plain
// form for ordinary magnitudes: a reader takes "100000" for a whole number, "1E+05"
// for a float.
TEST(XlsxWriter, NumbersInPlainForm) {
  // Each case pairs a double with the exact text expected inside its v element; case i goes to row
  // i, found as cell A(i+1).
  struct TCase {
    double Value;
    const char* Text;
  } cases[] = {
      {100000, "100000"},
      {-2500000, "-2500000"},
      {1e20, "100000000000000000000"},
      {1e21, "1E+21"},
      {0.0001, "0.0001"},
      {1e-8, "1E-08"},
      {12345678901234.56, "12345678901234.56"},
      {123456894.29845677, "123456894.29845677"},
      {1.7976931348623157e308, "1.7976931348623157E+308"},
  };
  Fixture f;
  for (size_t i = 0; i < std::size(cases); ++i) f.S->WriteNumber(uint32_t(i), 0, cases[i].Value);
  const std::string s = XlsxTest::Write(f.Wb, f.Tmp)["xl/worksheets/sheet1.xml"];
  // Together with CellTypes, where 1e-7 is written 0.0000001, the cases bracket the switch to
  // exponent form: 1e20 and 1e-7 stay plain, 1e21 and 1e-8 get an exponent of at least two digits,
  // and up to 17 significant digits are kept.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_TRUE(Contains(s, "<c r=\"A" + std::to_string(i + 1) + "\"><v>" + cases[i].Text + "</v></c>"))
        << cases[i].Text << "\n" << s;
}

TEST(XlsxWriter, CellTypes) {
  Fixture f;
  f.S->WriteDateTime(0, 0, 45292);  // 1 January 2024
  f.S->WriteNumber(0, 1, 0.1 + 0.2);
  // Bool, error and blank values are written through a cell pointer taken from GetCell rather than
  // by row and column.
  f.S->WriteBoolValue(f.S->GetCell(0, 2), true);
  f.S->WriteErrorValue(f.S->GetCell(0, 3), errArgError);
  // An unstyled blank like E1 produces no c element at all, as checked below.
  f.S->WriteBlank(f.S->GetCell(0, 4));
  f.S->WriteNumber(0, 5, 1e-7);
  // G1 gets a background before it is blanked, so the blank keeps a format and is written as an
  // empty self-closing cell with s="1".
  f.S->WriteBackgroundColor(0, 6, 0x00FFFF);
  f.S->WriteBlank(f.S->GetCell(0, 6));
  // A cell with a format keeps its s; the default format 0 and type "n" are left out.
  f.S->WriteNumber(1, 0, 2);
  f.S->WriteUTF8Text(1, 1, "t");
  // A2 and B2 get the same background as G1, and all three share cell format index 1.
  f.S->WriteBackgroundColor(1, 0, 0x00FFFF);
  f.S->WriteBackgroundColor(1, 1, 0x00FFFF);
  std::string s = XlsxTest::Write(f.Wb, f.Tmp)["xl/worksheets/sheet1.xml"];
  // After 1 March 1900 the date number and the serial coincide (see DateSerialsAreExactInverses),
  // so A1 carries 45292 unchanged and has no s attribute.
  EXPECT_TRUE(Contains(s, "<c r=\"A1\"><v>45292</v></c>"));
  // 0.1 + 0.2 is not 0.3 as a double; its shortest round-trip text needs 17 digits, which the
  // exact compare of NumberValue below relies on.
  EXPECT_TRUE(Contains(s, "<c r=\"B1\"><v>0.30000000000000004</v></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"C1\" t=\"b\"><v>1</v></c>"));
  // Error constants are kept.
  EXPECT_TRUE(Contains(s, "<c r=\"D1\" t=\"e\"><v>#N/A</v></c>"));
  // A blank is written for its format only, without a value.
  EXPECT_FALSE(Contains(s, "<c r=\"E1\""));
  EXPECT_TRUE(Contains(s, "<c r=\"F1\"><v>0.0000001</v></c><c r=\"G1\" s=\"1\"/></row>"));
  EXPECT_TRUE(Contains(s, "<c r=\"A2\" s=\"1\"><v>2</v></c><c r=\"B2\" s=\"1\" t=\"s\"><v>0</v></c>"));
  EXPECT_FALSE(Contains(s, "t=\"n\""));
  EXPECT_FALSE(Contains(s, "s=\"0\""));
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  EXPECT_EQ(b->FindCell(0, 1)->ContentType, cctNumber);
  // Exact equality holds only if the written digits read back as the very same double.
  EXPECT_EQ(b->FindCell(0, 1)->NumberValue, 0.1 + 0.2);  // every digit of the double
  EXPECT_EQ(b->FindCell(0, 1)->FormatIndex, 0);
  EXPECT_EQ(b->FindCell(1, 0)->NumberValue, 2);
  EXPECT_EQ(b->ReadBackgroundColor(b->FindCell(1, 1)), 0x00FFFFu);
}

TEST(XlsxWriter, FormulasKeepTheirCachedValuesAndArrays) {
  Fixture f;
  // The leading = is dropped in the written f element, as the A1 check below shows.
  PCell a = f.S->WriteFormula(0, 0, "=SUM(A2:A3)");
  a->FormulaResultType = cctNumber;
  a->NumberValue = 6;
  PCell b = f.S->WriteFormula(0, 1, "A1&\"x\"");
  // A text result is stored inline with t="str", not as a shared string, and the formula's
  // ampersand and quotes are escaped inside f.
  b->FormulaResultType = cctUTF8String;
  b->UTF8StringValue = "6x";
  PCell c = f.S->WriteFormula(0, 2, "A1>1");
  c->FormulaResultType = cctBool;
  c->BoolValue = true;
  PCell d = f.S->WriteFormula(0, 3, "1/0");
  d->FormulaResultType = cctError;
  d->ErrorValue = errDivideByZero;
  PCell e = f.S->WriteFormula(0, 4, "SUM(B1:C1*B2:C2)");
  // The array range goes into the f element's ref with t="array"; E1 has no result type set, so no
  // v follows.
  e->FormulaValue.SetArrayRef("E1:E3");
  // With no cached value the cell has only its f element and no empty v.
  f.S->WriteFormula(0, 5, "NOW()");  // no cached value
  std::string s = XlsxTest::Write(f.Wb, f.Tmp)["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(Contains(s, "<c r=\"A1\"><f>SUM(A2:A3)</f><v>6</v></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"B1\" t=\"str\"><f>A1&amp;&quot;x&quot;</f><v>6x</v></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"C1\" t=\"b\"><f>A1&gt;1</f><v>1</v></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"D1\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"E1\"><f t=\"array\" ref=\"E1:E3\">SUM(B1:C1*B2:C2)</f></c>"));
  EXPECT_TRUE(Contains(s, "<c r=\"F1\"><f>NOW()</f></c>"));
}

TEST(XlsxWriter, StylesPart) {
  Fixture f;
  // Colours given as 0x00FFFF are written as rgb FFFF00: the low byte of the value becomes the
  // first pair of hex digits.
  f.S->WriteBackgroundColor(0, 0, 0x00FFFF);  // yellow
  f.S->WriteBackgroundColor(0, 1, 0x00FFFF);
  PCell red = f.S->GetCell(1, 0);
  f.S->WriteFont(red, "Arial", 10, {fssBold}, scRed);
  TsCellFormat diag;
  diag.UsedFormattingFields.Include(uffBorder).Include(uffHorAlign).Include(uffTextRotation);
  diag.Border.Include(cbDiagDown);
  diag.BorderStyles[cbDiagDown] = {lsDashed, scBlue};
  diag.HorAlignment = haCenter;
  diag.TextRotation = rt90DegreeClockwiseRotation;
  f.S->WriteCellFormat(f.S->GetCell(2, 0), diag);
  TsCellFormat date;
  date.UsedFormattingFields.Include(uffNumberFormat);
  date.NumberFormatIndex = f.Wb.AddNumberFormat("mm/D/YY");  // built-in 14 (MM/d/yy) in another case
  f.S->WriteCellFormat(f.S->GetCell(3, 0), date);
  TsCellFormat custom;
  custom.UsedFormattingFields.Include(uffNumberFormat);
  custom.NumberFormatIndex = f.Wb.AddNumberFormat("0.000\" kg\"");
  f.S->WriteCellFormat(f.S->GetCell(3, 1), custom);
  const std::string st = XlsxTest::Write(f.Wb, f.Tmp)["xl/styles.xml"];
  // Only the kg pattern needs a numFmt entry, and it gets id 164.
  EXPECT_TRUE(Contains(st, "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000&quot; kg&quot;\" /></numFmts>"));
  // Three fills with the yellow at fillId 2: two fills precede the first one a cell uses, and both
  // yellow cells share one entry.
  EXPECT_TRUE(Contains(st, "<fills count=\"3\">"));
  EXPECT_TRUE(Contains(st, "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFF00\" /><bgColor rgb=\"FFFF00\" /></patternFill></fill>"));
  EXPECT_TRUE(Contains(st, "<font><sz val=\"10\" /><name val=\"Arial\" /><b /><color rgb=\"FF0000\" /></font>"));
  // The diagonal border keeps empty left, right, top and bottom elements and writes its colour
  // with eight hex digits, unlike the six of fills and fonts.
  EXPECT_TRUE(Contains(st, "<border diagonalDown=\"1\"><left /><right /><top /><bottom /><diagonal style=\"dashed\"><color rgb=\"000000FF\" /></diagonal></border>"));
  EXPECT_TRUE(Contains(st, "fillId=\"2\" applyFill=\"1\" />"));
  // In OOXML, textRotation values from 91 to 180 turn text clockwise, so 90 degrees clockwise is
  // written as 180.
  EXPECT_TRUE(Contains(st, "borderId=\"1\" applyBorder=\"1\" applyAlignment=\"1\"><alignment textRotation=\"180\" horizontal=\"center\"  /></xf>"));
  EXPECT_TRUE(Contains(st, "<xf numFmtId=\"14\" applyNumberFormat=\"1\" fontId=\"0\" xfId=\"0\" />"));
  // Differential formats handed to the write call go in verbatim.
  TsXlsxSplice splice;
  // The string is handed over untouched; it must land between cellStyles and tableStyles in place
  // of the empty default.
  splice.DxfsXml = "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>";
  EXPECT_TRUE(Contains(XlsxTest::Write(f.Wb, f.Tmp, splice)["xl/styles.xml"],
                       "</cellStyles><dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs><tableStyles"));
}

TEST(XlsxWriter, CommentsAndTheirParts) {
  Fixture f;
  TsWorksheet* s2 = f.Wb.AddWorksheet("Sheet2");
  TsWorksheet* s3 = f.Wb.AddWorksheet("Sheet3");
  // Sheet1 gets three comments, Sheet2 only a number and Sheet3 one comment, so the comment parts
  // follow sheet numbers: comments3 exists and comments2 does not.
  f.S->WriteComment(0, 0, "one");
  f.S->WriteComment(1, 0, "two");
  f.S->WriteComment(2, 1, "three & more");
  s3->WriteComment(4, 3, "last");
  s2->WriteNumber(0, 0, 1);
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);
  EXPECT_TRUE(w.Has("xl/comments1.xml") && w.Has("xl/comments3.xml") && !w.Has("xl/comments2.xml"));
  EXPECT_TRUE(w.Has("xl/drawings/vmlDrawing1.vml") && w.Has("xl/drawings/vmlDrawing3.vml"));
  // With no comments Sheet2 gets no drawing and no relationships part at all.
  EXPECT_FALSE(w.Has("xl/worksheets/_rels/sheet2.xml.rels"));
  // Only the parts that are there have a content type of their own.
  for (int n : {1, 3})
    EXPECT_TRUE(Contains(w["[Content_Types].xml"], "/xl/comments" + std::to_string(n) + ".xml")) << n;
  EXPECT_FALSE(Contains(w["[Content_Types].xml"], "/xl/comments2.xml"));
  EXPECT_TRUE(Contains(w["xl/worksheets/sheet1.xml"], "<legacyDrawing r:id=\"rId1\" /></worksheet>"));
  EXPECT_FALSE(Contains(w["xl/worksheets/sheet2.xml"], "legacyDrawing"));
  const std::string& vml = w["xl/drawings/vmlDrawing1.vml"];
  // Each comment gets its own shape id, counting up from 1025.
  for (int k : {1025, 1026, 1027}) EXPECT_TRUE(Contains(vml, "_x0000_s" + std::to_string(k)));
  // The third shape has z-index 3 and starts hidden; VML lines end in CR LF.
  EXPECT_TRUE(Contains(vml, "z-index:3; visibility:hidden\" \r\n"));
  // Row and Column are zero-based: the comment on B3 is written as row 2, column 1.
  EXPECT_TRUE(Contains(vml, "      <x:Row>2</x:Row>\r\n      <x:Column>1</x:Column>\r\n"));
  // B3's comment uses author 0 and a 9-point run; its ampersand is escaped and spaces are
  // preserved.
  EXPECT_TRUE(Contains(w["xl/comments1.xml"], "<comment ref=\"B3\" authorId=\"0\"><text><r><rPr><sz val=\"9\"/>"));
  EXPECT_TRUE(Contains(w["xl/comments1.xml"], "<t xml:space=\"preserve\">three &amp; more</t>"));
  EXPECT_TRUE(Contains(w["xl/worksheets/_rels/sheet3.xml.rels"], "Target=\"../comments3.xml\""));
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  EXPECT_EQ(back->GetWorksheetByIndex(2)->ReadComment(back->GetWorksheetByIndex(2)->FindCell(4, 3)), "last");
}

TEST(XlsxWriter, HyperlinksAndRelationships) {
  Fixture f;
  // The comment's relationships come first, so the first external link gets rId3 rather than rId1.
  f.S->WriteComment(9, 9, "note");
  // A link starting with # stays inside the workbook: it becomes location Sheet1!B2 with no r:id
  // and no relationship.
  f.S->WriteHyperlink(0, 0, "#Sheet1!B2");
  // The fragment is split off into the location attribute, the rest becomes an external
  // relationship target with its ampersand escaped, and the tooltip is escaped too.
  f.S->WriteHyperlink(1, 0, "https://example.com/a?x=1&y=2#frag", "tip <1>");
  // A local path becomes a file URL, with the space written as %20.
  f.S->WriteHyperlink(2, 0, "/home/u/My File.txt");
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);
  const std::string& s = w["xl/worksheets/sheet1.xml"];
  EXPECT_TRUE(Contains(s, "<hyperlink ref=\"A1\" location=\"Sheet1!B2\" display=\"Sheet1!B2\" />"));
  EXPECT_TRUE(Contains(s, "<hyperlink ref=\"A2\" r:id=\"rId3\" location=\"frag\" tooltip=\"tip &lt;1&gt;\" />"));
  EXPECT_TRUE(Contains(s, "<hyperlink ref=\"A3\" r:id=\"rId4\""));
  const std::string& rels = w["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_TRUE(Contains(rels, "Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"https://example.com/a?x=1&amp;y=2\" TargetMode=\"External\""));
  EXPECT_TRUE(Contains(rels, "Id=\"rId4\""));
  EXPECT_TRUE(Contains(rels, "Target=\"file:///home/u/My%20File.txt\""));
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(0, 0)).Target, "#Sheet1!B2");
  // Reading back joins target and fragment into the original link again.
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(1, 0)).Target, "https://example.com/a?x=1&y=2#frag");
  EXPECT_EQ(b->ReadHyperlink(b->FindCell(1, 0)).Tooltip, "tip <1>");
}

TEST(XlsxWriter, SheetSettings) {
  Fixture f;
  TsWorksheet* s2 = f.Wb.AddWorksheet("R&D <2>");
  f.S->WriteNumber(0, 0, 1);
  // 8.43f is a float; widened to double and printed it gives 8.43000030517578, the text expected
  // in the cols element.
  f.S->WriteColWidth(1, 8.43f);
  f.S->WriteColWidth(2, 8.43f);
  f.S->SetColHidden(2, true);
  // A height of 2.8 is written as ht 30 with customHeight and reads back as 2.8; the next large
  // test turns a height of 2 into 22.
  f.S->WriteRowHeight(3, 2.8f);
  f.S->MergeCells("A1:B2");
  f.S->HideZeros = true;
  // With frozen panes and TopPaneHeight 1 the pane splits below row 1, so A2 becomes the top-left
  // cell of the bottom-left pane.
  f.S->Options.Include(soHasFrozenPanes);
  f.S->TopPaneHeight = 1;
  TsPageLayout& pl = f.S->PageLayout;
  pl.Options.Include(poFitPages);
  pl.FitWidthToPages = 1;
  pl.FitHeightToPages = 0;
  pl.Headers[1] = "&CPage &P";
  TsXlsxSplice splice;
  // The splice is copied verbatim, CR LF included, after mergeCells and before pageMargins, and
  // only into this sheet.
  splice.SheetCondFmt = {"<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
                         "operator=\"equal\"><formula>1</formula></cfRule></conditionalFormatting>\r\n"};
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp, splice);
  const std::string& s = w["xl/worksheets/sheet1.xml"];
  // The dimension reaches column C and row 4 although only A1 holds a value: column C has only a
  // width and row 4 only a height.
  EXPECT_TRUE(Contains(s, "<sheetPr><pageSetUpPr fitToPage=\"1\" /></sheetPr><dimension ref=\"A1:C4\" />"));
  EXPECT_TRUE(Contains(s, "<cols><col min=\"2\" max=\"2\" width=\"8.43000030517578\" customWidth=\"1\" />"
                          "<col min=\"3\" max=\"3\" width=\"8.43000030517578\" customWidth=\"1\" hidden=\"1\" /></cols>"));
  EXPECT_TRUE(Contains(s, "<row r=\"4\" ht=\"30\" customHeight=\"1\"></row>"));
  EXPECT_TRUE(Contains(s, "showZeros=\"0\" ><pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\" />"));
  EXPECT_TRUE(Contains(s, "</mergeCells><conditionalFormatting sqref=\"A1\">"));
  EXPECT_TRUE(Contains(s, "</conditionalFormatting>\r\n<pageMargins"));
  EXPECT_TRUE(Contains(s, "fitToWidth=\"1\" fitToHeight=\"0\""));  // 0: as many pages as needed
  // Headers[1] goes to oddHeader, and the ampersands of the header codes are escaped as &amp;.
  EXPECT_TRUE(Contains(s, "<headerFooter><oddHeader>&amp;CPage &amp;P</oddHeader></headerFooter>"));
  // The second sheet keeps its own zero display and gets no splice.
  EXPECT_FALSE(Contains(w["xl/worksheets/sheet2.xml"], "showZeros"));
  EXPECT_FALSE(Contains(w["xl/worksheets/sheet2.xml"], "conditionalFormatting"));
  // The second sheet's name is escaped in workbook.xml, with sheetId 2 and rId2.
  EXPECT_TRUE(Contains(w["xl/workbook.xml"], "<sheet name=\"R&amp;D &lt;2&gt;\" sheetId=\"2\" r:id=\"rId2\" />"));
  (void)s2;
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  EXPECT_TRUE(b->HideZeros);
  EXPECT_FALSE(back->GetWorksheetByIndex(1)->HideZeros);
  EXPECT_EQ(b->PageLayout.FitHeightToPages, 0);
  ASSERT_EQ(b->Cols().Count(), 2u);  // equal widths stay column records
  EXPECT_TRUE(b->FindCol(2)->Hidden);
  EXPECT_NEAR(b->FindRow(3)->Height, 2.8f, 1e-5);
}

TEST(XlsxWriter, DateSerialsAreExactInverses) {
  // The values straddle serial 60 and reach into negatives; in the default 1900 mode both
  // directions must return the input exactly.
  for (double v : {0.25, 1.0, 1.5, 2.0, 30.75, 59.0, 60.0, 60.5, 61.0, 62.0, 45292.0, 45292.5, -3.0}) {
    EXPECT_EQ(XlsxSerialToDateTime(DateTimeToXlsxSerial(v)), v) << v;
    EXPECT_EQ(DateTimeToXlsxSerial(XlsxSerialToDateTime(v)), v) << v;
  }
  // Before 1 March 1900 a serial and the date number differ by one (serial 1 is 2); from serial 61
  // on they are equal.
  EXPECT_EQ(XlsxSerialToDateTime(1), 2);  // 1 January 1900
  EXPECT_EQ(XlsxSerialToDateTime(61), 61);  // 1 March 1900
  // In 1904 mode the date number is 1462 larger than the serial: 45292 + 1462 = 46754.
  EXPECT_EQ(XlsxSerialToDateTime(45292, dm1904), 46754);
  // 1904: serial 0 is 1 January 1904 both ways; a bare time of day is written as it is.
  EXPECT_EQ(XlsxSerialToDateTime(0, dm1904), 1462);
  EXPECT_EQ(DateTimeToXlsxSerial(1462, dm1904), 0);
  for (double v : {0.0, 0.5, 1.0, 45292.25})
    EXPECT_EQ(DateTimeToXlsxSerial(XlsxSerialToDateTime(v, dm1904), dm1904), v) << v;
  EXPECT_EQ(DateTimeToXlsxSerial(0.25, dm1904), 0.25);
}

namespace {

// Counts occurrences of APart, resuming one character past each match, so overlaps count:
// Count("aaa", "aa") is 2.
size_t Count(const std::string& AText, const std::string& APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + 1)) ++n;
  return n;
}

}  // namespace

// Only rows that hold cells, or that have a height or hidden flag of their own, are
// written, each with the span of its own cells; blanks only where they have a format.
// Cells far apart (A1 and A1048576, XFD1048576 on several sheets, a footer on the
// last row under a small table) make a small part, which reads back here and in
// openpyxl.
TEST(XlsxWriter, OnlyRowsThatHoldSomethingAreWritten) {
  // Sheet1 uses only the first and the last row of column A.
  Fixture f;
  f.S->WriteNumber(0, 0, 1);
  f.S->WriteNumber(1048575, 0, 2);
  TsWorksheet* far[3];
  for (int i = 0; i < 3; ++i) {
    far[i] = f.Wb.AddWorksheet("Far" + std::to_string(i));
    // Row 1048575 and column 16383 are the last zero-based indices, XFD1048576 in A1 notation.
    far[i]->WriteUTF8Text(1048575, 16383, "corner " + std::to_string(i));
  }
  TsWorksheet* report = f.Wb.AddWorksheet("Report");
  for (uint32_t r = 0; r < 5; ++r)
    for (uint32_t c = 0; c < 3; ++c) report->WriteNumber(r, c, r * 10 + c);
  report->WriteUTF8Text(1048575, 1, "footer");
  // A height of its own (22 points) and no cells; an unstyled blank, a styled one, a
  // blank with a comment and an error value without error.
  report->WriteRowHeight(9, 2);
  // E21 is an unstyled blank and is not written; the read back finds no cell there.
  report->WriteBlank(report->GetCell(20, 4));
  report->WriteBackgroundColor(30, 2, 0x00FFFF);
  report->WriteBlank(report->GetCell(30, 2));
  // D41 holds only a comment and A51 only an errOK value; neither adds a row.
  report->WriteComment(40, 3, "note");
  report->WriteErrorValue(report->GetCell(50, 0), errOK);
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);

  const std::string& first = w["xl/worksheets/sheet1.xml"];
  // Staying under 2 KB shows that nothing is written for the empty stretch between row 1 and row
  // 1048576.
  EXPECT_LT(first.size(), 2048u);
  EXPECT_TRUE(Contains(first, "<dimension ref=\"A1:A1048576\" />"));
  EXPECT_TRUE(Contains(first, "<sheetData><row r=\"1\" spans=\"1:1\"><c r=\"A1\"><v>1</v></c></row>"
                              "<row r=\"1048576\" spans=\"1:1\"><c r=\"A1048576\"><v>2</v></c></row></sheetData>"));
  for (int i = 0; i < 3; ++i) {
    const std::string& part = w["xl/worksheets/sheet" + std::to_string(i + 2) + ".xml"];
    EXPECT_LT(part.size(), 2048u) << i;
    EXPECT_TRUE(Contains(part, "<sheetData><row r=\"1048576\" spans=\"16384:16384\"><c r=\"XFD1048576\" t=\"s\">")) << i;
    EXPECT_EQ(Count(part, "<row "), 1u) << i;
  }
  const std::string& last = w["xl/worksheets/sheet5.xml"];
  EXPECT_LT(last.size(), 4096u) << last;
  // Five table rows plus row 10, row 31 and the footer row make 8.
  EXPECT_EQ(Count(last, "<row "), 5u + 3u);
  EXPECT_TRUE(Contains(last, "<row r=\"5\" spans=\"1:3\"><c r=\"A5\"><v>40</v></c>"));
  // Row 10 has a height and no cells, so it has no spans; row 31 spans only column 3, its styled
  // blank.
  EXPECT_TRUE(Contains(last, "</row><row r=\"10\" ht=\"22\" customHeight=\"1\"></row><row r=\"31\" spans=\"3:3\">"
                             "<c r=\"C31\" s=\"1\"/></row><row r=\"1048576\" spans=\"2:2\">"))
      << last;
  // The errOK cell adds no empty v either.
  EXPECT_FALSE(Contains(last, "<v></v>"));
  EXPECT_TRUE(Contains(last, "<legacyDrawing r:id=\"rId1\" />"));

  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  EXPECT_EQ(back->GetWorksheetByIndex(0)->FindCell(1048575, 0)->NumberValue, 2);
  EXPECT_EQ(back->GetWorksheetByIndex(2)->FindCell(1048575, 16383)->UTF8StringValue, "corner 1");
  TsWorksheet* b = back->GetWorksheetByIndex(4);
  EXPECT_EQ(b->FindCell(1048575, 1)->UTF8StringValue, "footer");
  EXPECT_EQ(b->FindCell(20, 4), nullptr);
  EXPECT_EQ(b->ReadBackgroundColor(b->FindCell(30, 2)), 0x00FFFFu);
  EXPECT_EQ(b->ReadComment(b->FindCell(40, 3)), "note");
  EXPECT_NEAR(b->FindRow(9)->Height, 2, 1e-5);
  // 15 table cells plus the footer, the styled blank C31 and the comment's cell D41; the unstyled
  // blank and the errOK cell do not come back.
  EXPECT_EQ(b->GetCellCount(), 15u + 3u);

  // The interpreter is looked for only at this fixed path; without it the openpyxl check is
  // skipped, not failed.
  const std::string py = "/usr/bin/python3";
  if (!std::filesystem::exists(py)) GTEST_SKIP() << "python3 is not installed";
  // The program is one double-quoted shell argument with real newlines; the file path is argv[1],
  // and 2>&1 brings Python errors into the captured output.
  std::string cmd = py + " -c \"import sys, openpyxl\n"
                    "wb = openpyxl.load_workbook(sys.argv[1])\n"
                    "s = wb['Sheet1']\n"
                    "assert (s.max_row, s['A1'].value, s['A1048576'].value) == (1048576, 1, 2), (s.max_row, s['A1'].value)\n"
                    "assert wb['Far1']['XFD1048576'].value == 'corner 1'\n"
                    "r = wb['Report']\n"
                    "assert [c.value for c in r[5][:3]] == [40, 41, 42], [c.value for c in r[5][:3]]\n"
                    "assert r['B1048576'].value == 'footer' and r.row_dimensions[10].height == 22\n"
                    "assert r['C31'].fill.fgColor.rgb.endswith('FFFF00') and r['D41'].comment.text == 'note'\n"
                    "print('ok')\" " + f.Tmp.File("out.xlsx") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads until the pipe is drained, so a traceback from a failing assertion ends up in out for
  // the messages below.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // pclose gives the exit status, 0 only when Python passed every assertion and exited normally.
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "ok\n");
}

// A sheet part of several deflate blocks is deflated while it is written; the package
// still reads back here and in independent readers.
TEST(XlsxWriter, LargeSheetReadsBackEverywhere) {
  Fixture f;
  const uint32_t rows = 30000;
  for (uint32_t r = 0; r < rows; ++r) {
    f.S->WriteNumber(r, 0, r * 0.5);
    f.S->WriteUTF8Text(r, 1, "name " + std::to_string(r % 97));
    f.S->WriteUTF8Text(r, 2, "row " + std::to_string(r));
    f.S->WriteNumber(r, 3, -double(r));
  }
  XlsxTest::TWritten w = XlsxTest::Write(f.Wb, f.Tmp);
  // The part must span more than three deflate blocks so that it is deflated in several pieces.
  ASSERT_GT(w["xl/worksheets/sheet1.xml"].size(), 3 * KDeflateBlockSize);
  // Two text columns over 30000 rows give count 60000; 97 distinct names plus 30000 distinct row
  // texts give uniqueCount 30097.
  EXPECT_TRUE(Contains(w["xl/sharedStrings.xml"], "count=\"60000\" uniqueCount=\"30097\">"));
  const std::string& sheet = w["xl/worksheets/sheet1.xml"];
  EXPECT_EQ(sheet.substr(0, 39), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
  // "</worksheet>" is 12 characters, so the part ends with it and nothing after.
  EXPECT_EQ(sheet.substr(sheet.size() - 12), "</worksheet>");
  size_t rowTags = 0;
  for (size_t p = sheet.find("<row "); p != std::string::npos; p = sheet.find("<row ", p + 1)) ++rowTags;
  EXPECT_EQ(rowTags, rows);
  auto back = XlsxTest::ReadFile(f.Tmp.File("out.xlsx"));
  TsWorksheet* b = back->GetWorksheetByIndex(0);
  EXPECT_EQ(b->GetCellCount(), size_t(rows) * 4);
  for (uint32_t r : {0u, 1u, 12345u, rows - 1}) {
    // r * 0.5 is exact in a double, so exact equality holds.
    EXPECT_EQ(b->FindCell(r, 0)->NumberValue, r * 0.5);
    EXPECT_EQ(b->FindCell(r, 1)->UTF8StringValue, "name " + std::to_string(r % 97));
    EXPECT_EQ(b->FindCell(r, 2)->UTF8StringValue, "row " + std::to_string(r));
  }
  const std::string py = "/usr/bin/python3";
  if (!std::filesystem::exists(py)) GTEST_SKIP() << "python3 is not installed";
  // Worked row: 12345 * 0.5 = 6172.5 and 12345 % 97 = 26, hence name 26; testzip returns None only
  // when every entry's CRC checks.
  std::string cmd = py + " -c \"import sys, zipfile, openpyxl\n"
                    "assert zipfile.ZipFile(sys.argv[1]).testzip() is None\n"
                    "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n"
                    "rows = list(ws.iter_rows(values_only=True))\n"
                    "assert len(rows) == 30000, len(rows)\n"
                    "assert rows[12345] == (6172.5, 'name 26', 'row 12345', -12345), rows[12345]\n"
                    "print('ok')\" " + f.Tmp.File("out.xlsx") + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << out;
  EXPECT_EQ(out, "ok\n");
}

namespace {

// The stored (deflated) bytes of an entry.
std::string StoredBytes(const std::string& AZip, const std::string& AName) {
  // Little-endian readers for the two- and four-byte fields of the ZIP records.
  auto u16 = [&](size_t p) { return size_t(uint8_t(AZip[p])) | size_t(uint8_t(AZip[p + 1])) << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  // The end-of-central-directory record is found by its signature from the back; without one the
  // result is empty.
  const size_t end = AZip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) return "";
  // Offset 16 of that record gives where the central directory starts and offset 10 how many
  // entries it has; the loop also stops when an entry header would run past the buffer.
  size_t p = u32(end + 16);
  for (size_t n = u16(end + 10); n > 0 && p + 46 <= AZip.size(); --n) {
    const size_t local = u32(p + 42);
    // A central entry has 46 fixed bytes followed by its name, whose length is at offset 28;
    // offset 42 gives where the entry's local header is.
    if (AZip.compare(p + 46, u16(p + 28), AName) == 0)
      return AZip.substr(local + 30 + u16(local + 26) + u16(local + 28), u32(p + 20));
    // The next central entry follows this one's name, extra field and comment, whose lengths are
    // at 28, 30 and 32.
    p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32);
  }
  return "";
}

// One write's package, passed through ZipWithoutTimes, and the workbook's messages after that
// write.
struct TPackageAndLog {
  std::string Package;
  std::vector<std::string> Log;
};

// Sets up the writer the same way for every case: prepare the workbook, check limits, choose the
// row build, then write to a string.
TPackageAndLog WriteWith(TsWorkbook& AWb, unsigned AWorkers, uint32_t ARowsPerRun) {
  TsSpreadOOXMLWriter writer(&AWb);
  AWb.PrepareBeforeSaving();
  writer.CheckLimitations();
  writer.SetRowBuild(AWorkers, ARowsPerRun);
  TPackageAndLog r;
  writer.WriteToStream(r.Package);
  r.Package = ZipWithoutTimes(std::move(r.Package));
  r.Log = AWb.ErrorMsgs();
  return r;
}

}  // namespace

// Rows built side by side in runs give the bytes and messages of rows built one by
// one: shared-string indices in first-use order, deflate blocks cut at the same row
// ends, every message once in sheet order.
TEST(XlsxWriter, RowsBuiltInRunsWriteTheSameBytes) {
  Fixture f;
  TsWorksheet* s2 = f.Wb.AddWorksheet("Sheet2");
  const uint32_t rows = 24000;
  for (uint32_t r = 0; r < rows; ++r) {
    // Every 500th row from 250 on stays empty, leaving gaps in the sheet for the runs to cross.
    if (r % 500 == 250) continue;  // rows with nothing in them
    f.S->WriteNumber(r, 0, r * 1.5 + 0.25);
    f.S->WriteUTF8Text(r, 1, "name " + std::to_string(r % 397));
    f.S->WriteUTF8Text(r, 2, "row " + std::to_string(r));
    f.S->WriteDateTime(r, 3, 45000 + r / 7.0);
    if (r % 3 == 0) f.S->WriteBlank(f.S->GetCell(r, 4));
    if (r % 11 == 0) f.S->WriteFormula(r, 5, "A" + std::to_string(r + 1) + "*2");
    if (r % 13 == 0) f.S->WriteBoolValue(f.S->GetCell(r, 6), r % 2 == 0);
    if (r % 17 == 0) f.S->WriteErrorValue(f.S->GetCell(r, 7), errDivideByZero);
    // Every 29th row has a height of its own, between 1.5 and 4.5.
    if (r % 29 == 0) f.S->WriteRowHeight(r, 1.5f + float(r % 4));
    if (r % 31 == 0) f.S->WriteComment(r, 8, "note " + std::to_string(r));
    // Merges in every 41st row are two rows deep and two columns wide, so consecutive ones never
    // overlap.
    if (r % 41 == 0) f.S->MergeCells(r, 9, r + 1, 10);
  }
  // Texts that are cut or mended are logged for every cell that carries them.
  f.S->WriteUTF8Text(100, 11, std::string(40000, 'q'));
  f.S->WriteUTF8Text(9000, 11, "bad\xC3(utf");
  f.S->WriteUTF8Text(17000, 11, std::string(32767, 'q') + "tail");
  f.S->WriteUTF8Text(23999, 11, "bad\xC3(utf");
  for (uint32_t r = 0; r < 300; ++r) {
    s2->WriteUTF8Text(r, 0, "name " + std::to_string(r % 500));  // shared with the first sheet, and new ones
    s2->WriteUTF8Text(r, 1, "bad\xC3(utf");
  }
  const TPackageAndLog serial = WriteWith(f.Wb, 0, 0);
  ASSERT_GT(XlsxTest::ReadPackage(f.Tmp, serial.Package)->GetWorksheetByIndex(0)->GetCellCount(), size_t(rows) * 4);
  // 2 cut and 2 mended texts on Sheet1, plus 300 mended cells on Sheet2, make 304 messages.
  ASSERT_EQ(serial.Log.size(), 2 + 2 + 300u);
  // The sheet goes to the deflater in blocks that end at the first row end that
  // completes KDeflateBlockSize bytes; the rest of the part is the last block.
  {
    const std::string xml = *TZipReader::FromBuffer(serial.Package).Read("xl/worksheets/sheet1.xml");
    TDeflateStream blocks(KXlsxSheetDeflateLevel);
    size_t from = 0;
    // p + 6 is the position just past the 6-character "</row>"; a block is cut there once it holds
    // at least KDeflateBlockSize bytes since the last cut.
    for (size_t p = xml.find("</row>"); p != std::string::npos; p = xml.find("</row>", p + 1))
      if (p + 6 - from >= KDeflateBlockSize) {
        blocks.Add(xml.substr(from, p + 6 - from));
        from = p + 6;
      }
    ASSERT_GT(from, 3 * KDeflateBlockSize);
    blocks.Add(xml.substr(from));
    // The rebuilt stream must equal the entry's stored bytes exactly, which requires the writer to
    // cut at these same row ends.
    EXPECT_TRUE(blocks.Finish().Joined() == StoredBytes(serial.Package, "xl/worksheets/sheet1.xml"));
  }
  struct Case {
    unsigned Workers;
    uint32_t RowsPerRun;
  };
  // Cases include one row per run, runs longer than the sheet's 24000 rows, zero rows per run and
  // zero workers; each must match the serial write in bytes and log.
  for (const Case& c : {Case{1, 1}, Case{3, 7}, Case{8, 100}, Case{2, 4096}, Case{7, 0}, Case{4, 100000}, Case{0, 9}}) {
    const TPackageAndLog runs = WriteWith(f.Wb, c.Workers, c.RowsPerRun);
    EXPECT_TRUE(runs.Package == serial.Package) << c.Workers << " workers, " << c.RowsPerRun << " rows a run";
    EXPECT_EQ(runs.Log, serial.Log) << c.Workers << " workers, " << c.RowsPerRun << " rows a run";
  }
}

// A shared-strings part of several deflate blocks, made in pieces on workers: its
// entries are the distinct texts in order of first appearance over the sheets (texts
// of one string in many cells, equal texts in strings of their own, blanks at an edge,
// a mended one), the same bytes and messages on one thread and on many.
TEST(XlsxWriter, LargeSharedStringsAreNumberedInOrderOfFirstAppearance) {
  Fixture f;
  TsWorksheet* s2 = f.Wb.AddWorksheet("Sheet2");
  // The same TsCellText is handed to every third cell of column C.
  const TsCellText shared("one string in many cells");
  for (uint32_t r = 0; r < 30000; ++r) {
    f.S->WriteUTF8Text(r, 0, "Customer " + std::to_string(r * 7919 % 30011) + " of the northern region");
    // Every fifth row gets " padded ", whose spaces at both ends need xml:space="preserve"; the
    // other rows cycle through four region texts.
    f.S->WriteUTF8Text(r, 1, r % 5 ? "region " + std::to_string(r % 4) : " padded ");
    if (r % 3 == 0) f.S->WriteUTF8Text(f.S->GetCell(r, 2), shared);
    if (r == 20000) f.S->WriteUTF8Text(r, 3, "bad\xC3(utf");
  }
  // The same characters in a separate string must map to the shared text's entry, not a new one.
  f.S->WriteUTF8Text(29999, 3, "one string in many cells");  // equal, in a string of its own
  for (uint32_t r = 0; r < 2000; ++r)
    s2->WriteUTF8Text(r, 0, r % 2 ? "Customer " + std::to_string(r) + " of the northern region" : "new " + std::to_string(r));
  // The model: every text cell in sheet order.
  std::vector<std::string> order;
  std::map<std::string, size_t> seen;
  // The model visits sheet, then row, then column, recording each distinct text once, since
  // emplace fails for a text already seen.
  for (TsWorksheet* ws : {f.S, s2})
    for (uint32_t r = 0; r < 30000; ++r)
      for (uint32_t c = 0; c < 4; ++c)
        if (PCell cell = ws->FindCell(r, c); cell && cell->ContentType == cctUTF8String) {
          const std::string t = cell->UTF8StringValue;
          if (seen.emplace(t, order.size()).second) order.push_back(t);
        }
  const TPackageAndLog serial = WriteWith(f.Wb, 0, 0);
  const std::string sst = *TZipReader::FromBuffer(serial.Package).Read("xl/sharedStrings.xml");
  // More than one and a half blocks, so the part is made in at least two pieces.
  ASSERT_GT(sst.size(), KDeflateBlockSize * 3 / 2);  // two pieces at least
  EXPECT_TRUE(Contains(sst, "uniqueCount=\"" + std::to_string(order.size()) + "\">"));
  size_t at = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    // Expected entry per text: preserved spaces for " padded ", U+FFFD for the broken byte, plain
    // for the rest, which need no escaping.
    const std::string want = order[k] == " padded " ? "<si><t xml:space=\"preserve\"> padded </t></si>"
                             : order[k] == "bad\xC3(utf" ? "<si><t>bad\xEF\xBF\xBD(utf</t></si>"
                                                          : "<si><t>" + order[k] + "</t></si>";
    // Each entry must start at the next <si> after the previous one; ASSERT stops at the first
    // mismatch, and k names it.
    ASSERT_EQ(sst.compare(at = sst.find("<si>", at), want.size(), want), 0) << k;
    at += want.size();
  }
  // Only the broken text at row index 20000, column 3 is logged, as D20001; no text here is long
  // enough to be cut.
  EXPECT_EQ(serial.Log, std::vector<std::string>{"Invalid character(s) in cell D20001."});
  std::unique_ptr<TsWorkbook> back = XlsxTest::ReadPackage(f.Tmp, serial.Package);
  for (uint32_t r : {0u, 3u, 20000u, 29999u})
    EXPECT_EQ(back->GetWorksheetByIndex(0)->ReadAsUTF8Text(r, 0), f.S->ReadAsUTF8Text(r, 0)) << r;
  for (unsigned workers : {1u, 4u}) {
    const TPackageAndLog runs = WriteWith(f.Wb, workers, 0);
    EXPECT_TRUE(runs.Package == serial.Package) << workers << " workers";
    EXPECT_EQ(runs.Log, serial.Log);
  }
}
