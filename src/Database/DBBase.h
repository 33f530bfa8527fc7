#pragma once
// The one interface through which everything reaches a user's database, and the
// factory that maps a data source's type name to a driver.
//
// Threading: a connection is not safe for use by two threads at once. Whoever hands
// connections out (the data-source manager) sees to it that one connection serves one
// thread at a time. Holding an IDBConnection keeps the connection alive. Cancel is the
// exception: any thread may call it at any moment.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Base/Errors.h"
#include "Database/DBCancel.h"
#include "Database/DataSet.h"

class TDBConnectionBase {
 public:
  virtual ~TDBConnectionBase() = default;

  // True when connected. On failure the SQLite driver returns false; the others throw
  // EDBError with the driver's message.
  virtual bool Connect() = 0;
  // May be called any number of times; the next operation reconnects.
  virtual void Close() = 0;
  // Whether an open client connection is held (the server is not asked).
  virtual bool IsConnected() const = 0;
  // Connects first when needed; at most two attempts (close and reopen in between);
  // a statement the database ran is never sent twice. Returns the result positioned on
  // its first record. AMaxRows above 0 keeps at most that many records (the SQLite and
  // ODBC drivers stop reading there; the server drivers receive the whole result and
  // copy only those); 0 keeps every record.
  virtual TDataSetPtr ExecuteQuery(const std::string& sql, size_t AMaxRows = 0) = 0;
  virtual std::vector<std::string> GetTables() = 0;
  virtual std::vector<std::string> GetColumns(const std::string& tableName) = 0;

  // The body of a single-quoted SQL string literal holding text, in this database's
  // dialect (without the enclosing quotes). The standard form doubles single quotes;
  // drivers whose servers treat the backslash as an escape override it.
  virtual std::string EscapeStringLiteral(std::string_view text);

  // Any thread, at any moment (before a statement starts, while it runs, after it
  // ended, while the connection closes): the connect or statement now running ends with
  // EDBCancelled, and so does every later one on this connection, which is spent from
  // then on. Returns at once; the driver's interrupt runs on a thread of its own
  // (DBCancel.h).
  void Cancel() { FCancel.Cancel(); }
  bool IsCancelled() const { return FCancel.Cancelled(); }

 protected:
  TDBCancel FCancel;
};

using IDBConnection = std::shared_ptr<TDBConnectionBase>;

// How a database reads SQL text, as far as it decides where a value put into the text
// can stand: comments, quoted names and strings. sdStandard is the reading of no
// server in particular (for callers that know only the escape).
enum class TSqlDialect : uint8_t { sdStandard, sdPostgreSQL, sdMySQL, sdSQLite, sdMSSQL, sdOracle, sdDuckDB };

// By the data source's type name, as TDBFactory reads it; sdStandard for any other.
TSqlDialect SqlDialectOfType(std::string_view ADBType);
// By the driver behind the connection; sdStandard for a connection of no known driver.
TSqlDialect SqlDialectOf(const TDBConnectionBase& AConn);

// The retry rule every driver follows for ExecuteQuery, GetTables and GetColumns: at most
// two attempts; before each one the connection is opened when it is not (errors of
// Connect pass through at once). An attempt that throws EDBNotRun is followed, once, by
// Close and a second attempt; any other exception, and the second EDBNotRun, reach the
// caller. A cancelled connection makes no attempt, and a cancel during one is never
// retried (EDBCancelled). An attempt must start from a clean state (an empty list, a
// fresh result).
void RunWithRetry(TDBConnectionBase& AConn, const std::function<void()>& AAttempt);

// GetTables and GetColumns over RunWithRetry: the text of column AColumn of every row
// AQuery returns. Each attempt starts with an empty list, so a retry never duplicates.
std::vector<std::string> RunListWithRetry(TDBConnectionBase& AConn, const std::function<TDataSetPtr()>& AQuery,
                                          int AColumn = 0);

// SQL text as the server drivers send it: blanks trimmed at both ends, every trailing
// ";" removed, trimmed again.
std::string PrepareSQLText(std::string_view ASQL);

// Whether a statement is one that returns rows, by its first keyword (after blanks,
// comments and opening brackets): SELECT, WITH, VALUES, TABLE, FROM, SHOW, DESCRIBE,
// EXPLAIN, PRAGMA, SUMMARIZE, CALL, EXEC or EXECUTE. Drivers whose client cannot tell
// before running refuse anything else without sending it.
bool ReturnsRowsByText(std::string_view ASQL);

// AMessage with its secrets replaced by "***", so a driver's text that echoes a password
// never reaches the user: the value of every connection-text password ("PWD=...",
// "password=...", in braces, in quotes or up to ";" or the line's end), and every whole
// occurrence of ASecret (not part of a longer word) when it has four characters or more.
// A shorter secret is left alone: replacing each "a" would garble the message and show
// where the password's letters are.
std::string RedactSecret(std::string AMessage, std::string_view ASecret);

// Standard SQL: single quotes doubled.
std::string StandardEscapeStringLiteral(std::string_view text);

class TDBFactory {
 public:
  // Type names "mysql", "postgresql", "sqlite", "mssql", "oracle", "duckdb", compared
  // without regard to ASCII case; any other text gives nullptr. The connection comes
  // back unconnected; nothing is loaded or opened here.
  static IDBConnection CreateConnection(const std::string& dbType, const std::string& host, int32_t port,
                                        const std::string& user, const std::string& password,
                                        const std::string& database, const std::string& filePath);
};
