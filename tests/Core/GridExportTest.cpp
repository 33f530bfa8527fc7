#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <optional>

#include "Base/FileUtils.h"
#include "Core/GridExport.h"
#include "Core/PreviewEval.h"
#include "Database/SQLite.h"
#include "Database/SqliteFile.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "TestUtil.h"

// A grid cell is a number where a report cell would be one: the strict grammar, at
// most 15 significant digits, and codes (leading zeros, a leading "+") kept as text.
TEST(GridExport, CellNumbersAreTypedAsInAReport) {
  struct TCase {
    const char* Text;
    std::optional<double> Want;  // nullopt: the cell holds the text
  };
  const TCase cases[] = {
      {"3.5", 3.5},     {".5", 0.5},       {"0.5", 0.5},    {"0", 0},
      {"3,5", {}},      {"1 000", {}},     {"0x10", {}},    {"inf", {}},         {"nan", {}},
      {"12a", {}},
      // A code keeps its form: leading zeros, a leading "+", an exponent letter; a
      // blank after the number is no number either.
      {"-2e3", {}},     {"1e5", {}},       {"1,000", {}},
      {"007", {}},      {"00123", {}},     {"0012.50", {}}, {"-007", {}},        {"+5", {}},
      {" 12 ", {}},     {"  12", 12},
      // More than 15 significant digits stay text (an 18-digit id); trailing zeros of a
      // fraction are not significant, those of a whole number are. A value below a
      // double's full precision stays text.
      {"123456789012345678", {}}, {"123456789012345", 123456789012345.0},
      {"1.50000000000000000", 1.5}, {"1000000000000000", {}}, {"1e-400", {}},
  };
  TTextGrid grid;
  grid.Header = {"v"};
  for (const TCase& c : cases) grid.Rows.push_back({c.Text});
  TTempDir dir;
  const std::string file = dir.File("typed.xlsx");
  ExportGridToExcel(file, grid);
  TsWorkbook book;
  book.ReadFromFile(file);
  TsWorksheet* sheet = book.GetFirstWorksheet();
  ASSERT_NE(sheet, nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.Text);
    const TCell* cell = sheet->FindCell(uint32_t(i + 1), 0);
    ASSERT_NE(cell, nullptr);
    if (c.Want) {
      ASSERT_EQ(cell->ContentType, cctNumber);
      EXPECT_EQ(cell->NumberValue, *c.Want);
    } else {
      ASSERT_EQ(cell->ContentType, cctUTF8String);
      EXPECT_EQ(sheet->ReadAsUTF8Text(cell), c.Text);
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
  EXPECT_EQ(sheet->FindCell(2, 0)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(2, 0), "007");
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
                             "assert ws['A3'].value == '007', repr(ws['A3'].value)\n"
                             "assert ws['D2'].value in (None, ''), repr(ws['D2'].value)\n"
                             "assert ws['C1'].value == '地区'\n");
  EXPECT_EQ(std::system(("/usr/bin/python3 " + script + " " + file).c_str()), 0);
}

// A preview's export types each value by its field's kind, as a report does: a REAL
// shown in exponent form ("5E-5") is a number, codes of a text column stay text, a
// date column's value is a date and a boolean column's a boolean.
TEST(GridExport, PreviewCellsAreTypedByTheirFieldsKind) {
  TTempDir dir;
  const std::string db = dir.File("k.db");
  ExecSqliteFile(db,
                 "CREATE TABLE t (r REAL, code TEXT, d DATE, flag BOOLEAN);"
                 "INSERT INTO t VALUES (0.00005, '007', '2024-12-31', 1), (1e15, '+5', '2024-12-31 23:59:59.999999', 0);");
  TSQLiteConnection conn(db);
  TTextGrid grid = DataSetToGrid(conn.ExecuteQuery("SELECT r, code, d, flag FROM t"), 0);
  ASSERT_EQ(grid.Rows.size(), 2u);
  EXPECT_EQ(grid.Rows[0][0], "5E-5");  // what the preview shows, and the export once wrote as text
  const std::string file = dir.File("typed.xlsx");
  ExportGridToExcel(file, grid);
  TsWorkbook book;
  book.ReadFromFile(file);
  TsWorksheet* sheet = book.GetFirstWorksheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->FindCell(1, 0)->ContentType, cctNumber);
  EXPECT_EQ(sheet->FindCell(1, 0)->NumberValue, 0.00005);
  EXPECT_EQ(sheet->FindCell(2, 0)->NumberValue, 1e15);
  EXPECT_EQ(sheet->ReadAsUTF8Text(1, 1), "007");
  EXPECT_EQ(sheet->FindCell(2, 1)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(2, 1), "+5");
  EXPECT_EQ(sheet->FindCell(1, 3)->ContentType, cctBool);

  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "python3-openpyxl missing";
  const std::string script = dir.File("check.py");
  FileUtils::WriteFileAtomic(script,
                             "import datetime, openpyxl, sys\n"
                             "ws = openpyxl.load_workbook(sys.argv[1])['Data']\n"
                             "assert ws['A2'].value == 0.00005 and ws['A3'].value == 1e15, (ws['A2'].value, ws['A3'].value)\n"
                             "assert ws['B2'].value == '007' and ws['B3'].value == '+5'\n"
                             "assert ws['C2'].value == datetime.datetime(2024, 12, 31), repr(ws['C2'].value)\n"
                             "assert ws['C3'].value == datetime.datetime(2024, 12, 31, 23, 59, 59, 999000), repr(ws['C3'].value)\n"
                             "assert ws['D2'].value is True and ws['D3'].value is False, (ws['D2'].value, ws['D3'].value)\n");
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
