/*
 * Driver-independent helpers around connections: string-literal escaping, the two-attempt retry
 * that drivers wrap their work in, SQL text trimming, and the keyword test for row-returning
 * statements. Redaction runs in two passes: first whole occurrences of the given secret, then
 * every connection-text password value. The dialect lookups and the factory map the same six type
 * names, or the concrete driver classes, to dialects and connections.
 */
#include "Database/DBBase.h"

#include <algorithm>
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
    // Each single quote is doubled, so it's becomes it''s.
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
    // A statement that a cancel broke off may look like a lost connection.
    if (AConn.IsCancelled()) throw EDBCancelled();
    if (!AConn.IsConnected()) AConn.Connect();
    try {
      AAttempt();
      return;
    } catch (const EDBNotRun&) {
      // A cancel that broke the statement off surfaces as EDBCancelled, not as a retry.
      if (AConn.IsCancelled()) throw EDBCancelled();
      if (attempt >= 2) throw;
      // Closing first makes the next pass reconnect; on the second attempt the EDBNotRun is
      // rethrown instead.
      AConn.Close();
    }
  }
}

std::vector<std::string> RunListWithRetry(TDBConnectionBase& AConn, const std::function<TDataSetPtr()>& AQuery,
                                          int AColumn) {
  std::vector<std::string> list;
  RunWithRetry(AConn, [&] {
    // Cleared on each attempt so that rows read before a lost connection are not kept twice.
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
  // Skips blanks, opening brackets, line comments up to their newline, and block comments. An
  // unclosed block comment runs to the end and leaves no word, so the text reads as not returning
  // rows.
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

namespace {

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of a connection-text value starting at i: a braced value ("}}" is a "}"
// inside), a quoted one (backslash escapes), or up to ";" or the line's end.
size_t ValueEnd(std::string_view s, size_t i) {
  const size_t n = s.size();
  if (i >= n) return n;
  if (s[i] == '{') {
    for (size_t k = i + 1; k < n; ++k) {
      if (s[k] != '}') continue;
      // A doubled brace is a literal one: in "{a}}b}" the scan skips "}}" and ends after the last
      // brace.
      if (k + 1 < n && s[k + 1] == '}') {
        ++k;
        continue;
      }
      return k + 1;
    }
    return n;
  }
  if (s[i] == '\'' || s[i] == '"') {
    for (size_t k = i + 1; k < n; ++k) {
      // A backslash skips the next character, so an escaped quote does not end the value.
      if (s[k] == '\\') ++k;
      else if (s[k] == s[i]) return k + 1;
    }
    return n;
  }
  size_t k = i;
  while (k < n && s[k] != ';' && s[k] != '\n' && s[k] != '\r') ++k;
  return k;
}

// Masks the value after every "PWD" or "password" key followed by "=".
std::string RedactConnectionValues(const std::string& AMessage) {
  static constexpr std::string_view Keys[] = {"password", "pwd"};
  std::string out;
  size_t last = 0, i = 0;
  const size_t n = AMessage.size();
  while (i < n) {
    size_t keyLen = 0;
    // A key counts only at the start of a word, so "mypwd=x" is left alone. "password" is tried
    // before "pwd", and case is ignored.
    if (i == 0 || !IsWordChar(AMessage[i - 1]))
      for (std::string_view k : Keys)
        if (StrUtils::SameText(std::string_view(AMessage).substr(i, k.size()), k)) {
          keyLen = k.size();
          break;
        }
    if (!keyLen) {
      ++i;
      continue;
    }
    size_t j = i + keyLen;
    while (j < n && (AMessage[j] == ' ' || AMessage[j] == '\t')) ++j;
    // Without an "=" after optional blanks, the key is plain text and scanning resumes past it, as
    // in "password hint".
    if (j >= n || AMessage[j] != '=') {
      i += keyLen;
      continue;
    }
    ++j;
    while (j < n && (AMessage[j] == ' ' || AMessage[j] == '\t')) ++j;
    const size_t end = ValueEnd(AMessage, j);
    // An empty value ("pwd=;") stays as written. Otherwise everything before the value is copied
    // and the value becomes "***": "Pwd = 'a;b'; x" gives "Pwd = ***; x".
    if (end > j) {
      out.append(AMessage, last, j - last);
      out += "***";
      last = end;
    }
    i = std::max(end, j);
  }
  out.append(AMessage, last, std::string::npos);
  return out;
}

}  // namespace

std::string RedactSecret(std::string AMessage, std::string_view ASecret) {
  // Utf8Length counts characters, so a secret of four characters qualifies even when it takes more
  // bytes.
  if (StrUtils::Utf8Length(ASecret) >= 4) {
    // The word-boundary test applies only at an edge where the secret itself has a word character:
    // "abcd" is kept inside "xabcd", while "#abc" preceded by a letter is still masked.
    const bool wordStart = IsWordChar(ASecret.front()), wordEnd = IsWordChar(ASecret.back());
    std::string out;
    size_t last = 0, pos = 0;
    while ((pos = AMessage.find(ASecret, pos)) != std::string::npos) {
      const size_t end = pos + ASecret.size();
      const bool whole = !(wordStart && pos > 0 && IsWordChar(AMessage[pos - 1])) &&
                         !(wordEnd && end < AMessage.size() && IsWordChar(AMessage[end]));
      if (!whole) {
        // A match inside a longer word moves on by one byte, so a whole occurrence overlapping it
        // is still found.
        ++pos;
        continue;
      }
      out.append(AMessage, last, pos - last);
      out += "***";
      last = pos = end;
    }
    out.append(AMessage, last, std::string::npos);
    AMessage = std::move(out);
  }
  return RedactConnectionValues(AMessage);
}

TSqlDialect SqlDialectOfType(std::string_view ADBType) {
  using StrUtils::SameText;
  if (SameText(ADBType, "mysql")) return TSqlDialect::sdMySQL;
  if (SameText(ADBType, "postgresql")) return TSqlDialect::sdPostgreSQL;
  if (SameText(ADBType, "sqlite")) return TSqlDialect::sdSQLite;
  if (SameText(ADBType, "mssql")) return TSqlDialect::sdMSSQL;
  if (SameText(ADBType, "oracle")) return TSqlDialect::sdOracle;
  if (SameText(ADBType, "duckdb")) return TSqlDialect::sdDuckDB;
  return TSqlDialect::sdStandard;
}

TSqlDialect SqlDialectOf(const TDBConnectionBase& AConn) {
  // The driver classes are this factory's own, so the mapping lives beside it.
  if (dynamic_cast<const TMySQLConnection*>(&AConn)) return TSqlDialect::sdMySQL;
  if (dynamic_cast<const TPostgreSQLConnection*>(&AConn)) return TSqlDialect::sdPostgreSQL;
  if (dynamic_cast<const TSQLiteConnection*>(&AConn)) return TSqlDialect::sdSQLite;
  if (dynamic_cast<const TMSSQLConnection*>(&AConn)) return TSqlDialect::sdMSSQL;
  if (dynamic_cast<const TOracleConnection*>(&AConn)) return TSqlDialect::sdOracle;
  if (dynamic_cast<const TDuckDBConnection*>(&AConn)) return TSqlDialect::sdDuckDB;
  return TSqlDialect::sdStandard;
}

IDBConnection TDBFactory::CreateConnection(const std::string& dbType, const std::string& host, int32_t port,
                                           const std::string& user, const std::string& password,
                                           const std::string& database, const std::string& filePath) {
  using StrUtils::SameText;
  if (SameText(dbType, "mysql")) return std::make_shared<TMySQLConnection>(host, port, user, password, database);
  if (SameText(dbType, "postgresql"))
    return std::make_shared<TPostgreSQLConnection>(host, port, user, password, database);
  // The file-based drivers take only filePath; the server drivers ignore it.
  if (SameText(dbType, "sqlite")) return std::make_shared<TSQLiteConnection>(filePath);
  if (SameText(dbType, "mssql")) return std::make_shared<TMSSQLConnection>(host, port, user, password, database);
  if (SameText(dbType, "oracle")) return std::make_shared<TOracleConnection>(host, port, user, password, database);
  if (SameText(dbType, "duckdb")) return std::make_shared<TDuckDBConnection>(filePath);
  return nullptr;
}
