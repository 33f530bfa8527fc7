// What a report run writes for each marker form, through ExecuteReport on a small SQLite
// file: no marker left raw, no text cut short, no marker reading rows that another
// marker sorted or cut, no chain step dropped, counts and sums of empty sets, whole
// values, the data row's own texts on every filled row, and the number text of
// arithmetic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::CommandOutput;
using ReportTest::Put;
using ReportTest::RawMarkers;
using ReportTest::ReadFile;
using ReportTest::RefOf;
using ReportTest::SqliteColumn;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// A text report's text.
std::string RunText(TRunFixture& f, const std::string& AName, const std::string& AText,
                    std::vector<std::string>* AWarnings = nullptr) {
  f.Dir.Write("templates/" + AName, AText);
  TReportRunResult r = f.Run(AName);
  if (AWarnings) *AWarnings = r.Warnings;
  return r.OutputPath.empty() ? "(no report)" : ReadFile(r.OutputPath);
}

// The paragraphs of a .docx report whose body is ABody.
std::vector<std::string> RunDocx(TRunFixture& f, const std::string& AName, const std::string& ABody,
                                 std::vector<std::string>* ATableRows = nullptr) {
  DocTest::MakeDocx(f.TemplatePath(AName), ABody);
  TReportRunResult r = f.Run(AName);
  if (r.OutputPath.empty()) return {"(no report)"};
  const std::string xml = DocTest::ReadPart(r.OutputPath, "word/document.xml");
  if (ATableRows) *ATableRows = DocTest::TableRows(xml);
  return DocTest::Paragraphs(xml);
}

struct TCellCase {
  std::string Text;  // the template cell
  std::string Want;  // the report cell
};

// Each case in B2 of a sheet of its own, under a data row that inserts rows (so the
// deferred cells must follow their cells) and beside a plain total.
TReportRunResult RunCells(TRunFixture& f, const std::string& AName, const std::vector<TCellCase>& ACases) {
  f.MakeWorkbook(AName, [&](TsWorkbook& wb) {
    for (size_t i = 0; i < ACases.size(); ++i) {
      TsWorksheet* ws = wb.AddWorksheet("S" + std::to_string(i));
      Put(ws, "A1", "{% three v %}");
      Put(ws, "B3", ACases[i].Text);
      Put(ws, "C3", "{% sales.ROWCOUNT %}");
    }
  });
  return f.Run(AName, {{"bonus", "7"}});
}

void ExpectCells(TRunFixture& f, const std::string& AName, const std::vector<TCellCase>& ACases) {
  TReportRunResult r = RunCells(f, AName, ACases);
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  for (size_t i = 0; i < ACases.size(); ++i) {
    SCOPED_TRACE(ACases[i].Text);
    EXPECT_EQ(rep.Text("B5", int32_t(i)), ACases[i].Want);
    EXPECT_EQ(rep.Text("C5", int32_t(i)), "10");
    EXPECT_EQ(rep.Text("A3", int32_t(i)), "O'Brien");
  }
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

}  // namespace

// A held-back value (count, sum, VALUE, arithmetic) is found by its parsed extent, so
// every spelling is filled, inside other text too, and two in one cell.
TEST(ReportValues, HeldBackValuesAreFilledInEverySpelling) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.AddDataSet("three", "SELECT 名称 FROM sales WHERE id <= 3 ORDER BY id");
  ExpectCells(f, "spellings.xlsx",
              {
                  {"{% sales.ROWCOUNT dash %}", "10"},
                  {"{% sales.SUM(数量) zero %}", "55"},
                  {"{%  sales.ROWCOUNT  %}", "10"},
                  {"{%sales.ROWCOUNT %}", "10"},
                  {"{%sales.ROWCOUNT%}", "10"},
                  {"Rows {% sales.ROWCOUNT dash %} end", "Rows 10 end"},
                  {"{% sales.ROWCOUNT %} / {%sales.SUM(数量) zero%}", "10 / 55"},
                  {"{% sales.FILTER(id = 2).VALUE(note) dash %}|{% sales.FILTER(id = 2).VALUE(note) zero %}|"
                   "{% sales.FILTER(id = 2).VALUE(note) %}|",
                   ReportTest::kDash + "|0||"},
                  {"={% sales.ROWCOUNT %}*2", "20"},  // a held-back cell starting with "=" is calculated
                  {"Sum {% sales.FILTER(地区 = '华东').SUM(金额) %} of {% sales.FILTER(地区 = '华东').ROWCOUNT v %}",
                   "Sum 19.5 of 3"},
              });
}

// A chain step that is no operation is left out and named in the warnings: the rest of
// the chain is written (dash and zero still apply), and no marker text stays behind.
TEST(ReportValues, AMarkerThatCannotBeFilledIsNamed) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.AddDataSet("three", "SELECT 名称 FROM sales WHERE id <= 3 ORDER BY id");
  const std::vector<TCellCase> cases = {
      {"{% sales.ROWCOUNT.NOSUCH(1) %}", "10"},
      {"Rows {% sales.FILTER(id = 99).VALUE(note).FOO(2) dash %} end", "Rows " + ReportTest::kDash + " end"},
      {"{% sales.FILTER(id = 1).COLUMN(名称).BAR() v %}", "Item 1"},
      // Also inside an embedded chain, which then reads nothing: it counts 0.
      {"{% sales.FILTER(id = 2).VALUE(数量).ADD(sales.BAZ(1)) %}", "2"},
  };
  TReportRunResult r = RunCells(f, "unknown.xlsx", cases);
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(rep.Text("B5", int32_t(i)), cases[i].Want) << cases[i].Text;
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
  auto warning = [](const std::string& AMarker, const std::string& ACell, const std::string& AOp) {
    return "The marker " + AMarker + " in " + ACell + " ignores " + AOp + ": it is no operation of a chain.";
  };
  EXPECT_THAT(r.Warnings, ::testing::UnorderedElementsAre(
                              warning("{% sales.ROWCOUNT.NOSUCH(1) %}", "S0!B3", "NOSUCH"),
                              warning("{% sales.FILTER(id = 99).VALUE(note).FOO(2) dash %}", "S1!B3", "FOO"),
                              warning("{% sales.FILTER(id = 1).COLUMN(名称).BAR() v %}", "S2!B3", "BAR"),
                              warning("{% sales.FILTER(id = 2).VALUE(数量).ADD(sales.BAZ(1)) %}", "S3!B3", "BAZ")));
  // The document and text paths name it alike.
  std::vector<std::string> warnings;
  EXPECT_EQ(RunText(f, "unknown.txt", "[{%sales.ROWCOUNT.NOSUCH(1)%}] {%sales.ROWCOUNT%}", &warnings), "[10] 10\r\n");
  EXPECT_THAT(warnings, ElementsAre(warning("{%sales.ROWCOUNT.NOSUCH(1)%}", "unknown.txt", "NOSUCH")));
}

// A one-record marker inside text replaces only its own text: the label, the rest of
// the cell and its other markers stay and are filled.
TEST(ReportValues, AMarkerInsideTextReplacesOnlyItself) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.AddDataSet("three", "SELECT 名称 FROM sales WHERE id <= 3 ORDER BY id");
  f.AddDataSet("one", "SELECT 数量 FROM sales WHERE id = 5");
  f.AddDataSet("names", "SELECT 名称 FROM sales WHERE id = 3");
  f.AddDataSet("nonote", "SELECT note FROM sales WHERE id = 2");
  ExpectCells(f, "inside.xlsx",
              {
                  {"Total: {% one zero %} units", "Total: 5 units"},
                  {"A {% one zero %} B {% sales.ROWCOUNT %}", "A 5 B 10"},
                  {"Names: {% names dash %}", "Names: O'Brien"},
                  {"Note: {% nonote dash %}.", "Note: " + ReportTest::kDash + "."},
                  {"{%one%} and {% one %} and {% one zero %}", "5 and 5 and 5"},
                  {"Qty {% one.数量 %} of {%= |bonus| %}", "Qty 5 of 7"},
              });
  // A marker of several records inside text gives one row per record, each with the
  // cell's other markers filled.
  f.MakeWorkbook("rows.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A2", "{% three %} of {% sales.ROWCOUNT %} ({%= |bonus| %})");
    Put(ws, "A4", "below");
  });
  TReportRunResult r = f.Run("rows.xlsx", {{"bonus", "7"}});
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A2"), "Item 1 of 10 (7)");
  EXPECT_EQ(rep.Text("A3"), "Item 2 of 10 (7)");
  EXPECT_EQ(rep.Text("A4"), "O'Brien of 10 (7)");
  EXPECT_EQ(rep.Text("A6"), "below");
  EXPECT_THAT(RawMarkers(rep), ElementsAre());
}

// A chain's SORTBY and FIRSTN order and cut its own view: the vfill above it, the totals
// and the later lines read the data set as the query returned it.
TEST(ReportValues, AChainNeverChangesTheRowsOtherMarkersRead) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT id, 名称, 金额, 数量 FROM sales ORDER BY id");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");  // the .docx header's marker
  f.MakeWorkbook("sorted.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A4", "{% sales vfill %}");
    Put(ws, "B5", "{% sales.ROWCOUNT %}");
    Put(ws, "C5", "{% sales.SUM(金额) %}");
    Put(ws, "D5", "{% sales.SUM(数量) %}");
    // Expanding markers are filled first, bottom row up: these run before the vfill.
    Put(ws, "A12", "{%sales.SORTBY(金额,desc).COLUMN(名称) v%}");
    Put(ws, "A14", "{%sales.SORTBY(金额,desc).FIRSTN(3).LISTTEXT(名称) v%}");
    Put(ws, "A15", "{%sales.SORTBY(金额,desc).MAXN(2).ROWCOUNT%}");
  });
  TReportRunResult r = f.Run("sorted.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  const std::vector<std::string> ids = SqliteColumn(f.DbFile, "SELECT id FROM sales ORDER BY id");
  const std::vector<std::string> names = SqliteColumn(f.DbFile, "SELECT 名称 FROM sales ORDER BY id");
  const std::vector<std::string> amounts = SqliteColumn(f.DbFile, "SELECT 金额 FROM sales ORDER BY id");
  ASSERT_EQ(ids.size(), 10u);
  for (uint32_t k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rep.Text(RefOf(3 + k, 0)), ids[k]);
    EXPECT_EQ(rep.Text(RefOf(3 + k, 1)), names[k]);
    EXPECT_EQ(rep.Text(RefOf(3 + k, 2)), amounts[k]);
  }
  EXPECT_EQ(rep.Text("B14"), SqliteColumn(f.DbFile, "SELECT COUNT(*) FROM sales")[0]);
  EXPECT_DOUBLE_EQ(std::stod(rep.Text("C14")), std::stod(SqliteColumn(f.DbFile, "SELECT SUM(金额) FROM sales")[0]));
  EXPECT_EQ(rep.Text("D14"), SqliteColumn(f.DbFile, "SELECT SUM(数量) FROM sales")[0]);
  const std::vector<std::string> byAmount = SqliteColumn(f.DbFile, "SELECT 名称 FROM sales ORDER BY 金额 DESC");
  for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(rep.Text(RefOf(20 + k, 0)), byAmount[k]) << k;
  EXPECT_EQ(rep.Text("A32"), byAmount[0] + "、" + byAmount[1] + "、" + byAmount[2]);
  EXPECT_EQ(rep.Text("A33"), "2");

  // The letter: the list of the three largest orders does not cut the table, its total
  // row or the lines after it.
  std::vector<std::string> rows;
  std::vector<std::string> paras = RunDocx(
      f, "letter.docx",
      DocTest::Para("Largest: {%sales.SORTBY(金额,desc).FIRSTN(3).LISTTEXT(名称)%}") +
          DocTest::Table({DocTest::Row({"{%sales.名称 v%}", "{%sales.金额%}"}),
                          DocTest::Row({"{%sales.ROWCOUNT%} orders", "{%sales.SUM(金额)%}"})}) +
          DocTest::Para("You have {%sales.ROWCOUNT%} orders; the first is {%sales.名称%}."),
      &rows);
  ASSERT_EQ(rows.size(), 11u);
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(rows[k], names[k] + "|" + amounts[k]) << k;
  EXPECT_EQ(rows[10], "10 orders|60");
  EXPECT_THAT(paras, ::testing::Contains("Largest: " + byAmount[0] + "、" + byAmount[1] + "、" + byAmount[2]));
  EXPECT_THAT(paras, ::testing::Contains("You have 10 orders; the first is Item 1."));
}

// Steps after a count, a sum or VALUE apply as after VALUE, in every template kind.
TEST(ReportValues, NoChainStepIsDropped) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");
  f.AddDataSet("first", "SELECT 金额 FROM sales WHERE id = 1");
  struct TCase {
    std::string Marker, Want;
  };
  const TCase cases[] = {
      {"sales.ROWCOUNT.ADD(1)", "11"},
      {"sales.ROWCOUNT().ADD(1)", "11"},
      {"sales.ROWCOUNT.MULTI(2).SUBTRACT(1)", "19"},
      {"sales.FILTER(id = 1).SUM(金额).TRIMROUND(0)", "2"},
      {"sales.FILTER(id <= 3).SUM(金额).DIV(4).TRIMROUND(2)", "1.88"},
      {"sales.ROWCOUNT.TB_BFB(0)", "同比增长10%"},
      {"sales.ROWCOUNT.WC_BH", "比上年同期前进10位"},
      {"sales.FIRSTN(4).ROWCOUNT", "4"},
      {"first.DIV(4)", "0.375"},
  };
  std::string txt, docx;
  f.MakeWorkbook("steps.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < std::size(cases); ++i) {
      Put(ws, RefOf(uint32_t(i), 0), "{% " + cases[i].Marker + " %}");
      Put(ws, RefOf(uint32_t(i), 1), "{%= " + cases[i].Marker + " %}");
      txt += "{%" + cases[i].Marker + "%}|{%=" + cases[i].Marker + "%}\n";
      const std::string xml = StrUtils::ReplaceAll(cases[i].Marker, "<", "&lt;");
      docx += DocTest::Para("{%" + xml + "%}|{%=" + xml + "%}");
    }
  });
  TReportRunResult r = f.Run("steps.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, ElementsAre());
  TReport rep(r.OutputPath);
  std::string wantText;
  std::vector<std::string> wantParas;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].Marker);
    EXPECT_EQ(rep.Text(RefOf(uint32_t(i), 0)), cases[i].Want);
    EXPECT_EQ(rep.Text(RefOf(uint32_t(i), 1)), cases[i].Want);  // a value-reference cell
    wantText += cases[i].Want + "|" + cases[i].Want + "\r\n";
    wantParas.push_back(cases[i].Want + "|" + cases[i].Want);
  }
  EXPECT_EQ(RunText(f, "steps.txt", txt), wantText);
  EXPECT_THAT(RunDocx(f, "steps.docx", docx), ElementsAreArray(wantParas));
}

// An empty data set counts and sums 0 in every template kind; its field values take the
// marker's empty-value keyword.
TEST(ReportValues, AnEmptyDataSetCountsAndSumsZero) {
  TRunFixture f;
  f.AddDataSet("none", "SELECT * FROM sales WHERE id > 99");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");
  const std::string line = "您本期共有 {%none.ROWCOUNT%} 笔订单，金额合计 ¥{%none.SUM(金额)%} 元";
  const std::string want = "您本期共有 0 笔订单，金额合计 ¥0 元";
  EXPECT_EQ(RunText(f, "empty.txt", line + "\n"), want + "\r\n");
  EXPECT_THAT(RunDocx(f, "empty.docx", DocTest::Para(line)), ElementsAre(want));
  f.MakeWorkbook("empty.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", line);
    Put(ws, "A2", "{% none.ROWCOUNT %}");
    Put(ws, "A3", "{% none.SUM(金额) %}");
    Put(ws, "A4", "{% none.SUM(金额) v %}");
    Put(ws, "A5", "{% none.VALUE(note) dash %}");
    Put(ws, "A6", "{% none.名称 zero %}");
    Put(ws, "A7", "{% none.FILTER(id = 1).SUM(金额).ADD(1) %}");
  });
  TReport rep(f.Run("empty.xlsx").OutputPath);
  EXPECT_EQ(rep.Text("A1"), want);
  for (const char* ref : {"A2", "A3", "A4"}) EXPECT_EQ(rep.Text(ref), "0") << ref;
  EXPECT_EQ(rep.Text("A5"), ReportTest::kDash);
  EXPECT_EQ(rep.Text("A6"), "0");
  EXPECT_EQ(rep.Text("A7"), "1");
}

// Values arrive whole in every template kind; only a workbook cell's limit of 32,767
// characters cuts, with a warning.
TEST(ReportValues, ValuesArriveWhole) {
  TRunFixture f;
  // 300 three-byte characters and 40,000 ASCII ones.
  f.AddDataSet("long", "SELECT replace(hex(zeroblob(300)), '00', '注') AS zh, replace(hex(zeroblob(40000)), '00', 'a') "
                       "AS big");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");
  std::string zh;
  for (int i = 0; i < 300; ++i) zh += "注";
  f.MakeWorkbook("long.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "{% long v %}");
    Put(ws, "A3", "{% long.VALUE(zh) %}");
    Put(ws, "A4", "{%= long.VALUE(zh) %}");
  });
  TReportRunResult r = f.Run("long.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A1"), zh);
  EXPECT_EQ(rep.Text("A3"), zh);
  EXPECT_EQ(rep.Text("A4"), zh);
  EXPECT_EQ(rep.Text("B1"), std::string(32767, 'a'));
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_THAT(r.Warnings[0], HasSubstr("B1"));
  EXPECT_EQ(RunText(f, "long.txt", "{%long.zh%}|{%long.VALUE(big)%}"), zh + "|" + std::string(40000, 'a') + "\r\n");
  EXPECT_THAT(RunDocx(f, "long.docx", DocTest::Para("{%long.zh%}|{%long.big%}")),
              ElementsAre(zh + "|" + std::string(40000, 'a')));
}

// The data row's own texts and formulas (outside the filled grid) repeat on every filled
// row, with v as with vfill; a column block (hfill) repeats nothing of what stands above
// or below it in its column; read back by openpyxl.
TEST(ReportValues, TheDataRowsOwnTextsRepeatWithIt) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-openpyxl missing";
  TRunFixture f;
  f.AddDataSet("rows", "SELECT 名称, 数量 FROM sales WHERE id <= 4 ORDER BY id");
  f.AddDataSet("row3", "SELECT 名称, 数量, 金额 FROM sales WHERE id = 1");
  f.AddDataSet("month", "SELECT '一月' AS m");
  // The template: openpyxl, with a validation list on the status cell of the data row.
  const std::string make =
      "import openpyxl, sys\n"
      "from openpyxl.worksheet.datavalidation import DataValidation\n"
      "for name, marker in (('vfill.xlsx', '{% rows vfill %}'), ('v.xlsx', '{% rows v %}')):\n"
      "    wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'S'\n"
      "    ws['A3'] = 'Name'; ws['K3'] = 'Status'\n"
      "    ws['A4'] = marker; ws['D4'] = 7; ws['E4'] = '{%= month.m %}'; ws['F4'] = '=B4*2'\n"
      "    ws['K4'] = '未审核'\n"
      "    dv = DataValidation(type='list', formula1='\"未审核,已审核\"'); ws.add_data_validation(dv); dv.add('K4')\n"
      "    ws['A5'] = 'after'\n"
      "    h = wb.create_sheet('H'); h['B1'] = 'Field'; h['B2'] = '{% row3 hfill %}'; h['B3'] = '—'\n"
      "    h['A2'] = 'label'; h['B4'] = '=B2'\n"
      "    wb.save(sys.argv[1] + '/' + name)\n";
  f.Dir.Write("make.py", make);
  const std::string makeCmd = "/usr/bin/python3 '" + f.Dir.File("make.py") + "' '" + f.Dir.File("templates") + "'";
  ASSERT_EQ(std::system(makeCmd.c_str()), 0);
  const std::string read =
      "import openpyxl, sys\n"
      "wb = openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb.worksheets:\n"
      "    for row in ws.iter_rows():\n"
      "        for c in row:\n"
      "            if c.value is not None: print(ws.title + '!' + c.coordinate + '=' + str(c.value))\n"
      "    for dv in ws.data_validations.dataValidation: print(ws.title + ' dv ' + str(dv.sqref))\n";
  f.Dir.Write("read.py", read);
  for (const char* name : {"vfill.xlsx", "v.xlsx"}) {
    SCOPED_TRACE(name);
    TReportRunResult r = f.Run(name);
    ASSERT_FALSE(r.OutputPath.empty());
    int rc = 0;
    const std::string out =
        CommandOutput("/usr/bin/python3 '" + f.Dir.File("read.py") + "' '" + r.OutputPath + "'", rc);
    ASSERT_EQ(rc, 0) << out;
    for (int row = 4; row <= 7; ++row) {
      const std::string n = std::to_string(row);
      EXPECT_THAT(out, HasSubstr("S!K" + n + "=未审核\n")) << row;
      EXPECT_THAT(out, HasSubstr("S!D" + n + "=7\n")) << row;
      // A one-value reference repeats on every row made, as the constants do, and is
      // filled on each. The formula repeats, its reference moved to the row.
      EXPECT_THAT(out, HasSubstr("S!E" + n + "=一月\n")) << row;
      if (row == 4) continue;
      EXPECT_THAT(out, HasSubstr("S!F" + n + "==B" + n + "*2\n")) << row;
    }
    EXPECT_THAT(out, HasSubstr("S!E4=一月\n"));
    EXPECT_THAT(out, HasSubstr("S!A4=Item 1\n"));
    EXPECT_THAT(out, HasSubstr("S!A7=Item 4\n"));
    EXPECT_THAT(out, HasSubstr("S!B7=4\n"));
    EXPECT_THAT(out, HasSubstr("S!A8=after\n"));
    EXPECT_THAT(out, HasSubstr("S dv K4:K7\n"));
    EXPECT_EQ(out.find("S!K8="), std::string::npos);
    EXPECT_THAT(out, HasSubstr("S!A3=Name\nS!K3=Status\n"));  // the heading row stays as it was
    // hfill: the block is row 2, the grid; the heading above it, the text and the
    // formula below it stay in column B alone.
    EXPECT_THAT(out, HasSubstr("H!B1=Field\nH!A2=label\nH!B2=Item 1\nH!C2=1\nH!D2=1.5\nH!B3=—\nH!B4==B2\n"));
    for (const char* col : {"C", "D", "E"})
      for (const char* row : {"1", "3", "4"})
        EXPECT_EQ(out.find(std::string("H!") + col + row + "="), std::string::npos) << col << row;
  }
}

// Arithmetic writes the general number text (15 significant digits, scientific for very
// large and very small values); a sum keeps its fixed text.
TEST(ReportValues, ArithmeticWritesTheGeneralNumberText) {
  TRunFixture f;
  f.AddDataSet("n", "SELECT 1 AS one, 2 AS two, 98766267.61 AS big, 3 AS three");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");
  struct TCase {
    std::string Marker, Want;
  };
  const TCase cases[] = {
      {"n.VALUE(one).DIV(3)", "0.333333333333333"},
      {"n.VALUE(two).DIV(3)", "0.666666666666667"},
      {"n.VALUE(two).DIV(-3)", "-0.666666666666667"},
      {"n.VALUE(three).MULTI(1e15)", "3E15"},
      {"n.VALUE(one).DIV(100000000)", "1E-8"},
      {"n.VALUE(one).ADD(0.1).ADD(0.2)", "1.3"},
      {"n.VALUE(one).DIV(3).WC_BH", "比上年同期前进0.333333333333333位"},
      {"n.VALUE(two).DIV(3).TB_BFB", "同比增长0.666666666666667%"},
      {"n.SUM(big)", "98766267.61"},
      {"n.SUM(big).ADD(0)", "98766267.61"},
  };
  std::string txt;
  for (const TCase& c : cases) txt += "{%" + c.Marker + "%}\n";
  std::string want;
  for (const TCase& c : cases) want += c.Want + "\r\n";
  EXPECT_EQ(RunText(f, "numbers.txt", txt), want);
  f.MakeWorkbook("numbers.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < std::size(cases); ++i) Put(ws, RefOf(uint32_t(i), 0), "Value {% " + cases[i].Marker + " %}");
  });
  TReport rep(f.Run("numbers.xlsx").OutputPath);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rep.Text(RefOf(uint32_t(i), 0)), "Value " + cases[i].Want) << cases[i].Marker;
}

// A data set's numbers go into their cells as the doubles they are, read back from the
// report unchanged (0.1 + 0.2, the largest double, 2 / 3 with all its digits); a whole
// number of more than 15 digits stays text (an ID), and a cell formatted as text shows
// the general number text.
TEST(ReportValues, NumbersFillAsTheirText) {
  TRunFixture f;
  const std::string sql =
      "SELECT 0.1 + 0.2 AS a, 1234567890123456 AS id, 123456789012345 AS ok, 1e20 AS e, 2.0 / 3 AS t, 'x' AS s "
      "UNION ALL SELECT -0.0, -5, 1e15, 1.7976931348623157e308, 7, NULL "
      "UNION ALL SELECT 1e-300, 999999999999999, -123456789012345, 123456789.12345678, 0.000012345, 42";
  f.AddDataSet("nums", sql);
  const uint32_t textCol = 4;
  f.MakeWorkbook("nums.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    TsCellFormat fmt;
    fmt.NumberFormatIndex = wb.AddNumberFormat("@");
    fmt.NumberFormatStr = "@";
    fmt.UsedFormattingFields.Include(uffNumberFormat);
    ws->WriteCellFormat(ws->GetCell(0, textCol), fmt);
    Put(ws, "A1", "{% nums vfill %}");
  });
  TReport rep(f.Run("nums.xlsx").OutputPath);
  TDataSetPtr values = f.Sources->Connect(f.SqliteID)->ExecuteQuery(sql);
  ASSERT_EQ(values->RecordCount(), 3u);
  TsWorksheet* got = rep.Engine().GetWorksheet();
  for (uint32_t r = 0; r < 3; ++r)
    for (int c = 0; c < values->FieldCount(); ++c) {
      SCOPED_TRACE(RefOf(r, uint32_t(c)));
      PCell g = got->FindCell(r, uint32_t(c));
      const TValue::TKind kind = values->KindAt(r, c);
      if (kind == TValue::vkNull) {
        EXPECT_EQ(g ? got->ReadAsUTF8Text(g) : "", "");
        continue;
      }
      ASSERT_TRUE(g);
      const bool number = kind == TValue::vkFloat ||
                          (kind == TValue::vkInteger && std::fabs(*values->NumberAt(r, c)) < 1e15);
      if (uint32_t(c) == textCol) {  // vfill gives every row the text format
        EXPECT_EQ(g->ContentType, cctUTF8String);
        EXPECT_EQ(got->ReadAsUTF8Text(g), StrUtils::FormatGeneralNumber(*values->NumberAt(r, c)));
      } else if (number) {
        EXPECT_EQ(g->ContentType, cctNumber);
        EXPECT_EQ(g->NumberValue, *values->NumberAt(r, c));
      } else {
        EXPECT_EQ(g->ContentType, cctUTF8String);
        EXPECT_EQ(got->ReadAsUTF8Text(g), values->StringAt(r, c));
      }
    }
  EXPECT_EQ(got->FindCell(0, 0)->NumberValue, 0.1 + 0.2);
  EXPECT_EQ(got->FindCell(0, 1)->ContentType, cctUTF8String);  // 16 digits: an ID stays text
  EXPECT_EQ(got->FindCell(1, 3)->NumberValue, std::numeric_limits<double>::max());
  EXPECT_EQ(got->FindCell(2, 3)->NumberValue, 123456789.12345678);
  EXPECT_EQ(rep.Text("E1"), "0.666666666666667");
}
