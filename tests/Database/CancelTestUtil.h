#pragma once
// What the tests of cancelled work share: statements that run for minutes, a wait for
// their end with a bound no load reaches, a look into the servers' lists of running
// statements, and a look at this process's threads for work that goes on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Database/DBBase.h"
#include "TestUtil.h"

namespace CancelTest {

// Runs for minutes on SQLite: a count that ends only at 2^62. Its column is "n".
inline const char* const kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4611686018427387904) "
    "SELECT max(x) AS n FROM c";

// The work these tests cancel would go on for ten minutes or more (the count above,
// pg_sleep(600), a server that never answers): when it has ended within the tests' wait
// bound after its cancel, the cancel ended it, however loaded the machine is.
constexpr std::chrono::seconds kEndBound = kWaitBound;

// Runs AWork (which lets no exception out) on a thread of its own, calls AStop ADelay
// in and waits for the work to end. Work still running kEndBound after AStop fails the
// test and ends the program: its thread still uses what the test holds.
inline void RunAndStop(const std::function<void()>& AWork, const std::function<void()>& AStop,
                       std::chrono::steady_clock::duration ADelay) {
  std::mutex lock;
  std::condition_variable changed;
  bool ended = false;
  std::thread worker([&] {
    AWork();
    std::lock_guard<std::mutex> guard(lock);
    ended = true;
    changed.notify_all();
  });
  std::this_thread::sleep_for(ADelay);
  AStop();
  std::unique_lock<std::mutex> wait(lock);
  if (!changed.wait_for(wait, kEndBound, [&] { return ended; })) {
    ADD_FAILURE() << "the work still runs " << kEndBound.count() << " s after its cancel";
    std::fflush(stdout);
    std::_Exit(1);
  }
  wait.unlock();
  worker.join();
}

// A text no other statement holds, to find one statement in a server's list.
inline std::string UniqueMarker() {
  static std::mt19937 rng(std::random_device{}());
  return "calv_cancel_" + std::to_string(::getpid()) + "_" + std::to_string(rng() % 1000000000);
}

// Whether PostgreSQL lists a running statement that holds AMarker (other than the
// observer's own question).
inline bool PgListed(TDBConnectionBase& AObserver, const std::string& AMarker) {
  TDataSetPtr ds = AObserver.ExecuteQuery(
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND pid <> pg_backend_pid() AND query LIKE '%" +
      AMarker + "%'");
  return ds->AsString(0) != "0";
}

// Whether MariaDB's SHOW PROCESSLIST holds a statement with AMarker.
inline bool MySQLListed(TDBConnectionBase& AObserver, const std::string& AMarker) {
  TDataSetPtr ds = AObserver.ExecuteQuery("SHOW FULL PROCESSLIST");
  const int info = ds->FindField("Info");
  for (ds->First(); !ds->Eof(); ds->Next())
    if (!ds->IsNull(info) && ds->AsString(info).find(AMarker) != std::string::npos) return true;
  return false;
}

// Whether a server lists a statement (AListed), asked until it does, for at most
// AWithin: a statement just sent may take a moment to show.
inline bool ListedWithin(const std::function<bool()>& AListed, std::chrono::steady_clock::duration AWithin = kEndBound) {
  const auto until = std::chrono::steady_clock::now() + AWithin;
  while (!AListed()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Whether a server still lists a statement (AListed), asked until it does not, for at
// most AWithin.
inline bool StillListed(const std::function<bool()>& AListed, std::chrono::steady_clock::duration AWithin = kEndBound) {
  const auto until = std::chrono::steady_clock::now() + AWithin;
  while (AListed()) {
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The threads of this process but the calling one that were runnable at each of twenty
// looks over a second and used the processor meanwhile: work that goes on, each named
// with its thread id. A thread that waits (for a lock, a socket, a timer) sleeps between
// its turns and is never runnable at every look; one that computes always is, however
// loaded the machine: unlike a measure of processor time, load changes neither answer.
inline std::string BusyThreads() {
  struct TSeen {
    std::string Name;
    int Runnable = 0;
    long long FirstCpu = -1, LastCpu = -1;
  };
  std::map<long, TSeen> seen;
  const long self = long(::gettid());
  constexpr int kLooks = 20;
  for (int look = 0; look < kLooks; ++look) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      const long tid = std::atol(entry.path().filename().c_str());
      if (tid == self) continue;
      std::ifstream in(entry.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // "tid (name) state ppid ...": the name may hold spaces and parentheses.
      const size_t open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close < open) continue;
      std::istringstream fields(stat.substr(close + 1));
      std::string state, skip;
      fields >> state;
      for (int i = 0; i < 10; ++i) fields >> skip;  // ppid to cmajflt
      long long user = 0, system = 0;
      fields >> user >> system;
      TSeen& t = seen[tid];
      t.Name = stat.substr(open + 1, close - open - 1);
      if (state == "R") ++t.Runnable;
      if (t.FirstCpu < 0) t.FirstCpu = user + system;
      t.LastCpu = user + system;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string busy;
  for (const auto& [tid, t] : seen)
    if (t.Runnable == kLooks && t.LastCpu > t.FirstCpu)
      busy += (busy.empty() ? "" : ", ") + t.Name + " (" + std::to_string(tid) + ")";
  return busy;
}

// After an abort: the server no longer lists the statement (AListed, when given), or,
// for work in this process, no thread of it works on.
inline void ExpectNothingRunsOn(const std::function<bool()>& AListed) {
  if (AListed) {
    EXPECT_FALSE(StillListed(AListed)) << "the server still runs the statement";
  } else {
    EXPECT_EQ(BusyThreads(), "") << "these threads still work";
  }
}

}  // namespace CancelTest
