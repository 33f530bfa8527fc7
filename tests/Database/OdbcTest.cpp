/*
 * Tests the ODBC-based SQL Server and DuckDB connections with both driver names registered to the
 * SQLite ODBC driver, so each connection really opens a SQLite file. The fixture registers those
 * drivers, writes a sales table into one file and catalogue tables into another. Tests attach the
 * catalogue as information_schema through the raw ODBC handle. Two subclasses expose the protected
 * link so a test can drop it with SQLDisconnect or run statements beside the driver. Cases cover
 * connection-text quoting, value kinds and NULLs, error text and its prefix, hiding the password,
 * one retry after a lost link, reconnect after Close, catalogue lookups and the row cap.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include "Database/DuckDB.h"
#include "Database/MSSQL.h"
#include "Database/OdbcClient.h"
#include "OdbcStandIn.h"
#include "SqliteFile.h"
#include "TestUtil.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

// Runs a statement straight on the driver's ODBC handle, outside the driver.
void RawExec(void* dbc, const std::string& sql) {
  SQLHSTMT st = nullptr;
  // If allocation fails the assertion returns at once, and there is no handle to free.
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st)));
  // The handle is freed before the result is checked, because a failing ASSERT_TRUE returns from
  // the function and would skip the free.
  SQLRETURN rc = SQLExecDirect(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << sql;
}

// The drivers with access to their ODBC link, to break it or prepare the stand-in.
class TTestMSSQL : public TMSSQLConnection {
 public:
  using TMSSQLConnection::TMSSQLConnection;
  // Yields nullptr while no client is held instead of dereferencing FConn.
  void* Link() const { return FConn ? FConn->Handle() : nullptr; }
  // Calls the client directly, with no reopen and retry around it, so a test sees what a single
  // attempt on a dead link raises.
  TDataSetPtr OneAttempt(const std::string& sql) { return FConn->Query(sql); }
};
class TTestDuckDB : public TDuckDBConnection {
 public:
  using TDuckDBConnection::TDuckDBConnection;
  void* Link() const { return FConn ? FConn->Handle() : nullptr; }
};

class OdbcDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    RegisterStandInDrivers();
    // The second row pairs a NULL amount with an empty city, so tests can tell empty text from
    // NULL; the first row holds non-ASCII text.
    ExecSqliteFile(FFile,
         "CREATE TABLE sales(id INTEGER, amount REAL, city TEXT, note TEXT);"
         "INSERT INTO sales VALUES (1, 12.5, '北京', NULL);"
         "INSERT INTO sales VALUES (2, NULL, '', 'x');");
    // What the servers' catalogue views answer, attached under their schema name.
    ExecSqliteFile(FCatalog,
         "CREATE TABLE tables(table_schema TEXT, table_name TEXT, table_type TEXT);"
         "INSERT INTO tables VALUES ('main', 'sales', 'BASE TABLE'), ('main', 'v1', 'VIEW'),"
         " ('other', 'elsewhere', 'BASE TABLE'), ('main', 'it''s', 'BASE TABLE'), ('main', '表一', 'BASE TABLE');"
         "CREATE TABLE columns(table_schema TEXT, table_name TEXT, column_name TEXT, ordinal_position INTEGER);"
         "INSERT INTO columns VALUES ('main', 'sales', 'amount', 2), ('main', 'sales', 'id', 1),"
         " ('main', 'it''s', 'q', 1), ('main', '表一', '列', 1), ('other', 'sales', 'zz', 9);");
  }
  // Run through RawExec on the driver's own handle, which makes information_schema.tables and
  // information_schema.columns answer the driver's catalogue queries; the 'other' schema rows and
  // the unsorted ordinal_position values let tests check filtering and ordering.
  std::string AttachCatalog() const { return "ATTACH DATABASE '" + FCatalog + "' AS information_schema"; }

  // FDir is declared before the two paths, so it exists when they are built from it.
  TTempDir FDir;
  std::string FFile = FDir.File("stand-in.db");
  std::string FCatalog = FDir.File("catalog.db");
};

}  // namespace

// A value with a leading space, semicolon, brace or equals sign is wrapped in braces with each
// closing brace doubled, e.g. a;b}c=d becomes {a;b}}c=d}; port 0 leaves Server bare, while 1433 is
// appended after a comma.
TEST(MSSQLConnection, ConnectionTextQuotesValuesAndAddsThePort) {
  EXPECT_EQ(TMSSQLConnection("db1", 0, "sa", "pw", "Sales").ConnectionText(),
            "Driver=ODBC Driver 17 for SQL Server;Server=db1;Database=Sales;UID=sa;PWD=pw");
  EXPECT_EQ(TMSSQLConnection("db1", 1433, "sa", "pw", "Sales").ConnectionText(),
            "Driver=ODBC Driver 17 for SQL Server;Server=db1,1433;Database=Sales;UID=sa;PWD=pw");
  EXPECT_EQ(TMSSQLConnection("db1", 0, " sa", "a;b}c=d", "{x}").ConnectionText(),
            "Driver=ODBC Driver 17 for SQL Server;Server=db1;Database={{x}}};UID={ sa};PWD={a;b}}c=d}");
  // The DuckDB driver name is always braced, and a path with a semicolon is braced as well.
  EXPECT_EQ(TDuckDBConnection("/data/a;b.duckdb").ConnectionText(),
            "Driver={DuckDB ODBC Driver};Database={/data/a;b.duckdb}");
}

TEST_F(OdbcDriverTest, SqlServerQueryKeepsNullsTypesAndChineseText) {
  // A password with a semicolon must reach the driver whole, or the text would not parse.
  TMSSQLConnection conn("localhost", 1433, "sa", "p;w}d", FFile);
  ASSERT_TRUE(conn.Connect());
  // The padding and doubled semicolons around the statement must not stop it from running.
  TDataSetPtr ds = conn.ExecuteQuery("  SELECT id, amount, city, note FROM sales ORDER BY id ;; ");
  ASSERT_EQ(ds->RecordCount(), 2u);
  EXPECT_EQ(ds->FieldDef(2).Name, "city");
  EXPECT_EQ(ds->KindOf(0), TValue::vkInteger);
  EXPECT_EQ(ds->KindOf(1), TValue::vkFloat);
  EXPECT_EQ(ds->AsString(1), "12.5");
  EXPECT_EQ(ds->AsString("city"), "北京");
  // note is NULL in the first row, while the empty city of the second row is not.
  EXPECT_TRUE(ds->IsNull(3));
  ds->Next();
  EXPECT_TRUE(ds->IsNull(1));
  EXPECT_FALSE(ds->IsNull(2));
  EXPECT_EQ(ds->AsString(2), "");
  EXPECT_EQ(ds->AsString(3), "x");
}

TEST_F(OdbcDriverTest, DuckDBQueryThroughItsDriverName) {
  TDuckDBConnection conn(FFile);
  // There is no explicit Connect: ExecuteQuery opens the link itself, which IsConnected then
  // reports.
  TDataSetPtr ds = conn.ExecuteQuery("SELECT city FROM sales WHERE id = 1;");
  EXPECT_TRUE(conn.IsConnected());
  ASSERT_EQ(ds->RecordCount(), 1u);
  EXPECT_EQ(ds->AsString(0), "北京");
}

TEST_F(OdbcDriverTest, FailingQueryRaisesTheDriversMessage) {
  TMSSQLConnection conn("h", 0, "u", "p", FFile);
  // SQLite's own diagnostic travels through the ODBC layer into the EDBError text.
  EXPECT_THAT([&] { conn.ExecuteQuery("SELECT * FROM nowhere"); },
              testing::ThrowsMessage<EDBError>(HasSubstr("no such table")));
}

TEST_F(OdbcDriverTest, StatementsWithoutRowsAreRefusedBeforeTheyRun) {
  TDuckDBConnection conn(FFile);
  EXPECT_THAT([&] { conn.ExecuteQuery("DELETE FROM sales"); },
              testing::ThrowsMessage<EDBError>(testing::StrEq("Cannot open a non-select statement")));
  // The refused DELETE never ran, so both rows are still counted.
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM sales")->AsInteger(0), 2);
}

TEST_F(OdbcDriverTest, FailedConnectRaisesWithoutThePassword) {
  // The directory missing-dir does not exist, so the open fails; the password is in the connection
  // text but must not be in the message.
  TMSSQLConnection conn("h", 0, "u", "s3cret-pw", FDir.File("missing-dir/x.db"));
  EXPECT_THAT([&] { conn.Connect(); }, testing::Throws<EDBError>(testing::Property(
                                           &EDBError::what, Not(HasSubstr("s3cret-pw")))));
  EXPECT_FALSE(conn.IsConnected());
}

// Each driver frames the driver manager's text with its own prefix, which the window
// words in its language.
TEST_F(OdbcDriverTest, AFailedConnectCarriesTheDriversPrefix) {
  TMSSQLConnection sqlServer("h", 0, "u", "p", FDir.File("missing-dir/x.db"));
  TDuckDBConnection duck(FDir.File("missing-dir/x.duckdb"));
  const std::pair<TOdbcConnectionBase*, const char*> cases[] = {{&sqlServer, "SQL Server connection failed: "},
                                                             {&duck, "DuckDB connection failed: "}};
  for (const auto& [conn, prefix] : cases) {
    SCOPED_TRACE(prefix);
    try {
      conn->Connect();
      ADD_FAILURE() << "connected";
    } catch (const EDBError& e) {
      EXPECT_THAT(e.what(), testing::StartsWith(prefix));
      EXPECT_GT(std::string(e.what()).size(), std::string(prefix).size());  // the manager's reason follows
    }
  }
}

TEST_F(OdbcDriverTest, UnregisteredDriverFailsToConnect) {
  // Drivers that are not installed are reported by the driver manager.
  TOdbcClient client;
  // The password appears both inside the connection text and as the second argument, and the
  // message is checked for it.
  EXPECT_THROW(client.Connect("Driver={No Such Driver};PWD=zz9secret", "zz9secret"), EDBError);
  // Connect is called once more to inspect the message, since EXPECT_THROW discards the exception.
  try {
    client.Connect("Driver={No Such Driver};PWD=zz9secret", "zz9secret");
  } catch (const EDBError& e) {
    EXPECT_THAT(e.what(), Not(HasSubstr("zz9secret")));
  }
  EXPECT_FALSE(client.IsConnected());
}

TEST_F(OdbcDriverTest, ALostConnectionIsReopenedAndTheQueryRetriedOnce) {
  TTestMSSQL conn("h", 0, "u", "p", FFile);
  ASSERT_TRUE(conn.Connect());
  void* first = conn.Link();
  SQLDisconnect(first);  // the link drops while the driver still believes it open
  ASSERT_TRUE(conn.IsConnected());
  EXPECT_THROW(conn.OneAttempt("SELECT count(*) FROM sales"), EDBNotRun);  // what the first attempt meets
  // ExecuteQuery wraps the attempt in one reopen and retry, so the same statement that failed in
  // OneAttempt now succeeds on a fresh link.
  TDataSetPtr ds = conn.ExecuteQuery("SELECT count(*) FROM sales");
  EXPECT_EQ(ds->AsInteger(0), 2);
  EXPECT_TRUE(conn.IsConnected());
}

TEST_F(OdbcDriverTest, CloseThenQueryReconnects) {
  TDuckDBConnection conn(FFile);
  ASSERT_TRUE(conn.Connect());
  conn.Close();
  // A second Close must be harmless, and the query afterwards reconnects on its own.
  conn.Close();
  EXPECT_FALSE(conn.IsConnected());
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM sales")->AsInteger(0), 2);
}

TEST_F(OdbcDriverTest, SqlServerTablesAndColumns) {
  TTestMSSQL conn("h", 0, "u", "p", FFile);
  ASSERT_TRUE(conn.Connect());
  RawExec(conn.Link(), AttachCatalog());
  // The SQL Server listing spans every schema in name order, so 'elsewhere' from schema other is
  // present and the view v1 is not.
  EXPECT_THAT(conn.GetTables(), ElementsAre("elsewhere", "it's", "sales", "表一"));
  // Columns follow ordinal_position, and zz from the other schema's sales table is included too.
  EXPECT_THAT(conn.GetColumns("sales"), ElementsAre("id", "amount", "zz"));
  EXPECT_THAT(conn.GetColumns("it's"), ElementsAre("q"));
  EXPECT_THAT(conn.GetColumns("表一"), ElementsAre("列"));
  // The name is matched as one value, so its quotes match no table instead of widening the filter.
  EXPECT_TRUE(conn.GetColumns("x' OR '1'='1").empty());
}

TEST_F(OdbcDriverTest, DuckDBTablesAndColumnsOfTheMainSchema) {
  TTestDuckDB conn(FFile);
  ASSERT_TRUE(conn.Connect());
  RawExec(conn.Link(), AttachCatalog());
  // DuckDB keeps only schema main, which drops 'elsewhere' and zz; the view v1 stays out as well.
  EXPECT_THAT(conn.GetTables(), ElementsAre("it's", "sales", "表一"));
  EXPECT_THAT(conn.GetColumns("sales"), ElementsAre("id", "amount"));
  EXPECT_THAT(conn.GetColumns("it's"), ElementsAre("q"));
  EXPECT_TRUE(conn.GetColumns("x' OR '1'='1").empty());
}

TEST_F(OdbcDriverTest, CatalogueThatFailsTwiceRaises) {
  TDuckDBConnection conn(FFile);  // no catalogue attached
  // Without the attached catalogue the lookup fails on both attempts, and the raised text names
  // information_schema.
  EXPECT_THAT([&] { conn.GetTables(); }, testing::ThrowsMessage<EDBError>(HasSubstr("information_schema")));
}

TEST_F(OdbcDriverTest, RowCapStopsFetchingThere) {
  TDuckDBConnection conn(FFile);
  ASSERT_TRUE(conn.Connect());
  // A cap of 1 stops fetching after the first row, and leaving the cap out returns both rows.
  EXPECT_EQ(conn.ExecuteQuery("SELECT id FROM sales ORDER BY id", 1)->RecordCount(), 1u);
  EXPECT_EQ(conn.ExecuteQuery("SELECT id FROM sales ORDER BY id")->RecordCount(), 2u);
  // The statement left half read is freed: the connection serves the next one.
  EXPECT_EQ(conn.ExecuteQuery("SELECT count(*) FROM sales")->AsString(0), "2");
}
