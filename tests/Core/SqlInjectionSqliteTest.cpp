/*
 * Runs the shared injection table against an in-memory SQLite database, using the standard
 * quote-doubling escape and the SQLite dialect; Exec adapts sqlite3_exec to the table's query
 * callback by collecting the first column of each row and throwing on any error.
 */
#include <sqlite3.h>

#include "Core/SqlInjectionCases.h"
#include "Database/DBBase.h"

namespace {

std::vector<std::string> Exec(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  char* err = nullptr;
  // sqlite3_exec runs every statement of the text, so a smuggled second statement
  // would run too.
  const int rc = sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int, char** values, char**) {
        static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
        return 0;
      },
      &rows, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : "sqlite error";
    sqlite3_free(err);
    throw std::runtime_error(msg + " in: " + sql);
  }
  return rows;
}

TEST(SqlInjection, Sqlite) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // SetupStatements(false) is used because SQLite keeps backslashes as plain characters in
  // literals, so only quotes are doubled.
  for (const auto& st : SqlInjection::SetupStatements(false)) Exec(db, st);
  SqlInjection::Run([db](const std::string& sql) { return Exec(db, sql); }, StandardEscapeStringLiteral,
                    TSqlDialect::sdSQLite);
  sqlite3_close(db);
}

}  // namespace
