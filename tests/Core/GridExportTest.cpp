#include <gtest/gtest.h>

#include <cstdlib>

#include "Base/FileUtils.h"
#include "Core/GridExport.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "TestUtil.h"

TEST(GridExport, CellNumbersFollowTheStrictGrammar) {
  struct TCase {
    const char* Text;
    bool IsNumber;
    double Value;
  };
  const TCase cases[] = {
      {"3.5", true, 3.5},     {"007", true, 7},          {"-2e3", true, -2000}, {" 12 ", true, 12},
      {".5", true, 0.5},      {"3,5", false, 0},         {"", false, 0},        {"1 000", false, 0},
      {"0x10", false, 0},     {"inf", false, 0},         {"nan", false, 0},     {"12a", false, 0},
      // More than 15 significant digits stay text (an 18-digit id); trailing zeros of a
      // fraction are not significant, those of a whole number are.
      {"123456789012345678", false, 0}, {"123456789012345", true, 123456789012345.0},
      {"1.50000000000000000", true, 1.5}, {"1000000000000000", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::optional<double> v = GridCellNumber(c.Text);
    ASSERT_EQ(v.has_value(), c.IsNumber);
    if (v) {
      EXPECT_EQ(*v, c.Value);
    }
  }
}

namespace {
TTextGrid SampleGrid() {
  TTextGrid g;
  g.Header = {"id", "amount", "地区", "note"};
  g.Rows = {{"123456789012345678", "3.5", "北京", ""}, {"007", "3,5", "上海", "n"}};
  return g;
}
}  // namespace

TEST(GridExport, WorkbookHasOneSheetDataWithNumbersAndTexts) {
  TTempDir dir;
  const std::string file = dir.File("out.xlsx");
  ExportGridToExcel(file, SampleGrid());
  TsWorkbook book;
  book.ReadFromFile(file);
  ASSERT_EQ(book.GetWorksheetCount(), 1);
  TsWorksheet* sheet = book.GetFirstWorksheet();
  EXPECT_EQ(sheet->Name(), "Data");
  EXPECT_EQ(sheet->ReadAsUTF8Text(0, 2), "地区");
  EXPECT_EQ(sheet->FindCell(1, 0)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(1, 0), "123456789012345678");
  EXPECT_EQ(sheet->FindCell(1, 1)->ContentType, cctNumber);
  EXPECT_EQ(sheet->FindCell(2, 0)->ContentType, cctNumber);
  EXPECT_EQ(sheet->ReadAsUTF8Text(2, 0), "7");
  EXPECT_EQ(sheet->FindCell(2, 1)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(2, 1), "3,5");
  EXPECT_EQ(sheet->ReadAsUTF8Text(1, 3), "");

  // An independent reader sees the same (Debian's python3, where python3-openpyxl lives).
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "python3-openpyxl missing";
  const std::string script = dir.File("check.py");
  FileUtils::WriteFileAtomic(script,
                             "import openpyxl, sys\n"
                             "wb = openpyxl.load_workbook(sys.argv[1])\n"
                             "ws = wb['Data']\n"
                             "assert wb.sheetnames == ['Data'], wb.sheetnames\n"
                             "assert ws['B2'].value == 3.5, repr(ws['B2'].value)\n"
                             "assert ws['B3'].value == '3,5', repr(ws['B3'].value)\n"
                             "assert ws['A2'].value == '123456789012345678', repr(ws['A2'].value)\n"
                             "assert ws['A3'].value == 7, repr(ws['A3'].value)\n"
                             "assert ws['D2'].value in (None, ''), repr(ws['D2'].value)\n"
                             "assert ws['C1'].value == '地区'\n");
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + file).c_str()), 0);
}

TEST(GridExport, TextFileIsUtf8LinesEndedByLineFeeds) {
  TTempDir dir;
  const std::string file = dir.File("sql.txt");
  ExportTextFile(file, "SELECT '北京'\r\nFROM t\rWHERE a = 1\n\nORDER BY 1");
  EXPECT_EQ(FileUtils::ReadFile(file), "SELECT '北京'\nFROM t\nWHERE a = 1\n\nORDER BY 1\n");
  ExportTextFile(file, "");
  EXPECT_EQ(FileUtils::ReadFile(file), "");
}
