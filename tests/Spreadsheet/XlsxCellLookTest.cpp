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

using XlsxLook::KLookRuns;
using XlsxLook::LookPackage;
using XlsxLook::LookRows;


// Every cell of the template looks the same in the file written from it, and what each
// kind of record carries is there as the template wrote it.
TEST(XlsxCellLook, EveryCellLooksAsTheTemplateWroteIt) {
  TTempDir tmp;
  auto wb = XlsxTest::ReadPackage(tmp, LookPackage(LookRows(1), "B2 C1"));  // two links of one relationship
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
