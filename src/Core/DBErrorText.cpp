/*
 * Rewords a driver's error by matching its fixed English framing: a known connection prefix, the
 * SQLite no-file message, or the SQLite open message. For the open message, the path and the
 * library's text are taken apart and filled into the matching language key.
 */
#include "Core/DBErrorText.h"

#include <string_view>

#include "Base/StrUtils.h"
#include "Core/Translator.h"

namespace {

// The framings of the drivers (src/Database), each with the key that words it.
struct TFraming {
  std::string_view Prefix;
  const char* Key;
};
constexpr TFraming kFramings[] = {
    {"MySQL connection failed: ", "db.mysqlConnectFailed"},
    {"PostgreSQL connection failed: ", "db.pgConnectFailed"},
    {"SQL Server connection failed: ", "db.mssqlConnectFailed"},
    {"DuckDB connection failed: ", "db.duckdbConnectFailed"},
};
constexpr std::string_view kSqliteOpen = "Cannot open SQLite database \"";
constexpr std::string_view kSqliteMissing = "\": file not found";

}  // namespace

std::string DBErrorText(const std::string& AMessage) {
  // Only the prefix is replaced; the rest of the message goes in whole as the key's one argument.
  for (const TFraming& f : kFramings)
    if (StrUtils::StartsWith(AMessage, f.Prefix)) return TF(f.Key, {AMessage.substr(f.Prefix.size())});
  if (AMessage == "No SQLite database file is given.") return T("db.sqliteNoFile");
  if (StrUtils::StartsWith(AMessage, kSqliteOpen)) {
    const std::string rest = AMessage.substr(kSqliteOpen.size());
    if (StrUtils::EndsWith(rest, kSqliteMissing))
      return TF("db.sqliteNotFound", {rest.substr(0, rest.size() - kSqliteMissing.size())});
    // The first '": ' ends the path: the library's text may quote things itself.
    const size_t end = rest.find("\": ");
    if (end != std::string::npos) return TF("db.sqliteCannotOpen", {rest.substr(0, end), rest.substr(end + 3)});
  }
  // An open message with no quote followed by a colon and a blank also comes back unchanged.
  return AMessage;
}
