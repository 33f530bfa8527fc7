/*
 * Runs Oracle queries through the OCI function table from Oci::Api(). Connect creates a UTF-8
 * environment with two error handles and logs on. Query prepares a statement, refuses anything but
 * a SELECT, executes it, binds one text buffer per column and fetches row by row into a TDataSet.
 * Close frees the handles in reverse order. ExecuteQuery, GetTables and GetColumns all go through
 * Query under the retry helpers, so Query throws EDBNotRun until Connect has succeeded. FCancel is
 * checked before connecting, before each fetch and after the last one; while a statement runs, a
 * cancel calls Break on FBreakErr.
 */
#include "Database/Oracle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Base/StrUtils.h"
#include "Database/OciLib.h"

namespace {

// Thrown before execution, so nothing has run on the server and the failure stays retryable.
constexpr const char* NonSelectMessage = "Cannot open a non-select statement";
// 4000 characters of up to 4 bytes each, and the terminator.
constexpr Oci::sb4 ValueBufferSize = Oci::sb4(TOracleConnection::MaxChars * 4 + 1);

// One per column, the target OCI writes each fetched row into. Data holds NUL-terminated text
// (SQLT_STR) of ValueBufferSize bytes, 4000 * 4 + 1 = 16001. Indicator is -1 for NULL. The buffers
// must outlive every fetch.
struct TColumnBuffer {
  std::unique_ptr<char[]> Data{new char[size_t(ValueBufferSize)]};
  Oci::sb2 Indicator = 0;
  Oci::ub2 Length = 0;
  Oci::ub2 Code = 0;
};

}  // namespace

std::string OracleFieldToString(std::string_view AText) { return StrUtils::SanitizeUtf8(AText); }

TOracleConnection::TOracleConnection(std::string AHost, int32_t APort, std::string AUser, std::string APassword,
                                     std::string ADatabase)
    : FHost(std::move(AHost)),
      FUser(std::move(AUser)),
      FPassword(std::move(APassword)),
      FDatabase(std::move(ADatabase)),
      FPort(APort) {}

// Close returns at once when FEnv is null, so destroying a connection that was never opened is
// harmless.
TOracleConnection::~TOracleConnection() { Close(); }

// The overwrite flag 1 replaces any NLS_LANG already set in the process.
void TOracleConnection::InitEnvironment() { setenv("NLS_LANG", "AMERICAN_AMERICA.AL32UTF8", 1); }

// Example: FDatabase "ORCL/hr" with host "db1" gives "//db1/ORCL", and with no host gives "ORCL".
// Without a "/", find returns npos and substr keeps the whole text.
std::string TOracleConnection::ConnectText() const {
  std::string service = FDatabase.substr(0, FDatabase.find('/'));
  return FHost.empty() ? service : "//" + FHost + "/" + service;
}

// Example: "ORCL/hr" gives "HR"; "ORCL" gives "", which makes the catalogue queries use the user_
// views.
std::string TOracleConnection::Schema() const {
  size_t slash = FDatabase.find('/');
  return slash == std::string::npos ? std::string() : StrUtils::UpperCase(FDatabase.substr(slash + 1));
}

// Reads the first diagnostic record of FErr. It falls back to a fixed text when there is no handle
// or library, or when the read fails.
std::string TOracleConnection::ErrorText() const {
  Oci::OraText buf[3072] = {};
  Oci::sb4 code = 0;
  if (!FErr || !FApi || FApi->ErrorGet(FErr, 1, nullptr, &code, buf, sizeof buf, Oci::HTYPE_ERROR) != Oci::SUCCESS)
    return "Oracle client call failed.";
  // strnlen keeps the copy within the buffer even if the text is not terminated; the password is
  // then masked.
  std::string text(reinterpret_cast<char*>(buf), strnlen(reinterpret_cast<char*>(buf), sizeof buf));
  return RedactSecret(StrUtils::Trim(text), FPassword);
}

// Check comes before Close, so a cancelled request throws without dropping an open session; Close
// then lets a reconnect start from nothing.
bool TOracleConnection::Connect() {
  FCancel.Check();
  Close();
  const Oci::TOciApi& oci = Oci::Api();
  // Stored before any handle exists, so Close always frees with the same library that allocated.
  FApi = &oci;
  // UTF-8 for data and names whatever NLS_LANG says.
  if (oci.EnvNlsCreate(&FEnv, Oci::THREADED, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                       Oci::CHARSET_AL32UTF8, Oci::CHARSET_AL32UTF8) != Oci::SUCCESS ||
      oci.HandleAlloc(FEnv, &FErr, Oci::HTYPE_ERROR, 0, nullptr) != Oci::SUCCESS ||
      oci.HandleAlloc(FEnv, &FBreakErr, Oci::HTYPE_ERROR, 0, nullptr) != Oci::SUCCESS) {
    // Frees whichever handles were made; FSvc is still null, so no logoff is tried.
    Close();
    throw EDBError("Oracle client environment could not be created.");
  }
  const std::string db = ConnectText();
  auto text = [](const std::string& s) { return reinterpret_cast<const Oci::OraText*>(s.data()); };
  if (oci.Logon2(FEnv, FErr, &FSvc, text(FUser), Oci::ub4(FUser.size()), text(FPassword),
                 Oci::ub4(FPassword.size()), text(db), Oci::ub4(db.size()), Oci::DEFAULT) != Oci::SUCCESS) {
    // The message is read before Close frees FErr. FSvc is cleared so Close does not log off a
    // session that never formed.
    std::string msg = ErrorText();
    FSvc = nullptr;
    Close();
    throw EDBError(msg);
  }
  return true;
}

void TOracleConnection::Close() {
  // The session is logged off while FErr still exists, and the environment is freed last.
  if (!FEnv) return;
  const Oci::TOciApi& oci = *FApi;
  if (FSvc) oci.Logoff(FSvc, FErr);
  if (FErr) oci.HandleFree(FErr, Oci::HTYPE_ERROR);
  if (FBreakErr) oci.HandleFree(FBreakErr, Oci::HTYPE_ERROR);
  oci.HandleFree(FEnv, Oci::HTYPE_ENV);
  FSvc = FErr = FBreakErr = FEnv = nullptr;
}

bool TOracleConnection::IsConnected() const { return FSvc != nullptr; }

// Every failure here is retryable: only SELECT statements get past the check below,
// and sending a SELECT again changes nothing.
TDataSetPtr TOracleConnection::Query(const std::string& ASQL, size_t AMaxRows) {
  if (!FSvc) throw EDBNotRun("The Oracle connection is not open.");
  const Oci::TOciApi& oci = *FApi;
  void* stmt = nullptr;
  if (oci.StmtPrepare2(FSvc, &stmt, FErr, reinterpret_cast<const Oci::OraText*>(ASQL.data()), Oci::ub4(ASQL.size()),
                       nullptr, 0, Oci::NTV_SYNTAX, Oci::DEFAULT) != Oci::SUCCESS)
    throw EDBNotRun(ErrorText());
  // The guard releases the statement on every exit, thrown or not.
  auto release = [&](void*) { oci.StmtRelease(stmt, FErr, nullptr, 0, Oci::DEFAULT); };
  std::unique_ptr<void, decltype(release)> guard(stmt, release);

  Oci::ub2 type = 0;
  if (oci.AttrGet(stmt, Oci::HTYPE_STMT, &type, nullptr, Oci::ATTR_STMT_TYPE, FErr) != Oci::SUCCESS)
    throw EDBNotRun(ErrorText());
  if (type != Oci::STMT_SELECT) throw EDBNotRun(NonSelectMessage);
  // From execute to the last row fetched; declared after the statement's guard, so the
  // run ends before the statement goes.
  TDBCancel::TRun run(FCancel, [&oci, svc = FSvc, err = FBreakErr] { oci.Break(svc, err); });
  Oci::sword rc = oci.StmtExecute(FSvc, stmt, FErr, 0, 0, nullptr, nullptr, Oci::DEFAULT);
  if (rc != Oci::SUCCESS && rc != Oci::SUCCESS_WITH_INFO) {
    // A failure caused by Break surfaces as EDBCancelled, not as the Oracle error.
    FCancel.Check();
    throw EDBNotRun(ErrorText());
  }

  Oci::ub4 cols = 0;
  if (oci.AttrGet(stmt, Oci::HTYPE_STMT, &cols, nullptr, Oci::ATTR_PARAM_COUNT, FErr) != Oci::SUCCESS)
    throw EDBNotRun(ErrorText());
  auto ds = std::make_unique<TDataSet>();
  // Sized once before any define and never resized, so the addresses given to DefineByPos stay
  // valid.
  std::vector<TColumnBuffer> buffers(cols);
  for (Oci::ub4 c = 1; c <= cols; ++c) {
    void* param = nullptr;
    if (oci.ParamGet(stmt, Oci::HTYPE_STMT, FErr, &param, c) != Oci::SUCCESS) throw EDBNotRun(ErrorText());
    Oci::OraText* name = nullptr;
    Oci::ub4 nameLen = 0;
    Oci::sword nrc = oci.AttrGet(param, Oci::DTYPE_PARAM, &name, &nameLen, Oci::ATTR_NAME, FErr);
    // The name belongs to the descriptor: copy it before the descriptor goes.
    std::string fieldName = nrc == Oci::SUCCESS && name ? std::string(reinterpret_cast<char*>(name), nameLen) : "";
    oci.DescriptorFree(param, Oci::DTYPE_PARAM);
    if (nrc != Oci::SUCCESS) throw EDBNotRun(ErrorText());
    // Every column becomes text with width MaxChars, whatever its Oracle type.
    ds->AddField(std::move(fieldName), TFieldType::ftString, int32_t(MaxChars));
    TColumnBuffer& b = buffers[c - 1];
    void* define = nullptr;
    if (oci.DefineByPos(stmt, &define, FErr, c, b.Data.get(), ValueBufferSize, Oci::SQLT_STR, &b.Indicator,
                        &b.Length, &b.Code, Oci::DEFAULT) != Oci::SUCCESS)
      throw EDBNotRun(ErrorText());
  }

  // Example: AMaxRows 50 gives 50; 0 gives 10000; 20000 is capped at 10000.
  const size_t limit = AMaxRows > 0 ? std::min(AMaxRows, MaxRows) : MaxRows;
  while (ds->RecordCount() < limit) {
    FCancel.Check();
    // One row per call, written into the defined buffers.
    rc = oci.StmtFetch2(stmt, FErr, 1, Oci::FETCH_NEXT, 0, Oci::DEFAULT);
    if (rc == Oci::NO_DATA) break;
    // With info: a value longer than its buffer, cut below anyway.
    if (rc != Oci::SUCCESS && rc != Oci::SUCCESS_WITH_INFO) {
      FCancel.Check();
      throw EDBNotRun(ErrorText());
    }
    ds->Append();
    for (Oci::ub4 c = 0; c < cols; ++c) {
      const TColumnBuffer& b = buffers[c];
      if (b.Indicator == -1) continue;  // NULL
      const char* p = b.Data.get();
      // Bytes are sanitized first, then cut to 4000 characters, not bytes.
      std::string value = OracleFieldToString(std::string_view(p, strnlen(p, size_t(ValueBufferSize))));
      ds->SetText(int(c), StrUtils::Utf8TruncateChars(value, MaxChars));
    }
  }
  FCancel.Check();
  // Rewinds so the caller reads from the first row.
  ds->First();
  return ds;
}

TDataSetPtr TOracleConnection::ExecuteQuery(const std::string& ASQL, size_t AMaxRows) {
  // The text is prepared once, outside the retry, so every attempt sends the same statement.
  const std::string sql = PrepareSQLText(ASQL);
  TDataSetPtr result;
  RunWithRetry(*this, [&] { result = Query(sql, AMaxRows); });
  return result;
}

std::vector<std::string> TOracleConnection::GetTables() {
  const std::string schema = Schema();
  const std::string sql =
      schema.empty() ? std::string("SELECT table_name FROM user_tables ORDER BY table_name")
                     : "SELECT table_name FROM all_tables WHERE owner = '" + EscapeStringLiteral(schema) +
                           "' ORDER BY table_name";
  return RunListWithRetry(*this, [&] { return Query(sql); });
}

std::vector<std::string> TOracleConnection::GetColumns(const std::string& ATableName) {
  const std::string schema = Schema();
  // Unquoted Oracle names are stored upper-case in the dictionary, so "orders" matches ORDERS. The
  // value is escaped because it is spliced into the literal.
  const std::string table = EscapeStringLiteral(StrUtils::UpperCase(ATableName));
  const std::string sql =
      schema.empty() ? "SELECT column_name FROM user_tab_columns WHERE table_name = '" + table + "' ORDER BY column_id"
                     : "SELECT column_name FROM all_tab_columns WHERE owner = '" + EscapeStringLiteral(schema) +
                           "' AND table_name = '" + table + "' ORDER BY column_id";
  return RunListWithRetry(*this, [&] { return Query(sql); });
}
