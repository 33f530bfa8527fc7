// Cancel from another thread, on every driver. A statement that would run for minutes
// (a recursive query on SQLite and through the SQLite ODBC driver, pg_sleep(600) and
// SELECT SLEEP(600) on the test command's servers, a statement the fake Oracle client
// holds) is cancelled one second in: within two seconds the call has ended with the
// cancel error, and nothing of it runs on, neither on the server nor in this process.
// A connect to a server that never answers is cancelled the same way, and a cancel
// that comes before, after or around a statement, or while the connection closes, is
// safe. The servers' tests skip without CALVENDRIX_TEST_PG_* / CALVENDRIX_TEST_MYSQL_*.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/Errors.h"
#include "Database/CancelTestUtil.h"
#include "Database/DuckDB.h"
#include "Database/FakeOciCall.h"
#include "Database/MSSQL.h"
#include "Database/MySQL.h"
#include "Database/OdbcStandIn.h"
#include "Database/Oracle.h"
#include "Database/PostgreSQL.h"
#include "Database/SQLite.h"
#include "Database/SilentListener.h"
#include "Database/SqliteFile.h"
#include "TestUtil.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using namespace CancelTest;

namespace {

// What a statement run on a thread of its own ended with.
struct TOutcome {
  bool Cancelled = false;
  std::string Other;  // another error's text, or "no error"
  Clock::duration AfterCancel{};
};

// Runs AWork on a thread of its own, cancels AConn ADelay in and waits for the end.
TOutcome RunAndCancel(TDBConnectionBase& AConn, const std::function<void()>& AWork, Clock::duration ADelay = 1s) {
  TOutcome outcome;
  Clock::time_point ended;
  std::thread worker([&] {
    try {
      AWork();
      outcome.Other = "no error";
    } catch (const EDBCancelled&) {
      outcome.Cancelled = true;
    } catch (const std::exception& e) {
      outcome.Other = e.what();
    }
    ended = Clock::now();
  });
  std::this_thread::sleep_for(ADelay);
  const Clock::time_point cancelAt = Clock::now();
  AConn.Cancel();
  worker.join();
  outcome.AfterCancel = ended - cancelAt;
  return outcome;
}

void ExpectCancelledInTime(const TOutcome& AOutcome) {
  EXPECT_TRUE(AOutcome.Cancelled) << AOutcome.Other;
  EXPECT_LT(AOutcome.AfterCancel, 2s) << "ended "
                                     << std::chrono::duration_cast<std::chrono::milliseconds>(AOutcome.AfterCancel).count()
                                     << " ms after the cancel";
}

IDBConnection Postgres(const TTestServer& S) {
  return std::make_shared<TPostgreSQLConnection>(S.Host, S.Port, S.User, S.Password, S.Database);
}
IDBConnection MySQL(const TTestServer& S) {
  return std::make_shared<TMySQLConnection>(S.Host, S.Port, S.User, S.Password, S.Database);
}

int FakeOciCount(const char* AName) { return FakeOciCall<int (*)()>(AName)(); }

class OracleStandIn : public testing::Test {
 protected:
  void SetUp() override { setenv("ORACLE_HOME", FAKE_ORACLE_HOME, 1); }
  void TearDown() override { unsetenv("ORACLE_HOME"); }
};

}  // namespace

TEST(DriverCancel, SqliteEndlessQueryEndsWithinTwoSecondsAndStopsWorking) {
  TTempDir dir;
  ExecSqliteFile(dir.File("a.db"), "CREATE TABLE t(x INTEGER)");
  TSQLiteConnection conn(dir.File("a.db"));
  ASSERT_TRUE(conn.Connect());
  ExpectCancelledInTime(RunAndCancel(conn, [&] { conn.ExecuteQuery(kEndlessCount); }));
  EXPECT_LT(CpuOverHalfASecond(), kIdleCpu);
  // The connection is spent: the next statement ends at once, and so does a connect.
  EXPECT_THROW(conn.ExecuteQuery("SELECT 1"), EDBCancelled);
  conn.Close();
  EXPECT_THROW(conn.Connect(), EDBCancelled);
}

// The server's list is looked at half a second in (the statement runs) and after
// the end (it no longer does).
void ExpectServerStatementCancelled(TDBConnectionBase& AConn, const std::string& ASql,
                                    const std::function<bool()>& AListed) {
  ASSERT_TRUE(AConn.Connect());
  bool listedBefore = false;
  std::thread look([&] {
    std::this_thread::sleep_for(500ms);
    listedBefore = AListed();
  });
  TOutcome outcome = RunAndCancel(AConn, [&] { AConn.ExecuteQuery(ASql); });
  look.join();
  EXPECT_TRUE(listedBefore) << "the statement was running before the cancel";
  ExpectCancelledInTime(outcome);
  EXPECT_FALSE(StillListed(AListed, 1s));
  EXPECT_THROW(AConn.ExecuteQuery("SELECT 1"), EDBCancelled);
}

TEST(DriverCancel, PostgresSleepEndsAndTheServerNoLongerListsIt) {
  auto server = TestServer("PG");
  if (!server) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  IDBConnection observer = Postgres(*server), conn = Postgres(*server);
  const std::string marker = UniqueMarker();
  ExpectServerStatementCancelled(*conn, "SELECT pg_sleep(600) AS s /* " + marker + " */",
                                 [&] { return PgListed(*observer, marker); });
}

TEST(DriverCancel, MariaDbSleepEndsAndTheServerNoLongerListsIt) {
  auto server = TestServer("MYSQL");
  if (!server) GTEST_SKIP() << "CALVENDRIX_TEST_MYSQL_* not set";
  IDBConnection observer = MySQL(*server), conn = MySQL(*server);
  const std::string marker = UniqueMarker();
  ExpectServerStatementCancelled(*conn, "SELECT SLEEP(600) AS s /* " + marker + " */",
                                 [&] { return MySQLListed(*observer, marker); });
}

TEST(DriverCancel, ConnectToAServerThatNeverAnswersEndsWithinTwoSeconds) {
  try {
    LoadPostgresLib();
    LoadMySQLLib();
  } catch (const EDBError& e) {
    GTEST_SKIP() << e.what();
  }
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  std::vector<IDBConnection> conns = {
      std::make_shared<TPostgreSQLConnection>("127.0.0.1", listener.Port(), "u", "pw", "d"),
      std::make_shared<TMySQLConnection>("127.0.0.1", listener.Port(), "u", "pw", "d")};
  for (const IDBConnection& c : conns) {
    SCOPED_TRACE(SqlDialectOf(*c) == TSqlDialect::sdMySQL ? "MySQL" : "PostgreSQL");
    ExpectCancelledInTime(RunAndCancel(*c, [&] { c->Connect(); }));
    EXPECT_FALSE(c->IsConnected());
  }
}

TEST(DriverCancel, OdbcStatementEndsWithSqlCancel) {
  RegisterStandInDrivers();
  TTempDir dir;
  ExecSqliteFile(dir.File("odbc.db"), "CREATE TABLE t(x INTEGER)");
  std::vector<IDBConnection> conns = {std::make_shared<TMSSQLConnection>("", 0, "", "", dir.File("odbc.db")),
                                      std::make_shared<TDuckDBConnection>(dir.File("odbc.db"))};
  for (const IDBConnection& c : conns) {
    ASSERT_TRUE(c->Connect());
    ExpectCancelledInTime(RunAndCancel(*c, [&] { c->ExecuteQuery(kEndlessCount); }));
    EXPECT_LT(CpuOverHalfASecond(), kIdleCpu);
    EXPECT_THROW(c->ExecuteQuery("SELECT 1"), EDBCancelled);
  }
}

TEST_F(OracleStandIn, StatementEndsWithOciBreak) {
  TOracleConnection conn("db", 1521, "scott", "tiger", "orcl");
  ASSERT_TRUE(conn.Connect());
  const int breaks = FakeOciCount("FakeOci_Breaks");
  ExpectCancelledInTime(RunAndCancel(conn, [&] { conn.ExecuteQuery("SELECT * FROM slow"); }));
  EXPECT_GT(FakeOciCount("FakeOci_Breaks"), breaks);
  EXPECT_EQ(FakeOciCount("FakeOci_SlowRunning"), 0);
  EXPECT_THROW(conn.ExecuteQuery("SELECT 1 FROM dual"), EDBCancelled);
}

TEST_F(OracleStandIn, ABreakThatCameTooEarlyIsRepeated) {
  // The fake loses a break that arrives in the first 300 ms of this statement, as client
  // libraries lose one that comes before their call really runs: the repeated break
  // still ends it.
  TOracleConnection conn("db", 1521, "scott", "tiger", "orcl");
  ASSERT_TRUE(conn.Connect());
  const int breaks = FakeOciCount("FakeOci_Breaks");
  ExpectCancelledInTime(RunAndCancel(conn, [&] { conn.ExecuteQuery("SELECT * FROM slow_start"); }, 100ms));
  EXPECT_GE(FakeOciCount("FakeOci_Breaks") - breaks, 2);
  EXPECT_EQ(FakeOciCount("FakeOci_SlowRunning"), 0);
}

// A cancel before the first statement, or after the last one, or while statements
// start, end and the connection closes: every call ends normally or with the cancel
// error, nothing crashes, and the thread checker finds no race.
TEST_F(OracleStandIn, CancelAtAnyMomentIsSafe) {
  RegisterStandInDrivers();
  TTempDir dir;
  ExecSqliteFile(dir.File("a.db"), "CREATE TABLE t(x INTEGER)");
  std::vector<std::pair<const char*, std::function<IDBConnection()>>> kinds = {
      {"SQLite", [&] { return std::make_shared<TSQLiteConnection>(dir.File("a.db")); }},
      {"ODBC", [&] { return std::make_shared<TMSSQLConnection>("", 0, "", "", dir.File("a.db")); }},
      {"Oracle", [] { return std::make_shared<TOracleConnection>("db", 1521, "scott", "tiger", "orcl"); }}};
  if (auto pg = TestServer("PG")) kinds.push_back({"PostgreSQL", [s = *pg] { return Postgres(s); }});
  if (auto my = TestServer("MYSQL")) kinds.push_back({"MySQL", [s = *my] { return MySQL(s); }});
  std::mt19937 rng(7);
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    // Before anything: the connect already ends cancelled.
    IDBConnection early = make();
    early->Cancel();
    EXPECT_THROW(early->ExecuteQuery("SELECT 1 AS one"), EDBCancelled);
    EXPECT_FALSE(early->IsConnected());
    // After a statement ended: the next one is refused.
    IDBConnection late = make();
    EXPECT_NO_THROW(late->ExecuteQuery("SELECT 1 AS one"));
    late->Cancel();
    EXPECT_THROW(late->ExecuteQuery("SELECT 1 AS one"), EDBCancelled);
    late->Cancel();
    late->Close();
    // At random moments while statements run and the connection closes.
    int cancelled = 0, done = 0;
    for (int i = 0; i < 8; ++i) {
      IDBConnection c = make();
      const auto wait = std::chrono::microseconds(rng() % 20000);
      std::thread canceller([c, wait] {
        std::this_thread::sleep_for(wait);
        c->Cancel();
        c->Cancel();
      });
      try {
        for (int k = 0; k < 3; ++k) c->ExecuteQuery("SELECT 1 AS one");
        c->Close();
        ++done;
      } catch (const EDBCancelled&) {
        ++cancelled;
      }
      c->Close();
      canceller.join();
    }
    EXPECT_EQ(cancelled + done, 8);
  }
}
