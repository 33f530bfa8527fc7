// Worker threads read records and take connections while the UI thread changes them;
// a task's abort cancels what the connections lent to it run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "Base/Errors.h"
#include "Core/BackgroundTask.h"
#include "Core/BackgroundTaskTestUtil.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Database/CancelTestUtil.h"
#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"
#include "Database/SqliteFile.h"
#include "ManagerTestUtil.h"

namespace {
// A connection that fails the test when two threads are inside it at once.
class TExclusiveConnection : public TFakeConnection {
 public:
  TExclusiveConnection() : TFakeConnection("h") {}
  TDataSetPtr ExecuteQuery(const std::string& sql, size_t maxRows = 0) override {
    EXPECT_EQ(FInside.fetch_add(1), 0) << "one connection served two threads at once";
    std::this_thread::yield();
    auto r = TFakeConnection::ExecuteQuery(sql, maxRows);
    FInside.fetch_sub(1);
    return r;
  }

 private:
  std::atomic<int> FInside{0};
};
}  // namespace

TEST(ManagerConcurrency, ReadersAndConnectsWhileTheUiThreadChangesRecords) {
  TConfigDbFixture db;
  TDataSourceMgr sources([](const TDataSourceInfo& i) -> IDBConnection {
    return i.DBType == "fake" ? std::make_shared<TExclusiveConnection>() : nullptr;
  });
  TDataSetMgr sets(&sources);
  TDataSourceInfo info;
  info.Name = "base";
  info.DBType = "fake";
  int32_t base = sources.Add(info);
  TDataSetInfo ds;
  ds.Name = "sales";
  sets.Add(ds);

  std::atomic<bool> stop{false};
  std::atomic<int> queries{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      while (!stop) {
        TDataSourceInfo got;
        EXPECT_TRUE(sources.Get(base, got));
        (void)sources.GetAll();
        EXPECT_EQ(sets.GetByName("sales").Name, "sales");
        if (IDBConnection c = sources.Connect(base)) {
          c->ExecuteQuery("SELECT 1");
          ++queries;
        }
      }
    });
  for (int i = 0; i < 100; ++i) {
    TDataSourceInfo extra = info;
    extra.Name = "extra" + std::to_string(i);
    int32_t id = sources.Add(extra);
    TDataSetInfo es;
    es.Name = "es";
    int32_t sid = sets.Add(es);
    if (i % 10 == 0) sources.InvalidateConnections();
    if (i % 25 == 0) {
      TDataSourceInfo upd;
      sources.Get(base, upd);
      sources.Update(upd);
    }
    sources.Remove(id);
    sets.Remove(sid);
  }
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_GT(queries.load(), 0);
}

// ---- A task's abort reaches the connections lent to it

namespace {

// A SQLite data source over a file of its own, and a task handle a thread can run as.
struct TLendFixture {
  TConfigDbFixture Db;
  TDataSourceMgr Sources;
  int32_t Local = 0;
  std::shared_ptr<TBackgroundHandle> Task = std::make_shared<TBackgroundHandle>();
  TLendFixture() {
    ExecSqliteFile(Db.Dir.File("data.db"), "CREATE TABLE t(x INTEGER); INSERT INTO t VALUES (7)");
    TDataSourceInfo info;
    info.Name = "local";
    info.DBType = "sqlite";
    info.FilePath = Db.Dir.File("data.db");
    Local = Sources.Add(info);
  }
  // AWork on a thread that runs as the task, aborted ADelay in: whether it ended with
  // the cancel error.
  bool RunAndAbort(const std::function<void()>& AWork, std::chrono::steady_clock::duration ADelay = std::chrono::seconds(1)) {
    bool cancelled = false;
    BackgroundTest::RunAsTaskAndAbort(Task, [&] {
      try {
        AWork();
      } catch (const EDBCancelled&) {
        cancelled = true;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }, ADelay);
    return cancelled;
  }
};

}  // namespace

TEST(ManagerAbort, ATaskAbortCancelsTheStatementOfItsConnectionAndTheSpentOneLeavesTheCache) {
  TLendFixture f;
  EXPECT_TRUE(f.RunAndAbort([&] { f.Sources.Connect(f.Local)->ExecuteQuery(CancelTest::kEndlessCount); }));
  CancelTest::ExpectNothingRunsOn(nullptr);
  EXPECT_EQ(f.Sources.CachedConnectionCount(), 0u);
  // The next borrower gets a connection of its own that works.
  EXPECT_EQ(f.Sources.Connect(f.Local)->ExecuteQuery("SELECT x FROM t")->AsString(0), "7");
}

TEST(ManagerAbort, AConnectionGivenBackBeforeTheAbortStaysUsable) {
  TLendFixture f;
  {
    // The statement ends and the connection goes back before the abort, whatever the load.
    TBackgroundHandle::TCurrentScope current(f.Task);
    EXPECT_EQ(f.Sources.Connect(f.Local)->ExecuteQuery("SELECT x FROM t")->AsString(0), "7");
  }
  f.Task->Abort();
  // The cached connection served the task before its abort, and is another's now.
  EXPECT_EQ(f.Sources.CachedConnectionCount(), 1u);
  IDBConnection again = f.Sources.Connect(f.Local);
  EXPECT_FALSE(again->IsCancelled());
  EXPECT_EQ(again->ExecuteQuery("SELECT x FROM t")->AsString(0), "7");
}

TEST(ManagerAbort, AnAbortedTaskStartsNoConnect) {
  TLendFixture f;
  f.Task->Abort();
  TBackgroundHandle::TCurrentScope scope(f.Task);
  EXPECT_THROW(f.Sources.Connect(f.Local), EDBCancelled);
  TDataSourceInfo info;
  ASSERT_TRUE(f.Sources.Get(f.Local, info));
  EXPECT_THROW(f.Sources.TestConnection(info), EDBCancelled);
  EXPECT_EQ(f.Sources.CachedConnectionCount(), 0u);
}

TEST(ManagerAbort, TheConnectOfATestAndOfARunEndWithTheAbort) {
  try {
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  TLendFixture f;
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  const TDataSourceInfo silent = SilentPostgresSource(listener.Port());
  EXPECT_TRUE(f.RunAndAbort([&] { f.Sources.TestConnection(silent); }));
  const int32_t id = f.Sources.Add(silent);
  f.Task = std::make_shared<TBackgroundHandle>();
  EXPECT_TRUE(f.RunAndAbort([&] { f.Sources.Connect(id); }));
  EXPECT_EQ(f.Sources.CachedConnectionCount(), 0u);
}
