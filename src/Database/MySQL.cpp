#include "Database/MySQL.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>

#include "Base/StrUtils.h"
#include "Database/ClientLib.h"

namespace {

// The client library's types, as far as the driver touches them.
using MYSQL = void;
using MYSQL_RES = void;
using MYSQL_ROW = char**;
// The field record as every client library lays it out (the public header's
// MYSQL_FIELD), as far as its type.
struct MYSQL_FIELD_HEAD {
  char* name;
  char* org_name;
  char* table;
  char* org_table;
  char* db;
  char* catalog;
  char* def;
  unsigned long length;
  unsigned long max_length;
  unsigned name_length, org_name_length, table_length, org_table_length, db_length, catalog_length, def_length;
  unsigned flags;
  unsigned decimals;
  unsigned charsetnr;
  int type;
};

// The character set number of binary strings.
constexpr unsigned kBinaryCharset = 63;

// The kind of a column by its field type. A tinyint(1) is how the server declares a
// boolean; BIT and the binary strings hold bytes.
TFieldType KindOfField(const MYSQL_FIELD_HEAD& AField) {
  switch (AField.type) {
    case 1:  // TINY
      return AField.length == 1 ? TFieldType::ftBoolean : TFieldType::ftInteger;
    case 2: case 3: case 8: case 9: case 13:  // SHORT, LONG, LONGLONG, INT24, YEAR
      return TFieldType::ftInteger;
    case 0: case 4: case 5: case 246:  // DECIMAL, FLOAT, DOUBLE, NEWDECIMAL
      return TFieldType::ftFloat;
    case 10: case 14: return TFieldType::ftDate;  // DATE, NEWDATE
    case 11: case 19: return TFieldType::ftTime;  // TIME, TIME2
    case 7: case 12: case 17: case 18:            // TIMESTAMP, DATETIME and their second forms
      return TFieldType::ftDateTime;
    case 16: case 255: return TFieldType::ftBlob;  // BIT, GEOMETRY
    case 15: case 249: case 250: case 251: case 252: case 253: case 254:  // strings and blobs
      return AField.charsetnr == kBinaryCharset ? TFieldType::ftBlob : TFieldType::ftString;
    default: return TFieldType::ftString;
  }
}

constexpr unsigned long CLIENT_MULTI_STATEMENTS = 65536;
// Client error codes of a connection that is gone ("server has gone away", "lost
// connection during query").
constexpr unsigned CR_SERVER_GONE_ERROR = 2006;
constexpr unsigned CR_SERVER_LOST = 2013;
// mysql_options: timeouts in seconds (the same values in every client library), and
// MariaDB's switch to its non-blocking calls.
constexpr int MYSQL_OPT_CONNECT_TIMEOUT = 0;
constexpr int MYSQL_OPT_READ_TIMEOUT = 11;
constexpr int MYSQL_OPT_WRITE_TIMEOUT = 12;
constexpr int MYSQL_OPT_NONBLOCK = 6000;
// What a non-blocking call waits for.
constexpr int MYSQL_WAIT_READ = 1;
constexpr int MYSQL_WAIT_WRITE = 2;
constexpr int MYSQL_WAIT_EXCEPT = 4;
constexpr int MYSQL_WAIT_TIMEOUT = 8;
// The connection that sends a KILL QUERY gives up this soon.
const unsigned kKillTimeoutSeconds = 2;

struct TMySQLApi {
  MYSQL* (*mysql_init)(MYSQL*);
  int (*mysql_options)(MYSQL*, int, const void*);
  MYSQL* (*mysql_real_connect)(MYSQL*, const char*, const char*, const char*, const char*, unsigned, const char*,
                               unsigned long);
  void (*mysql_close)(MYSQL*);
  int (*mysql_query)(MYSQL*, const char*);
  MYSQL_RES* (*mysql_store_result)(MYSQL*);
  void (*mysql_free_result)(MYSQL_RES*);
  MYSQL_ROW (*mysql_fetch_row)(MYSQL_RES*);
  unsigned (*mysql_num_fields)(MYSQL_RES*);
  unsigned long long (*mysql_num_rows)(MYSQL_RES*);
  MYSQL_FIELD_HEAD* (*mysql_fetch_field)(MYSQL_RES*);
  unsigned long* (*mysql_fetch_lengths)(MYSQL_RES*);
  const char* (*mysql_error)(MYSQL*);
  unsigned (*mysql_errno)(MYSQL*);
  int (*mysql_set_character_set)(MYSQL*, const char*);
  unsigned long (*mysql_real_escape_string)(MYSQL*, char*, const char*, unsigned long);
  int (*mysql_next_result)(MYSQL*);
  void (*mysql_server_end)();
  // Non-blocking connect (MariaDB's client library), the connection's socket and the
  // server's id of the connection.
  int (*mysql_real_connect_start)(MYSQL**, MYSQL*, const char*, const char*, const char*, const char*, unsigned,
                                  const char*, unsigned long);
  int (*mysql_real_connect_cont)(MYSQL**, MYSQL*, int);
  unsigned (*mysql_get_timeout_value_ms)(const MYSQL*);
  int (*mysql_get_socket)(const MYSQL*);
  unsigned long (*mysql_thread_id)(MYSQL*);
  void (*mysql_thread_end)();
};

TMySQLApi Api{};
TClientLibrary MyLib("MySQL", {"libmysqlclient.so", "libmariadb.so.3"}, {"libmariadb.so.3", "libmysqlclient.so.21"});

// On every way out of a query: frees the client result, then reads and frees the
// further results of a multi-statement text, so the connection is ready for the next
// query.
struct TResultGuard {
  MYSQL* Conn;
  MYSQL_RES* Res;
  ~TResultGuard() {
    if (Res) Api.mysql_free_result(Res);
    if (!Api.mysql_next_result) return;
    while (Api.mysql_next_result(Conn) == 0) {
      if (MYSQL_RES* more = Api.mysql_store_result(Conn)) Api.mysql_free_result(more);
    }
  }
};

std::string ClientError(MYSQL* conn) { return ErrorTextOr(Api.mysql_error(conn), "MySQL statement failed."); }

MYSQL* NewHandle() {
  // The first mysql_init sets the library up, which is not safe on two threads at once.
  std::lock_guard<std::mutex> lock(MyLib.Mutex());
  return Api.mysql_init(nullptr);
}

// mysql_real_connect through MariaDB's non-blocking calls, so that the waits look at the
// cancel; the blocking call where the library lacks them (its connect timeout bounds
// the wait). False when refused; EDBCancelled (the handle closed) when cancelled.
bool RealConnect(MYSQL* AHandle, const std::string& AHost, const std::string& AUser, const std::string& APassword,
                 const std::string& ADatabase, unsigned APort, const TDBCancel& ACancel) {
  // The non-blocking calls run the library on a stack of their own; a roomy one, since
  // an authentication may do its cryptography there.
  const size_t stack = size_t(1) << 20;
  const bool nonBlocking = Api.mysql_real_connect_start && Api.mysql_real_connect_cont && Api.mysql_get_socket &&
                           Api.mysql_get_timeout_value_ms && Api.mysql_options &&
                           Api.mysql_options(AHandle, MYSQL_OPT_NONBLOCK, &stack) == 0;
  MYSQL* connected = nullptr;
  if (!nonBlocking) {
    connected = Api.mysql_real_connect(AHandle, AHost.c_str(), AUser.c_str(), APassword.c_str(), ADatabase.c_str(),
                                       APort, nullptr, CLIENT_MULTI_STATEMENTS);
  } else {
    int status = Api.mysql_real_connect_start(&connected, AHandle, AHost.c_str(), AUser.c_str(), APassword.c_str(),
                                              ADatabase.c_str(), APort, nullptr, CLIENT_MULTI_STATEMENTS);
    while (status) {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point until = (status & MYSQL_WAIT_TIMEOUT)
                                          ? Clock::now() + std::chrono::milliseconds(Api.mysql_get_timeout_value_ms(AHandle))
                                          : Clock::time_point::max();
      short events = 0;
      const TSocketWait w = WaitSocket(Api.mysql_get_socket(AHandle), status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT),
                                       status & MYSQL_WAIT_WRITE, until, &ACancel, &events);
      if (w == TSocketWait::swCancelled) break;
      int ready = 0;
      if (w == TSocketWait::swTimedOut) {
        ready = MYSQL_WAIT_TIMEOUT;
      } else {
        if (events & (POLLIN | POLLHUP | POLLERR)) ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_EXCEPT);
        if (events & (POLLOUT | POLLHUP | POLLERR)) ready |= status & MYSQL_WAIT_WRITE;
        if (events & POLLPRI) ready |= status & MYSQL_WAIT_EXCEPT;
      }
      status = Api.mysql_real_connect_cont(&connected, AHandle, ready);
    }
  }
  if (ACancel.Cancelled()) {
    Api.mysql_close(AHandle);
    throw EDBCancelled();
  }
  return connected != nullptr;
}

// What a cancel needs to stop the statement that a connection runs: the server's id of
// the connection, and its socket, shut as a last resort.
struct TKillRequest {
  std::string Host, User, Password, Database;
  unsigned Port = 0;
  unsigned long ThreadId = 0;
  int Socket = -1;
  std::chrono::steady_clock::time_point ShutAt = std::chrono::steady_clock::time_point::max();
};

// The statement's interrupt, on the cancel's thread: "KILL QUERY" over a short-lived
// connection of its own (the client library has no cancel on the running connection).
// A server that cannot be reached for that within CancelGrace gets the running
// connection's socket shut instead, which ends the wait for its answer.
void KillQuery(TKillRequest& R) {
  const auto now = std::chrono::steady_clock::now();
  if (R.ShutAt == std::chrono::steady_clock::time_point::max()) R.ShutAt = now + CancelGrace;
  if (now >= R.ShutAt || R.ThreadId == 0) {
    if (R.Socket >= 0) ::shutdown(R.Socket, SHUT_RDWR);
    return;
  }
  if (MYSQL* k = NewHandle()) {
    if (Api.mysql_options)
      for (int option : {MYSQL_OPT_CONNECT_TIMEOUT, MYSQL_OPT_READ_TIMEOUT, MYSQL_OPT_WRITE_TIMEOUT})
        Api.mysql_options(k, option, &kKillTimeoutSeconds);
    if (Api.mysql_real_connect(k, R.Host.c_str(), R.User.c_str(), R.Password.c_str(), R.Database.c_str(), R.Port,
                               nullptr, 0))
      Api.mysql_query(k, ("KILL QUERY " + std::to_string(R.ThreadId)).c_str());
    Api.mysql_close(k);
  }
  // The library's memory of this thread; it makes it anew when asked again.
  if (Api.mysql_thread_end) Api.mysql_thread_end();
}

}  // namespace

void LoadMySQLLib() {
  MyLib.Load({
      {"mysql_init", SlotOf(Api.mysql_init), true},
      {"mysql_options", SlotOf(Api.mysql_options), false},
      {"mysql_real_connect", SlotOf(Api.mysql_real_connect), true},
      {"mysql_close", SlotOf(Api.mysql_close), true},
      {"mysql_query", SlotOf(Api.mysql_query), true},
      {"mysql_store_result", SlotOf(Api.mysql_store_result), true},
      {"mysql_free_result", SlotOf(Api.mysql_free_result), true},
      {"mysql_fetch_row", SlotOf(Api.mysql_fetch_row), true},
      {"mysql_num_fields", SlotOf(Api.mysql_num_fields), true},
      {"mysql_num_rows", SlotOf(Api.mysql_num_rows), false},
      {"mysql_fetch_field", SlotOf(Api.mysql_fetch_field), false},
      {"mysql_fetch_lengths", SlotOf(Api.mysql_fetch_lengths), false},
      {"mysql_error", SlotOf(Api.mysql_error), true},
      {"mysql_errno", SlotOf(Api.mysql_errno), false},
      {"mysql_set_character_set", SlotOf(Api.mysql_set_character_set), false},
      {"mysql_real_escape_string", SlotOf(Api.mysql_real_escape_string), false},
      {"mysql_next_result", SlotOf(Api.mysql_next_result), false},
      {"mysql_server_end", SlotOf(Api.mysql_server_end), false},
      {"mysql_real_connect_start", SlotOf(Api.mysql_real_connect_start), false},
      {"mysql_real_connect_cont", SlotOf(Api.mysql_real_connect_cont), false},
      {"mysql_get_timeout_value_ms", SlotOf(Api.mysql_get_timeout_value_ms), false},
      {"mysql_get_socket", SlotOf(Api.mysql_get_socket), false},
      {"mysql_thread_id", SlotOf(Api.mysql_thread_id), false},
      {"mysql_thread_end", SlotOf(Api.mysql_thread_end), false},
  });
}

void ReleaseMySQLLib() {
  MyLib.Release([] {
    if (Api.mysql_server_end) Api.mysql_server_end();
  });
}

TMySQLConnection::TMySQLConnection(std::string host, int32_t port, std::string user, std::string password,
                                   std::string database)
    : FHost(std::move(host)),
      FUser(std::move(user)),
      FPassword(std::move(password)),
      FDatabase(std::move(database)),
      FPort(port),
      FConnectTimeoutSeconds(unsigned(ConnectTimeout.count())) {}

TMySQLConnection::~TMySQLConnection() { Close(); }

void TMySQLConnection::SetConnectTimeout(std::chrono::seconds ATimeout) {
  FConnectTimeoutSeconds = unsigned(std::clamp<std::chrono::seconds::rep>(ATimeout.count(), 1, UINT_MAX));
}

bool TMySQLConnection::Connect() {
  LoadMySQLLib();
  FCancel.Check();
  MYSQL* handle = NewHandle();
  if (!handle) throw EDBError("MySQL init failed: out of memory.");
  if (Api.mysql_options) Api.mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &FConnectTimeoutSeconds);
  const unsigned port = FPort > 0 ? unsigned(FPort) : 0u;
  if (!RealConnect(handle, FHost, FUser, FPassword, FDatabase, port, FCancel)) {
    std::string message =
        "MySQL connection failed: " + RedactSecret(ErrorTextOr(Api.mysql_error(handle), "unknown error"), FPassword);
    Api.mysql_close(handle);
    throw EDBError(message);
  }
  // utf8mb4 carries every character; older servers know only "utf8".
  if (Api.mysql_set_character_set && Api.mysql_set_character_set(handle, "utf8mb4") != 0)
    Api.mysql_set_character_set(handle, "utf8");
  FConn = handle;
  FThreadId = Api.mysql_thread_id ? Api.mysql_thread_id(handle) : 0;
  FSocket = Api.mysql_get_socket ? Api.mysql_get_socket(handle) : -1;
  return true;
}

void TMySQLConnection::Close() {
  if (!FConn) return;
  Api.mysql_close(FConn);
  FConn = nullptr;
  FThreadId = 0;
  FSocket = -1;
}

TDataSetPtr TMySQLConnection::QueryOnce(const std::string& sql, size_t maxRows) {
  auto kill = std::make_shared<TKillRequest>();
  *kill = TKillRequest{FHost, FUser, FPassword, FDatabase, FPort > 0 ? unsigned(FPort) : 0u, FThreadId, FSocket};
  TDBCancel::TRun run(FCancel, [kill] { KillQuery(*kill); });
  if (Api.mysql_query(FConn, sql.c_str()) != 0) {
    FCancel.Check();
    std::string message = ClientError(FConn);
    // Without the error number a lost connection cannot be told from a rejected
    // statement, and a rejected statement is never sent twice.
    unsigned code = Api.mysql_errno ? Api.mysql_errno(FConn) : 0;
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST) throw EDBNotRun(message);
    throw EDBStatementError(message);
  }
  TResultGuard guard{FConn, Api.mysql_store_result(FConn)};
  // A killed SLEEP() answers as if it had slept: only the cancel tells.
  FCancel.Check();
  if (!guard.Res) throw EDBStatementError(ErrorTextOr(Api.mysql_error(FConn), NoRowsMessage));
  unsigned fieldCount = Api.mysql_num_fields(guard.Res);
  std::vector<std::string> names;
  std::vector<TFieldType> types;
  names.reserve(fieldCount);
  for (unsigned i = 0; i < fieldCount; ++i) {
    MYSQL_FIELD_HEAD* field = Api.mysql_fetch_field ? Api.mysql_fetch_field(guard.Res) : nullptr;
    if (field && field->name && *field->name)
      names.emplace_back(field->name);
    else
      names.push_back("F" + StrUtils::IntToStr(i));
    types.push_back(field ? KindOfField(*field) : TFieldType::ftString);
  }
  size_t rows = Api.mysql_num_rows ? size_t(Api.mysql_num_rows(guard.Res)) : 0;
  if (maxRows > 0) rows = std::min(rows, maxRows);
  TTextTableBuilder table(names, types, rows);
  size_t copied = 0, seen = 0;
  while (maxRows == 0 || copied++ < maxRows) {
    if ((seen++ & 1023) == 0) FCancel.Check();
    MYSQL_ROW row = Api.mysql_fetch_row(guard.Res);
    if (!row) break;
    table.AppendRow();
    for (unsigned i = 0; i < fieldCount; ++i) table.SetField(int(i), row[i]);
  }
  return table.Finish();
}

TDataSetPtr TMySQLConnection::ExecuteQuery(const std::string& sql, size_t AMaxRows) {
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = QueryOnce(sql, AMaxRows); });
  return result;
}

std::vector<std::string> TMySQLConnection::GetTables() { return CatalogueList(*this, "SHOW TABLES"); }

std::vector<std::string> TMySQLConnection::GetColumns(const std::string& tableName) {
  return CatalogueList(*this,
                       "SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA = '" +
                           EscapeStringLiteral(FDatabase) + "' AND TABLE_NAME = '" + EscapeStringLiteral(tableName) +
                           "' ORDER BY ORDINAL_POSITION");
}

std::string TMySQLConnection::EscapeStringLiteral(std::string_view text) {
  if (!IsConnected()) Connect();
  if (!Api.mysql_real_escape_string) {
    // Old client libraries: backslash and quote are what the server's lexer treats
    // specially inside a quoted text.
    std::string r;
    r.reserve(text.size() + 2);
    for (char c : text) {
      if (c == '\\' || c == '\'') r.push_back('\\');
      r.push_back(c);
    }
    return r;
  }
  std::string r(text.size() * 2 + 1, '\0');
  unsigned long n = Api.mysql_real_escape_string(FConn, r.data(), text.data(), (unsigned long)text.size());
  r.resize(n);
  return r;
}
