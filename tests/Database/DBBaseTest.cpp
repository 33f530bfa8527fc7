/*
 * Tests the connection factory's case-insensitive mapping of type names, the retry helpers'
 * attempts, closes and reconnects on a scripted connection, and three text helpers: SQL trimming,
 * row-returning classification and secret redaction. The scripted connection only counts its calls
 * and can be set to refuse connecting, so each retry test reads the counters afterwards to see
 * what the helper did. Nothing here touches a real server.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Database/DBBase.h"
#include "Database/DuckDB.h"
#include "Database/MSSQL.h"
#include "Database/Oracle.h"
#include "Database/SQLite.h"

namespace {

// Records what the retry helper does with a connection.
class TScriptedConnection : public TDBConnectionBase {
 public:
  // Each call is counted even when it throws, and the throw comes before the open flag is set, so
  // a refused connect leaves IsConnected false.
  bool Connect() override {
    ++Connects;
    if (ConnectThrows) throw EDBError("refused");
    FOpen = true;
    return true;
  }
  void Close() override {
    ++Closes;
    FOpen = false;
  }
  bool IsConnected() const override { return FOpen; }
  TDataSetPtr ExecuteQuery(const std::string&, size_t = 0) override { return nullptr; }
  std::vector<std::string> GetTables() override { return {}; }
  std::vector<std::string> GetColumns(const std::string&) override { return {}; }

  // Public so the tests can read them afterwards: two Connects and one Close mean one
  // close-and-reconnect cycle.
  int Connects = 0, Closes = 0;
  bool ConnectThrows = false;

 private:
  bool FOpen = false;
};

}  // namespace

TEST(DBFactory, MapsTypeNamesWithoutCase) {
  struct TCase {
    const char* Type;
    bool Known;
  };
  // Near misses (a leading blank, a trailing "3", the empty name, unsupported types) must give
  // null, so matching ignores only case.
  const TCase cases[] = {{"sqlite", true},  {"SQLite", true},  {"SQLITE", true},   {"mssql", true},
                         {"MSSQL", true},   {"oracle", true},  {"Oracle", true},   {"duckdb", true},
                         {"DuckDB", true},  {"postgres", false}, {"", false},      {"sqlite3", false},
                         {" sqlite", false}, {"odbc", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    IDBConnection conn = TDBFactory::CreateConnection(c.Type, "h", 1, "u", "p", "d", "/nonexistent/f.db");
    EXPECT_EQ(conn != nullptr, c.Known);
    if (conn) {
      EXPECT_FALSE(conn->IsConnected());  // nothing is opened by the factory
    }
  }
  // Spellings of mixed case not used in the loop; the cast checks that each maps to its own class,
  // not merely to some connection.
  EXPECT_NE(dynamic_cast<TSQLiteConnection*>(TDBFactory::CreateConnection("SQLite", "", 0, "", "", "", "x").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TMSSQLConnection*>(TDBFactory::CreateConnection("MsSql", "", 0, "", "", "", "").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TOracleConnection*>(TDBFactory::CreateConnection("ORACLE", "", 0, "", "", "", "").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<TDuckDBConnection*>(TDBFactory::CreateConnection("duckDB", "", 0, "", "", "", "").get()),
            nullptr);
}

// The first run throws EDBNotRun; the expected counts are one Close and a second Connect before
// the action runs again.
TEST(RunWithRetry, SecondAttemptFollowsCloseAndReconnect) {
  TScriptedConnection conn;
  int attempts = 0;
  RunWithRetry(conn, [&] {
    if (++attempts == 1) throw EDBNotRun("link lost");
  });
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(conn.Closes, 1);
  EXPECT_EQ(conn.Connects, 2);
}

// Every run throws and numbers its message, so "attempt 2" proves the second error is the one
// raised and no third run follows.
TEST(RunWithRetry, AtMostTwoAttemptsThenTheSecondErrorIsRaised) {
  TScriptedConnection conn;
  int attempts = 0;
  EXPECT_THAT([&] { RunWithRetry(conn, [&] { throw EDBNotRun("attempt " + std::to_string(++attempts)); }); },
              testing::ThrowsMessage<EDBNotRun>(testing::StrEq("attempt 2")));
  EXPECT_EQ(attempts, 2);
}

// A plain EDBError means the statement reached the server, so it is expected to pass through after
// one run with no Close.
TEST(RunWithRetry, AStatementThatRanIsNeverSentAgain) {
  TScriptedConnection conn;
  int attempts = 0;
  EXPECT_THROW(RunWithRetry(conn,
                            [&] {
                              ++attempts;
                              throw EDBError("ran and failed");
                            }),
               EDBError);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(conn.Closes, 0);
}

// A failing connect is expected to propagate before the action runs, and the connect itself is not
// retried.
TEST(RunWithRetry, ConnectErrorsPassAtOnce) {
  TScriptedConnection conn;
  conn.ConnectThrows = true;
  int attempts = 0;
  EXPECT_THROW(RunWithRetry(conn, [&] { ++attempts; }), EDBError);
  EXPECT_EQ(attempts, 0);
  EXPECT_EQ(conn.Connects, 1);
}

// The first run has already added "t1" when it throws; expecting exactly t1, t2 shows the list
// comes only from the successful run's data set.
TEST(RunListWithRetry, AFailedFirstAttemptLeavesNoDuplicates) {
  TScriptedConnection conn;
  int attempts = 0;
  auto list = RunListWithRetry(conn, [&]() -> TDataSetPtr {
    auto ds = std::make_unique<TDataSet>();
    ds->AddField("name");
    ds->Append();
    ds->SetText(0, "t1");
    if (++attempts == 1) throw EDBNotRun("lost after the first row");
    ds->Append();
    ds->SetText(0, "t2");
    return ds;
  });
  EXPECT_THAT(list, testing::ElementsAre("t1", "t2"));
}

TEST(PrepareSQLText, TrimsBlanksAndTrailingSemicolons) {
  // "  SELECT 1 ;; " trims to "SELECT 1 ;;", drops both semicolons, then trims the blank left
  // behind; in "SELECT 1; ;" the blank shields the first semicolon.
  const std::pair<const char*, const char*> cases[] = {
      {"  SELECT 1 ;; ", "SELECT 1"}, {"\tSELECT 1;\n", "SELECT 1"}, {"SELECT ';'", "SELECT ';'"},
      {";;", ""},                      {"SELECT 1; ;", "SELECT 1;"},   {"", ""}};
  for (auto [in, out] : cases) EXPECT_EQ(PrepareSQLText(in), out) << in;
}

TEST(ReturnsRowsByText, ClassifiesByTheFirstKeyword) {
  // Leading comments and parentheses are skipped; WITH and EXEC count as returning rows; a keyword
  // inside a comment or as a word prefix does not.
  const std::pair<const char*, bool> cases[] = {
      {"SELECT 1", true},           {"  select * from t", true}, {"-- note\nSELECT 1", true},
      {"/* x */ (SELECT 1)", true}, {"WITH a AS (SELECT 1) SELECT * FROM a", true},
      {"exec dbo.Report", true},    {"UPDATE t SET a = 1", false}, {"DELETE FROM t", false},
      {"insert into t values (1)", false}, {"", false},          {"/* SELECT */ DROP TABLE t", false},
      {"SELECTX", false}};
  for (auto [sql, rows] : cases) EXPECT_EQ(ReturnsRowsByText(sql), rows) << sql;
}

TEST(RedactSecret, MasksPasswordsNeverLettersInsideWords) {
  // Bare secrets are masked as whole words and only from four characters up ("pw12" yes, "abc" or
  // "密码1" no). A connection text's PWD or password value is masked at any length, including braced
  // values with "}}" and quoted ones with escapes. OLDPWD and "password authentication" are left
  // alone.
  struct {
    const char* Message;
    const char* Secret;
    const char* Want;
  } cases[] = {
      {"login pw12 failed (pw12)", "pw12", "login *** failed (***)"},
      {"nothing here", "", "nothing here"},
      // A one-letter password: the message stays as the driver wrote it.
      {"[unixODBC][Driver Manager]Can't open lib 'x' : file not found", "a",
       "[unixODBC][Driver Manager]Can't open lib 'x' : file not found"},
      {"Access denied for user 'bob' (using password: YES)", "abc", "Access denied for user 'bob' (using password: YES)"},
      // Whole occurrences only: not inside a longer word.
      {"Datasource Data not found", "Data", "Datasource *** not found"},
      {"bad name 'Manager'", "Manager", "bad name '***'"},
      {"密码错误 密码12", "密码12", "密码错误 ***"},
      {"密码错误 密码1", "密码1", "密码错误 密码1"},  // three characters
      // The value of a connection text's password, whatever its length.
      {"connect DSN=x;UID=u;PWD=a;Server=s failed", "a", "connect DSN=x;UID=u;PWD=***;Server=s failed"},
      {"Driver={X};PWD={a;b}}c};UID=u", "a;b}c", "Driver={X};PWD=***;UID=u"},
      {"host=h password='it\\'s x' dbname=d", "it's x", "host=h password=*** dbname=d"},
      {"Password = s3\nnext line", "zz", "Password = ***\nnext line"},
      {"password authentication failed for user \"u\"", "xyz", "password authentication failed for user \"u\""},
      {"OLDPWD=keep", "", "OLDPWD=keep"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactSecret(c.Message, c.Secret), c.Want) << c.Message;
}
