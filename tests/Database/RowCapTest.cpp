// The optional row cap of ExecuteQuery: SQLite stops stepping there, the server drivers
// copy only that many rows, and without it every driver still returns every row.
// The server cases run against the test servers (CALVENDRIX_TEST_PG_*, _MYSQL_*).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Base/StrUtils.h"
#include "Database/DBBase.h"
#include "Database/SQLite.h"
#include "SqliteFile.h"
#include "TestUtil.h"

namespace {

// Builds a connection from the environment variables prefix + HOST, PORT, USER, PASSWORD and DB;
// if any is missing the result is nullptr and the caller skips that server, and a port that does
// not parse becomes 0.
IDBConnection ServerFromEnv(const std::string& type, const std::string& prefix) {
  auto get = [&](const char* key) { return std::getenv((prefix + key).c_str()); };
  const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
  if (!host || !port || !user || !pw || !db) return nullptr;
  IDBConnection c = TDBFactory::CreateConnection(type, host, int32_t(StrUtils::ParseInt(port).value_or(0)), user, pw,
                                                 db, "");
  if (c) c->Connect();
  return c;
}

// 1,000 numbered rows without a table.
struct TServerCase {
  const char* Type;
  const char* Prefix;
  const char* Sql;
};
// Each query yields 1 to 1000 in order, so the last row of a capped read shows how far fetching
// went.
constexpr TServerCase ServerCases[] = {
    {"postgresql", "CALVENDRIX_TEST_PG_", "SELECT g FROM generate_series(1, 1000) AS g ORDER BY g"},
    {"mysql", "CALVENDRIX_TEST_MYSQL_",
     "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 1000) SELECT n FROM r ORDER BY n"},
};

}  // namespace

TEST(RowCap, SqliteStopsAtTheCapAndReadsAllWithout) {
  TTempDir dir;
  const std::string file = dir.File("rows.db");
  // 250 rows, so a cap of 100 cuts the result and a cap of 1000 does not.
  ExecSqliteFile(file,
                 "CREATE TABLE t(n INTEGER);"
                 "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 250) "
                 "INSERT INTO t SELECT n FROM r;");
  TSQLiteConnection conn(file);
  ASSERT_TRUE(conn.Connect());
  TDataSetPtr capped = conn.ExecuteQuery("SELECT n FROM t ORDER BY n", 100);
  ASSERT_EQ(capped->RecordCount(), 100u);
  // Last moves to the final fetched row, and the value 100 shows that the first 100 rows were kept
  // in order.
  capped->Last();
  EXPECT_EQ(capped->AsString(0), "100");
  EXPECT_EQ(conn.ExecuteQuery("SELECT n FROM t")->RecordCount(), 250u);
  EXPECT_EQ(conn.ExecuteQuery("SELECT n FROM t", 1000)->RecordCount(), 250u);
}

TEST(RowCap, ServersReturnEveryRowWithoutACapAndTheFirstOnesWithOne) {
  int ran = 0;
  for (const TServerCase& c : ServerCases) {
    SCOPED_TRACE(c.Type);
    IDBConnection conn = ServerFromEnv(c.Type, c.Prefix);
    // A server without settings is skipped, and the whole test counts as skipped only when neither
    // server ran.
    if (!conn) continue;
    ++ran;
    TDataSetPtr all = conn->ExecuteQuery(c.Sql);
    ASSERT_EQ(all->RecordCount(), 1000u);
    all->Last();
    EXPECT_EQ(all->AsString(0), "1000");
    TDataSetPtr capped = conn->ExecuteQuery(c.Sql, 100);
    ASSERT_EQ(capped->RecordCount(), 100u);
    capped->Last();
    EXPECT_EQ(capped->AsString(0), "100");
    // The connection serves the next statement as before.
    EXPECT_EQ(conn->ExecuteQuery("SELECT 7")->AsString(0), "7");
  }
  if (ran == 0) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* and CALVENDRIX_TEST_MYSQL_* not set";
}
