/*
 * Drives libpq, which is loaded at run time into the PgApi function table. Connect opens a
 * nonblocking connection under a deadline and the cancel token. ExecUTF8 sends a statement and
 * waits on the socket until every result arrives, keeping only the last one. QueryOnce turns that
 * last result into a typed text table. ExecuteQuery wraps QueryOnce in the retry rule, and
 * GetTables and GetColumns go through CatalogueList. FConn and FCancelObj are made together in
 * Connect and freed together in Close; a cancel request sends PQcancel through FCancelObj.
 */
#include "Database/PostgreSQL.h"

#include <algorithm>
#include <chrono>

#include "Base/StrUtils.h"
#include "Database/ClientLib.h"

namespace {

using PGconn = void;
using PGresult = void;

// libpq's status values that the driver reads.
constexpr int CONNECTION_OK = 0;
constexpr int CONNECTION_BAD = 1;
constexpr int PGRES_TUPLES_OK = 2;
constexpr int PGRES_COPY_OUT = 3;
constexpr int PGRES_COPY_IN = 4;
constexpr int PGRES_BAD_RESPONSE = 5;
constexpr int PGRES_NONFATAL_ERROR = 6;
constexpr int PGRES_FATAL_ERROR = 7;
constexpr int PGRES_COPY_BOTH = 8;

// PQconnectPoll's answers.
constexpr int PGRES_POLLING_FAILED = 0;
constexpr int PGRES_POLLING_READING = 1;
constexpr int PGRES_POLLING_WRITING = 2;
constexpr int PGRES_POLLING_OK = 3;

// One pointer per libpq entry point, filled by LoadPostgresLib. The two loaded as optional,
// PQftype and PQescapeStringConn, are checked for null before every call.
struct TPostgresApi {
  PGconn* (*PQconnectdb)(const char*);
  void (*PQfinish)(PGconn*);
  PGresult* (*PQexec)(PGconn*, const char*);
  int (*PQresultStatus)(const PGresult*);
  char* (*PQresultErrorMessage)(const PGresult*);
  int (*PQntuples)(const PGresult*);
  int (*PQnfields)(const PGresult*);
  char* (*PQfname)(const PGresult*, int);
  unsigned (*PQftype)(const PGresult*, int);
  char* (*PQgetvalue)(const PGresult*, int, int);
  int (*PQgetisnull)(const PGresult*, int, int);
  void (*PQclear)(PGresult*);
  int (*PQsetClientEncoding)(PGconn*, const char*);
  int (*PQstatus)(const PGconn*);
  char* (*PQerrorMessage)(const PGconn*);
  size_t (*PQescapeStringConn)(PGconn*, char*, const char*, size_t, int*);
  PGconn* (*PQconnectStartParams)(const char* const*, const char* const*, int);
  int (*PQconnectPoll)(PGconn*);
  int (*PQsocket)(const PGconn*);
  int (*PQsendQuery)(PGconn*, const char*);
  int (*PQconsumeInput)(PGconn*);
  int (*PQisBusy)(PGconn*);
  PGresult* (*PQgetResult)(PGconn*);
  void* (*PQgetCancel)(PGconn*);
  void (*PQfreeCancel)(void*);
  int (*PQcancel)(void*, char*, int);
};

// Process-wide, shared by every PostgreSQL connection.
TPostgresApi PgApi{};
TClientLibrary PgLib("PostgreSQL", {"libpq.so.5"}, {"libpq.so.5"});

// Clears the held result when the scope ends; setting Res to null hands that duty off.
struct TPgResultGuard {
  PGresult* Res;
  ~TPgResultGuard() {
    if (Res) PgApi.PQclear(Res);
  }
};

// libpq ends its messages with a line break.
std::string MessageText(const char* text, const char* fallback) {
  // Example: "ERROR: x\n" becomes "ERROR: x". A message that is empty after trimming yields the
  // fallback.
  std::string r = ErrorTextOr(text, fallback);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r.empty() ? fallback : r;
}

// The kind of a column by its type's oid (the built-in types' fixed oids). Money is
// written with the server's currency and separators, an interval in words: text.
TFieldType KindOfType(unsigned AOid) {
  switch (AOid) {
    case 16: return TFieldType::ftBoolean;          // bool
    case 17: return TFieldType::ftBlob;             // bytea
    case 20: case 21: case 23: case 26:             // int8, int2, int4, oid
      return TFieldType::ftInteger;
    case 700: case 701: case 1700:                  // float4, float8, numeric
      return TFieldType::ftFloat;
    case 1082: return TFieldType::ftDate;           // date
    case 1083: case 1266: return TFieldType::ftTime;  // time, timetz
    case 1114: case 1184: return TFieldType::ftDateTime;  // timestamp, timestamptz
    default: return TFieldType::ftString;
  }
}

// Any of the three COPY states, in which the server expects data to be streamed, not rows fetched.
bool IsCopy(int status) { return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH; }

}  // namespace

void LoadPostgresLib() {
  PgLib.Load({
      // PQconnectdb, PQexec and PQsetClientEncoding are not called (the driver waits
      // through the asynchronous calls, and the encoding is a connect parameter), but
      // every libpq has them; one without is refused.
      {"PQconnectdb", SlotOf(PgApi.PQconnectdb), true},
      {"PQfinish", SlotOf(PgApi.PQfinish), true},
      {"PQexec", SlotOf(PgApi.PQexec), true},
      {"PQresultStatus", SlotOf(PgApi.PQresultStatus), true},
      {"PQresultErrorMessage", SlotOf(PgApi.PQresultErrorMessage), true},
      {"PQntuples", SlotOf(PgApi.PQntuples), true},
      {"PQnfields", SlotOf(PgApi.PQnfields), true},
      {"PQfname", SlotOf(PgApi.PQfname), true},
      {"PQftype", SlotOf(PgApi.PQftype), false},
      {"PQgetvalue", SlotOf(PgApi.PQgetvalue), true},
      {"PQgetisnull", SlotOf(PgApi.PQgetisnull), true},
      {"PQclear", SlotOf(PgApi.PQclear), true},
      {"PQsetClientEncoding", SlotOf(PgApi.PQsetClientEncoding), true},
      {"PQstatus", SlotOf(PgApi.PQstatus), true},
      {"PQerrorMessage", SlotOf(PgApi.PQerrorMessage), true},
      {"PQescapeStringConn", SlotOf(PgApi.PQescapeStringConn), false},
      {"PQconnectStartParams", SlotOf(PgApi.PQconnectStartParams), true},
      {"PQconnectPoll", SlotOf(PgApi.PQconnectPoll), true},
      {"PQsocket", SlotOf(PgApi.PQsocket), true},
      {"PQsendQuery", SlotOf(PgApi.PQsendQuery), true},
      {"PQconsumeInput", SlotOf(PgApi.PQconsumeInput), true},
      {"PQisBusy", SlotOf(PgApi.PQisBusy), true},
      {"PQgetResult", SlotOf(PgApi.PQgetResult), true},
      {"PQgetCancel", SlotOf(PgApi.PQgetCancel), true},
      {"PQfreeCancel", SlotOf(PgApi.PQfreeCancel), true},
      {"PQcancel", SlotOf(PgApi.PQcancel), true},
  });
}

void ReleasePostgresLib() { PgLib.Release(); }

// The timeout starts at the class default until SetConnectTimeout changes it.
TPostgreSQLConnection::TPostgreSQLConnection(std::string host, int32_t port, std::string user, std::string password,
                                             std::string database)
    : FHost(std::move(host)),
      FUser(std::move(user)),
      FPassword(std::move(password)),
      FDatabase(std::move(database)),
      FPort(port),
      FConnectTimeout(ConnectTimeout) {}

TPostgreSQLConnection::~TPostgreSQLConnection() { Close(); }

void TPostgreSQLConnection::SetConnectTimeout(std::chrono::seconds ATimeout) {
  // Example: 0s or a negative value becomes 1s.
  FConnectTimeout = std::max(ATimeout, std::chrono::seconds(1));
}

std::vector<std::pair<std::string, std::string>> TPostgreSQLConnection::ConnectionParams() const {
  std::vector<std::pair<std::string, std::string>> params{{"host", FHost}};
  // libpq rejects port 0; without a port its default applies.
  if (FPort >= 1) params.emplace_back("port", StrUtils::IntToStr(FPort));
  params.emplace_back("user", FUser);
  params.emplace_back("password", FPassword);
  params.emplace_back("dbname", FDatabase);
  // Sent as a connect parameter, so text arrives as UTF-8 without a separate encoding call.
  params.emplace_back("client_encoding", "UTF8");
  return params;
}

bool TPostgreSQLConnection::Connect() {
  LoadPostgresLib();
  FCancel.Check();
  const std::vector<std::pair<std::string, std::string>> params = ConnectionParams();
  std::vector<const char*> keys, values;
  for (const auto& [key, value] : params) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
  }
  // The keys and values point into params, which lives past the call. The null entries end both
  // arrays, and the final 0 keeps dbname from being read as a connection string.
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = PgApi.PQconnectStartParams(keys.data(), values.data(), 0);
  if (!conn) throw EDBError("PostgreSQL connection failed: could not allocate connection object.");
  // Builds the message before PQfinish, because libpq's error text belongs to the connection being
  // freed. The password is masked.
  auto fail = [&](const std::string& AText) {
    std::string message = "PostgreSQL connection failed: " + RedactSecret(AText, FPassword);
    PgApi.PQfinish(conn);
    throw EDBError(message);
  };
  // libpq leaves the connect's time limit to the caller of PQconnectPoll.
  const auto deadline = std::chrono::steady_clock::now() + FConnectTimeout;
  // Polling starts as if the socket must become writable, as libpq's nonblocking connect expects,
  // unless the start has already failed.
  int poll = PgApi.PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (poll != PGRES_POLLING_OK) {
    if (poll == PGRES_POLLING_FAILED) fail(MessageText(PgApi.PQerrorMessage(conn), "unknown error"));
    const bool read = poll == PGRES_POLLING_READING;
    // Waits for whichever direction the last poll asked for, until the deadline or a cancel.
    const TSocketWait w = WaitSocket(PgApi.PQsocket(conn), read, !read, deadline, &FCancel);
    if (w == TSocketWait::swCancelled) {
      PgApi.PQfinish(conn);
      throw EDBCancelled();
    }
    if (w == TSocketWait::swTimedOut) fail("timeout expired");
    poll = PgApi.PQconnectPoll(conn);
  }
  FConn = conn;
  // Made now, while nothing else uses the connection: a cancel may need it at any time.
  FCancelObj = PgApi.PQgetCancel(conn);
  return true;
}

void TPostgreSQLConnection::Close() {
  if (!FConn) return;
  // The cancel object goes before the connection it was made from.
  if (FCancelObj) PgApi.PQfreeCancel(FCancelObj);
  FCancelObj = nullptr;
  PgApi.PQfinish(FConn);
  FConn = nullptr;
}

// Returns the last result, which the caller must clear, or null when the send fails. A
// multi-statement text such as "SELECT 1; SELECT 2" yields only the second result.
void* TPostgreSQLConnection::ExecUTF8(const std::string& sql) {
  PGresult* last = nullptr;
  bool pending = true;  // results the server may still send
  {
    // The callback captures a copy of the pointer, not this.
    void* cancelObj = FCancelObj;
    TDBCancel::TRun run(FCancel, [cancelObj] {
      char error[256];
      if (cancelObj) PgApi.PQcancel(cancelObj, error, int(sizeof error));
    });
    // On null, QueryOnce reads the reason from PQerrorMessage.
    if (!PgApi.PQsendQuery(FConn, sql.c_str())) return nullptr;
    using Clock = std::chrono::steady_clock;
    const int socket = PgApi.PQsocket(FConn);
    // Once cancelled, the wait for the server's answer to the cancel is bounded.
    Clock::time_point dropAt = Clock::time_point::max();
    for (;;) {
      // Until the server has sent a whole result.
      while (PgApi.PQisBusy(FConn)) {
        const bool answering = dropAt != Clock::time_point::max();
        // On the first sight of a cancel the deadline is set CancelGrace ahead, and FCancel is no
        // longer passed, so the wait goes on for the server's answer instead of returning at once.
        if (!answering && FCancel.Cancelled()) {
          dropAt = Clock::now() + CancelGrace;
          continue;
        }
        const TSocketWait w = WaitSocket(socket, true, false, dropAt, answering ? nullptr : &FCancel);
        // A timeout is only possible after a cancel, because dropAt is the maximum time point
        // until then.
        if (w == TSocketWait::swTimedOut) break;
        if (w == TSocketWait::swReady && !PgApi.PQconsumeInput(FConn)) break;  // the link is gone: PQgetResult says so
      }
      // Past the grace period, pending stays true and the loop is left without reading further
      // results.
      if (Clock::now() >= dropAt) break;
      PGresult* res = PgApi.PQgetResult(FConn);
      if (!res) {
        pending = false;
        break;
      }
      // Only the last result is kept; earlier ones are cleared as they are replaced.
      if (last) PgApi.PQclear(last);
      last = res;
      // A COPY waits for data that never comes; a broken link sends nothing more.
      if (IsCopy(PgApi.PQresultStatus(res)) || PgApi.PQstatus(FConn) != CONNECTION_OK) break;
    }
  }
  if (FCancel.Cancelled()) {
    if (last) PgApi.PQclear(last);
    // A server that did not answer the cancel leaves the protocol in the middle.
    if (pending) Close();
    throw EDBCancelled();
  }
  return last;
}

TDataSetPtr TPostgreSQLConnection::QueryOnce(const std::string& sql, size_t maxRows) {
  TPgResultGuard guard{ExecUTF8(sql)};
  // A failure on a lost link becomes EDBNotRun, which the retry rule may resend; on a live link it
  // becomes EDBStatementError.
  const bool lost = PgApi.PQstatus(FConn) != CONNECTION_OK;
  if (!guard.Res) {
    std::string message = MessageText(PgApi.PQerrorMessage(FConn), "PostgreSQL statement failed.");
    if (lost) throw EDBNotRun(message);
    throw EDBStatementError(message);
  }
  int status = PgApi.PQresultStatus(guard.Res);
  if (status == PGRES_BAD_RESPONSE || status == PGRES_NONFATAL_ERROR || status == PGRES_FATAL_ERROR) {
    std::string message = MessageText(PgApi.PQresultErrorMessage(guard.Res), "PostgreSQL statement failed.");
    if (lost) throw EDBNotRun(message);
    throw EDBStatementError(message);
  }
  // Reached for statements without rows, such as an UPDATE, whose result is not a fatal error and
  // not a row set.
  if (status != PGRES_TUPLES_OK) {
    std::string message = MessageText(PgApi.PQresultErrorMessage(guard.Res), NoRowsMessage);
    // A COPY leaves the connection waiting for data that never comes.
    if (IsCopy(status)) {
      PgApi.PQclear(guard.Res);
      // Nulled so the guard does not clear the result a second time.
      guard.Res = nullptr;
      Close();
    }
    throw EDBStatementError(message);
  }
  int rows = PgApi.PQntuples(guard.Res);
  // Example: 500 rows with maxRows 100 keeps 100; maxRows 0 keeps all 500.
  if (maxRows > 0 && size_t(rows) > maxRows) rows = int(maxRows);
  const int fields = PgApi.PQnfields(guard.Res);
  std::vector<std::string> names;
  std::vector<TFieldType> types;
  names.reserve(size_t(fields));
  for (int f = 0; f < fields; ++f) {
    const char* name = PgApi.PQfname(guard.Res, f);
    names.emplace_back(name ? name : "");
    // Without PQftype, every column is typed as text.
    types.push_back(PgApi.PQftype ? KindOfType(PgApi.PQftype(guard.Res, f)) : TFieldType::ftString);
  }
  TTextTableBuilder table(names, types, size_t(rows));
  for (int r = 0; r < rows; ++r) {
    // Checks for a cancel once every 1024 rows: at r = 0, 1024, 2048 and so on.
    if ((r & 1023) == 0) FCancel.Check();
    table.AppendRow();
    for (int f = 0; f < fields; ++f)
      table.SetField(f, PgApi.PQgetisnull(guard.Res, r, f) == 1 ? nullptr : PgApi.PQgetvalue(guard.Res, r, f));
  }
  return table.Finish();
}

TDataSetPtr TPostgreSQLConnection::ExecuteQuery(const std::string& sql, size_t AMaxRows) {
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = QueryOnce(sql, AMaxRows); });
  return result;
}

std::vector<std::string> TPostgreSQLConnection::GetTables() {
  return CatalogueList(*this,
                       "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = 'public' ORDER BY tablename");
}

std::vector<std::string> TPostgreSQLConnection::GetColumns(const std::string& tableName) {
  return CatalogueList(*this, "SELECT column_name FROM information_schema.columns WHERE table_name = '" +
                                  EscapeStringLiteral(tableName) + "' ORDER BY ordinal_position");
}

std::string TPostgreSQLConnection::EscapeStringLiteral(std::string_view text) {
  // PQescapeStringConn depends on the connection's settings, so a connection is opened first when
  // needed.
  if (!IsConnected()) Connect();
  if (!PgApi.PQescapeStringConn) return TDBConnectionBase::EscapeStringLiteral(text);
  // libpq needs room for 2n + 1 bytes, since every input byte may double. n is the escaped length
  // without the terminator.
  std::string r(text.size() * 2 + 1, '\0');
  int error = 0;
  size_t n = PgApi.PQescapeStringConn(FConn, r.data(), text.data(), text.size(), &error);
  if (error) throw EDBStatementError(MessageText(PgApi.PQerrorMessage(FConn), "PostgreSQL could not escape a text."));
  r.resize(n);
  return r;
}
