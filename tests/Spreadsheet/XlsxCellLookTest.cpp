// A cell's look through a plain read and write: font, fill and border records as the
// template writes them (theme colours with their tint, indexed and automatic colours, a
// font record that names only what it sets), alignment beyond the three directions,
// named cell styles, rich text runs of shared and inline strings, and link cells the
// template left unstyled. Compared part by part with the template, and read by openpyxl.
#include <gtest/gtest.h>

#include <string>

#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TestUtil.h"
#include "XlsxLookUtil.h"
#include "XlsxTestUtil.h"

namespace {

const char* const KLookStyles =
    "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
    "<fonts count=\"6\">"
    "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font>"
    "<font><b/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"Calibri\"/></font>"
    "<font><sz val=\"11\"/><color theme=\"4\" tint=\"0.39997558519241921\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FF00B050\"/><name val=\"Calibri\"/></font>"
    "<font><u/><sz val=\"11\"/><color indexed=\"12\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor theme=\"4\" tint=\"0.39997558519241921\"/>"
    "<bgColor indexed=\"64\"/></patternFill></fill>"
    "<fill><patternFill patternType=\"lightGray\"><fgColor auto=\"1\"/><bgColor theme=\"0\" tint=\"-0.1\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color theme=\"5\" tint=\"-0.249977111117893\"/></left>"
    "<right style=\"medium\"><color auto=\"1\"/></right><top/><bottom style=\"thin\"><color indexed=\"64\"/></bottom>"
    "<diagonal/></border></borders>"
    "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\"/></cellStyleXfs>"
    "<cellXfs count=\"8\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" "
    "applyBorder=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\" textRotation=\"45\" indent=\"2\" shrinkToFit=\"1\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
    "<alignment horizontal=\"distributed\" textRotation=\"255\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"3\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
    "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "<cellStyle name=\"\xE6\x88\x91\xE7\x9A\x84\xE6\xA0\xB7\xE5\xBC\x8F\" xfId=\"1\"/></cellStyles>"
    "<dxfs count=\"0\"/></styleSheet>";

// 红粗 bold red, then 普通 plain.
const char* const KLookRuns =
    "<r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><rFont val=\"Calibri\"/></rPr><t>\xE7\xBA\xA2\xE7\xB2\x97</t></r>"
    "<r><t>\xE6\x99\xAE\xE9\x80\x9A</t></r>";

std::string LookStrings() {
  return std::string("<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                     "<si><t>plain</t></si><si>") +
         KLookRuns + "</si></sst>";
}

std::string LookSheet() {
  const std::string cells =
      "<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\"><is><t>Total</t></is></c>"
      "<c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is>" + std::string(KLookRuns) + "</is></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"2\" t=\"s\"><v>0</v></c>"
      "<c r=\"B2\" t=\"inlineStr\"><is><t>\xE8\xAF\xA6\xE6\x83\x85</t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"3\" t=\"s\"><v>0</v></c><c r=\"B3\" s=\"7\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"4\"><c r=\"A4\" s=\"4\" t=\"s\"><v>0</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" s=\"5\"><v>1.5</v></c></row>"
      "<row r=\"6\"><c r=\"A6\" s=\"6\" t=\"s\"><v>0</v></c></row>";
  return XlsxTest::Sheet(cells, "",
                         "<hyperlinks><hyperlink ref=\"B2\" r:id=\"rId1\" tooltip=\"order\"/></hyperlinks>");
}

std::string LookTemplate() {
  return XlsxTest::Package({{"xl/styles.xml", KLookStyles},
                            {"xl/sharedStrings.xml", LookStrings()},
                            {"xl/worksheets/sheet1.xml", LookSheet()},
                            {"xl/_rels/workbook.xml.rels",
                             "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                             "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                             "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                             "</Relationships>"},
                            {"xl/worksheets/_rels/sheet1.xml.rels",
                             "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
                             "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
                             "officeDocument/2006/relationships/hyperlink\" Target=\"https://example.com/order\" "
                             "TargetMode=\"External\"/></Relationships>"}});
}

}  // namespace

// Every cell of the template looks the same in the file written from it, and what each
// kind of record carries is there as the template wrote it.
TEST(XlsxCellLook, EveryCellLooksAsTheTemplateWroteIt) {
  TTempDir tmp;
  auto wb = XlsxTest::ReadPackage(tmp, LookTemplate());
  WriteXlsxFile(*wb, tmp.File("out.xlsx"));
  EXPECT_EQ(XlsxLook::CompareLooks(tmp.File("in.xlsx"), tmp.File("out.xlsx"), 0), "");

  XlsxLook::TPackageLooks out(tmp.File("out.xlsx"));
  std::map<std::string, std::string> looks = out.Looks(0);
  struct TCase {
    const char* Cell;
    const char* Holds;
  } cases[] = {
      {"A1", "font=<font><b/></font> "},  // a bold font alone: no name, no size
      {"A2", "font=<font><sz val=\"11\"/><color theme=\"4\" tint=\"0.39997558519241921\"/>"},
      {"A2", "<fgColor theme=\"4\" tint=\"0.39997558519241921\"/><bgColor indexed=\"64\"/>"},
      {"A2", "<left style=\"thin\"><color theme=\"5\" tint=\"-0.249977111117893\"/></left><right style=\"medium\">"
             "<color auto=\"1\"/>"},
      {"A3", "align=<alignment vertical=\"center\" textRotation=\"45\" indent=\"2\" shrinkToFit=\"1\"/>"},
      {"A4", "align=<alignment horizontal=\"distributed\" textRotation=\"255\"/>"},
      {"A5", "nf=0.000 font=<font><b/><sz val=\"11\"/><color rgb=\"FF00B050\"/>"},
      {"A5", "style=\xE6\x88\x91\xE7\x9A\x84\xE6\xA0\xB7\xE5\xBC\x8F{nf=0.000 font=<font><b/>"},
      {"A6", "<color indexed=\"12\"/>"},
      {"A6", "<fgColor auto=\"1\"/><bgColor theme=\"0\" tint=\"-0.1\"/>"},
      {"B1", KLookRuns},  // a shared string's runs
      {"C1", KLookRuns},  // an inline string's runs
      {"B2", "font=<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/>"},  // a link left unstyled
  };
  for (const TCase& c : cases) EXPECT_NE(looks[c.Cell].find(c.Holds), std::string::npos) << c.Cell << ": " << looks[c.Cell];

  // openpyxl reads them so too.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") != 0) GTEST_SKIP() << "python3-openpyxl missing";
  tmp.Write("look.py",
            "import openpyxl, sys\n"
            "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
            "a1, a2, a3, a4, a5, b2 = ws['A1'], ws['A2'], ws['A3'], ws['A4'], ws['A5'], ws['B2']\n"
            "print('A1', a1.font.b, a1.font.name, a1.font.sz)\n"
            "print('A2', a2.font.color.theme, round(a2.font.color.tint, 4), a2.fill.fgColor.theme,\n"
            "      a2.border.left.color.theme)\n"
            "print('A3', a3.alignment.textRotation, a3.alignment.indent, a3.alignment.shrinkToFit)\n"
            "print('A4', a4.alignment.textRotation, a4.alignment.horizontal)\n"
            "print('A5', a5.style, a5.number_format)\n"
            "print('B2', b2.hyperlink.target, b2.font.u, b2.font.color.theme)\n");
  int rc = 0;
  const std::string got =
      CommandOutput(std::string(kPython) + " " + ShellQuote(tmp.File("look.py")) + " " + ShellQuote(tmp.File("out.xlsx")), rc);
  ASSERT_EQ(rc, 0) << got;
  EXPECT_EQ(got,
            "A1 True None None\n"
            "A2 4 0.4 4 5\n"
            "A3 45 2.0 True\n"
            "A4 255 distributed\n"
            "A5 \xE6\x88\x91\xE7\x9A\x84\xE6\xA0\xB7\xE5\xBC\x8F 0.000\n"
            "B2 https://example.com/order None 1\n");
}
