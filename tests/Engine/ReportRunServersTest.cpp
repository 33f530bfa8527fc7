// The same report runs from SQLite and from the PostgreSQL and MariaDB servers of the
// test command (CALVENDRIX_TEST_PG_* and CALVENDRIX_TEST_MYSQL_*; skipped without
// them): values, parameters as values never as SQL, and failures that name the data
// set without showing a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

struct TServer {
  const char* Type;
  const char* Prefix;  // environment variables; empty for the fixture's SQLite file
};
const TServer kServers[] = {{"sqlite", ""}, {"postgresql", "CALVENDRIX_TEST_PG_"}, {"mysql", "CALVENDRIX_TEST_MYSQL_"}};

void PrintTo(const TServer& AServer, std::ostream* AOut) { *AOut << AServer.Type; }

std::string ServerName(const ::testing::TestParamInfo<TServer>& AInfo) { return AInfo.param.Type; }

// Statements that return no rows still run; the driver then says so.
void RunStatement(const IDBConnection& AConn, const std::string& ASql) {
  try {
    AConn->ExecuteQuery(ASql);
  } catch (const std::exception&) {
  }
}

class ReportRunServers : public ::testing::TestWithParam<TServer> {
 protected:
  void SetUp() override {
    const TServer& s = GetParam();
    if (!*s.Prefix) {
      FTable = "sales";
      FSource = F.SqliteID;
      return;
    }
    auto get = [&](const char* key) { return std::getenv((std::string(s.Prefix) + key).c_str()); };
    if (!get("HOST") || !get("PORT") || !get("USER") || !get("PASSWORD") || !get("DB"))
      GTEST_SKIP() << s.Prefix << "* not set";
    FInfo.Name = s.Type;
    FInfo.DBType = s.Type;
    FInfo.Host = get("HOST");
    FInfo.Port = int32_t(StrUtils::ParseInt(get("PORT")).value_or(0));
    FInfo.User = get("USER");
    FInfo.Password = get("PASSWORD");
    FInfo.Database = get("DB");
    // A table of this process's own: the tests of one program run in parallel.
    FTable = "rr_sales_" + std::to_string(::getpid());
    FAdmin = TDBFactory::CreateConnection(FInfo.DBType, FInfo.Host, FInfo.Port, FInfo.User, FInfo.Password,
                                          FInfo.Database, "");
    ASSERT_TRUE(FAdmin && FAdmin->Connect());
    for (const std::string& st : ReportTest::SalesStatements(FTable)) RunStatement(FAdmin, st);
    FSource = F.Sources->Add(FInfo);
  }
  void TearDown() override {
    if (FAdmin) RunStatement(FAdmin, "DROP TABLE IF EXISTS " + FTable);
  }
  std::string Sql(const std::string& AText) const { return StrUtils::ReplaceAll(AText, "@T", FTable); }

  TRunFixture F;
  TDataSourceInfo FInfo;
  IDBConnection FAdmin;
  std::string FTable;
  int32_t FSource = 0;
};

}  // namespace

TEST_P(ReportRunServers, WorkbookDocumentAndTextReportsHoldTheValues) {
  F.AddDataSet("rows", Sql("SELECT 名称, 数量, 金额 FROM @T ORDER BY id"), FSource);
  F.AddDataSet("sales", Sql("SELECT * FROM @T ORDER BY id"), FSource);
  F.AddDataSet("people", Sql("SELECT 名称 AS name FROM @T ORDER BY id"), FSource);
  F.MakeWorkbook("w.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    ws->WriteUTF8Text(1, 0, "{% rows v %}");
    ws->WriteUTF8Text(3, 1, "{% sales.SUM(金额) %}");
    ws->WriteUTF8Text(3, 2, "{% sales.FILTER(地区 = '华北').ROWCOUNT %}");
    ws->WriteUTF8Text(3, 3, "{% sales.FILTER(id = 1).VALUE(note) %}");
  });
  DocTest::MakeDocx(F.TemplatePath("d.docx"),
                    DocTest::Table({DocTest::Row({"{%rows.名称 v%}", "{%rows.数量%}", "{%rows.金额%}"})}) +
                        DocTest::Para("Sum {%sales.SUM(数量)%}"));
  F.Dir.Write("templates/t.txt", "{% sales.ROWCOUNT %} rows; {% rows.名称 %}; {% sales.LISTTEXT(地区) %}\r\n");

  TReport w(F.Run("w.xlsx").OutputPath);
  EXPECT_EQ(w.Text("A2"), "Item 1");
  EXPECT_EQ(w.Text("A4"), "O'Brien");
  EXPECT_EQ(w.Text("C4"), "3.5");
  EXPECT_EQ(w.Text("A11"), "Item 10");
  EXPECT_EQ(w.Text("B11"), "10");
  EXPECT_EQ(w.Text("B13"), "60");
  EXPECT_EQ(w.Text("C13"), "4");  // ids 1, 4, 7, 10
  EXPECT_EQ(w.Text("D13"), ReportTest::LongCjk(200));  // whole

  TReportRunResult d = F.Run("d.docx");
  const std::string xml = DocTest::ReadPart(d.OutputPath, "word/document.xml");
  std::vector<std::string> rows = DocTest::TableRows(xml);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0], "Item 1|1|1.5");
  EXPECT_EQ(rows[2], "O'Brien|3|3.5");
  EXPECT_EQ(rows[9], "Item 10|10|10.5");
  EXPECT_THAT(DocTest::Paragraphs(xml), ::testing::Contains("Sum 55"));

  TReportRunResult t = F.Run("t.txt");
  EXPECT_EQ(F.Dir.Read("output/" + std::filesystem::path(t.OutputPath).filename().string()),
            "10 rows; Item 1; 华北、华南、华东、华北、华南、华东、华北、华南、华东、华北\r\n");
}

TEST_P(ReportRunServers, ParametersAreValuesNeverSql) {
  F.AddDataSet("byname", Sql("SELECT 数量, 名称 FROM @T WHERE 名称 = ${name}"), FSource);
  F.AddDataSet("byid", Sql("SELECT 名称 FROM @T WHERE id = |id|"), FSource);
  // Named only inside a chain: loaded by the run when the chain is evaluated.
  F.AddDataSet("embedded", Sql("SELECT 数量 FROM @T WHERE 名称 = ${name}"), FSource);
  F.MakeWorkbook("n.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    ws->WriteUTF8Text(0, 0, "{% byname.ROWCOUNT %}");
    ws->WriteUTF8Text(0, 1, "{% byname.VALUE(数量) %}");
    ws->WriteUTF8Text(0, 2, "{% byname.ROWCOUNT().ADD(embedded.VALUE(数量)) %}");
  });
  F.MakeWorkbook("i.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% byid v %}"); });

  TReport n(F.Run("n.xlsx", {{"name", "O'Brien"}}).OutputPath);
  EXPECT_EQ(n.Text("A1"), "1");
  EXPECT_EQ(n.Text("B1"), "3");
  EXPECT_EQ(n.Text("C1"), "4");
  EXPECT_EQ(TReport(F.Run("i.xlsx", {{"id", "4"}}).OutputPath).Text("A1"), "Item 4");
  std::filesystem::remove_all(F.Dir.File("output"));

  try {
    F.Run("i.xlsx", {{"id", "1 OR 1=1"}});
    ADD_FAILURE() << "the run went on";
  } catch (const EReportError& e) {
    EXPECT_THAT(e.what(), StartsWith("Report failed: Details\r\nDataset [byid]: "));
    EXPECT_THAT(e.what(), HasSubstr("value not allowed here"));
  }
  for (const std::string& file : F.OutputFiles()) EXPECT_FALSE(StrUtils::EndsWith(file, ".xlsx")) << file;
}

// What only a server can refuse: a wrong password, and a statement it rejects.
class ReportRunServerFailures : public ReportRunServers {};

TEST_P(ReportRunServerFailures, FailuresNameTheDataSetAndNoPassword) {
  F.AddDataSet("bad", Sql("SELECT nosuch FROM @T"), FSource);
  TDataSourceInfo wrong = FInfo;
  wrong.Name = "wrong";
  wrong.Password = "Wrong-s3cret-pw";
  F.AddDataSet("denied", Sql("SELECT * FROM @T"), F.Sources->Add(wrong));
  F.MakeWorkbook("bad.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% bad v %}"); });
  F.MakeWorkbook("denied.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% denied v %}"); });
  struct TCase {
    const char* Template;
    const char* DataSet;
  } cases[] = {{"bad.xlsx", "bad"}, {"denied.xlsx", "denied"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Template);
    std::string msg;
    try {
      F.Run(c.Template);
    } catch (const EReportError& e) {
      msg = e.what();
    }
    EXPECT_THAT(msg, StartsWith(std::string("Report failed: Details\r\nDataset [") + c.DataSet + "]: "));
    const std::string log = F.Dir.Read("output/engine_err.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_THAT(log, HasSubstr(std::string("msg=Dataset [") + c.DataSet + "]: "));
    for (const std::string& secret : {std::string("Wrong-s3cret-pw"), FInfo.Password}) {
      EXPECT_THAT(msg, Not(HasSubstr(secret)));
      EXPECT_THAT(log, Not(HasSubstr(secret)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, ReportRunServers, ::testing::ValuesIn(kServers), ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, ReportRunServerFailures, ::testing::Values(kServers[1], kServers[2]), ServerName);
