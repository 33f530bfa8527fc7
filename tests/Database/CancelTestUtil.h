#pragma once
// What the tests of cancelled work share: statements that run for minutes, a look into
// the servers' lists of running statements, and the processor time this process uses.
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "Database/DBBase.h"
#include "TestUtil.h"

namespace CancelTest {

// Runs for minutes on SQLite: a count that ends only at 2^62. Its column is "n".
inline const char* const kEndlessCount =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4611686018427387904) "
    "SELECT max(x) AS n FROM c";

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

// Whether a server still lists a statement (AListed), asked until it does not, for at
// most AWithin.
inline bool StillListed(const std::function<bool()>& AListed, std::chrono::steady_clock::duration AWithin) {
  const auto until = std::chrono::steady_clock::now() + AWithin;
  while (AListed()) {
    if (std::chrono::steady_clock::now() >= until) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The processor time this process uses in half a second: near nothing once no thread
// of it works any more (a statement still running in it would use all of it).
inline std::chrono::milliseconds CpuOverHalfASecond() {
  const auto before = ProcessCpuTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return std::chrono::duration_cast<std::chrono::milliseconds>(ProcessCpuTime() - before);
}
// Less than this over half a second counts as idle.
constexpr std::chrono::milliseconds kIdleCpu{200};

// After an abort: the server no longer lists the statement (AListed, when given), or,
// for work in this process, nothing of it uses the processor any more.
inline void ExpectNothingRunsOn(const std::function<bool()>& AListed) {
  if (AListed) {
    EXPECT_FALSE(AListed()) << "the server still runs the statement";
  } else {
    EXPECT_LT(CpuOverHalfASecond(), kIdleCpu) << "something still works";
  }
}

}  // namespace CancelTest
