#pragma once
// Runs SQL on a SQLite file outside any driver, to build what a test reads.
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

inline void ExecSqliteFile(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}
