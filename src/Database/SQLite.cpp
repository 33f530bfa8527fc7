#include "Database/SQLite.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <sqlite3.h>

#include "Base/StrUtils.h"

namespace {


struct TStmtFinalizer {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using TSqliteStmtPtr = std::unique_ptr<sqlite3_stmt, TStmtFinalizer>;

// The field type a column declares (SQLite's affinity rules); ftString when unknown.
TFieldType DeclaredType(const char* decl, int firstValueType) {
  if (!decl || !*decl) {
    switch (firstValueType) {
      case SQLITE_INTEGER: return TFieldType::ftInteger;
      case SQLITE_FLOAT: return TFieldType::ftFloat;
      case SQLITE_BLOB: return TFieldType::ftBlob;
      default: return TFieldType::ftString;
    }
  }
  std::string d = StrUtils::UpperCase(decl);
  if (d.find("INT") != std::string::npos) return TFieldType::ftInteger;
  if (d.find("CHAR") != std::string::npos || d.find("CLOB") != std::string::npos ||
      d.find("TEXT") != std::string::npos)
    return TFieldType::ftString;
  if (d.find("BLOB") != std::string::npos) return TFieldType::ftBlob;
  if (d.find("REAL") != std::string::npos || d.find("FLOA") != std::string::npos ||
      d.find("DOUB") != std::string::npos || d.find("NUMERIC") != std::string::npos ||
      d.find("DECIMAL") != std::string::npos)
    return TFieldType::ftFloat;
  if (d.find("BOOL") != std::string::npos) return TFieldType::ftBoolean;
  if (d == "DATE") return TFieldType::ftDate;
  if (d == "TIME") return TFieldType::ftTime;
  if (d.find("DATE") != std::string::npos || d.find("TIME") != std::string::npos) return TFieldType::ftDateTime;
  return TFieldType::ftString;
}

}  // namespace

TSQLiteConnection::TSQLiteConnection(std::string AFilePath) : FFilePath(std::move(AFilePath)) {}

TSQLiteConnection::~TSQLiteConnection() { Close(); }

sqlite3* TSQLiteConnection::Open() const {
  // sqlite3 would open a private temporary database for an empty name.
  if (FFilePath.empty()) throw EDBError("No SQLite database file is given.");
  // sqlite3's own text for a missing file does not say that it is missing.
  struct stat st;
  if (::stat(FFilePath.c_str(), &st) != 0 && errno == ENOENT)
    throw EDBError("Cannot open SQLite database \"" + FFilePath + "\": file not found");
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FFilePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    // Opening is lazy: reading the schema shows at once whether the file is a database.
    rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    std::string msg = std::string("Cannot open SQLite database \"") + FFilePath + "\": " +
                      (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw EDBError(msg);
  }
  return db;
}

bool TSQLiteConnection::Connect() {
  FCancel.Check();
  if (FConn) return true;
  try {
    FConn = Open();
  } catch (const EDBError& e) {
    FLastError = e.what();
    return false;
  }
  FLastError.clear();
  return true;
}

void TSQLiteConnection::Close() {
  if (!FConn) return;
  sqlite3_close_v2(FConn);
  FConn = nullptr;
}

bool TSQLiteConnection::IsConnected() const { return FConn != nullptr; }

TDataSetPtr TSQLiteConnection::Query(const std::string& ASQL, const std::string* ABind, size_t AMaxRows) {
  if (!FConn)
    throw EDBNotRun(FLastError.empty() ? std::string("The SQLite database is not open.") : FLastError);
  // From preparing to the last row copied: sqlite3_interrupt stops whatever the
  // connection runs (it is safe from another thread while the connection stays open,
  // which the run sees to).
  sqlite3* db = FConn;
  TDBCancel::TRun run(FCancel, [db] { sqlite3_interrupt(db); });
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(FConn, ASQL.data(), int(ASQL.size()), &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    FCancel.Check();
    throw EDBNotRun(sqlite3_errmsg(FConn));
  }
  // Declared after the run: the statement is finalised before the run ends.
  TSqliteStmtPtr stmt(raw);
  // Only statements that return rows are opened; anything else is refused before it runs.
  if (!raw || sqlite3_column_count(raw) == 0) throw EDBNotRun(NonSelectMessage);
  if (ABind) sqlite3_bind_text(raw, 1, ABind->data(), int(ABind->size()), SQLITE_TRANSIENT);

  // A read that failed changed nothing and may be sent again; a writing statement
  // (INSERT ... RETURNING) may have taken effect, so its failure is final.
  const bool readOnly = sqlite3_stmt_readonly(raw) != 0;
  int rc = sqlite3_step(raw);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    FCancel.Check();
    std::string msg = sqlite3_errmsg(FConn);
    if (readOnly) throw EDBNotRun(msg);
    throw EDBError(msg);
  }

  auto ds = std::make_unique<TDataSet>();
  const int cols = sqlite3_column_count(raw);
  for (int c = 0; c < cols; ++c) {
    const char* name = sqlite3_column_name(raw, c);
    int firstType = rc == SQLITE_ROW ? sqlite3_column_type(raw, c) : SQLITE_NULL;
    ds->AddField(name ? name : "", DeclaredType(sqlite3_column_decltype(raw, c), firstType));
  }
  while (rc == SQLITE_ROW && (AMaxRows == 0 || ds->RecordCount() < AMaxRows)) {
    ds->Append();
    for (int c = 0; c < cols; ++c) {
      switch (sqlite3_column_type(raw, c)) {
        case SQLITE_INTEGER: ds->SetInteger(c, sqlite3_column_int64(raw, c)); break;
        case SQLITE_FLOAT: ds->SetFloat(c, sqlite3_column_double(raw, c)); break;
        case SQLITE_TEXT: {
          const char* t = reinterpret_cast<const char*>(sqlite3_column_text(raw, c));
          ds->SetText(c, std::string_view(t ? t : "", size_t(sqlite3_column_bytes(raw, c))));
          break;
        }
        case SQLITE_BLOB: {
          const char* b = static_cast<const char*>(sqlite3_column_blob(raw, c));
          ds->SetBlob(c, std::string_view(b ? b : "", size_t(sqlite3_column_bytes(raw, c))));
          break;
        }
        default: break;  // NULL: the appended record starts NULL
      }
    }
    rc = sqlite3_step(raw);
  }
  // SQLITE_ROW: stopped at the row cap; the statement is finalised unread.
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    FCancel.Check();
    throw EDBError(sqlite3_errmsg(FConn));
  }
  // A cancel that came after the last row still ends the statement as cancelled.
  FCancel.Check();
  ds->First();
  return ds;
}

TDataSetPtr TSQLiteConnection::ExecuteQuery(const std::string& ASQL, size_t AMaxRows) {
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = Query(ASQL, nullptr, AMaxRows); });
  return result;
}

std::vector<std::string> TSQLiteConnection::GetTables() {
  return RunListWithRetry(*this, [&] {
    return Query("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name", nullptr);
  });
}

std::vector<std::string> TSQLiteConnection::GetColumns(const std::string& ATableName) {
  // The table-information pragma with the name bound, never pasted into the SQL.
  return RunListWithRetry(*this, [&] { return Query("SELECT * FROM pragma_table_info(?1)", &ATableName); }, 1);
}
