#include "Database/DBBase.h"

#include <cctype>

#include "Base/StrUtils.h"
#include "Database/DuckDB.h"
#include "Database/MSSQL.h"
#include "Database/MySQL.h"
#include "Database/Oracle.h"
#include "Database/PostgreSQL.h"
#include "Database/SQLite.h"

std::string StandardEscapeStringLiteral(std::string_view text) {
  std::string r;
  r.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\'') r.push_back('\'');
    r.push_back(c);
  }
  return r;
}

std::string TDBConnectionBase::EscapeStringLiteral(std::string_view text) {
  return StandardEscapeStringLiteral(text);
}

void RunWithRetry(TDBConnectionBase& AConn, const std::function<void()>& AAttempt) {
  for (int attempt = 1;; ++attempt) {
    if (!AConn.IsConnected()) AConn.Connect();
    try {
      AAttempt();
      return;
    } catch (const EDBNotRun&) {
      if (attempt >= 2) throw;
      AConn.Close();
    }
  }
}

std::vector<std::string> RunListWithRetry(TDBConnectionBase& AConn, const std::function<TDataSetPtr()>& AQuery,
                                          int AColumn) {
  std::vector<std::string> list;
  RunWithRetry(AConn, [&] {
    list.clear();
    TDataSetPtr ds = AQuery();
    list.reserve(ds->RecordCount());
    for (size_t r = 0; r < ds->RecordCount(); ++r) list.push_back(ds->StringAt(r, AColumn));
  });
  return list;
}

std::string PrepareSQLText(std::string_view ASQL) {
  std::string_view s = StrUtils::TrimView(ASQL);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return StrUtils::Trim(s);
}

bool ReturnsRowsByText(std::string_view ASQL) {
  size_t i = 0;
  const size_t n = ASQL.size();
  while (i < n) {
    char c = ASQL[i];
    if (StrUtils::IsBlank(c) || c == '(') {
      ++i;
    } else if (c == '-' && i + 1 < n && ASQL[i + 1] == '-') {
      while (i < n && ASQL[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && ASQL[i + 1] == '*') {
      size_t end = ASQL.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 2;
    } else {
      break;
    }
  }
  size_t start = i;
  while (i < n && (std::isalpha(static_cast<unsigned char>(ASQL[i])) || ASQL[i] == '_')) ++i;
  const std::string word = StrUtils::UpperCase(ASQL.substr(start, i - start));
  static constexpr std::string_view Reads[] = {"SELECT",  "WITH",    "VALUES", "TABLE",     "FROM",
                                               "SHOW",    "DESCRIBE", "EXPLAIN", "PRAGMA",  "SUMMARIZE",
                                               "CALL",    "EXEC",    "EXECUTE"};
  for (std::string_view r : Reads)
    if (word == r) return true;
  return false;
}

std::string RedactSecret(std::string AMessage, std::string_view ASecret) {
  if (ASecret.empty()) return AMessage;
  size_t pos = 0;
  while ((pos = AMessage.find(ASecret, pos)) != std::string::npos) {
    AMessage.replace(pos, ASecret.size(), "***");
    pos += 3;
  }
  return AMessage;
}

IDBConnection TDBFactory::CreateConnection(const std::string& dbType, const std::string& host, int32_t port,
                                           const std::string& user, const std::string& password,
                                           const std::string& database, const std::string& filePath) {
  using StrUtils::SameText;
  if (SameText(dbType, "mysql")) return std::make_shared<TMySQLConnection>(host, port, user, password, database);
  if (SameText(dbType, "postgresql"))
    return std::make_shared<TPostgreSQLConnection>(host, port, user, password, database);
  if (SameText(dbType, "sqlite")) return std::make_shared<TSQLiteConnection>(filePath);
  if (SameText(dbType, "mssql")) return std::make_shared<TMSSQLConnection>(host, port, user, password, database);
  if (SameText(dbType, "oracle")) return std::make_shared<TOracleConnection>(host, port, user, password, database);
  if (SameText(dbType, "duckdb")) return std::make_shared<TDuckDBConnection>(filePath);
  return nullptr;
}
