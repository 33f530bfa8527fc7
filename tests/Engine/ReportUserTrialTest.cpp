// Templates as users write them, run through ExecuteReport on a small SQLite table and
// checked against SQLite: a data row made of one marker per column, each filling its
// own column of the same rows; a letter's field that its data set does not have; a text
// template saved in the Chinese code page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::Put;
using ReportTest::RawMarkers;
using ReportTest::RefOf;
using ReportTest::SqliteColumn;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The table o: six orders (no, region, qty, price); region '东' in orders 1, 3 and 6.
struct TTrialFixture : TRunFixture {
  TTrialFixture() {
    ReportTest::ExecSql(DbFile, "CREATE TABLE o (no TEXT, region TEXT, qty INTEGER, price REAL)");
    ReportTest::ExecSql(DbFile,
                        "INSERT INTO o VALUES ('S1', '东', 5, 10.5), ('S2', '西', 3, 20), ('S3', '东', 8, 7.25), "
                        "('S4', '北', 1, 3), ('S5', '西', 6, 12), ('S6', '东', 2, 4.5)");
    AddDataSet("o", "SELECT no, region, qty, price FROM o ORDER BY no");
  }
  std::vector<std::string> Column(const std::string& ASql) const { return SqliteColumn(DbFile, ASql); }
};

}  // namespace

// Several "v"/"vfill" markers in one data row share its rows: one row per record, made
// once, each marker's values in its own column from the data row down (a shorter one
// leaves the rest of its column empty), the row's formula on every row, the totals
// right under the last record and the cells below moved once.
TEST(ReportUserTrial, MarkersOfOneDataRowShareItsRows) {
  TTrialFixture f;
  struct TCase {
    std::string A, B, C;      // the data row's markers in A3, B3, C3
    std::string SqlA, SqlB, SqlC;
  };
  const TCase cases[] = {
      {"{%o.COLUMN(no) vfill%}", "{%o.region vfill%}", "{%o.COLUMN(qty) vfill%}", "SELECT no FROM o ORDER BY no",
       "SELECT region FROM o ORDER BY no", "SELECT qty FROM o ORDER BY no"},
      {"{%o.no v%}", "{%o.region v%}", "{%o.qty v%}", "SELECT no FROM o ORDER BY no",
       "SELECT region FROM o ORDER BY no", "SELECT qty FROM o ORDER BY no"},
      // The second marker has fewer records, the third more than the first.
      {"{%o.FILTER(region='西').no vfill%}", "{%o.FILTER(region='东').region vfill%}", "{%o.qty vfill%}",
       "SELECT no FROM o WHERE region = '西' ORDER BY no", "SELECT region FROM o WHERE region = '东' ORDER BY no",
       "SELECT qty FROM o ORDER BY no"},
      // The first marker has one record, the second none.
      {"{%o.FILTER(no='S2').no v%}", "{%o.FILTER(region='火星').region v%}", "{%o.COLUMN(qty) v%}",
       "SELECT no FROM o WHERE no = 'S2'", "SELECT region FROM o WHERE region = '火星'",
       "SELECT qty FROM o ORDER BY no"},
  };
  f.MakeWorkbook("rows.xlsx", [&](TsWorkbook& wb) {
    for (size_t i = 0; i < std::size(cases); ++i) {
      TsWorksheet* ws = wb.AddWorksheet("S" + std::to_string(i));
      Put(ws, "A1", "Orders");
      Put(ws, "A2", "no");
      Put(ws, "B2", "region");
      Put(ws, "C2", "qty");
      Put(ws, "A3", cases[i].A);
      Put(ws, "B3", cases[i].B);
      Put(ws, "C3", cases[i].C);
      ws->WriteFormula(2, 3, "C3*2");
      Put(ws, "E3", "元");
      Put(ws, "A4", "total");
      ws->WriteFormula(3, 2, "SUM(C3:C3)");
      Put(ws, "A6", "footer");
    }
  });
  TReportRunResult r = f.Run("rows.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(r.Warnings, IsEmpty());
  TReport rep(r.OutputPath);
  EXPECT_THAT(RawMarkers(rep), IsEmpty());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].A);
    const int32_t sheet = int32_t(i);
    const std::vector<std::string> cols[] = {f.Column(cases[i].SqlA), f.Column(cases[i].SqlB),
                                             f.Column(cases[i].SqlC)};
    size_t rows = 0;
    for (const auto& c : cols) rows = std::max(rows, c.size());
    for (uint32_t k = 0; k < rows; ++k) {
      for (uint32_t c = 0; c < 3; ++c)
        EXPECT_EQ(rep.Text(RefOf(2 + k, c), sheet), k < cols[c].size() ? cols[c][k] : "") << RefOf(2 + k, c);
      TsWorksheet* ws = rep.Engine().GetWorksheetByIndex(sheet);
      const TCell* formula = ws->FindCell(2 + k, 3);
      ASSERT_NE(formula, nullptr) << k;
      EXPECT_EQ(ws->ReadFormulaAsString(formula), "C" + std::to_string(3 + k) + "*2");
      EXPECT_EQ(rep.Text(RefOf(2 + k, 4), sheet), "元") << k;
    }
    const uint32_t total = 2 + uint32_t(rows);
    EXPECT_EQ(rep.Text(RefOf(total, 0), sheet), "total");
    TsWorksheet* ws = rep.Engine().GetWorksheetByIndex(sheet);
    const TCell* sum = ws->FindCell(total, 2);
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(ws->ReadFormulaAsString(sum), "SUM(C3:C" + std::to_string(total) + ")");
    EXPECT_EQ(rep.Text(RefOf(total + 2, 0), sheet), "footer");
    EXPECT_EQ(rep.Text(RefOf(total + 3, 0), sheet), "");
  }
}

// A letter or text whose marker names a field the data set does not have reads it as
// empty text, and the run's warnings name the marker and the field, as they do for a
// workbook cell. Fields that exist (in any case, after FILTER, in a table row) are not
// named.
TEST(ReportUserTrial, ADocumentFieldThatIsNoFieldIsNamed) {
  TTrialFixture f;
  const std::string warning = "The marker {%o.regoin%} in %s was left empty: regoin names no field of its data set.";
  auto named = [&](const std::string& AFile) {
    std::string w = warning;
    return w.replace(w.find("%s"), 2, AFile);
  };
  f.Dir.Write("templates/names.txt",
              "{%o.regoin%}|{%o.REGION%}|{%o.FILTER(region='西').qty%}|{%o.FILTER(region='火星').price%}\n");
  TReportRunResult r = f.Run("names.txt");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::vector<std::string> first = f.Column("SELECT region FROM o ORDER BY no LIMIT 1");
  const std::vector<std::string> west = f.Column("SELECT qty FROM o WHERE region = '西' ORDER BY no LIMIT 1");
  EXPECT_EQ(ReportTest::ReadFile(r.OutputPath), "|" + first[0] + "|" + west[0] + "|\r\n");
  EXPECT_THAT(r.Warnings, ElementsAre(named("names.txt")));

  f.AddDataSet("people", "SELECT 'Ann' AS name");  // the fixture letter's page header names it
  DocTest::MakeDocx(f.TemplatePath("letter.docx"),
                    DocTest::Para("Dear {%o.regoin%}, {%o.no%}") +
                        DocTest::Table({DocTest::Row({"{%o.FILTER(region='东').no v%}", "{%o.qty%}"})}));
  r = f.Run("letter.docx");
  ASSERT_FALSE(r.OutputPath.empty());
  EXPECT_THAT(DocTest::Paragraphs(DocTest::ReadPart(r.OutputPath, "word/document.xml")),
              ::testing::Contains("Dear , S1"));
  EXPECT_THAT(r.Warnings, ElementsAre(named("letter.docx")));
}

// A text template saved without a byte-order mark in the Chinese code page (GBK, as
// Windows editors save "ANSI" text there) keeps its text: the report is UTF-8 with the
// same characters, not replacement characters. UTF-8 text and bytes that are neither
// are read as before.
TEST(ReportUserTrial, AChineseCodePageTextTemplateKeepsItsText) {
  TTrialFixture f;
  const std::string rows = f.Column("SELECT COUNT(*) FROM o")[0];
  struct TCase {
    std::string File, Bytes, Want;
  };
  const TCase cases[] = {
      // "本月共 {%o.ROWCOUNT%} 笔" in GBK
      {"gbk.txt", "\xB1\xBE\xD4\xC2\xB9\xB2 {%o.ROWCOUNT%} \xB1\xCA\r\n", "本月共 " + rows + " 笔\r\n"},
      {"utf8.txt", "本月共 {%o.ROWCOUNT%} 笔\n", "本月共 " + rows + " 笔\r\n"},
      // A lead byte cut short: no text of either kind, the bad byte replaced.
      {"broken.txt", "x\xB1 {%o.ROWCOUNT%}\n", "x\xEF\xBF\xBD " + rows + "\r\n"},
      // UTF-8 with two stray bytes (its bytes would also read as GBK): UTF-8, the bytes replaced.
      {"stray.txt", "报表 月报\xB1\xB1 {%o.ROWCOUNT%}\n", "报表 月报\xEF\xBF\xBD\xEF\xBF\xBD " + rows + "\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    f.Dir.Write("templates/" + c.File, c.Bytes);
    TReportRunResult r = f.Run(c.File);
    ASSERT_FALSE(r.OutputPath.empty());
    EXPECT_EQ(ReportTest::ReadFile(r.OutputPath), c.Want);
  }
}
