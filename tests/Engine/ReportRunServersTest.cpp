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

  // A parameter declared a whole number stands where SQL wants a number, and takes
  // nothing but one.
  F.AddDataSet("firstk", Sql("SELECT 名称 FROM @T ORDER BY id LIMIT ${k:int}"), FSource);
  F.MakeWorkbook("k.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% firstk.ROWCOUNT %}"); });
  EXPECT_EQ(TReport(F.Run("k.xlsx", {{"k", "3"}}).OutputPath).Text("A1"), "3");
  for (const char* bad : {"3 OR 1=1", "3; DROP TABLE x", "2.5", "'3'"}) {
    SCOPED_TRACE(bad);
    try {
      F.Run("k.xlsx", {{"k", bad}});
      ADD_FAILURE() << "the run went on";
    } catch (const EReportError& e) {
      EXPECT_THAT(e.what(), HasSubstr("Dataset [firstk]: "));
      EXPECT_THAT(e.what(), HasSubstr("Parameter 'k': value not allowed here"));
    }
  }
}

namespace {

// One value of a column: its SQL literal, what openpyxl reads from its cell ("num:"
// and Python's repr of the float, "str:", "bool:", "dt:" and the ISO date and time,
// "td:" and the duration's milliseconds), and the one database it is written on (none:
// every one; elsewhere the row holds NULL there).
struct TKindValue {
  const char* Literal;
  const char* Want;
  const char* OnlyOn = nullptr;
};
// A column: its type on PostgreSQL, MariaDB and SQLite (nullptr: that database has no
// such type, the column is left out there) and its values, one per row.
struct TKindColumn {
  const char* Pg;
  const char* My;
  const char* Lite;
  std::vector<TKindValue> Values;
};

const std::vector<TKindColumn>& KindColumns() {
  static const std::vector<TKindColumn> columns = {
      // Doubles as the servers print them: shortest round trip, exponents for small
      // and large magnitudes.
      {"DOUBLE PRECISION", "DOUBLE", "REAL",
       {{"0.30000000000000004", "num:0.30000000000000004"},
        {"1e-05", "num:1e-05"},
        {"1e15", "num:1000000000000000.0"},
        {"123456789.12345678", "num:123456789.12345678"}}},
      {"NUMERIC(38,10)", "DECIMAL(38,10)", "NUMERIC",
       {{"12345678901234567890.0123456789", "num:1.2345678901234567e+19"}, {"1234.5", "num:1234.5"}}},
      // An integer column's whole numbers; one of 18 digits (an order number) keeps
      // every digit as text.
      {"BIGINT", "BIGINT", "INTEGER",
       {{"42", "num:42.0"}, {"999999999999999", "num:999999999999999.0"}, {"202403021000306635", "str:202403021000306635"}}},
      {"BOOLEAN", "BOOLEAN", "BOOLEAN", {{"TRUE", "bool:True"}, {"FALSE", "bool:False"}}},
      {"TIMESTAMP(6)", "DATETIME(6)", "DATETIME",
       {{"'2024-12-31 23:59:59.999999'", "dt:2024-12-31 23:59:59.999000"},
        {"'9999-12-31 23:59:59.999999'", "dt:9999-12-31 23:59:59.999000"},
        {"'2024-12-31 23:59:59.9995'", "dt:2024-12-31 23:59:59.999000"},
        {"'2024-03-01 14:05:09'", "dt:2024-03-01 14:05:09"}}},
      {"DATE", "DATE", "DATE", {{"'2024-12-31'", "dt:2024-12-31 00:00:00"}}},
      {"TIME(6)", "TIME(6)", "TIME",
       {{"'08:30:00'", "td:30600000"},
        {"'23:59:59.999999'", "td:86399999"},
        {"'36:00:00'", "td:129600000", "mysql"},
        {"'24:00:00'", "td:86400000", "postgresql"}}},
      {"VARCHAR(20)", "VARCHAR(20)", "TEXT",
       {{"'007'", "str:007"}, {"'+5'", "str:+5"}, {"'1e5'", "str:1e5"}, {"'12.50'", "num:12.5"}}},
  };
  return columns;
}

// openpyxl's reading of every cell of the first sheet, one "A1=kind:value" line each.
const char* const kKindCellsPy =
    "import datetime, openpyxl, sys\n"
    "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
    "for row in ws.iter_rows():\n"
    "    for c in row:\n"
    "        v = c.value\n"
    "        if v is None: continue\n"
    "        if isinstance(v, bool): k = 'bool:%r' % v\n"
    "        elif isinstance(v, (int, float)): k = 'num:%r' % float(v)\n"
    "        elif isinstance(v, datetime.datetime): k = 'dt:' + v.isoformat(sep=' ')\n"
    "        elif isinstance(v, datetime.timedelta): k = 'td:%d' % round(v.total_seconds() * 1000)\n"
    "        elif isinstance(v, datetime.time): k = 'td:%d' % round((v.hour * 3600 + v.minute * 60 + v.second) * 1000 + v.microsecond / 1000)\n"
    "        else: k = 'str:' + str(v)\n"
    "        print('%s=%s' % (c.coordinate, k))\n";

}  // namespace

// Each server column's values through a report into workbook cells: a number column
// gives numbers whatever form the server prints, a boolean TRUE/FALSE, a date or date
// and time stays on the server's day to the millisecond, a time is a duration that
// keeps its hours, a text column keeps codes as text; openpyxl reads each cell back.
// A total over 2,000 taxed amounts that LibreOffice recalculates equals the server's
// own SUM.
TEST_P(ReportRunServers, ServerColumnsKeepTheirKindInWorkbookCells) {
  const std::string type = GetParam().Type;
  const bool lite = type == "sqlite";
  auto exec = [&](const std::string& ASql) {
    if (lite) ReportTest::ExecSql(F.DbFile, ASql);
    else RunStatement(FAdmin, ASql);
  };
  const std::string table = Sql("@T_kinds");
  std::vector<const TKindColumn*> used;
  for (const TKindColumn& c : KindColumns())
    if ((type == "postgresql" ? c.Pg : type == "mysql" ? c.My : c.Lite) != nullptr) used.push_back(&c);
  std::string create = "CREATE TABLE " + table + " (id INTEGER";
  size_t rows = 0;
  for (size_t k = 0; k < used.size(); ++k) {
    create += ", c" + std::to_string(k) + " " + (type == "postgresql" ? used[k]->Pg : type == "mysql" ? used[k]->My : used[k]->Lite);
    rows = std::max(rows, used[k]->Values.size());
  }
  exec("DROP TABLE IF EXISTS " + table);
  exec(create + ")");
  std::vector<std::string> want;  // "B2=num:..." lines, in the sheet's order
  for (size_t r = 0; r < rows; ++r) {
    std::string insert = "INSERT INTO " + table + " VALUES (" + std::to_string(r + 1);
    for (size_t k = 0; k < used.size(); ++k) {
      const std::vector<TKindValue>& vs = used[k]->Values;
      const bool here = r < vs.size() && (!vs[r].OnlyOn || type == vs[r].OnlyOn);
      insert += std::string(", ") + (here ? vs[r].Literal : "NULL");
      if (here) want.push_back(GetColString(uint32_t(k + 1)) + std::to_string(r + 2) + "=" + vs[r].Want);
    }
    exec(insert + ")");
  }
  std::sort(want.begin(), want.end());
  F.AddDataSet("k", "SELECT * FROM " + table + " ORDER BY id", FSource);
  F.MakeWorkbook("kinds.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(1, 0, "{% k v %}"); });
  TReportRunResult kinds = F.Run("kinds.xlsx");
  ASSERT_FALSE(kinds.OutputPath.empty());

  // 2,000 gross amounts of a 13% tax, as the server computes them in doubles.
  std::string digits = "(SELECT 0 AS d";
  for (int d = 1; d <= 9; ++d) digits += " UNION ALL SELECT " + std::to_string(d);
  digits += ")";
  const std::string numbers = "(SELECT a.d + 10 * b.d + 100 * c.d + 1000 * e.d + 1 AS n FROM " + digits + " a CROSS JOIN " +
                              digits + " b CROSS JOIN " + digits + " c CROSS JOIN (SELECT 0 AS d UNION ALL SELECT 1) e) q";
  const std::string grossSql =
      type == "postgresql" ? "SELECT (n * 1013.37)::float8 * 1.13 AS gross FROM generate_series(1, 2000) AS n"
                           : "SELECT n * 1013.37e0 * 1.13e0 AS gross FROM " + numbers + " ORDER BY n";
  const std::string sumSql =
      type == "postgresql" ? "SELECT SUM((n * 1013.37)::float8 * 1.13) FROM generate_series(1, 2000) AS n"
                           : "SELECT SUM(n * 1013.37e0 * 1.13e0) FROM " + numbers;
  F.AddDataSet("g", grossSql, FSource);
  F.MakeWorkbook("total.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    ws->WriteUTF8Text(0, 0, "gross");
    ws->WriteUTF8Text(1, 0, "{% g v %}");
    ws->WriteFormula(2, 0, "SUM(A2:A2)");
  });
  TReportRunResult total = F.Run("total.xlsx");
  ASSERT_FALSE(total.OutputPath.empty());
  IDBConnection conn = lite ? F.Sources->Connect(F.SqliteID) : FAdmin;
  TDataSetPtr serverSum = conn->ExecuteQuery(sumSql);
  ASSERT_TRUE(serverSum && serverSum->RecordCount() == 1);
  const double wantSum = *serverSum->NumberAt(0, 0);
  exec("DROP TABLE IF EXISTS " + table);

  if (std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") != 0) GTEST_SKIP() << "openpyxl missing";
  F.Dir.Write("kinds.py", kKindCellsPy);
  int rc = 0;
  const std::string out = ReportTest::CommandOutput(
      std::string(kPython) + " " + ShellQuote(F.Dir.File("kinds.py")) + " " + ShellQuote(kinds.OutputPath), rc);
  ASSERT_EQ(rc, 0) << out;
  std::vector<std::string> got;
  for (const std::string& line : StrUtils::Split(out, '\n'))
    if (!line.empty() && line[0] != 'A') got.push_back(line);  // column A holds the ids
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  // LibreOffice shows the server's day and a boolean's word: a format that left the
  // milliseconds out would be rounded up into the next day.
  std::string shown;
  ASSERT_EQ(ConvertWithLibreOffice({kinds.OutputPath}, "csv", F.Dir.File("shown"), &shown), 0) << shown;
  const std::vector<std::string> shownRows = StrUtils::Split(
      F.Dir.Read("shown/" + std::filesystem::path(kinds.OutputPath).stem().string() + ".csv"), '\n');
  ASSERT_GE(shownRows.size(), 4u);
  EXPECT_THAT(shownRows[1], HasSubstr("2024-12-31 23:59:59.999"));
  EXPECT_THAT(shownRows[1], HasSubstr(",TRUE,"));
  EXPECT_THAT(shownRows[2], HasSubstr("9999-12-31 23:59:59.999"));
  EXPECT_THAT(shownRows[2], HasSubstr(",FALSE,"));
  // LibreOffice recalculates the total and saves it; openpyxl reads what it computed.
  std::string log;
  ASSERT_EQ(ConvertWithLibreOffice({total.OutputPath}, "xlsx", F.Dir.File("recalc"), &log), 0) << log;
  F.Dir.Write("total.py",
              "import openpyxl, sys\n"
              "ws = openpyxl.load_workbook(sys.argv[1], data_only=True).worksheets[0]\n"
              "print(ws.max_row, repr(ws.cell(ws.max_row, 1).value))\n");
  const std::string recalc = F.Dir.File("recalc/" + std::filesystem::path(total.OutputPath).filename().string());
  const std::string read = StrUtils::Trim(ReportTest::CommandOutput(
      std::string(kPython) + " " + ShellQuote(F.Dir.File("total.py")) + " " + ShellQuote(recalc), rc));
  ASSERT_EQ(rc, 0) << read;
  ASSERT_TRUE(StrUtils::StartsWith(read, "2002 ")) << read;
  const std::optional<double> sum = StrUtils::ParseNumber(read.substr(5));
  ASSERT_TRUE(sum) << read;
  EXPECT_NEAR(*sum, wantSum, std::fabs(wantSum) * 1e-12);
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
