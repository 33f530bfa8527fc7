/*
 * Runs SQL through the ODBC API for the ODBC-based drivers and turns each result set into a
 * TDataSet. TOdbcClient owns one environment and one connection handle. Connect builds them from a
 * connection string, and Query allocates a statement per call and executes it, prepared with bound
 * text parameters when any are given. Query then describes the columns and fetches every cell with
 * SQLGetData by the column's kind. TOdbcConnectionBase wraps one client, takes its connection
 * string from the subclass and runs statements under its own cancel. Failures before anything ran
 * are raised as EDBNotRun, and the rest as EDBError.
 */
#include "Database/OdbcClient.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "Base/StrUtils.h"

namespace {


// One handle's diagnostics: State holds the first record's SQLSTATE only, and Text the messages of
// all records.
struct TDiag {
  std::string State;
  std::string Text;
};

// The diagnostic records of a handle, joined; the first record's SQLSTATE.
TDiag ReadDiag(SQLSMALLINT type, SQLHANDLE handle) {
  TDiag d;
  // Records are numbered from 1 and read until SQLGetDiagRec fails. A null handle reads none and
  // keeps the fallback text.
  for (SQLSMALLINT rec = 1; handle; ++rec) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR msg[2048];
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, rec, state, &native, msg, SQLSMALLINT(sizeof msg), &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (rec == 1) d.State = reinterpret_cast<char*>(state);
    if (!d.Text.empty()) d.Text += "\n";
    // len is the message's full length, which can exceed the buffer when the driver truncated it.
    // Only what fits before the terminator is appended.
    size_t n = std::min<size_t>(size_t(len < 0 ? 0 : len), sizeof msg - 1);
    d.Text.append(reinterpret_cast<char*>(msg), n);
  }
  if (d.Text.empty()) d.Text = "ODBC call failed";
  return d;
}

// Frees the statement handle when Query leaves, whether it returns or throws.
struct TStmtFree {
  void operator()(void* s) const noexcept { SQLFreeHandle(SQL_HANDLE_STMT, s); }
};
using TOdbcStmtPtr = std::unique_ptr<void, TStmtFree>;

// Only the last two decimal digits are kept, zero-padded: 7 gives "07" and 123 gives "23".
std::string TwoDigits(unsigned v) {
  char b[3] = {char('0' + v / 10 % 10), char('0' + v % 10), 0};
  return b;
}

std::string DateText(const SQL_DATE_STRUCT& d) {
  // The year is padded to four digits, so year 987 gives "0987-...".
  std::string y = StrUtils::IntToStr(d.year);
  while (y.size() < 4) y.insert(y.begin(), '0');
  return y + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

std::string TimeText(unsigned h, unsigned m, unsigned s) {
  return TwoDigits(h) + ":" + TwoDigits(m) + ":" + TwoDigits(s);
}

// How a column is fetched and stored.
enum class TFetch { Integer, Float, Boolean, Date, Time, Timestamp, Binary, Text };

// Chooses the C type each column is fetched as, and reports the stored field type through
// fieldType. Date and time kinds all report ftDateTime.
TFetch FetchKind(SQLSMALLINT type, SQLULEN size, SQLSMALLINT digits, TFieldType& fieldType) {
  switch (type) {
    case SQL_TINYINT: case SQL_SMALLINT: case SQL_INTEGER: case SQL_BIGINT:
      fieldType = TFieldType::ftInteger;
      return TFetch::Integer;
    case SQL_DECIMAL: case SQL_NUMERIC:
      // A scale-0 DECIMAL of at most 18 digits fits a signed 64-bit integer (up to about 9.2e18).
      // So NUMERIC(10,0) is fetched as an integer, while NUMERIC(19,0) or NUMERIC(10,2) go as
      // double.
      if (digits == 0 && size > 0 && size <= 18) {
        fieldType = TFieldType::ftInteger;
        return TFetch::Integer;
      }
      fieldType = TFieldType::ftFloat;
      return TFetch::Float;
    case SQL_REAL: case SQL_FLOAT: case SQL_DOUBLE:
      fieldType = TFieldType::ftFloat;
      return TFetch::Float;
    case SQL_BIT:
      fieldType = TFieldType::ftBoolean;
      return TFetch::Boolean;
    // Dates and times are kept as ISO text, which reads the same in every report.
    case SQL_TYPE_DATE: case SQL_DATE:
      fieldType = TFieldType::ftDateTime;
      return TFetch::Date;
    case SQL_TYPE_TIME: case SQL_TIME:
      fieldType = TFieldType::ftDateTime;
      return TFetch::Time;
    case SQL_TYPE_TIMESTAMP: case SQL_TIMESTAMP:
      fieldType = TFieldType::ftDateTime;
      return TFetch::Timestamp;
    case SQL_BINARY: case SQL_VARBINARY: case SQL_LONGVARBINARY:
      fieldType = TFieldType::ftBlob;
      return TFetch::Binary;
    default:
      fieldType = TFieldType::ftString;
      return TFetch::Text;
  }
}

// Reads a character or binary value in pieces until the driver has no more.
bool GetLongData(SQLHSTMT stmt, SQLUSMALLINT col, SQLSMALLINT ctype, std::string& out, bool& isNull) {
  out.clear();
  isNull = false;
  char buf[8192];
  // Character data comes back NUL-terminated, so a full buffer holds one byte less of text. Binary
  // data uses all 8192 bytes.
  const size_t term = ctype == SQL_C_CHAR ? 1 : 0;
  for (;;) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt, col, ctype, buf, SQLLEN(sizeof buf), &ind);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    if (ind == SQL_NULL_DATA) {
      isNull = true;
      return true;
    }
    // ind is the bytes still left before this call, and the buffer was filled when that is unknown
    // or too large. For 20000 bytes of text the reads append 8191, 8191 and then 3618 with
    // SQL_SUCCESS.
    size_t chunk = (ind == SQL_NO_TOTAL || size_t(ind) > sizeof buf - term) ? sizeof buf - term : size_t(ind);
    out.append(buf, chunk);
    if (rc == SQL_SUCCESS) return true;  // SQL_SUCCESS_WITH_INFO: truncated, more to come
  }
}

}  // namespace

// Quotes a connection-string attribute value. A value holding ';', '{', '}' or '=', or with a
// space at either end, is wrapped in braces with each '}' doubled, so "a;b}" becomes "{a;b}}}".
// Any other value is returned as is.
std::string OdbcAttrValue(std::string_view AValue) {
  bool brace = AValue.find_first_of(";{}=") != std::string_view::npos ||
               (!AValue.empty() && (AValue.front() == ' ' || AValue.back() == ' '));
  if (!brace) return std::string(AValue);
  std::string r = "{";
  for (char c : AValue) {
    if (c == '}') r += '}';
    r += c;
  }
  r += '}';
  return r;
}

TOdbcClient::~TOdbcClient() { Disconnect(); }

// Replaces any open connection. FSecret is kept so that later statement errors have it redacted
// too.
void TOdbcClient::Connect(const std::string& AConnText, std::string_view ASecret) {
  Disconnect();
  FSecret = std::string(ASecret);
  SQLHENV env = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
    throw EDBError("ODBC environment could not be created.");
  // ODBC 3 behaviour is declared on the environment before a connection handle is allocated from
  // it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    TDiag d = ReadDiag(SQL_HANDLE_ENV, env);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw EDBError(RedactSecret(d.Text, ASecret));
  }
  // Login waits are capped at 30 seconds.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
  SQLSMALLINT outLen = 0;
  // With SQL_DRIVER_NOPROMPT, a connection string that lacks something fails instead of asking for
  // it.
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(AConnText.c_str())),
                                  SQL_NTS, nullptr, 0, &outLen, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    TDiag d = ReadDiag(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    throw EDBError(RedactSecret(d.Text, ASecret));
  }
  // Each statement commits on its own, which the class 08 handling in Query relies on.
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  // The members are set only after success, so a failed Connect leaves the client disconnected,
  // since Disconnect ran first.
  FEnv = env;
  FDbc = dbc;
  FConnected = true;
}

// Each handle is freed only when present and its member reset, so a second call does nothing. The
// connection handle goes before the environment it came from.
void TOdbcClient::Disconnect() noexcept {
  if (FDbc) {
    if (FConnected) SQLDisconnect(FDbc);
    SQLFreeHandle(SQL_HANDLE_DBC, FDbc);
    FDbc = nullptr;
  }
  if (FEnv) {
    SQLFreeHandle(SQL_HANDLE_ENV, FEnv);
    FEnv = nullptr;
  }
  FConnected = false;
}

TDataSetPtr TOdbcClient::Query(const std::string& ASQL, const std::vector<std::string>& AParams, size_t AMaxRows,
                               TDBCancel* ACancel) {
  // Nothing has been sent, so the caller may retry.
  if (!FConnected) throw EDBNotRun("The ODBC connection is not open.");
  SQLHSTMT raw = nullptr;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, FDbc, &raw)))
    throw EDBNotRun(RedactSecret(ReadDiag(SQL_HANDLE_DBC, FDbc).Text, FSecret));
  TOdbcStmtPtr stmt(raw);
  // Checked before anything is sent, so a text that ReturnsRowsByText rejects is refused as
  // EDBNotRun without running.
  if (!ReturnsRowsByText(ASQL)) throw EDBNotRun(NonSelectMessage);
  // From execute to the last row fetched; the run ends before the handle is freed.
  // SQLCancel is the one ODBC call meant for another thread.
  TDBCancel idle;
  // With no caller's cancel, the run registers on a local TDBCancel, so the checks below need no
  // null test.
  TDBCancel& cancel = ACancel ? *ACancel : idle;
  TDBCancel::TRun run(cancel, [raw] { SQLCancel(raw); });
  // Builds the exception for failures before execution from the statement's diagnostics, with the
  // secret redacted.
  auto notRun = [&] { return EDBNotRun(RedactSecret(ReadDiag(SQL_HANDLE_STMT, raw).Text, FSecret)); };

  SQLCHAR* sqlText = reinterpret_cast<SQLCHAR*>(const_cast<char*>(ASQL.data()));
  SQLRETURN rc;
  // Sized once and never resized, so the &lengths[i] pointers bound below stay valid until
  // SQLExecute reads them.
  std::vector<SQLLEN> lengths(AParams.size());
  // Without parameters the text is executed directly. With them it is prepared, and each value is
  // bound as input text, numbered from 1.
  if (AParams.empty()) {
    rc = SQLExecDirect(raw, sqlText, SQLINTEGER(ASQL.size()));
  } else {
    if (!SQL_SUCCEEDED(SQLPrepare(raw, sqlText, SQLINTEGER(ASQL.size())))) throw notRun();
    for (size_t i = 0; i < AParams.size(); ++i) {
      lengths[i] = SQLLEN(AParams[i].size());
      // An empty value still declares a column size of 1, while its length says 0 bytes.
      SQLULEN column = std::max<SQLULEN>(1, AParams[i].size());
      // FWideParams declares the parameters as SQL_WVARCHAR while the buffer stays narrow char
      // text.
      if (!SQL_SUCCEEDED(SQLBindParameter(raw, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                          FWideParams ? SQL_WVARCHAR : SQL_VARCHAR, column, 0,
                                          const_cast<char*>(AParams[i].data()), lengths[i], &lengths[i])))
        throw notRun();
    }
    rc = SQLExecute(raw);
  }
  // SQL_NO_DATA from execution is not a failure; it goes on to the column count below.
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    // A pending cancel is raised first, so a statement stopped by SQLCancel reports the cancel
    // rather than the driver's error.
    cancel.Check();
    TDiag d = ReadDiag(SQL_HANDLE_STMT, raw);
    // Class 08: the connection was gone, so nothing was delivered and, in autocommit,
    // nothing stays done; any other failure is the statement's own and final.
    if (StrUtils::StartsWith(d.State, "08")) throw EDBNotRun(RedactSecret(d.Text, FSecret));
    throw EDBError(RedactSecret(d.Text, FSecret));
  }
  SQLSMALLINT cols = 0;
  SQLNumResultCols(raw, &cols);
  // A batch may report row counts before its first result set.
  while (cols == 0 && SQLMoreResults(raw) == SQL_SUCCESS) SQLNumResultCols(raw, &cols);
  if (cols <= 0) throw EDBError(NonSelectMessage);  // it ran: never sent again

  auto ds = std::make_unique<TDataSet>();
  // The fetch kind of each column, filled while describing and used for every row.
  std::vector<TFetch> kinds(size_t(cols), TFetch::Text);
  for (SQLSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[1024];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(raw, SQLUSMALLINT(c), name, SQLSMALLINT(sizeof name), &nameLen, &type, &size,
                                      &digits, &nullable)))
      throw EDBError(RedactSecret(ReadDiag(SQL_HANDLE_STMT, raw).Text, FSecret));
    TFieldType ft = TFieldType::ftString;
    kinds[size_t(c - 1)] = FetchKind(type, size, digits, ft);
    size_t n = std::min<size_t>(size_t(nameLen < 0 ? 0 : nameLen), sizeof name - 1);
    // Only string fields get a declared size, and only one below 0x7fffffff. Other fields get 0.
    ds->AddField(std::string(reinterpret_cast<char*>(name), n), ft,
                 ft == TFieldType::ftString && size < 0x7fffffff ? int32_t(size) : 0);
  }

  // One buffer is reused by every text and binary cell, keeping its capacity across rows.
  std::string text;
  // AMaxRows 0 means no limit. Otherwise fetching stops once that many rows are stored.
  while (AMaxRows == 0 || ds->RecordCount() < AMaxRows) {
    // Checked before each row, so a cancel stops the fetch between rows.
    cancel.Check();
    rc = SQLFetch(raw);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      cancel.Check();
      throw EDBError(RedactSecret(ReadDiag(SQL_HANDLE_STMT, raw).Text, FSecret));
    }
    ds->Append();
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      const int f = c - 1;
      const SQLUSMALLINT col = SQLUSMALLINT(c);
      SQLLEN ind = 0;
      bool ok = true;
      switch (kinds[size_t(f)]) {
        case TFetch::Integer: {
          SQLBIGINT v = 0;
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_SBIGINT, &v, 0, &ind));
          // A NULL leaves the field as Append created it, and the same holds in every case below.
          if (ok && ind != SQL_NULL_DATA) ds->SetInteger(f, int64_t(v));
          break;
        }
        case TFetch::Float: {
          double v = 0;
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_DOUBLE, &v, 0, &ind));
          if (ok && ind != SQL_NULL_DATA) ds->SetFloat(f, v);
          break;
        }
        case TFetch::Boolean: {
          unsigned char v = 0;
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_BIT, &v, 0, &ind));
          if (ok && ind != SQL_NULL_DATA) ds->SetValue(f, TValue::Boolean(v != 0));
          break;
        }
        case TFetch::Date: {
          SQL_DATE_STRUCT v{};
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_TYPE_DATE, &v, 0, &ind));
          if (ok && ind != SQL_NULL_DATA) ds->SetText(f, DateText(v));
          break;
        }
        case TFetch::Time: {
          SQL_TIME_STRUCT v{};
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_TYPE_TIME, &v, 0, &ind));
          if (ok && ind != SQL_NULL_DATA) ds->SetText(f, TimeText(v.hour, v.minute, v.second));
          break;
        }
        case TFetch::Timestamp: {
          SQL_TIMESTAMP_STRUCT v{};
          ok = SQL_SUCCEEDED(SQLGetData(raw, col, SQL_C_TYPE_TIMESTAMP, &v, 0, &ind));
          if (ok && ind != SQL_NULL_DATA) {
            SQL_DATE_STRUCT d{v.year, v.month, v.day};
            std::string t = DateText(d) + " " + TimeText(v.hour, v.minute, v.second);
            if (v.fraction) {  // nanoseconds; shown to the millisecond
              // Adding 1000 and dropping the first digit zero-pads to three places. Fraction
              // 5000000 gives 5, then "1005", then ".005". A nonzero fraction under a millisecond,
              // such as 500000, gives ".000".
              std::string ms = StrUtils::IntToStr(1000 + v.fraction / 1000000 % 1000);
              t += "." + ms.substr(1);
            }
            ds->SetText(f, t);
          }
          break;
        }
        case TFetch::Binary:
        case TFetch::Text: {
          bool isNull = false;
          const bool bin = kinds[size_t(f)] == TFetch::Binary;
          ok = GetLongData(raw, col, bin ? SQL_C_BINARY : SQL_C_CHAR, text, isNull);
          if (ok && !isNull) {
            if (bin)
              ds->SetBlob(f, text);
            else
              ds->SetText(f, text);
          }
          break;
        }
      }
      // A failed read raises a pending cancel first. Otherwise the driver's error is raised as
      // EDBError, since the statement has run.
      if (!ok) {
        cancel.Check();
        throw EDBError(RedactSecret(ReadDiag(SQL_HANDLE_STMT, raw).Text, FSecret));
      }
    }
  }
  // A cancel that came during the last fetch is still raised instead of returning a shortened set.
  cancel.Check();
  // Rewinds to the first record for the caller.
  ds->First();
  return ds;
}

// ASecret is redacted from errors, AWideParams picks how parameters are declared, and
// AConnectFailed prefixes each connect error.
TOdbcConnectionBase::TOdbcConnectionBase(std::string ASecret, bool AWideParams, std::string AConnectFailed)
    : FSecret(std::move(ASecret)), FWideParams(AWideParams), FConnectFailed(std::move(AConnectFailed)) {}

TOdbcConnectionBase::~TOdbcConnectionBase() { FConn.reset(); }

// Checks the cancel before any work, drops an open connection, then builds a fresh client. FConn
// is replaced only on success, so a refused connect leaves the object closed.
bool TOdbcConnectionBase::Connect() {
  FCancel.Check();
  Close();
  auto conn = std::make_unique<TOdbcClient>(FWideParams);
  try {
    conn->Connect(ConnectionText(), FSecret);
  } catch (const EDBError& e) {
    // The client's text already has the secret redacted; only the driver's prefix is added.
    throw EDBError(FConnectFailed + e.what());
  }
  FConn = std::move(conn);
  return true;
}

void TOdbcConnectionBase::Close() { FConn.reset(); }

// False both with no client and with a client that is not connected.
bool TOdbcConnectionBase::IsConnected() const { return FConn && FConn->IsConnected(); }

TDataSetPtr TOdbcConnectionBase::ExecuteQuery(const std::string& ASQL, size_t AMaxRows) {
  // The text is prepared once, outside the retry, so every attempt sends the same SQL.
  const std::string sql = PrepareSQLText(ASQL);
  TDataSetPtr result;
  // FCancel is passed so that a cancel from another thread reaches SQLCancel on the running
  // statement.
  RunWithRetry(*this, [&] { result = FConn->Query(sql, {}, AMaxRows, &FCancel); });
  return result;
}

std::vector<std::string> TOdbcConnectionBase::CatalogueList(const std::string& ASQL,
                                                            const std::vector<std::string>& AParams) {
  // Catalogue queries fetch every row, with AParams bound as text, and run through
  // RunListWithRetry under the same FCancel.
  return RunListWithRetry(*this, [&] { return FConn->Query(ASQL, AParams, 0, &FCancel); });
}
