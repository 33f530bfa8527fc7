// Cancel from another thread, on every driver. A statement that would run for minutes
// (a recursive query on SQLite and through the SQLite ODBC driver, pg_sleep(600) and
// SELECT SLEEP(600) on the test command's servers, a statement the fake Oracle client
// holds) is cancelled one second in: the call has ended with the cancel error long
// before the statement could have ended by itself, and nothing of it runs on, neither
// on the server nor in this process.
// A connect to a server that never answers is cancelled the same way, and a cancel
// that comes before, after or around a statement, or while the connection closes, is
// safe. The servers' tests skip without CALVENDRIX_TEST_PG_* / CALVENDRIX_TEST_MYSQL_*.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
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

// Runs AWork on a thread of its own, cancels AConn ADelay in (after ABeforeCancel, when
// given) and waits for the end (RunAndStop's bound): "cancelled", another error's text,
// or "no error".
std::string RunAndCancel(TDBConnectionBase& AConn, const std::function<void()>& AWork, Clock::duration ADelay = 1s,
                         const std::function<void()>& ABeforeCancel = nullptr) {
  std::string outcome;
  RunAndStop(
      [&] {
        try {
          AWork();
          outcome = "no error";
        } catch (const EDBCancelled&) {
          outcome = "cancelled";
        } catch (const std::exception& e) {
          outcome = e.what();
        }
      },
      [&] {
        if (ABeforeCancel) ABeforeCancel();
        AConn.Cancel();
      },
      ADelay);
  return outcome;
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
// The tests of every driver at once: the Oracle one among them needs the stand-in.
using EveryDriverCancel = OracleStandIn;

}  // namespace

TEST(DriverCancel, SqliteEndlessQueryEndsWithTheCancelErrorAndStopsWorking) {
  TTempDir dir;
  ExecSqliteFile(dir.File("a.db"), "CREATE TABLE t(x INTEGER)");
  TSQLiteConnection conn(dir.File("a.db"));
  ASSERT_TRUE(conn.Connect());
  EXPECT_EQ(RunAndCancel(conn, [&] { conn.ExecuteQuery(kEndlessCount); }), "cancelled");
  ExpectNothingRunsOn(nullptr);
  // The connection is spent: the next statement ends at once, and so does a connect.
  EXPECT_THROW(conn.ExecuteQuery("SELECT 1"), EDBCancelled);
  conn.Close();
  EXPECT_THROW(conn.Connect(), EDBCancelled);
}

// The cancel comes once the server lists the statement (it runs), and after the end
// the server no longer does.
void ExpectServerStatementCancelled(TDBConnectionBase& AConn, const std::string& ASql,
                                    const std::function<bool()>& AListed) {
  ASSERT_TRUE(AConn.Connect());
  bool listedBefore = false;
  const std::string outcome = RunAndCancel(AConn, [&] { AConn.ExecuteQuery(ASql); }, 0s,
                                           [&] { listedBefore = ListedWithin(AListed); });
  EXPECT_TRUE(listedBefore) << "the statement was running before the cancel";
  EXPECT_EQ(outcome, "cancelled");
  ExpectNothingRunsOn(AListed);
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

TEST(DriverCancel, ConnectToAServerThatNeverAnswersEndsWithTheCancelError) {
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
    EXPECT_EQ(RunAndCancel(*c, [&] { c->Connect(); }), "cancelled");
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
    EXPECT_EQ(RunAndCancel(*c, [&] { c->ExecuteQuery(kEndlessCount); }), "cancelled");
    ExpectNothingRunsOn(nullptr);
    EXPECT_THROW(c->ExecuteQuery("SELECT 1"), EDBCancelled);
  }
}

TEST_F(OracleStandIn, StatementEndsWithOciBreak) {
  TOracleConnection conn("db", 1521, "scott", "tiger", "orcl");
  ASSERT_TRUE(conn.Connect());
  const int breaks = FakeOciCount("FakeOci_Breaks");
  EXPECT_EQ(RunAndCancel(conn, [&] { conn.ExecuteQuery("SELECT * FROM slow"); }), "cancelled");
  EXPECT_GT(FakeOciCount("FakeOci_Breaks"), breaks);
  EXPECT_EQ(FakeOciCount("FakeOci_SlowRunning"), 0);
  EXPECT_THROW(conn.ExecuteQuery("SELECT 1 FROM dual"), EDBCancelled);
}

TEST_F(OracleStandIn, ABreakThatCameTooEarlyIsRepeated) {
  // The fake loses the first break that arrives while this statement runs, as client
  // libraries lose one that comes before their call really runs: the repeated break
  // still ends it. The cancel comes once the statement runs, however loaded the machine.
  TOracleConnection conn("db", 1521, "scott", "tiger", "orcl");
  ASSERT_TRUE(conn.Connect());
  const int breaks = FakeOciCount("FakeOci_Breaks");
  const auto running = [] { return FakeOciCount("FakeOci_SlowRunning") > 0; };
  EXPECT_EQ(RunAndCancel(
                conn, [&] { conn.ExecuteQuery("SELECT * FROM slow_start"); }, 0ms,
                [&] { EXPECT_TRUE(ListedWithin(running)); }),
            "cancelled");
  EXPECT_GE(FakeOciCount("FakeOci_Breaks") - breaks, 2);
  EXPECT_EQ(FakeOciCount("FakeOci_SlowRunning"), 0);
}

// On each driver (SQLite, ODBC, the Oracle stand-in, and PostgreSQL and MySQL on the test
// servers): a cancel before the first statement, or after the last one, or while
// statements start, end and the connection closes: each statement ends with its right
// result or with the cancel error, none with a result after one was cancelled, every
// statement once the cancel came is refused, nothing crashes, and the thread checker
// finds no race.
TEST_F(EveryDriverCancel, EachStatementEndsWithItsResultOrTheCancelErrorWhenTheCancelComes) {
  RegisterStandInDrivers();
  TTempDir dir;
  ExecSqliteFile(dir.File("a.db"), "CREATE TABLE t(x INTEGER)");
  const std::string sql = "SELECT 1 AS one";
  struct TKind {
    const char* Name;
    std::function<IDBConnection()> Make;
    std::string Result;  // of sql: the fake Oracle client answers with the statement's text
  };
  std::vector<TKind> kinds = {
      {"SQLite", [&] { return std::make_shared<TSQLiteConnection>(dir.File("a.db")); }, "1"},
      {"ODBC", [&] { return std::make_shared<TMSSQLConnection>("", 0, "", "", dir.File("a.db")); }, "1"},
      {"Oracle", [] { return std::make_shared<TOracleConnection>("db", 1521, "scott", "tiger", "orcl"); }, sql}};
  if (auto pg = TestServer("PG")) kinds.push_back({"PostgreSQL", [s = *pg] { return Postgres(s); }, "1"});
  if (auto my = TestServer("MYSQL")) kinds.push_back({"MySQL", [s = *my] { return MySQL(s); }, "1"});
  // One statement: 'R' its right result, 'C' the cancel error, 'W' a wrong result, 'E'
  // another error (whose text fails the test).
  auto run = [&](TDBConnectionBase& AConn, const std::string& AResult) -> char {
    try {
      TDataSetPtr ds = AConn.ExecuteQuery(sql);
      return ds && !ds->Eof() && ds->FieldCount() == 1 && ds->AsString(0) == AResult ? 'R' : 'W';
    } catch (const EDBCancelled&) {
      return 'C';
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
      return 'E';
    }
  };
  std::mt19937 rng(7);
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    // Before anything: the connect already ends cancelled.
    IDBConnection early = kind.Make();
    early->Cancel();
    EXPECT_EQ(run(*early, kind.Result), 'C');
    EXPECT_FALSE(early->IsConnected());
    // After a statement ended: the next one is refused.
    IDBConnection late = kind.Make();
    EXPECT_EQ(run(*late, kind.Result), 'R');
    late->Cancel();
    EXPECT_EQ(run(*late, kind.Result), 'C');
    late->Cancel();
    late->Close();
    // At random moments while statements run and the connection closes.
    for (int i = 0; i < 8; ++i) {
      IDBConnection c = kind.Make();
      const auto wait = std::chrono::microseconds(rng() % 20000);
      std::thread canceller([c, wait] {
        std::this_thread::sleep_for(wait);
        c->Cancel();
        c->Cancel();
      });
      std::string ends;
      for (int k = 0; k < 3; ++k) ends += run(*c, kind.Result);
      c->Close();
      canceller.join();
      ends += run(*c, kind.Result);  // the cancel has come
      c->Close();
      // Results until the cancel, the cancel error from then on.
      const size_t cancelled = ends.find('C');
      EXPECT_TRUE(cancelled != std::string::npos && ends.find_first_not_of('R') == cancelled &&
                  ends.find_first_not_of('C', cancelled) == std::string::npos)
          << "round " << i << ": " << ends;
    }
  }
}

// The look at this process's threads finds one that computes, and none that waits.
TEST(DriverCancel, BusyThreadsNamesAThreadThatComputesAndNoneThatWaits) {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable never;
  std::thread waiting([&] {
    std::unique_lock<std::mutex> hold(lock);
    never.wait(hold, [&] { return stop.load(); });
  });
  std::thread sleeping([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  EXPECT_EQ(BusyThreads(), "");
  std::thread computing([&] {
    volatile unsigned long n = 0;
    while (!stop) n = n + 1;
  });
  EXPECT_NE(BusyThreads(), "");
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  never.notify_all();
  waiting.join();
  sleeping.join();
  computing.join();
  EXPECT_EQ(BusyThreads(), "");
}
