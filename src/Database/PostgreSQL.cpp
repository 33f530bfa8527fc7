#include "Database/PostgreSQL.h"


#include "Base/StrUtils.h"
#include "Database/ClientLib.h"

namespace {

using PGconn = void;
using PGresult = void;

// libpq's status values that the driver reads.
constexpr int CONNECTION_OK = 0;
constexpr int PGRES_TUPLES_OK = 2;
constexpr int PGRES_COPY_OUT = 3;
constexpr int PGRES_COPY_IN = 4;
constexpr int PGRES_BAD_RESPONSE = 5;
constexpr int PGRES_NONFATAL_ERROR = 6;
constexpr int PGRES_FATAL_ERROR = 7;
constexpr int PGRES_COPY_BOTH = 8;

// Seconds a connect may take: a server that accepts and never answers must not hold
// a worker (and shut-down) for ever.
constexpr const char* kConnectTimeout = "15";

struct TPostgresApi {
  PGconn* (*PQconnectdb)(const char*);
  void (*PQfinish)(PGconn*);
  PGresult* (*PQexec)(PGconn*, const char*);
  int (*PQresultStatus)(const PGresult*);
  char* (*PQresultErrorMessage)(const PGresult*);
  int (*PQntuples)(const PGresult*);
  int (*PQnfields)(const PGresult*);
  char* (*PQfname)(const PGresult*, int);
  char* (*PQgetvalue)(const PGresult*, int, int);
  int (*PQgetisnull)(const PGresult*, int, int);
  void (*PQclear)(PGresult*);
  int (*PQsetClientEncoding)(PGconn*, const char*);
  int (*PQstatus)(const PGconn*);
  char* (*PQerrorMessage)(const PGconn*);
  size_t (*PQescapeStringConn)(PGconn*, char*, const char*, size_t, int*);
};

TPostgresApi PgApi{};
TClientLibrary Lib("PostgreSQL", {"libpq.so.5"}, {"libpq.so.5"});

struct TPgResultGuard {
  PGresult* Res;
  ~TPgResultGuard() {
    if (Res) PgApi.PQclear(Res);
  }
};

// libpq ends its messages with a line break.
std::string MessageText(const char* text, const char* fallback) {
  std::string r = ErrorTextOr(text, fallback);
  while (!r.empty() && (r.back() == '\n' || r.back() == '\r')) r.pop_back();
  return r.empty() ? fallback : r;
}

// libpq's quoted form of a connection value.
std::string QuoteValue(const std::string& v) {
  std::string r = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') r.push_back('\\');
    r.push_back(c);
  }
  r.push_back('\'');
  return r;
}

}  // namespace

void LoadPostgresLib() {
  Lib.Load({
      {"PQconnectdb", SlotOf(PgApi.PQconnectdb), true},
      {"PQfinish", SlotOf(PgApi.PQfinish), true},
      {"PQexec", SlotOf(PgApi.PQexec), true},
      {"PQresultStatus", SlotOf(PgApi.PQresultStatus), true},
      {"PQresultErrorMessage", SlotOf(PgApi.PQresultErrorMessage), true},
      {"PQntuples", SlotOf(PgApi.PQntuples), true},
      {"PQnfields", SlotOf(PgApi.PQnfields), true},
      {"PQfname", SlotOf(PgApi.PQfname), true},
      {"PQgetvalue", SlotOf(PgApi.PQgetvalue), true},
      {"PQgetisnull", SlotOf(PgApi.PQgetisnull), true},
      {"PQclear", SlotOf(PgApi.PQclear), true},
      {"PQsetClientEncoding", SlotOf(PgApi.PQsetClientEncoding), true},
      {"PQstatus", SlotOf(PgApi.PQstatus), true},
      {"PQerrorMessage", SlotOf(PgApi.PQerrorMessage), true},
      {"PQescapeStringConn", SlotOf(PgApi.PQescapeStringConn), false},
  });
}

void ReleasePostgresLib() { Lib.Release(); }

TPostgreSQLConnection::TPostgreSQLConnection(std::string host, int32_t port, std::string user, std::string password,
                                             std::string database)
    : FHost(std::move(host)),
      FUser(std::move(user)),
      FPassword(std::move(password)),
      FDatabase(std::move(database)),
      FPort(port) {}

TPostgreSQLConnection::~TPostgreSQLConnection() { Close(); }

std::string TPostgreSQLConnection::ConnectionText() const {
  std::string text = "host=" + QuoteValue(FHost);
  // libpq rejects port 0; without a port its default applies.
  if (FPort >= 1) text += " port=" + QuoteValue(StrUtils::IntToStr(FPort));
  text += " user=" + QuoteValue(FUser);
  text += " password=" + QuoteValue(FPassword);
  text += " dbname=" + QuoteValue(FDatabase);
  text += " connect_timeout=" + QuoteValue(kConnectTimeout);
  return text;
}

bool TPostgreSQLConnection::Connect() {
  LoadPostgresLib();
  PGconn* conn = PgApi.PQconnectdb(ConnectionText().c_str());
  if (!conn) throw EDBError("PostgreSQL connection failed: could not allocate connection object.");
  if (PgApi.PQstatus(conn) != CONNECTION_OK) {
    std::string message = "PostgreSQL connection failed: " +
                          RedactSecret(MessageText(PgApi.PQerrorMessage(conn), "unknown error"), FPassword);
    PgApi.PQfinish(conn);
    throw EDBError(message);
  }
  PgApi.PQsetClientEncoding(conn, "UTF8");
  FConn = conn;
  return true;
}

void TPostgreSQLConnection::Close() {
  if (!FConn) return;
  PgApi.PQfinish(FConn);
  FConn = nullptr;
}

void* TPostgreSQLConnection::ExecUTF8(const std::string& sql) { return PgApi.PQexec(FConn, sql.c_str()); }

TDataSetPtr TPostgreSQLConnection::QueryOnce(const std::string& sql, size_t maxRows) {
  TPgResultGuard guard{ExecUTF8(sql)};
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
  if (status != PGRES_TUPLES_OK) {
    std::string message = MessageText(PgApi.PQresultErrorMessage(guard.Res), NoRowsMessage);
    // A COPY leaves the connection waiting for data that never comes.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
      PgApi.PQclear(guard.Res);
      guard.Res = nullptr;
      Close();
    }
    throw EDBStatementError(message);
  }
  int rows = PgApi.PQntuples(guard.Res);
  if (maxRows > 0 && size_t(rows) > maxRows) rows = int(maxRows);
  const int fields = PgApi.PQnfields(guard.Res);
  std::vector<std::string> names;
  names.reserve(size_t(fields));
  for (int f = 0; f < fields; ++f) {
    const char* name = PgApi.PQfname(guard.Res, f);
    names.emplace_back(name ? name : "");
  }
  TTextTableBuilder table(names, size_t(rows));
  for (int r = 0; r < rows; ++r) {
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
  if (!IsConnected()) Connect();
  if (!PgApi.PQescapeStringConn) return TDBConnectionBase::EscapeStringLiteral(text);
  std::string r(text.size() * 2 + 1, '\0');
  int error = 0;
  size_t n = PgApi.PQescapeStringConn(FConn, r.data(), text.data(), text.size(), &error);
  if (error) throw EDBStatementError(MessageText(PgApi.PQerrorMessage(FConn), "PostgreSQL could not escape a text."));
  r.resize(n);
  return r;
}
