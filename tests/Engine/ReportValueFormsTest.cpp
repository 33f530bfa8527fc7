// What a report writes for the forms of a value, through ExecuteReport on one small
// SQLite file: a letter's table row over its marker's own records, codes, a division by
// zero, dates a workbook cannot show, NULL beside empty text, the author's empty text, a
// step that is no operation, and exact numbers and texts. Checked against SQLite and
// with openpyxl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::CommandOutput;
using ReportTest::Put;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// t: six rows, name NULL in row 4, grp 'A' in rows 1, 3 and 6. u: an empty text beside
// a NULL.
struct TValueFormsFixture : TRunFixture {
  TValueFormsFixture() {
    ReportTest::ExecSql(DbFile,
                        "CREATE TABLE t (id INTEGER, grp TEXT, name TEXT, amount REAL, qty INTEGER);"
                        "INSERT INTO t VALUES (1, 'A', '甲', 10.125, 3), (2, 'B', '乙', 20.5, 6),"
                        " (3, 'A', '丙', 30.25, 1), (4, 'B', NULL, 40.75, 5), (5, 'B', '戊', 50.5, 2),"
                        " (6, 'A', '己', 60.375, 4);"
                        "CREATE TABLE u (id INTEGER, name TEXT);"
                        "INSERT INTO u VALUES (1, 'x'), (2, ''), (3, NULL), (4, 'y');");
    AddDataSet("d", "SELECT id, grp, name, amount, qty FROM t ORDER BY id");
    AddDataSet("u", "SELECT id, name FROM u ORDER BY id");
    AddDataSet("e", "SELECT id, amount FROM t WHERE id < 0");
    AddDataSet("num", "SELECT 10 AS ten");
    AddDataSet("people", "SELECT name FROM t ORDER BY id");  // the test documents' header names it
  }

  // Each row of a query, its columns as SQLite gives them as text joined with "|".
  std::vector<std::string> SqliteRows(const std::string& ASql) const { return ReportTest::SqliteRows(DbFile, ASql); }
  std::string SqliteValue(const std::string& ASql) const {
    std::vector<std::string> r = SqliteRows(ASql);
    return r.empty() ? "(none)" : r[0];
  }

  std::string RunTextReport(const std::string& AName, const std::string& AText,
                            std::vector<std::string>* AWarnings = nullptr) {
    Dir.Write("templates/" + AName, AText);
    TReportRunResult r = Run(AName);
    if (AWarnings) *AWarnings = r.Warnings;
    if (r.OutputPath.empty()) return "(no report)";
    std::ifstream in(r.OutputPath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The main part of a .docx report whose body is ABody.
  std::string RunDocxXml(const std::string& AName, const std::string& ABody,
                         std::vector<std::string>* AWarnings = nullptr) {
    DocTest::MakeDocx(TemplatePath(AName), ABody);
    TReportRunResult r = Run(AName);
    if (AWarnings) *AWarnings = r.Warnings;
    return r.OutputPath.empty() ? std::string() : DocTest::ReadPart(r.OutputPath, "word/document.xml");
  }

  // Each marker in A1, A2, ... of one sheet; the report's cells as our reader gives them.
  std::vector<std::string> RunSheetCells(const std::string& AName, const std::vector<std::string>& ACells,
                                         std::vector<std::string>* AWarnings = nullptr) {
    MakeWorkbook(AName, [&](TsWorkbook& wb) {
      TsWorksheet* ws = wb.AddWorksheet("S");
      for (size_t i = 0; i < ACells.size(); ++i) Put(ws, "A" + std::to_string(i + 1), ACells[i]);
    });
    TReportRunResult r = Run(AName);
    if (AWarnings) *AWarnings = r.Warnings;
    std::vector<std::string> out;
    if (r.OutputPath.empty()) return {"(no report)"};
    TReport rep(r.OutputPath);
    for (size_t i = 0; i < ACells.size(); ++i) out.push_back(rep.Text("A" + std::to_string(i + 1)));
    return out;
  }

  // openpyxl's reading of every cell of the first sheet: "A1=type:repr" lines.
  std::string OpenpyxlCells(const std::string& AReport) {
    Dir.Write("cells.py",
              "import openpyxl, sys\n"
              "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
              "for row in ws.iter_rows():\n"
              "    for c in row:\n"
              "        if c.value is not None:\n"
              "            print('%s=%s:%r' % (c.coordinate, type(c.value).__name__, c.value))\n"
              "            if isinstance(c.value, str): print('%s len %d' % (c.coordinate, len(c.value)))\n");
    int rc = 0;
    std::string out = CommandOutput(std::string(kPython) + " " + ShellQuote(Dir.File("cells.py")) + " " +
                                        ShellQuote(AReport),
                                    rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
};

bool HaveOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0; }

// A table whose first row is a header and whose second row holds the given cells.
std::string FormsTable(const std::vector<std::vector<std::string>>& ARows) {
  std::vector<std::string> rows = {DocTest::Row(std::vector<std::string>(ARows[0].size(), "H"))};
  for (const auto& cells : ARows) rows.push_back(DocTest::Row(cells));
  return DocTest::Table(rows);
}

}  // namespace

// A table row repeats over its driving marker's own records (FILTER, SORTBY, FIRSTN,
// MAXN), and every marker of that data set in the row reads the row's record, a field
// step or COLUMN choosing the field; whole-set values stay whole. Both row modes.
TEST(ReportValueForms, ATableRowFollowsItsDrivingChain) {
  TValueFormsFixture f;
  struct TCase {
    std::vector<std::vector<std::string>> Rows;  // the template's rows after the header
    std::string Sql;                             // what the data rows must show
  } cases[] = {
      {{{"{%d.FILTER(grp='A').COLUMN(name) v%}", "{%d.FILTER(grp='A').COLUMN(amount)%}"}},
       "SELECT name, amount FROM t WHERE grp = 'A' ORDER BY id"},
      {{{"{%d.SORTBY(qty,desc).name v%}", "{%d.qty%}"}}, "SELECT name, qty FROM t ORDER BY qty DESC"},
      {{{"{%d.FILTER(grp='A').name v%}", "{%d.amount%}"}}, "SELECT name, amount FROM t WHERE grp = 'A' ORDER BY id"},
      {{{"{%d.SORTBY(amount,desc).FIRSTN(2).name v%}", "{%=d.amount%}"}},
       "SELECT name, amount FROM t ORDER BY amount DESC LIMIT 2"},
      {{{"{%d.FILTER(grp='B').MAXN(2).COLUMN(id) v%}", "{%d.ROWCOUNT%}", "{%d.FILTER(grp='B').SUM(qty)%}"}},
       "SELECT id, (SELECT COUNT(*) FROM t), (SELECT SUM(qty) FROM t WHERE grp = 'B') FROM t WHERE grp = 'B' "
       "ORDER BY id LIMIT 2"},
      {{{"{%d.FILTER(grp='A').amount.TRIMROUND(0) v%}", "{%d.name%}"}},
       "SELECT CAST(round(amount) AS INTEGER), name FROM t WHERE grp = 'A' ORDER BY id"},
      // A chain that keeps no record leaves no row (the header stays).
      {{{"{%d.FILTER(grp='Z').name v%}", "{%d.amount%}"}}, "SELECT name, amount FROM t WHERE grp = 'Z'"},
      // Fill mode (a COLUMN marker drives): the row and those below it take the sorted
      // records in turn.
      {{{"{%d.SORTBY(amount,desc).COLUMN(name)%}", "{%d.amount%}"},
        {"{%d.SORTBY(amount,desc).COLUMN(name)%}", "{%d.amount%}"},
        {"{%d.SORTBY(amount,desc).COLUMN(name)%}", "{%d.amount%}"}},
       "SELECT name, amount FROM t ORDER BY amount DESC LIMIT 3"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rows[0][0]);
    std::string xml =
        f.RunDocxXml("rows" + std::to_string(n++) + ".docx", FormsTable(c.Rows) + DocTest::Para("after {%d.name%}"));
    ASSERT_FALSE(xml.empty());
    std::vector<std::string> want = {std::string(c.Rows[0].size() * 2 - 1, 'H')};
    for (size_t i = 1; i < want[0].size(); i += 2) want[0][i] = '|';
    for (const std::string& row : f.SqliteRows(c.Sql)) want.push_back(row);
    EXPECT_THAT(DocTest::TableRows(xml), ElementsAreArray(want));
    // The rows change no other marker's reading: the paragraph reads the first record.
    EXPECT_THAT(DocTest::Paragraphs(xml), ::testing::Contains("after 甲"));
    EXPECT_EQ(xml.find("{%"), std::string::npos);
  }
}

// A text with leading zeros or a leading "+" is written as text in a General cell;
// other numeric text becomes a number, so a formatted amount column still sums.
TEST(ReportValueForms, CodesStayText) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TValueFormsFixture f;
  f.AddDataSet("codes",
               "SELECT '007' AS code, printf('%.2f', amount) AS money FROM t WHERE id = 2 "
               "UNION ALL SELECT '00123', printf('%.2f', amount) FROM t WHERE id = 3 "
               "UNION ALL SELECT '0012.50', '0.5' UNION ALL SELECT '+5', '-12.5' UNION ALL SELECT '-007', '0'");
  f.MakeWorkbook("codes.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "{%codes vfill%}");
    ws->WriteFormula(1, 1, "SUM(B1:B1)");
  });
  TReportRunResult r = f.Run("codes.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = f.OpenpyxlCells(r.OutputPath);
  for (const char* want : {"A1=str:'007'", "A2=str:'00123'", "A3=str:'0012.50'", "A4=str:'+5'", "A5=str:'-007'",
                           "B1=float:20.5", "B2=float:30.25", "B3=float:0.5", "B4=float:-12.5", "B5=int:0",
                           "B6=str:'=SUM(B1:B5)'"})
    EXPECT_THAT(cells, HasSubstr(std::string(want) + "\n"));
}

// A number divided by zero shows "#DIV/0!", as the formula does, in every template
// kind, and the marker is named in the warnings.
TEST(ReportValueForms, DivisionByZeroShowsTheError) {
  TValueFormsFixture f;
  const std::string warning = "divides by zero; it shows #DIV/0!.";
  std::vector<std::string> warnings;
  EXPECT_THAT(f.RunSheetCells("div.xlsx",
                              {"{%num.VALUE(ten).DIV(0)%}", "{%=10/0%}", "{%num.VALUE(ten).DIV(4)%}",
                               "{%num.VALUE(ten).DIV(0).ADD(1).TRIMROUND(2)%}", "{%num.ten.DIV(0) v%}"},
                              &warnings),
              ElementsAre("#DIV/0!", "#DIV/0!", "2.5", "#DIV/0!", "#DIV/0!"));
  EXPECT_THAT(warnings, ::testing::Contains(HasSubstr("{% num.VALUE(ten).DIV(0) %} in S!A1 " + warning)));
  EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(), [&](const std::string& w) {
              return w.find(warning) != std::string::npos;
            }),
            3);
  EXPECT_EQ(f.RunTextReport("div.txt", "{%num.VALUE(ten).DIV(0)%} {%=10/0%} {%num.VALUE(ten).DIV(4)%}", &warnings),
            "#DIV/0! #DIV/0! 2.5\r\n");
  EXPECT_THAT(warnings, ElementsAre("The marker {%num.VALUE(ten).DIV(0)%} in div.txt " + warning));
  std::string xml = f.RunDocxXml("div.docx", DocTest::Para("{%num.VALUE(ten).DIV(0)%}|{%=10/0%}"), &warnings);
  EXPECT_THAT(DocTest::Paragraphs(xml), ElementsAre("#DIV/0!|#DIV/0!"));
  EXPECT_THAT(warnings, ElementsAre(HasSubstr(warning)));
}

// Database dates before 1 January 1900 are written as their text: a workbook has no
// day for them. From that day on they are dates.
TEST(ReportValueForms, DatesBefore1900StayText) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TValueFormsFixture f;
  f.AddDataSet("dates", "SELECT '1899-12-31' AS d UNION ALL SELECT '1850-06-01 12:30:00' UNION ALL "
                        "SELECT '1900-01-01' UNION ALL SELECT '1900-02-28' UNION ALL SELECT '1900-03-01'");
  f.MakeWorkbook("dates.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{%dates v%}"); });
  TReportRunResult r = f.Run("dates.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = f.OpenpyxlCells(r.OutputPath);
  for (const char* want : {"A1=str:'1899-12-31'", "A2=str:'1850-06-01 12:30:00'",
                           "A3=datetime:datetime.datetime(1900, 1, 1, 0, 0)",
                           "A4=datetime:datetime.datetime(1900, 2, 28, 0, 0)",
                           "A5=datetime:datetime.datetime(1900, 3, 1, 0, 0)"})
    EXPECT_THAT(cells, HasSubstr(std::string(want) + "\n"));
}

// NULL stays apart from empty text: LISTTEXT skips NULL and keeps an empty text, as
// SQLite's group_concat does; EMPTY, dash and zero take both; a filter reads a value as
// its text, so "= ''" holds for both.
TEST(ReportValueForms, NullIsNoEmptyText) {
  TValueFormsFixture f;
  const std::vector<std::string> cells = f.RunSheetCells(
      "nulls.xlsx", {"{%d.LISTTEXT(name)%}", "{%u.LISTTEXT(name)%}", "{%d.FILTER(id = 4).VALUE(name) dash%}",
                     "{%u.FILTER(id = 2).VALUE(name) dash%}", "{%d.FILTER(id = 4).VALUE(name).EMPTY(none)%}",
                     "{%d.FILTER(id = 4).VALUE(name) zero%}", "{%u.FILTER(name = '').ROWCOUNT%}",
                     "{%u.FILTER(name <> '').LISTTEXT(name)%}", "{%u.FILTER(id = 3).COLUMN(name) dash%}"});
  EXPECT_THAT(cells,
              ElementsAre(f.SqliteValue("SELECT group_concat(name, '、') FROM (SELECT name FROM t ORDER BY id)"),
                          f.SqliteValue("SELECT group_concat(name, '、') FROM (SELECT name FROM u ORDER BY id)"),
                          ReportTest::kDash, ReportTest::kDash, "none", "0",
                          f.SqliteValue("SELECT COUNT(*) FROM u WHERE coalesce(name, '') = ''"),
                          f.SqliteValue("SELECT group_concat(name, '、') FROM u WHERE coalesce(name, '') <> ''"),
                          ReportTest::kDash));
  EXPECT_EQ(cells[0], "甲、乙、丙、戊、己");
  EXPECT_EQ(cells[1], "x、、y");
  // A letter's or a text's EMPTY takes a NULL as empty too (their LISTTEXT lists every
  // record, "和" before the last, as documents do).
  EXPECT_EQ(f.RunTextReport("nulls.txt", "{%d.FILTER(id = 4).VALUE(name).EMPTY(none)%}|{%u.FILTER(name = '').ROWCOUNT%}"),
            "none|" + cells[6] + "\r\n");
  EXPECT_THAT(DocTest::Paragraphs(f.RunDocxXml("nulls.docx", DocTest::Para("{%d.FILTER(id = 4).VALUE(name).EMPTY(none)%}"))),
              ElementsAre("none"));
}

// On an empty set, the author's dash, zero or EMPTY text wins over SUM's 0; a bare SUM
// stays 0, and a set with records gives its sum.
TEST(ReportValueForms, TheAuthorsEmptyTextWinsOverAnEmptySum) {
  TValueFormsFixture f;
  EXPECT_THAT(f.RunSheetCells("sums.xlsx", {"{%e.SUM(amount) dash%}", "{%e.SUM(amount).EMPTY(n/a)%}",
                                            "{%e.SUM(amount)%}", "{%e.SUM(amount) zero%}",
                                            "{%d.FILTER(grp='Z').SUM(amount).EMPTY(n/a)%}",
                                            "{%d.FILTER(grp='A').SUM(amount).EMPTY(n/a)%}", "{%e.ROWCOUNT dash%}"}),
              ElementsAre(ReportTest::kDash, "n/a", "0", "0", "n/a",
                          f.SqliteValue("SELECT SUM(amount) FROM t WHERE grp = 'A'"), "0"));
  EXPECT_EQ(f.RunTextReport("sums.txt", "{%e.SUM(amount).EMPTY(n/a)%} {%e.SUM(amount)%}"), "n/a 0\r\n");
  EXPECT_THAT(DocTest::Paragraphs(f.RunDocxXml("sums.docx", DocTest::Para("{%d.FILTER(grp='Z').SUM(amount).EMPTY(n/a)%}"))),
              ElementsAre("n/a"));
}

// A step that is no operation is left out: the rest of the chain is written, dash and
// zero still apply, and the warning names the step.
TEST(ReportValueForms, AnUnknownStepKeepsTheValue) {
  TValueFormsFixture f;
  std::vector<std::string> warnings;
  EXPECT_THAT(f.RunSheetCells("unknown.xlsx",
                              {"{%d.FILTER(grp='A').NOSUCH(2).ROWCOUNT%}", "{%e.NOSUCH(1) dash%}",
                               "{%d.FILTER(grp='A').SUM(amount).ODD()%}"},
                              &warnings),
              ElementsAre("3", ReportTest::kDash, f.SqliteValue("SELECT SUM(amount) FROM t WHERE grp = 'A'")));
  EXPECT_THAT(warnings, ::testing::UnorderedElementsAre(HasSubstr("ignores NOSUCH"), HasSubstr("ignores NOSUCH"),
                                                         HasSubstr("ignores ODD")));
  EXPECT_THAT(DocTest::Paragraphs(
                  f.RunDocxXml("unknown.docx", DocTest::Para("{%d.FILTER(grp='A').NOSUCH(2).ROWCOUNT%}"), &warnings)),
              ElementsAre("3"));
  EXPECT_THAT(warnings, ElementsAre("The marker {%d.FILTER(grp='A').NOSUCH(2).ROWCOUNT%} in unknown.docx ignores "
                                    "NOSUCH: it is no operation of a chain."));
}

// Workbook cells keep a double's every digit and the largest double is a number; a
// text too small for a double stays text; the cell limit counts UTF-16 units; text
// outputs keep the 15-digit rule; a .docx value keeps its leading and trailing blanks.
TEST(ReportValueForms, ExactValues) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TValueFormsFixture f;
  f.AddDataSet("exact", "SELECT 123456789.12345678 AS v UNION ALL SELECT 1.7976931348623157e308 "
                        "UNION ALL SELECT '1e-400' UNION ALL SELECT 0.1 + 0.2");
  f.AddDataSet("wide", "SELECT replace(hex(zeroblob(20000)), '00', '𠮷') AS s, "
                       "replace(hex(zeroblob(16383)), '00', '𠮷') || 'a' AS fits");
  f.AddDataSet("sp", "SELECT '  two blanks  ' AS s, 'tab	' AS t, 'plain' AS p");
  f.MakeWorkbook("exact.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "{%exact v%}");
    Put(ws, "B1", "{%wide.VALUE(s)%}");
    Put(ws, "C1", "{%wide.VALUE(fits)%}");
  });
  TReportRunResult r = f.Run("exact.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = f.OpenpyxlCells(r.OutputPath);
  for (const char* want : {"A1=float:123456789.12345678", "A2=float:1.7976931348623157e+308", "A3=str:'1e-400'",
                           "A4=float:0.30000000000000004", "B1 len 16383", "C1 len 16384"})
    EXPECT_THAT(cells, HasSubstr(std::string(want) + "\n"));
  // 20,000 characters beyond U+FFFF are 40,000 units: cut to whole characters, and
  // named; 16,383 of them and one more character are 32,767 units: whole. The one
  // value repeats on the rows A1's block made, each cell named.
  EXPECT_THAT(r.Warnings, ElementsAre(HasSubstr("S!B1 is longer than a cell holds"), HasSubstr("S!B2 is longer"),
                                      HasSubstr("S!B3 is longer"), HasSubstr("S!B4 is longer")));
  EXPECT_EQ(f.RunTextReport("exact.txt", "{%exact%}|{%exact.VALUE(v)%}"), "123456789.123457|123456789.123457\r\n");
  std::string xml = f.RunDocxXml("sp.docx", "<w:p><w:r><w:t>{%sp.s%}</w:t></w:r><w:r><w:t>[{%sp.t%}]</w:t></w:r>"
                                            "<w:r><w:t>{%sp.p%}</w:t></w:r><w:r><w:t> lit </w:t></w:r></w:p>");
  EXPECT_THAT(xml, HasSubstr("<w:t xml:space=\"preserve\">  two blanks  </w:t>"));
  EXPECT_THAT(xml, HasSubstr("<w:t>[tab\t]</w:t>"));   // the value's blank is inside the text
  EXPECT_THAT(xml, HasSubstr("<w:t>plain</w:t>"));
  EXPECT_THAT(xml, HasSubstr("<w:t> lit </w:t>"));     // the template's own text stays as written
}

// A value reference that divides a number by zero shows "#DIV/0!", alone in its cell or
// inside text, and is named in the warnings with its cell, as a marker is.
TEST(ReportValueForms, AValueReferenceDividedByZeroIsNamed) {
  TValueFormsFixture f;
  std::vector<std::string> warnings;
  EXPECT_THAT(f.RunSheetCells("vrdiv.xlsx",
                              {"{%= num.VALUE(ten).DIV(0) %}", "ratio {%=num.VALUE(ten).DIV(0)%} of {%=num.ten.DIV(4)%}",
                               "{%=num.VALUE(ten).DIV(5)%}"},
                              &warnings),
              ElementsAre("#DIV/0!", "ratio #DIV/0! of 2.5", "2"));
  EXPECT_THAT(warnings, ::testing::UnorderedElementsAre(
                            "The marker {%= num.VALUE(ten).DIV(0) %} in S!A1 divides by zero; it shows #DIV/0!.",
                            "The marker {%=num.VALUE(ten).DIV(0)%} in S!A2 divides by zero; it shows #DIV/0!."));
}

// A one-value marker that stands alone in its cell and reads a number of its set puts
// that number in with every digit, as the grid does (VALUE by field or by key, a field
// step, a one-value COLUMN, with and without a keyword); so does a value a step
// computed or rounded (the double itself, not its 15-digit text); a long whole number
// and a code keep the text rule, and inside other text the value is its 15-digit text.
// A value reference alone in its cell is written alike.
TEST(ReportValueForms, AOneValueMarkerKeepsTheDoublesDigits) {
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  TValueFormsFixture f;
  f.AddDataSet("big", "SELECT 123456789.12345678 AS v, 1.7976931348623157e308 AS top, 0.1 + 0.2 AS sum3, "
                      "12345678901234567 AS id, '007' AS code");
  f.AddDataSet("kv", "SELECT 'e' AS k, 2.718281828459045 AS x UNION ALL SELECT 'pi', 3.141592653589793");
  struct TCase {
    const char* Marker;
    const char* Want;  // openpyxl's type and value
  } cases[] = {
      {"{%big.VALUE(v)%}", "float:123456789.12345678"},
      {"{%big.top%}", "float:1.7976931348623157e+308"},
      {"{% big.COLUMN(sum3) %}", "float:0.30000000000000004"},
      {"{%big.VALUE(v) v%}", "float:123456789.12345678"},
      {"{%kv.VALUE(pi)%}", "float:3.141592653589793"},
      {"{%big.VALUE(id)%}", "str:'12345678901234567'"},
      {"{%big.VALUE(code)%}", "str:'007'"},
      {"{%big.VALUE(v).TRIMROUND(2)%}", "float:123456789.12"},
      {"{%big.VALUE(v).ADD(0)%}", "float:123456789.12345678"},
      {"v = {%big.VALUE(v)%}", "str:'v = 123456789.123457'"},
      {"{%big.sum3%} and {%big.VALUE(v)%}", "str:'0.3 and 123456789.123457'"},
      // A value reference that is its cell's whole text, as a marker.
      {"{%=big.VALUE(v)%}", "float:123456789.12345678"},
      {" {%= kv.VALUE(pi) %} ", "float:3.141592653589793"},
      {"{%=big.VALUE(v).ADD(0)%}", "float:123456789.12345678"},
      {"= {%=big.VALUE(v)%}", "str:'= 123456789.123457'"},
  };
  f.MakeWorkbook("digits.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < std::size(cases); ++i) Put(ws, "A" + std::to_string(i + 1), cases[i].Marker);
  });
  TReportRunResult r = f.Run("digits.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string cells = f.OpenpyxlCells(r.OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_THAT(cells, HasSubstr("A" + std::to_string(i + 1) + "=" + cases[i].Want + "\n")) << cases[i].Marker;
}
