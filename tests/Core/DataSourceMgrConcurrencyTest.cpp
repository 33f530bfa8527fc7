// Worker threads read records and take connections while the UI thread changes them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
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
