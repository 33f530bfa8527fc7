// Reads 100,000 rows x 10 columns from a SQLite file through TSQLiteConnection into a
// TDataSet and reports rows per second and peak memory, next to the same query written
// by the sqlite3 shell as CSV. Each measurement runs in a child process so its peak
// resident size is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sqlite3.h>

#include "Database/SQLite.h"

namespace {

// The child also checks that the query returns exactly this many rows.
constexpr int Rows = 100000;
constexpr const char* Query = "SELECT * FROM orders";

// Finds the "VmRSS:" line; atol skips the spaces after the label and stops at " kB". Returns 0
// when the line is missing.
long RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void MakeDatabase(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // The BEGIN goes in the same exec as the CREATE, so every insert below falls into one
  // transaction that COMMIT ends.
  sqlite3_exec(db,
               "CREATE TABLE orders(id INTEGER, order_no TEXT, customer TEXT, product TEXT, city TEXT,"
               " qty INTEGER, price REAL, amount REAL, order_date TEXT, remark TEXT);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO orders VALUES (?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
  const char* customers[] = {"北京星辰科技有限公司", "Shanghai Harbour Trading Co.", "深圳市华南电子", "Acme Corp"};
  const char* products[] = {"Stainless bolt M8x40", "铝合金型材 6063", "Copper wire 2.5mm", "包装纸箱 大号"};
  const char* cities[] = {"北京", "Shanghai", "广州", "Chengdu", "杭州"};
  for (int i = 1; i <= Rows; ++i) {
    // These strings are rebuilt each iteration, so they are bound with SQLITE_TRANSIENT and SQLite
    // copies them before they are destroyed.
    std::string no = "SO-2024-" + std::to_string(100000 + i);
    // Months run 10 to 12 and days 10 to 27. For example, i = 1 gives "2024-11-11 09:30:00".
    std::string date = "2024-" + std::to_string(10 + i % 3) + "-" + std::to_string(10 + i % 18) + " 09:30:00";
    // The remark is empty on every 7th row and NULL on every 11th. Where both apply, as at i = 77,
    // NULL is stored.
    std::string remark = (i % 7 == 0) ? std::string() : "deliver before noon, gate " + std::to_string(i % 40);
    sqlite3_bind_int(st, 1, i);
    sqlite3_bind_text(st, 2, no.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, customers[i % 4], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 4, products[i % 4], -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 5, cities[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_int(st, 6, i % 250);
    // For example, i = 8 gives price 0.5 + 1.0 = 1.5 and amount 8 * 1.5 = 12.
    sqlite3_bind_double(st, 7, 0.5 + (i % 1000) / 8.0);
    sqlite3_bind_double(st, 8, (i % 250) * (0.5 + (i % 1000) / 8.0));
    sqlite3_bind_text(st, 9, date.c_str(), -1, SQLITE_TRANSIENT);
    if (i % 11 == 0)
      sqlite3_bind_null(st, 10);
    else
      sqlite3_bind_text(st, 10, remark.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

struct TResult {
  double Seconds = 0;
  long PeakKiB = 0;  // the child's peak resident size
};

// Runs AWork in a child; returns its wall time (as the child measured it) and peak size.
template <class F>
TResult InChild(F&& AWork) {
  // The pipe carries the child's measured seconds back as a raw double.
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    double secs = AWork();
    (void)!write(fds[1], &secs, sizeof secs);
    // _exit ends the child without running the parent's atexit handlers or flushing its copied
    // stdio buffers.
    _exit(0);
  }
  close(fds[1]);
  TResult r;
  (void)!read(fds[0], &r.Seconds, sizeof r.Seconds);
  close(fds[0]);
  int status = 0;
  rusage use{};
  // wait4 returns the child's resource use; on Linux ru_maxrss is in KiB.
  wait4(pid, &status, 0, &use);
  r.PeakKiB = use.ru_maxrss;
  return r;
}

double Now() {
  // Steady-clock seconds as a double; only differences between two calls mean anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // The directory name includes the process ID, so simultaneous runs do not share files.
  fs::path dir = fs::temp_directory_path() / ("bench_sqlite_fetch_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "orders.db").string();
  const std::string csv = (dir / "orders.csv").string();
  MakeDatabase(file);

  // Starting at 1e9 makes the first run win. After that, the fastest of three runs is kept,
  // together with that run's peak.
  TResult best{1e9, 0}, shellBest{1e9, 0};
  long baseline = 0;
  for (int run = 0; run < 3; ++run) {
    // The baseline is the child's size just before the query (program, libraries).
    int fds[2];
    if (pipe(fds) != 0) return 1;
    TResult r = InChild([&] {
      long before = RssKiB();
      (void)!write(fds[1], &before, sizeof before);
      double t0 = Now();
      TSQLiteConnection conn(file);
      TDataSetPtr ds = conn.ExecuteQuery(Query);
      double t1 = Now();
      // A wrong row count kills the child by a signal before it reports any seconds.
      if (ds->RecordCount() != size_t(Rows)) std::abort();
      return t1 - t0;
    });
    (void)!read(fds[0], &baseline, sizeof baseline);
    close(fds[0]);
    close(fds[1]);
    if (r.Seconds < best.Seconds) best = r;

    TResult s = InChild([&] {
      double t0 = Now();
      // Quoting with single quotes keeps the path and the query as single shell words. The CSV
      // file is sized later.
      std::string cmd = "sqlite3 -csv '" + file + "' '" + Query + "' > '" + csv + "'";
      if (std::system(cmd.c_str()) != 0) std::abort();
      return Now() - t0;
    });
    if (s.Seconds < shellBest.Seconds) shellBest = s;
  }
  // The data's text size: every value as the result gives it as text.
  size_t textBytes = 0, memoryUsed = 0;
  {
    TSQLiteConnection conn(file);
    TDataSetPtr ds = conn.ExecuteQuery(Query);
    for (size_t r = 0; r < ds->RecordCount(); ++r)
      for (int f = 0; f < ds->FieldCount(); ++f) textBytes += ds->StringAt(r, f).size();
    memoryUsed = ds->MemoryUsed();
  }

  const double csvBytes = double(fs::file_size(csv));
  const double dataMiB = double(textBytes) / 1048576.0;
  // The child's peak minus its pre-query baseline, in KiB, turned into MiB.
  const double peakMiB = double(best.PeakKiB - baseline) / 1024.0;

  std::printf("rows x columns        : %d x 10\n", Rows);
  std::printf("data text size        : %.1f MiB (CSV file %.1f MiB)\n", dataMiB, csvBytes / 1048576.0);
  // For example, 0.25 s gives 400,000 rows/s.
  std::printf("TDataSet              : %.3f s, %.0f rows/s\n", best.Seconds, Rows / best.Seconds);
  std::printf("  peak memory         : %.1f MiB above the %.1f MiB baseline (%.2f x text)\n", peakMiB,
              baseline / 1024.0, peakMiB / dataMiB);
  std::printf("  MemoryUsed()        : %.1f MiB (%.2f x text)\n", memoryUsed / 1048576.0,
              memoryUsed / 1048576.0 / dataMiB);
  std::printf("sqlite3 -csv to a file: %.3f s, %.0f rows/s, peak %.1f MiB (whole shell)\n", shellBest.Seconds,
              Rows / shellBest.Seconds, shellBest.PeakKiB / 1024.0);
  fs::remove_all(dir);
  return 0;
}
