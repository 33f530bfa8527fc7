// Timed program: the data-set editor's data preview (ReadPreviewData: connect through
// the data-source manager, run, copy at most 100 rows) of a table of 1,000 and of
// 1,000,000 rows. SQLite stops reading at the row cap, so the large table should take
// no more than twice the time of the small one. PostgreSQL receives the whole result
// before the cap applies; its times are reported (CALVENDRIX_TEST_PG_* from
// scripts/test-servers.sh). For comparison, the same queries without the cap.
// Run: build/bench/bench_preview
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/PreviewEval.h"
#include "Core/SqliteDb.h"

namespace {

// Fills the table with generated rows. Row i gets id i, customer i % 3, city i % 4, qty i % 250,
// amount (i % 1000) * 1.25, and a NULL note on every ninth row. For example, i = 9 gives the first
// customer, the second city, qty 9, amount 11.25 and a NULL note.
void MakeTable(sqlite3* db, const std::string& name, int rows) {
  const std::string create = "CREATE TABLE " + name +
                             "(id INTEGER, customer TEXT, city TEXT, qty INTEGER, amount REAL, note TEXT);";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  // One transaction around all inserts, so the million rows are committed once instead of once per
  // row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // Prepared once and reused for every row through bind, step and reset.
  sqlite3_prepare_v2(db, ("INSERT INTO " + name + " VALUES (?,?,?,?,?,?)").c_str(), -1, &st, nullptr);
  const char* customers[] = {"北京星辰科技有限公司", "Shanghai Harbour Trading Co.", "Acme Corp"};
  const char* cities[] = {"北京", "Shanghai", "广州", "Chengdu"};
  for (int i = 1; i <= rows; ++i) {
    sqlite3_bind_int(st, 1, i);
    // SQLITE_STATIC is enough here because the bound texts are string literals that outlive the
    // statement.
    sqlite3_bind_text(st, 2, customers[i % 3], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, cities[i % 4], -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 4, i % 250);
    sqlite3_bind_double(st, 5, (i % 1000) * 1.25);
    if (i % 9 == 0) sqlite3_bind_null(st, 6);
    else sqlite3_bind_text(st, 6, "deliver before noon", -1, SQLITE_STATIC);
    sqlite3_step(st);
    // Reset lets the same statement run again. The old bindings stay until they are bound anew on
    // the next pass.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

// Median milliseconds of ARuns calls.
double MedianMs(int ARuns, const std::function<void()>& AWork) {
  std::vector<double> times;
  for (int i = 0; i < ARuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    AWork();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // The median is the element at size / 2 after sorting. For 50 runs that is index 25, the upper
  // of the two middle values; for 3 runs it is index 1. ARuns must be at least 1, since an empty
  // vector has no element to read.
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// Median milliseconds for the small query and the large query.
struct TPair {
  double Small, Large;
};

TPair Measure(const TPreviewEnv& env, int32_t id, const std::string& small, const std::string& large, int runs) {
  size_t rows = 0;
  // rows is captured by reference and overwritten on every call, so after both loops it holds the
  // count from the last large-query run.
  auto preview = [&](const std::string& sql) { rows = ReadPreviewData(id, sql, nullptr, env).Rows.size(); };
  // This untimed call keeps the connection cost out of the small median.
  preview(small);  // connects once; later runs use the cached connection
  const double s = MedianMs(runs, [&] { preview(small); });
  const double l = MedianMs(runs, [&] { preview(large); });
  // Checks the large table's result against the cap, because that is what rows holds at this
  // point.
  if (rows != kPreviewRowLimit) std::printf("  unexpected row count %zu\n", rows);
  return {s, l};
}

}  // namespace

int main() {
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a string
  // literal.
  char tmpl[] = "/tmp/calvendrix_bench_preview_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  SetAppPaths(TAppPaths{dir});
  InitDatabase();
  {
    const std::string file = dir + "rows.db";
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    MakeTable(db, "rows_1k", 1000);
    MakeTable(db, "rows_1m", 1000000);
    sqlite3_close(db);

    TDataSourceMgr sources;
    // dataSets keeps a pointer to sources. Locals are destroyed in reverse order, so sources
    // outlives it.
    TDataSetMgr dataSets(&sources);
    TPreviewEnv env;
    env.DataSets = &dataSets;
    env.DataSources = &sources;
    TDataSourceInfo local;
    local.Name = "local";
    local.DBType = "sqlite";
    local.FilePath = file;
    const int32_t localID = sources.Add(local);

    std::printf("Data preview (100 rows of the result), median of the runs:\n");
    const TPair lite = Measure(env, localID, "SELECT * FROM rows_1k", "SELECT * FROM rows_1m", 50);
    // For example, 2.4 ms for the small table and 4.0 ms for the large one gives a ratio of 1.67,
    // which prints "ok".
    const double ratio = lite.Large / lite.Small;
    std::printf("  SQLite      1,000 rows: %8.3f ms   1,000,000 rows: %8.3f ms   ratio %.2f (limit 2.00) %s\n",
                lite.Small, lite.Large, ratio, ratio <= 2.0 ? "ok" : "TOO SLOW");
    {
      // A direct connection, not ReadPreviewData, so no row cap applies. All million rows are
      // read, which is why there are only three runs.
      IDBConnection conn = sources.Connect(localID);
      const double all = MedianMs(3, [&] { conn->ExecuteQuery("SELECT * FROM rows_1m"); });
      std::printf("  SQLite without the cap, 1,000,000 rows read: %.1f ms\n", all);
    }

    // Reads CALVENDRIX_TEST_PG_HOST, _PORT and so on, giving null when a variable is unset.
    auto pg = [](const char* key) { return std::getenv((std::string("CALVENDRIX_TEST_PG_") + key).c_str()); };
    if (pg("HOST") && pg("PORT") && pg("USER") && pg("PASSWORD") && pg("DB")) {
      TDataSourceInfo info;
      info.Name = "pg";
      info.DBType = "postgresql";
      info.Host = pg("HOST");
      // A PORT value that does not parse becomes port 0.
      info.Port = int32_t(StrUtils::ParseInt(pg("PORT")).value_or(0));
      info.User = pg("USER");
      info.Password = pg("PASSWORD");
      info.Database = pg("DB");
      const int32_t pgID = sources.Add(info);
      // The shared tail of both queries. generate_series makes the rows on the server, so no table
      // has to exist there; the small query ends in "generate_series(1, 1000) AS g".
      const std::string rowsSql = ", 'Shanghai Harbour Trading Co.' AS customer, g * 1.25 AS amount FROM generate_series(1, ";
      const TPair p = Measure(env, pgID, "SELECT g AS id" + rowsSql + "1000) AS g",
                              "SELECT g AS id" + rowsSql + "1000000) AS g", 5);
      std::printf("  PostgreSQL  1,000 rows: %8.3f ms   1,000,000 rows: %8.3f ms   ratio %.1f (reported)\n", p.Small,
                  p.Large, p.Large / p.Small);
    } else {
      std::printf("  PostgreSQL: CALVENDRIX_TEST_PG_* not set, skipped\n");
    }
  }
  // Runs after the inner block, so every manager has already been destroyed.
  CloseDatabase();
  std::filesystem::remove_all(dir);
  return 0;
}
