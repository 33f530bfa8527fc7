// Markers in a workbook's page headers and footers: each gives one value in place of its
// text, a '&' of the value doubled so the header codes around it keep their meaning, and
// a marker of several records is named in the run's warnings. Read back from the report's
// sheet XML.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Base/ZipPackage.h"
#include "ReportRunTestUtil.h"

using ReportTest::Put;
using ReportTest::TRunFixture;
using ::testing::HasSubstr;

namespace {

struct TPageHeaderFixture : TRunFixture {
  TPageHeaderFixture() {
    ReportTest::ExecSql(DbFile,
                        "CREATE TABLE t (id INTEGER, name TEXT, amount REAL);"
                        "INSERT INTO t VALUES (1, 'R&D', 10.5), (2, '乙', 20), (3, '丙', 7.25);"
                        "CREATE TABLE prod (pid INTEGER, pname TEXT);"
                        "INSERT INTO prod VALUES (1, '苹果'), (2, '香蕉');");
    AddDataSet("d", "SELECT id, name, amount FROM t ORDER BY id");
    AddDataSet("p", "SELECT pid, pname FROM prod ORDER BY pid");
  }

  // The report's first sheet part.
  std::string SheetXml(const std::string& APath) {
    TZipReader zip = TZipReader::OpenFile(APath);
    std::optional<std::string> part = zip.Read("xl/worksheets/sheet1.xml");
    return part ? *part : std::string();
  }
};

TEST(ReportPageHeader, MarkersGiveOneValueAndKeepTheCodes) {
  TPageHeaderFixture f;
  f.MakeWorkbook("paged.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    Put(ws, "A1", "{%d.name v%}");
    // A field without a keyword is the first record's; "v" asks for every record. The
    // set p is named in the footer only: the run reads it all the same.
    ws->PageLayout.Headers[1] = "&L&B{%d.name%}&C共 {%d.ROWCOUNT%} 笔&R&P / &N";
    ws->PageLayout.Footers[1] = "&C{%p.ROWCOUNT%} 种 {%p.pname v%} {%dept%} {%missing dash%}";
  });
  TReportRunResult r = f.Run("paged.xlsx", {{"dept", "财务&审计"}});
  ASSERT_FALSE(r.OutputPath.empty()) << ::testing::PrintToString(r.Warnings);
  const std::string xml = f.SheetXml(r.OutputPath);
  // The first record's name, its '&' doubled; the count; the codes as written.
  EXPECT_THAT(xml, HasSubstr("<oddHeader>&amp;L&amp;BR&amp;&amp;D&amp;C共 3 笔&amp;R&amp;P / &amp;N</oddHeader>"));
  // A marker of several records is left empty; a parameter's '&' is doubled too; an
  // unknown parameter takes its empty-value keyword.
  EXPECT_THAT(xml, HasSubstr("<oddFooter>&amp;C2 种  财务&amp;&amp;审计 \xE2\x80\x94</oddFooter>"));
  EXPECT_EQ(xml.find("{%"), std::string::npos);
  bool named = false;
  for (const std::string& w : r.Warnings) named = named || w.find("{% p.pname v %}") != std::string::npos;
  EXPECT_TRUE(named) << ::testing::PrintToString(r.Warnings);
  for (const std::string& w : r.Warnings) EXPECT_EQ(w.find("ROWCOUNT"), std::string::npos) << w;
  // The cells are filled as before.
  ReportTest::TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A3"), "丙");
}

}  // namespace
