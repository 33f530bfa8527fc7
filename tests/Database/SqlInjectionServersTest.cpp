// The injection table against the PostgreSQL and MariaDB servers that the test command
// starts (CALVENDRIX_TEST_PG_* and CALVENDRIX_TEST_MYSQL_*); skipped without them.
#include <cstdlib>

#include "Core/SqlInjectionCases.h"
#include "Base/StrUtils.h"
#include "Database/DBBase.h"

namespace {

IDBConnection ConnectFromEnv(const std::string& type, const std::string& prefix) {
  auto get = [&](const char* key) { return std::getenv((prefix + key).c_str()); };
  const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
  if (!host || !port || !user || !pw || !db) return nullptr;
  IDBConnection c = TDBFactory::CreateConnection(type, host, int32_t(StrUtils::ParseInt(port).value_or(0)), user, pw,
                                                 db, "");
  if (c) c->Connect();
  return c;
}

std::vector<std::string> Rows(const IDBConnection& c, const std::string& sql) {
  std::vector<std::string> r;
  TDataSetPtr ds = c->ExecuteQuery(sql);
  for (ds->First(); !ds->Eof(); ds->Next()) r.push_back(ds->AsString(0));
  return r;
}

// Statements without rows run, then the driver reports that no rows came back.
void RunStatement(const IDBConnection& c, const std::string& sql) {
  try {
    c->ExecuteQuery(sql);
  } catch (const std::exception&) {
  }
}

void RunTable(const IDBConnection& c, bool backslashEscapes) {
  // Temporary tables: private to this session, so parallel test runs never meet, and
  // "DROP TABLE t" could only reach this session's own table.
  std::vector<std::string> setup = SqlInjection::SetupStatements(backslashEscapes);
  for (auto& st : setup) st = StrUtils::ReplaceAll(st, "CREATE TABLE", "CREATE TEMPORARY TABLE");
  for (const auto& st : setup) RunStatement(c, st);
  ASSERT_EQ(Rows(c, "SELECT name FROM t").size(), SqlInjection::Rows().size());
  SqlInjection::Run([&c](const std::string& sql) { return Rows(c, sql); },
                    [&c](std::string_view s) { return c->EscapeStringLiteral(s); }, SqlDialectOf(*c));
  // The connection itself gives the resolver its escape and its dialect.
  const TParamDict dict{{"v", " OR 1=1 OR name="}};
  for (const auto& f : SqlInjection::DialectForms(SqlDialectOf(*c))) {
    SCOPED_TRACE(f.Sql);
    EXPECT_EQ(Rows(c, TMarkerParser::ResolveSQLWithParams(f.Sql, &dict, *c)),
              std::vector<std::string>{" OR 1=1 OR name="});
  }
}

TEST(SqlInjectionServers, PostgreSQL) {
  IDBConnection c = ConnectFromEnv("postgresql", "CALVENDRIX_TEST_PG_");
  if (!c) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  RunTable(c, false);
}

TEST(SqlInjectionServers, MariaDB) {
  IDBConnection c = ConnectFromEnv("mysql", "CALVENDRIX_TEST_MYSQL_");
  if (!c) GTEST_SKIP() << "CALVENDRIX_TEST_MYSQL_* not set";
  RunTable(c, true);
}

}  // namespace
