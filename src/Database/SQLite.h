#pragma once
// The SQLite driver: a user's database file, opened read-write without create, so a
// mistyped path fails instead of leaving an empty database behind. Statements run in
// autocommit and are finalised once their rows are copied, so a cached connection never
// holds a transaction or a lock between queries.
#include <string>
#include <vector>

#include "Database/DBBase.h"

struct sqlite3;

class TSQLiteConnection : public TDBConnectionBase {
 public:
  explicit TSQLiteConnection(std::string AFilePath);
  ~TSQLiteConnection() override;
  TSQLiteConnection(const TSQLiteConnection&) = delete;
  TSQLiteConnection& operator=(const TSQLiteConnection&) = delete;

  // False on failure, as the data-source manager expects of this driver (no
  // connection rather than an error); the reason is kept in LastError. A cancelled
  // connection raises EDBCancelled: that is no failure.
  bool Connect() override;
  void Close() override;
  bool IsConnected() const override;
  // Result columns carry each value's own type (integer, float, text, blob, NULL).
  TDataSetPtr ExecuteQuery(const std::string& ASQL, size_t AMaxRows = 0) override;
  std::vector<std::string> GetTables() override;
  std::vector<std::string> GetColumns(const std::string& ATableName) override;

  // Why the last Connect failed, naming the file; empty after a successful one. A
  // query on the closed connection raises it as EDBNotRun.
  const std::string& LastError() const { return FLastError; }

 private:
  // The open database; EDBError naming the file when it cannot be opened.
  sqlite3* Open() const;
  // One attempt: prepares, runs and copies ASQL, with ABind (when given) bound to ?1.
  TDataSetPtr Query(const std::string& ASQL, const std::string* ABind, size_t AMaxRows = 0);

  std::string FFilePath;
  sqlite3* FConn = nullptr;
  std::string FLastError;
};
