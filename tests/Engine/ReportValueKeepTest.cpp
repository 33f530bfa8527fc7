// Values come out of a workbook report as they went in, through ExecuteReport on one
// small SQLite file, read back by openpyxl: the template's own dates, times and
// durations in both date systems, composed texts, codes, computed numbers, the formats
// of "v" rows and the warning of a cut text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Core/Translator.h"
#include "ReportRunTestUtil.h"
#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

using ReportTest::CommandOutput;
using ReportTest::Put;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

bool KeepHaveOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0; }

std::string KeepTool() { return ShellQuote(SourceDir() + "/tests/Engine/tools/value_keep.py"); }

// Each cell of the report's first sheet that holds a value: "B2=float:1.5", one a line;
// with its number format and boldness for AFormats.
std::string KeepCells(const TTempDir& ADir, const std::string& AReport, bool AFormats = false) {
  ADir.Write("keep_cells.py",
             "import openpyxl, sys\n"
             "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
             "for row in ws.iter_rows():\n"
             "    for c in row:\n"
             "        if c.value is not None or sys.argv[2] == '1':\n"
             "            line = '%s=%s:%r' % (c.coordinate, type(c.value).__name__, c.value)\n"
             "            if sys.argv[2] == '1': line += ' [%s|%s]' % (c.number_format, c.font.b)\n"
             "            print(line)\n");
  int rc = 0;
  std::string out = CommandOutput(std::string(kPython) + " " + ShellQuote(ADir.File("keep_cells.py")) + " " +
                                      ShellQuote(AReport) + (AFormats ? " 1" : " 0"),
                                  rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

struct TKeepFixture : TRunFixture {
  TKeepFixture() {
    ReportTest::ExecSql(DbFile,
                        "CREATE TABLE k (id INTEGER, code TEXT, name TEXT, amount REAL, qty INTEGER, v REAL);"
                        "INSERT INTO k VALUES (1, '1e5', NULL, 100, 3, 12345678901234.56),"
                        " (2, '0x1F', 'b', 123456789.12345678, 0, 0.1), (3, '1,000', 'c', 5.00000001, 7, 0.2);");
    AddDataSet("k", "SELECT id, code, name, amount, qty, v FROM k ORDER BY id");
    AddDataSet("one", "SELECT id, code, name, amount, qty, v FROM k WHERE id = 1");
    AddDataSet("ver", "SELECT 1 AS major, 10 AS minor, 2024 AS y, '03' AS m, 3 AS three, '05' AS lead");
    AddDataSet("d", "SELECT '2024-03-01' AS \"when\", '1903-05-01' AS old");
  }
};

}  // namespace

// The template's own values in every date, time and duration format, as constants and
// under formulas, in the 1900 and the 1904 system: each comes out as the same number
// (a duration of 1.5 in [h]:mm once became 60.5, a 1904 time moved by 1,462 days); the
// 1904 report keeps its system, so a TEXT(43000, ...) and a date validation written in
// its serials mean the same dates, and the date filled in passes the validation; a day
// before 1904 stays text there.
TEST(ReportValueKeep, TheTemplatesDatesTimesAndDurationsKeepTheirNumbers) {
  if (!KeepHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  for (const char* system : {"1900", "1904"}) {
    SCOPED_TRACE(system);
    TKeepFixture f;
    const std::string name = std::string("keep") + system + ".xlsx";
    int rc = 0;
    std::string out = CommandOutput(std::string(kPython) + " " + KeepTool() + " template " +
                                        ShellQuote(f.TemplatePath(name)) + " " + system,
                                    rc);
    ASSERT_EQ(rc, 0) << out;
    TReportRunResult r = f.Run(name);
    ASSERT_FALSE(r.OutputPath.empty());
    out = CommandOutput(std::string(kPython) + " " + KeepTool() + " check " + ShellQuote(r.OutputPath) + " " + system,
                        rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_THAT(out, HasSubstr("0 failures")) << out;
  }
}

// A cell of several markers, or of markers inside text, keeps its text: a number only in
// a number's plain form with every marker given, never a date, an exponent, a leading
// zero or a trailing zero after the point.
TEST(ReportValueKeep, AComposedCellKeepsItsText) {
  if (!KeepHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TKeepFixture f;
  struct TCase {
    const char* Cell;
    const char* Want;  // openpyxl's type and value
  } cases[] = {
      {"{%ver.major%}.{%ver.minor%}", "str:'1.10'"},               // a version, not 1.1
      {"{%one.COLUMN(id)%}e{%one.COLUMN(qty)%}", "str:'1e3'"},     // not 1000
      {"{%ver.y%}-{%ver.m%}-01", "str:'2024-03-01'"},              // not a date
      {"{%ver.lead%}{%ver.three%}", "str:'053'"},                  // a leading zero
      {"{%ver.three%}.{%ver.minor%}", "str:'3.10'"},               // a trailing zero
      {"-{%ver.three%}", "int:-3"},                                // the plain form of a number
      {"{%ver.major%}{%ver.minor%}", "int:110"},
      {"{%ver.major%}.{%ver.three%}", "float:1.3"},
      {"No. {%ver.major%}", "str:'No. 1'"},
      {"{%=ver.major%}.{%=ver.minor%}", "str:'1.10'"},  // value references alike
      {"-{%=ver.three%}", "int:-3"},
      // A label of a record without a name: its text reads as -100, but is a label.
      {"{%one.COLUMN(name)%}-{%one.COLUMN(amount)%}", "str:'-100'"},
      {"{%one.name%}-{%one.amount%}", "str:'-100'"},
  };
  f.MakeWorkbook("composed.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < std::size(cases); ++i) Put(ws, "A" + std::to_string(i + 1), cases[i].Cell);
  });
  TReportRunResult r = f.Run("composed.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = KeepCells(f.Dir, r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_THAT(cells, HasSubstr("A" + std::to_string(i + 1) + "=" + cases[i].Want + "\n")) << cases[i].Cell;
}

// Codes stay text in a General cell: a database text with an exponent letter, in
// hexadecimal or with thousands separators, alone or in a grid.
TEST(ReportValueKeep, CodesStayText) {
  if (!KeepHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TKeepFixture f;
  f.MakeWorkbook("codes.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "{%one.code%}");
    Put(ws, "B1", "{%k.COLUMN(code)%}");
  });
  TReportRunResult r = f.Run("codes.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = KeepCells(f.Dir, r.OutputPath);
  for (const char* want : {"A1=str:'1e5'", "B1=str:'1e5'", "B2=str:'0x1F'", "B3=str:'1,000'"})
    EXPECT_THAT(cells, HasSubstr(std::string(want) + "\n"));
}

// A computed value goes into its cell as the double (a sum, arithmetic, a count), not
// its 15-digit text; a whole number is written in plain form, so openpyxl reads an int.
// Text outputs keep the 15-digit rule.
TEST(ReportValueKeep, ComputedNumbersAreExact) {
  if (!KeepHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TKeepFixture f;
  struct TCase {
    const char* Marker;
    const char* Want;
  } cases[] = {
      {"{%k.FILTER(id=1).SUM(v)%}", "float:12345678901234.56"},
      {"{%k.SUM(amount)%}", "float:123456894.12345679"},  // 100 + 123456789.12345678 + 5.00000001
      {"{%k.SUM(v)%}", "float:12345678901234.861"},  // the double nearest the true sum
      {"{%one.v.ADD(0)%}", "float:12345678901234.56"},
      {"{%one.v.MULTI(2).DIV(2)%}", "float:12345678901234.56"},
      {"{%k.FILTER(id=2).amount.MULTI(1)%}", "float:123456789.12345678"},
      {"{%k.ROWCOUNT%}", "int:3"},
      {"{%one.amount.MULTI(1000)%}", "int:100000"},
      {"{%= k.SUM(amount) %}", "float:123456894.12345679"},
      {"Total {%k.SUM(amount)%}", "str:'Total 123456894.123457'"},
  };
  f.MakeWorkbook("computed.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < std::size(cases); ++i) Put(ws, "A" + std::to_string(i + 1), cases[i].Marker);
  });
  TReportRunResult r = f.Run("computed.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = KeepCells(f.Dir, r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_THAT(cells, HasSubstr("A" + std::to_string(i + 1) + "=" + cases[i].Want + "\n")) << cases[i].Marker;
}

// "v" rows keep the data row's number format and font, as "vfill" rows do, in every
// cell the row's markers fill: the driving columns, a column of its own beside them, a
// plain marker reading each row's record, a value repeated, a value reference.
TEST(ReportValueKeep, VRowsKeepTheDataRowsFormat) {
  if (!KeepHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TKeepFixture f;
  f.MakeWorkbook("vrows.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    TsCellFormat fmt;
    fmt.NumberFormatIndex = wb.AddNumberFormat("#,##0.00");
    fmt.NumberFormatStr = "#,##0.00";
    fmt.UsedFormattingFields.Include(uffNumberFormat);
    const std::pair<const char*, const char*> cells[] = {
        {"A2", "{%k.COLUMN(amount) v%}"}, {"B2", "{%k.COLUMN(qty) vfill%}"}, {"C2", "{%k.COLUMN(amount)%}"},
        {"D2", "{%k.qty%}"},              {"E2", "{%k.ROWCOUNT%}"},          {"F2", "{%=k.amount%}"}};
    for (const auto& [at, marker] : cells) {
      Put(ws, at, marker);
      uint32_t row = 0, col = 0;
      ParseCellString(at, row, col);
      PCell c = ws->FindCell(row, col);
      c->FormatIndex = wb.AddCellFormat(fmt);
      ws->WriteFontStyle(c, TsFontStyles{fssBold});
    }
  });
  TReportRunResult r = f.Run("vrows.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = KeepCells(f.Dir, r.OutputPath, true);
  for (const char* want : {"A2=int:100 [#,##0.00|True]", "A3=float:123456789.12345678 [#,##0.00|True]",
                           "A4=float:5.00000001 [#,##0.00|True]", "B3=int:0 [#,##0.00|True]",
                           "B4=int:7 [#,##0.00|True]", "C3=float:123456789.12345678 [#,##0.00|True]",
                           "C4=float:5.00000001 [#,##0.00|True]", "D3=int:0 [#,##0.00|True]", "D4=int:7 [#,##0.00|True]",
                           "E3=int:3 [#,##0.00|True]", "E4=int:3 [#,##0.00|True]",
                           "F3=float:123456789.12345678 [#,##0.00|True]", "F4=float:5.00000001 [#,##0.00|True]"})
    EXPECT_THAT(cells, HasSubstr(std::string(want) + "\n"));
}

// The warning of a text cut at a cell's 32,767 characters is worded in the window's
// language and names its sheet and cell, as the other warnings do.
TEST(ReportValueKeep, ACutTextIsNamedInTheWindowsLanguage) {
  TKeepFixture f;
  f.AddDataSet("long", "SELECT replace(hex(zeroblob(40000)), '00', 'a') AS big");
  f.MakeWorkbook("long.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("长表"), "C4", "{%long.big%}"); });
  f.Dir.Write("config.ini", "[Settings]\nLanguage=ZH\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", f.Dir.File("config.ini")));
  TReportRunResult r = f.Run("long.xlsx");
  f.Dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", f.Dir.File("config.ini")));
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre("长表!C4 中的文本超过单元格可容纳的长度（32767 个字符），已截断至该长度。"));
}
