/*
 * Keeps the configuration SQLite database, a data_sources and a data_sets table, behind one
 * file-global connection. InitDatabase must run before any other call; until it does, and after
 * CloseDatabase, GetConfigConnection throws. TQuery prepares one statement on that connection,
 * binds named parameters and reads columns by name. The DS_ and DSet_ functions build their reads
 * and writes on it. Data-source passwords are stored encrypted with the AesCrypt password key and
 * decrypted when read.
 */
#include "Core/SqliteDb.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

#include "Core/AesCrypt.h"
#include "Base/AppPaths.h"

namespace {

// IF NOT EXISTS lets an existing file keep its rows when the database is opened again.
const char* const kCreateDataSources =
    "CREATE TABLE IF NOT EXISTS data_sources (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,"
    "db_type TEXT NOT NULL,host TEXT DEFAULT '',port INTEGER DEFAULT 0,user_name TEXT DEFAULT '',"
    "password TEXT DEFAULT '',database_name TEXT DEFAULT '',file_path TEXT DEFAULT '',description TEXT DEFAULT '')";
const char* const kCreateDataSets =
    "CREATE TABLE IF NOT EXISTS data_sets (id INTEGER PRIMARY KEY AUTOINCREMENT,data_source_id INTEGER DEFAULT 0,"
    "name TEXT NOT NULL,query_sql TEXT DEFAULT '',return_type TEXT DEFAULT '',params TEXT DEFAULT '[]',"
    "description TEXT DEFAULT '')";

// Null until InitDatabase succeeds and again after CloseDatabase.
sqlite3* Conn = nullptr;

// A null db means SQLite gave no handle, so no error message is available.
[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  throw EConfigError("Configuration database: " + what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Used for statements that return no rows. SQLite's own message is preferred, else the
// connection's.
void Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(GetConfigConnection(), sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(Conn);
    sqlite3_free(err);
    throw EConfigError("Configuration database: " + msg);
  }
}

// One prepared statement, finalised when it goes (also on error).
class TQuery {
 public:
  // Throws when the database is not open or the SQL does not prepare.
  explicit TQuery(const char* sql) : FDB(GetConfigConnection()) {
    if (sqlite3_prepare_v2(FDB, sql, -1, &FStmt, nullptr) != SQLITE_OK) Fail(FDB, "prepare failed");
  }
  ~TQuery() { sqlite3_finalize(FStmt); }
  TQuery(const TQuery&) = delete;
  TQuery& operator=(const TQuery&) = delete;

  // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go before the statement runs.
  void Bind(const char* name, const std::string& value) {
    if (sqlite3_bind_text(FStmt, Index(name), value.data(), int(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
      Fail(FDB, std::string("bind ") + name);
  }
  void Bind(const char* name, int64_t value) {
    if (sqlite3_bind_int64(FStmt, Index(name), value) != SQLITE_OK) Fail(FDB, std::string("bind ") + name);
  }
  // True while a row is there.
  bool Step() {
    // Any code but a row or done throws; Fail never returns, so no path ends without a value.
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(FDB, "statement failed");
  }
  // Steps until done, dropping any rows.
  void Execute() {
    while (Step()) {
    }
  }
  // NULL reads as empty text. The byte length keeps zero bytes inside the text.
  std::string Text(const char* column) {
    int i = Column(column);
    const unsigned char* p = sqlite3_column_text(FStmt, i);
    return p ? std::string(reinterpret_cast<const char*>(p), size_t(sqlite3_column_bytes(FStmt, i))) : std::string();
  }
  int64_t Int(const char* column) { return sqlite3_column_int64(FStmt, Column(column)); }
  // By position, for one-column aggregates such as COUNT(*).
  int64_t Int(int column) { return sqlite3_column_int64(FStmt, column); }

 private:
  int Index(const char* name) {
    int i = sqlite3_bind_parameter_index(FStmt, name);
    // Index 0 means the statement has no parameter of that name.
    if (i == 0) throw EConfigError(std::string("Configuration database: unknown parameter ") + name);
    return i;
  }
  int Column(const char* name) {
    // The name map is built on the first lookup. Names compare case-sensitively, as SQLite reports
    // them; with SELECT * these are the table's column names.
    if (FColumns.empty())
      for (int i = 0; i < sqlite3_column_count(FStmt); ++i) FColumns[sqlite3_column_name(FStmt, i)] = i;
    auto it = FColumns.find(name);
    if (it == FColumns.end()) throw EConfigError(std::string("Configuration database: no column ") + name);
    return it->second;
  }

  sqlite3* FDB;
  sqlite3_stmt* FStmt = nullptr;
  std::map<std::string, int> FColumns;
};

// Clamps rather than wraps: 3000000000 gives INT32_MAX.
int32_t ToInt32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

bool TableHasRows(const char* sql) {
  TQuery q(sql);
  return q.Step() && q.Int(0) > 0;
}

// One more than the largest id, 1 on an empty table through COALESCE.
int32_t NextID(const char* sql) {
  TQuery q(sql);
  return q.Step() ? ToInt32(q.Int(0)) : 1;
}

// Every field but the password.
void BindDataSourceFields(TQuery& q, const TDataSourceInfo& info) {
  q.Bind(":name", info.Name);
  q.Bind(":dbtype", info.DBType);
  q.Bind(":host", info.Host);
  q.Bind(":port", int64_t(info.Port));
  q.Bind(":user", info.User);
  q.Bind(":db", info.Database);
  q.Bind(":fp", info.FilePath);
  q.Bind(":desc", info.Description);
}

void BindDataSource(TQuery& q, const TDataSourceInfo& info) {
  BindDataSourceFields(q, info);
  // The key is fetched for each bind.
  q.Bind(":pwd", AesCrypt::EncryptString(info.Password, AesCrypt::GetPasswordKey()));
}

void BindDataSet(TQuery& q, const TDataSetInfo& info) {
  q.Bind(":dsid", int64_t(info.DataSourceID));
  q.Bind(":name", info.Name);
  q.Bind(":sql", info.QuerySQL);
  q.Bind(":rt", info.ReturnType);
  // Parameters are derived from the SQL at run time; the column keeps its old shape.
  q.Bind(":params", std::string("[]"));
  q.Bind(":desc", info.Description);
}

// One write: the row's id, the record's fields, run; it commits unless a
// TConfigTransaction is open.
void RunWithId(const char* sql, int32_t id, const std::function<void(TQuery&)>& bindFields) {
  TQuery q(sql);
  q.Bind(":id", int64_t(id));
  // Deletes pass no binder.
  if (bindFields) bindFields(q);
  q.Execute();
}

// The file is created before SQLite opens it so that it never exists with wider
// rights: it holds the data sources' logins.
void CreatePrivateFile(const std::string& path) {
  // O_EXCL fails with EEXIST when the file is there, and such a file is left as it is. The 0600
  // mode gives owner read and write only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno != EEXIST) throw EConfigError("Configuration database: cannot create " + path);
}

}  // namespace

std::string GetDBPath() { return GetAppPaths().DatabaseFile(); }

void InitDatabase() {
  // A second call is a no-op.
  if (Conn) return;
  const std::string path = GetDBPath();
  CreatePrivateFile(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
    // A failed open may still return a handle, which must be closed.
    sqlite3_close(db);
    throw EConfigError("Configuration database: cannot open " + path + ": " + msg);
  }
  // Set before the transaction, since Exec and TConfigTransaction go through GetConfigConnection.
  Conn = db;
  try {
    TConfigTransaction t;
    Exec(kCreateDataSources);
    Exec(kCreateDataSets);
    t.Commit();
  } catch (...) {
    // Any failure closes the connection again, so a later call retries from the start.
    CloseDatabase();
    throw;
  }
}

void CloseDatabase() {
  if (!Conn) return;
  // sqlite3_close_v2 defers the close while statements are unfinalised.
  sqlite3_close_v2(Conn);
  Conn = nullptr;
}

sqlite3* GetConfigConnection() {
  if (!Conn) throw EConfigError("Configuration database: not opened");
  return Conn;
}

TConfigTransaction::TConfigTransaction() {
  // SQLite refuses BEGIN inside an open transaction, so a nested TConfigTransaction throws here.
  Exec("BEGIN");
  FOpen = true;
}

TConfigTransaction::~TConfigTransaction() {
  // Rolls back whatever was not committed; errors are ignored, and nothing is done once the
  // database is closed.
  if (FOpen && Conn) sqlite3_exec(Conn, "ROLLBACK", nullptr, nullptr, nullptr);
}

void TConfigTransaction::Commit() {
  if (!FOpen) return;
  // When COMMIT throws, FOpen stays true and the destructor rolls back.
  Exec("COMMIT");
  FOpen = false;
}

bool DataSourceExists() { return TableHasRows("SELECT COUNT(*) FROM data_sources"); }
bool DataSetExists() { return TableHasRows("SELECT COUNT(*) FROM data_sets"); }

int32_t DS_GetNextID() { return NextID("SELECT COALESCE(MAX(id), 0) + 1 FROM data_sources"); }

int32_t DS_Add(const TDataSourceInfo& info) {
  // The id is read first and written explicitly, so the returned id is the row's.
  const int32_t id = DS_GetNextID();
  RunWithId(
      "INSERT INTO data_sources (id, name, db_type, host, port, user_name, password, database_name, file_path, "
      "description) VALUES (:id, :name, :dbtype, :host, :port, :user, :pwd, :db, :fp, :desc)",
      id, [&info](TQuery& q) { BindDataSource(q, info); });
  return id;
}

bool DS_Update(const TDataSourceInfo& info, bool AKeepPassword) {
  // Keeping the password leaves the stored column untouched. Otherwise info.Password is encrypted
  // again. A missing id changes nothing and still returns true; errors throw.
  if (AKeepPassword) {
    RunWithId(
        "UPDATE data_sources SET name=:name, db_type=:dbtype, host=:host, port=:port, user_name=:user, "
        "database_name=:db, file_path=:fp, description=:desc WHERE id=:id",
        info.ID, [&info](TQuery& q) { BindDataSourceFields(q, info); });
    return true;
  }
  RunWithId(
      "UPDATE data_sources SET name=:name, db_type=:dbtype, host=:host, port=:port, user_name=:user, password=:pwd, "
      "database_name=:db, file_path=:fp, description=:desc WHERE id=:id",
      info.ID, [&info](TQuery& q) { BindDataSource(q, info); });
  return true;
}

void DS_SetStoredPassword(int32_t id, const std::string& AStoredText) {
  // Written as given, without encryption: AStoredText is already in stored form.
  RunWithId("UPDATE data_sources SET password=:pwd WHERE id=:id", id, [&AStoredText](TQuery& q) { q.Bind(":pwd", AStoredText); });
}

bool DS_Remove(int32_t id) {
  // Data sets referring to this id are not touched.
  RunWithId("DELETE FROM data_sources WHERE id=:id", id, nullptr);
  return true;
}

std::vector<TDataSourceInfo> DS_GetAll(std::vector<int32_t>* AUndecrypted) {
  // Fetched once for all rows.
  const std::string key = AesCrypt::GetPasswordKey();
  std::vector<TDataSourceInfo> result;
  TQuery q("SELECT * FROM data_sources ORDER BY id");
  while (q.Step()) {
    TDataSourceInfo info;
    info.ID = ToInt32(q.Int("id"));
    info.Name = q.Text("name");
    info.DBType = q.Text("db_type");
    info.Host = q.Text("host");
    info.Port = ToInt32(q.Int("port"));
    info.User = q.Text("user_name");
    // A password that does not decrypt leaves Password at its default, and its id is recorded when
    // AUndecrypted is given.
    std::optional<std::string> pwd = AesCrypt::TryDecryptPassword(q.Text("password"), key);
    if (pwd) {
      info.Password = std::move(*pwd);
    } else if (AUndecrypted) {
      AUndecrypted->push_back(info.ID);
    }
    info.Database = q.Text("database_name");
    info.FilePath = q.Text("file_path");
    info.Description = q.Text("description");
    result.push_back(std::move(info));
  }
  return result;
}

int32_t DSet_GetNextID() { return NextID("SELECT COALESCE(MAX(id), 0) + 1 FROM data_sets"); }

int32_t DSet_Add(const TDataSetInfo& info) {
  const int32_t id = DSet_GetNextID();
  RunWithId(
      "INSERT INTO data_sets (id, data_source_id, name, query_sql, return_type, params, description) VALUES (:id, "
      ":dsid, :name, :sql, :rt, :params, :desc)",
      id, [&info](TQuery& q) { BindDataSet(q, info); });
  return id;
}

bool DSet_Update(const TDataSetInfo& info) {
  RunWithId(
      "UPDATE data_sets SET data_source_id=:dsid, name=:name, query_sql=:sql, return_type=:rt, params=:params, "
      "description=:desc WHERE id=:id",
      info.ID, [&info](TQuery& q) { BindDataSet(q, info); });
  return true;
}

bool DSet_Remove(int32_t id) {
  RunWithId("DELETE FROM data_sets WHERE id=:id", id, nullptr);
  return true;
}

std::vector<TDataSetInfo> DSet_GetAll() {
  std::vector<TDataSetInfo> result;
  TQuery q("SELECT * FROM data_sets ORDER BY id");
  while (q.Step()) {
    TDataSetInfo info;
    info.ID = ToInt32(q.Int("id"));
    info.DataSourceID = ToInt32(q.Int("data_source_id"));
    info.Name = q.Text("name");
    info.QuerySQL = q.Text("query_sql");
    info.ReturnType = q.Text("return_type");
    // The params column is not read.
    info.Description = q.Text("description");
    result.push_back(std::move(info));
  }
  return result;
}
