// One marker, one answer: every one-value form runs through a workbook cell, a workbook
// data row and band of rows that a v marker repeats, a letter paragraph, a letter table
// row and a text line, through ExecuteReport on one small SQLite file, against one
// answer SQLite computes (on the repeated rows, each record's answer for a marker without
// a chain of its own); the warnings name the same markers alike. Then the forms of many records: letter tables (nested, two sets, two chains of
// one set, a chain of its own, an empty set) and a text template's lines of records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "Core/AliasPreview.h"
#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::Put;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// d: six rows (grp A B A C B A, name NULL in row 4); p: three products; nv: a, NULL,
// '', b; e: d without rows.
struct TOneAnswerFixture : TRunFixture {
  TOneAnswerFixture() {
    ReportTest::ExecSql(DbFile,
                        "CREATE TABLE t (id INTEGER, grp TEXT, name TEXT, amount REAL, qty INTEGER);"
                        "INSERT INTO t VALUES (1, 'A', '甲', 10.125, 5), (2, 'B', '乙', 20.5, 3),"
                        " (3, 'A', '丙', 7.25, 8), (4, 'C', NULL, 3, 1), (5, 'B', '戊', 12, 6),"
                        " (6, 'A', '己', 4.5, 2);"
                        "CREATE TABLE prod (pid INTEGER, pname TEXT);"
                        "INSERT INTO prod VALUES (1, '苹果'), (2, '香蕉'), (3, '橙子');"
                        "CREATE TABLE nvt (k INTEGER, s TEXT);"
                        "INSERT INTO nvt VALUES (1, 'a'), (2, NULL), (3, ''), (4, 'b');");
    AddDataSet("d", "SELECT id, grp, name, amount, qty FROM t ORDER BY id");
    AddDataSet("p", "SELECT pid, pname FROM prod ORDER BY pid");
    AddDataSet("nv", "SELECT s FROM nvt ORDER BY k");
    AddDataSet("e", "SELECT id, grp, name, amount, qty FROM t WHERE id < 0");
    AddDataSet("people", "SELECT name FROM t ORDER BY id");  // the test documents' header names it
  }

  std::vector<std::string> Rows(const std::string& ASql) const { return ReportTest::SqliteRows(DbFile, ASql); }
  std::string Value(const std::string& ASql) const {
    std::vector<std::string> r = Rows(ASql);
    return r.empty() ? "" : r[0];
  }

  std::string RunText(const std::string& AName, const std::string& AText, std::vector<std::string>* AWarnings) {
    Dir.Write("templates/" + AName, AText);
    TReportRunResult r = Run(AName);
    if (AWarnings) *AWarnings = r.Warnings;
    return r.OutputPath.empty() ? std::string("(no report)") : ReportTest::ReadFile(r.OutputPath);
  }

  std::string RunDocx(const std::string& AName, const std::string& ABody, std::vector<std::string>* AWarnings) {
    DocTest::MakeDocx(TemplatePath(AName), ABody);
    TReportRunResult r = Run(AName);
    if (AWarnings) *AWarnings = r.Warnings;
    return r.OutputPath.empty() ? std::string() : DocTest::ReadPart(r.OutputPath, "word/document.xml");
  }
};

// The lines of a text report, without the last line end.
std::vector<std::string> Lines(const std::string& AText) {
  std::vector<std::string> r;
  for (size_t start = 0; start < AText.size();) {
    size_t end = AText.find("\r\n", start);
    if (end == std::string::npos) end = AText.size();
    r.push_back(AText.substr(start, end - start));
    start = end + 2;
  }
  return r;
}

// The warnings that name the marker of that body (a workbook writes it "{% body %}").
std::vector<std::string> WarningsAbout(const std::vector<std::string>& AWarnings, const std::string& ABody) {
  std::vector<std::string> r;
  for (const std::string& w : AWarnings)
    if (w.find("{%" + ABody + "%}") != std::string::npos || w.find("{% " + ABody + " %}") != std::string::npos)
      r.push_back(w);
  return r;
}

// A table's rows, each its cells' texts joined by "|" (a nested table's texts inside its cell).
std::vector<std::string> TableLines(pugi::xml_node ATable) {
  std::vector<std::string> r;
  for (pugi::xml_node tr = ATable.child("w:tr"); tr; tr = tr.next_sibling("w:tr")) {
    std::string line;
    for (pugi::xml_node tc = tr.child("w:tc"); tc; tc = tc.next_sibling("w:tc")) {
      if (tc != tr.child("w:tc")) line += "|";
      for (pugi::xpath_node x : tc.select_nodes(".//w:t")) line += x.node().text().get();
    }
    r.push_back(line);
  }
  return r;
}

struct TForm {
  std::string Marker;  // the body, without braces
  std::string Sql;     // the answer, as SQLite gives it; empty: Want
  std::string Want = {};
  std::string Warning = {};  // a text every kind's warning for it holds; empty: none
  // On a data row that {%d.name v%} repeats, the answer of each record's row, as SQLite
  // gives it; empty: the one answer on every row.
  std::string RowSql = {};
};

}  // namespace

// Every one-value form of the README's templates section, and the ones the three kinds
// read apart before, give one answer in every place and in the alias editor's preview,
// and one warning alike; on rows a v marker of d repeats, a marker of d without a chain
// of its own reads each row's record.
TEST(ReportOneAnswer, EveryFormGivesOneAnswerInEveryKind) {
  TOneAnswerFixture f;
  const std::vector<TForm> forms = {
      {"d.ROWCOUNT", "SELECT COUNT(*) FROM t"},
      {"d.SUM(amount)", "SELECT SUM(amount) FROM t"},
      {"d.name", "SELECT name FROM t ORDER BY id LIMIT 1", "", "", "SELECT coalesce(name, '') FROM t ORDER BY id"},
      {"d.amount", "SELECT amount FROM t ORDER BY id LIMIT 1", "", "", "SELECT printf('%.15g', amount) FROM t ORDER BY id"},
      {"d.name dash", "SELECT name FROM t ORDER BY id LIMIT 1", "", "",
       "SELECT coalesce(name, '" + std::string(ReportTest::kDash) + "') FROM t ORDER BY id"},
      {"d.FILTER(grp='A').name", "SELECT name FROM t WHERE grp = 'A' ORDER BY id LIMIT 1"},
      {"d.SORTBY(qty,desc).name", "SELECT name FROM t ORDER BY qty DESC LIMIT 1"},
      {"d.amount.ADD(1)", "SELECT amount + 1 FROM t ORDER BY id LIMIT 1"},
      {"=d.amount", "SELECT amount FROM t ORDER BY id LIMIT 1", "", "", "SELECT printf('%.15g', amount) FROM t ORDER BY id"},
      {"d.FILTER(grp='A').SUM(amount)", "SELECT SUM(amount) FROM t WHERE grp = 'A'"},
      {"d.FILTER(grp='Z').SUM(amount).EMPTY(n/a)", "", "n/a"},
      {"d.FILTER(id=4).VALUE(name).EMPTY(none)", "", "none"},
      {"p.VALUE(2)", "SELECT pname FROM prod WHERE pid = 2"},
      // Filters: and/or in any case, groups, a word as text, two FILTERs.
      {"d.FILTER(grp=A).ROWCOUNT", "SELECT COUNT(*) FROM t WHERE grp = 'A'", "", "as a text"},
      {"d.FILTER(grp='A' or grp='B').ROWCOUNT", "SELECT COUNT(*) FROM t WHERE grp = 'A' OR grp = 'B'"},
      {"d.FILTER((grp='A' OR grp='B') AND qty>2).ROWCOUNT",
       "SELECT COUNT(*) FROM t WHERE (grp = 'A' OR grp = 'B') AND qty > 2"},
      {"d.FILTER(grp='A').FILTER(id>2).ROWCOUNT", "SELECT COUNT(*) FROM t WHERE grp = 'A' AND id > 2"},
      {"d.FILTER(grp='A' OR grp='B').FILTER(qty>5).SUM(amount)",
       "SELECT SUM(amount) FROM t WHERE (grp = 'A' OR grp = 'B') AND qty > 5"},
      {"d.FILTER(grp='A' AND).ROWCOUNT", "", "", "cannot be read"},
      {"d.FILTER(nosuch='A').ROWCOUNT", "", "", "nosuch names no field"},
      // Empty values.
      {"d.FILTER(grp='Z').name dash", "", ReportTest::kDash},
      {"e.SUM(amount) dash", "", ReportTest::kDash},
      {"e.SUM(amount) zero", "", "0"},
      {"d.FILTER(id=4).name dash", "", ReportTest::kDash},
      // LISTTEXT: NULL skipped, empty text kept, one joining rule.
      {"nv.LISTTEXT(s)", "SELECT group_concat(s, '、') FROM (SELECT s FROM nvt ORDER BY k)"},
      {"d.FILTER(grp='A').LISTTEXT(name)", "SELECT group_concat(name, '、') FROM (SELECT name FROM t WHERE grp = 'A' ORDER BY id)"},
      {"d.LISTTEXT(nosuch)", "", "", "nosuch names no field"},
      // One value operation: the last written; a step that is none; a text rounded.
      {"d.SUM(amount).ROWCOUNT", "SELECT COUNT(*) FROM t", "", "SUM, written before it, was left out"},
      {"d.SUMM(amount)", "", "", "SUMM is no operation"},
      {"d.FILTER(grp='A').NOSUCH(2).ROWCOUNT", "SELECT COUNT(*) FROM t WHERE grp = 'A'", "", "ignores NOSUCH"},
      {"d.name.TRIMROUND(1)", "SELECT name FROM t ORDER BY id LIMIT 1", "", "rounds no number"},
      {"d.FILTER(grp='B').nosuch", "", "", "nosuch names no field"},
  };
  std::vector<std::string> want;
  for (const TForm& form : forms) want.push_back(form.Sql.empty() ? form.Want : f.Value(form.Sql));

  // A workbook cell each.
  std::vector<std::string> sheetWarnings;
  f.MakeWorkbook("forms.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (size_t i = 0; i < forms.size(); ++i) Put(ws, "A" + std::to_string(i + 1), "{%" + forms[i].Marker + "%}");
  });
  TReportRunResult sheet = f.Run("forms.xlsx");
  ASSERT_FALSE(sheet.OutputPath.empty());
  sheetWarnings = sheet.Warnings;
  TReport rep(sheet.OutputPath);
  // The same forms on a data row that {%d.name v%} repeats (sheet R) and on the second
  // row of the bands of two rows it makes merged (sheet B), every made row read.
  f.MakeWorkbook("datarows.xlsx", [&](TsWorkbook& wb) {
    TsWorksheet* onRow = wb.AddWorksheet("R");
    TsWorksheet* band = wb.AddWorksheet("B");
    Put(onRow, "A2", "{%d.name v%}");
    Put(band, "A2", "{%d.name v%}");
    band->MergeCells("A2:A3");
    for (size_t i = 0; i < forms.size(); ++i) {
      Put(onRow, ReportTest::RefOf(1, uint32_t(i + 1)), "{%" + forms[i].Marker + "%}");
      Put(band, ReportTest::RefOf(1, uint32_t(i + 1)), "L");
      Put(band, ReportTest::RefOf(2, uint32_t(i + 1)), "{%" + forms[i].Marker + "%}");
    }
  });
  TReportRunResult dataRows = f.Run("datarows.xlsx");
  ASSERT_FALSE(dataRows.OutputPath.empty());
  TReport rowRep(dataRows.OutputPath);
  const size_t records = f.Rows("SELECT id FROM t").size();
  // A letter paragraph each, and a table of one row each.
  std::string paras, tables, text;
  for (const TForm& form : forms) {
    paras += DocTest::Para("{%" + form.Marker + "%}");
    tables += DocTest::Table({DocTest::Row({"{%" + form.Marker + "%}"})});
    text += "{%" + form.Marker + "%}\r\n";
  }
  std::vector<std::string> paraWarnings, rowWarnings, textWarnings;
  const std::vector<std::string> letter = DocTest::Paragraphs(f.RunDocx("paras.docx", paras, &paraWarnings));
  const std::vector<std::string> rows = DocTest::TableRows(f.RunDocx("rows.docx", tables, &rowWarnings));
  const std::vector<std::string> lines = Lines(f.RunText("lines.txt", text, &textWarnings));
  // The alias editor's preview of the marker.
  const TPreviewEnv env{f.DataSets.get(), f.Sources.get(), f.Aliases.get(), nullptr};
  std::vector<std::string> previews;
  for (const TForm& form : forms) {
    const TAliasPreviewPlan plan = PlanAliasPreview("{%" + form.Marker + "%}", env);
    previews.push_back(RunAliasPreview(plan, {}, env));
  }
  ASSERT_EQ(letter.size(), forms.size());
  ASSERT_EQ(rows.size(), forms.size());
  ASSERT_EQ(lines.size(), forms.size());
  for (size_t i = 0; i < forms.size(); ++i) {
    SCOPED_TRACE(forms[i].Marker);
    EXPECT_EQ(rep.Text("A" + std::to_string(i + 1)), want[i]) << "workbook";
    EXPECT_EQ(letter[i], want[i]) << "letter";
    EXPECT_EQ(rows[i], want[i]) << "table row";
    EXPECT_EQ(lines[i], want[i]) << "text";
    const std::vector<std::string> perRow = forms[i].RowSql.empty() ? std::vector<std::string>(records, want[i])
                                                                    : f.Rows(forms[i].RowSql);
    ASSERT_EQ(perRow.size(), records);
    const uint32_t col = uint32_t(i + 1);
    for (uint32_t k = 0; k < records; ++k) {
      EXPECT_EQ(rowRep.Text(ReportTest::RefOf(1 + k, col), 0), perRow[k]) << "data row, record " << k;
      EXPECT_EQ(rowRep.Text(ReportTest::RefOf(1 + 2 * k, col), 1), "L") << "band, record " << k;
      EXPECT_EQ(rowRep.Text(ReportTest::RefOf(2 + 2 * k, col), 1), perRow[k]) << "band, record " << k;
    }
    EXPECT_EQ(rowRep.Text(ReportTest::RefOf(1 + uint32_t(records), col), 0), "") << "below the data rows";
    EXPECT_EQ(rowRep.Text(ReportTest::RefOf(1 + 2 * uint32_t(records), col), 1), "") << "below the bands";
    EXPECT_EQ(previews[i], want[i]) << "preview";
    const std::string& what = forms[i].Marker;
    for (const auto* warnings : {&sheetWarnings, &dataRows.Warnings, &paraWarnings, &rowWarnings, &textWarnings}) {
      std::vector<std::string> about = WarningsAbout(*warnings, what);
      if (forms[i].Warning.empty()) {
        EXPECT_THAT(about, ElementsAre()) << "no warning";
      } else {
        EXPECT_THAT(about, ::testing::Contains(HasSubstr(forms[i].Warning)));
      }
    }
  }
}

// A filter the reading cannot parse is named with why, and the marker is left empty
// rather than counting every record or none.
TEST(ReportOneAnswer, AnUnreadableFilterIsNamedWithWhy) {
  TOneAnswerFixture f;
  std::vector<std::string> warnings;
  EXPECT_EQ(f.RunText("bad.txt", "[{%d.FILTER(grp).ROWCOUNT%}]", &warnings), "[]\r\n");
  EXPECT_THAT(warnings, ElementsAre("The marker {%d.FILTER(grp).ROWCOUNT%} in bad.txt was left empty: its filter "
                                    "grp cannot be read (\"grp\" compares nothing)."));
  EXPECT_EQ(f.RunText("word.txt", "[{%d.FILTER(grp = A).ROWCOUNT%}]", &warnings),
            "[" + f.Value("SELECT COUNT(*) FROM t WHERE grp = 'A'") + "]\r\n");
  EXPECT_THAT(warnings, ElementsAre("The marker {%d.FILTER(grp = A).ROWCOUNT%} in word.txt compares with A as a "
                                    "text: no field has that name (quotes say a text)."));
}

// Letter tables: the innermost table's row repeats; markers of two sets in one row give
// as many rows as the larger set; two chains of one set read their own records; a
// chain of its own gives what it gives outside; an empty set leaves no row.
TEST(ReportOneAnswer, LetterTablesReadEachMarkersOwnRecords) {
  TOneAnswerFixture f;
  using DocTest::Row;
  using DocTest::Table;
  const std::string nested =
      Table({"<w:tr>" + DocTest::Cell(Table({Row({"{%d.name v%}", "{%d.amount%}"})}) + "<w:p/>") + "</w:tr>"});
  const std::string body =
      nested + DocTest::Para("--") + Table({Row({"H1", "H2"}), Row({"{%d.name v%}", "{%p.pname v%}"})}) +
      DocTest::Para("--") + Table({Row({"{%d.FILTER(grp='A').name v%}", "{%d.FILTER(grp='B').name v%}"})}) +
      DocTest::Para("--") + Table({Row({"{%d.name v%}", "{%d.FILTER(id=6).amount%}"})}) + DocTest::Para("--") +
      Table({Row({"H"}), Row({"{%e.name v%}"})});
  std::vector<std::string> warnings;
  const std::string xml = f.RunDocx("tables.docx", body, &warnings);
  ASSERT_FALSE(xml.empty());
  pugi::xml_document d;
  ASSERT_TRUE(d.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata));
  const auto rowsOf = TableLines;
  std::vector<pugi::xml_node> tables;
  for (pugi::xpath_node t : d.select_nodes("/w:document/w:body/w:tbl")) tables.push_back(t.node());
  ASSERT_EQ(tables.size(), 5u);
  // Nested: one outer row, the inner row once per record.
  EXPECT_EQ(rowsOf(tables[0]).size(), 1u);
  EXPECT_EQ(rowsOf(tables[0].select_node("w:tr/w:tc/w:tbl").node()),
            f.Rows("SELECT coalesce(name, ''), printf('%.15g', amount) FROM t ORDER BY id"));
  // Two sets: six rows, the products on the first three.
  std::vector<std::string> two = {"H1|H2"};
  const std::vector<std::string> names = f.Rows("SELECT coalesce(name, '') FROM t ORDER BY id");
  const std::vector<std::string> products = f.Rows("SELECT pname FROM prod ORDER BY pid");
  for (size_t k = 0; k < names.size(); ++k) two.push_back(names[k] + "|" + (k < products.size() ? products[k] : ""));
  EXPECT_EQ(rowsOf(tables[1]), two);
  // Two chains of one set.
  const std::vector<std::string> a = f.Rows("SELECT name FROM t WHERE grp = 'A' ORDER BY id");
  const std::vector<std::string> b = f.Rows("SELECT name FROM t WHERE grp = 'B' ORDER BY id");
  std::vector<std::string> chains;
  for (size_t k = 0; k < std::max(a.size(), b.size()); ++k)
    chains.push_back((k < a.size() ? a[k] : "") + "|" + (k < b.size() ? b[k] : ""));
  EXPECT_EQ(rowsOf(tables[2]), chains);
  // A chain of its own.
  const std::string six = f.Value("SELECT amount FROM t WHERE id = 6");
  std::vector<std::string> own;
  for (const std::string& n : names) own.push_back(n + "|" + six);
  EXPECT_EQ(rowsOf(tables[3]), own);
  // An empty set: the header alone.
  EXPECT_EQ(rowsOf(tables[4]), (std::vector<std::string>{"H"}));
  EXPECT_EQ(xml.find("{%"), std::string::npos);
}

// A nested table repeats its row for every record whatever one-value markers its outer
// row holds: a whole-set value, or a field of the same or another set (which fills the
// outer row from its first record).
TEST(ReportOneAnswer, ANestedTableKeepsItsRecordsUnderTheOuterRowsMarkers) {
  TOneAnswerFixture f;
  using DocTest::Cell;
  using DocTest::Row;
  using DocTest::Table;
  const struct {
    std::string Outer;
    std::string Sql;
  } cases[] = {
      {"d.ROWCOUNT", "SELECT COUNT(*) FROM t"},
      {"p.ROWCOUNT", "SELECT COUNT(*) FROM prod"},
      {"d.name", "SELECT name FROM t ORDER BY id LIMIT 1"},
      {"p.pname", "SELECT pname FROM prod ORDER BY pid LIMIT 1"},
  };
  std::string body;
  for (const auto& c : cases) {
    const std::string inner = Table({Row({"name", "qty"}), Row({"{%d.name v%}", "{%d.qty%}"})});
    body += Table({"<w:tr>" + Cell(DocTest::Para("外层 {%" + c.Outer + "%}")) + Cell(inner + "<w:p/>") + "</w:tr>"}) +
            DocTest::Para("--");
  }
  const std::string xml = f.RunDocx("nested.docx", body, nullptr);
  ASSERT_FALSE(xml.empty());
  pugi::xml_document d;
  ASSERT_TRUE(d.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata));
  std::vector<pugi::xml_node> tables;
  for (pugi::xpath_node t : d.select_nodes("/w:document/w:body/w:tbl")) tables.push_back(t.node());
  ASSERT_EQ(tables.size(), std::size(cases));
  std::vector<std::string> inner = {"name|qty"};
  for (const std::string& r : f.Rows("SELECT coalesce(name, '') || '|' || qty FROM t ORDER BY id")) inner.push_back(r);
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(cases[i].Outer);
    pugi::xml_node outerRow = tables[i].child("w:tr");
    ASSERT_TRUE(outerRow);
    EXPECT_FALSE(outerRow.next_sibling("w:tr")) << "one outer row";
    std::string left;
    for (pugi::xpath_node x : outerRow.child("w:tc").select_nodes(".//w:t")) left += x.node().text().get();
    EXPECT_EQ(left, "外层 " + f.Value(cases[i].Sql));
    EXPECT_EQ(TableLines(tables[i].select_node("w:tr/w:tc/w:tbl").node()), inner);
  }
  EXPECT_EQ(xml.find("{%"), std::string::npos);
}

// A text template's line of a marker of many records repeats per record, as a letter's
// table row does: v, vfill, COLUMN and two markers of one line.
TEST(ReportOneAnswer, ATextLineOfRecordsRepeatsPerRecord) {
  TOneAnswerFixture f;
  std::vector<std::string> warnings;
  const std::string out = f.RunText("list.txt",
                                    "Head {%d.ROWCOUNT%}\r\n"
                                    "T1 {%d.name v%}: {%d.amount%}\r\n"
                                    "T2 {%d.FILTER(grp='A').COLUMN(name)%}\r\n"
                                    "T3 {%d.SORTBY(qty,desc).name vfill%}|{%p.pname v%}\r\n"
                                    "T4 {%e.name v%}\r\n"
                                    "End {%d.SUM(qty)%}\r\n",
                                    &warnings);
  std::vector<std::string> want = {"Head " + f.Value("SELECT COUNT(*) FROM t")};
  for (const std::string& r : f.Rows("SELECT coalesce(name, ''), printf('%.15g', amount) FROM t ORDER BY id"))
    want.push_back("T1 " + r.substr(0, r.find('|')) + ": " + r.substr(r.find('|') + 1));
  for (const std::string& r : f.Rows("SELECT name FROM t WHERE grp = 'A' ORDER BY id")) want.push_back("T2 " + r);
  const std::vector<std::string> byQty = f.Rows("SELECT coalesce(name, '') FROM t ORDER BY qty DESC");
  const std::vector<std::string> products = f.Rows("SELECT pname FROM prod ORDER BY pid");
  for (size_t k = 0; k < byQty.size(); ++k) want.push_back("T3 " + byQty[k] + "|" + (k < products.size() ? products[k] : ""));
  want.push_back("End " + f.Value("SELECT SUM(qty) FROM t"));
  EXPECT_THAT(Lines(out), ElementsAreArray(want));
  EXPECT_THAT(warnings, ElementsAre());
}
