// A stand-in for the Oracle client library, built only for the tests. It answers the
// handful of calls the Oracle driver makes from fixed data chosen by the SQL text:
//   "SELECT * FROM many"    12000 rows (ID, NAME)
//   "SELECT * FROM wide"    one row: 4500 Chinese characters, 20000 bytes of "x" (more
//                           than the driver's buffer), NULL, invalid UTF-8, "plain"
//   "SELECT * FROM missing" fails with ORA-00942
//   "SELECT * FROM slow"    runs until OCIBreak stops it (ORA-01013), at most ten minutes;
//                           a break that comes while nothing runs is lost
//   "SELECT * FROM slow_start"  the same, but the first break that comes while it runs is
//                           lost, as in a client library whose call has not really started
//   any other SELECT        one column (VALUE) holding the SQL text, one row
//   other statements        counted as run (they must never be)
// Logon accepts user "scott" with password "tiger". FakeOci_* calls let a test look in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

using sword = int32_t;
using sb4 = int32_t;
using ub4 = uint32_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using OraText = unsigned char;

constexpr sword OK = 0, WITH_INFO = 1, NO_DATA = 100, FAIL = -1;

struct THandle {
  ub4 Type = 0;
  virtual ~THandle() = default;
};
struct TError : THandle {
  std::string Text;
  sb4 Code = 0;
};
struct TSvc : THandle {
  bool Running = false;  // a slow statement runs; guarded by gBreakLock
  bool Broken = false;
  int LoseBreaks = 0;  // breaks still to be lost while it runs
};
struct TParam : THandle {
  std::string Name;
};
struct TDefine {
  char* Buf = nullptr;
  sb4 Size = 0;
  sb2* Ind = nullptr;
  ub2* Len = nullptr;
  ub2* Code = nullptr;
};
struct TStmt : THandle {
  std::string Sql;
  std::vector<std::string> Columns;
  std::vector<std::vector<const std::string*>> Rows;  // nullptr: NULL
  std::deque<std::string> Store;  // stable addresses
  std::vector<TDefine> Defines;
  size_t Cursor = 0;
};

int gSessions = 0, gLogons = 0, gOtherRun = 0, gFailExecutes = 0, gEnvCharset = 0;
std::mutex gBreakLock;
std::condition_variable gBroken;
int gBreaks = 0, gSlowRunning = 0;  // guarded by gBreakLock
std::vector<std::string> gSql;
std::string gLastDb;

sword Fail(void* err, sb4 code, const std::string& text) {
  auto* e = static_cast<TError*>(err);
  e->Code = code;
  e->Text = text + "\n";
  return FAIL;
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

void Fill(TStmt& st) {
  auto keep = [&](std::string v) -> const std::string* {
    st.Store.push_back(std::move(v));
    return &st.Store.back();
  };
  if (st.Sql == "SELECT * FROM many") {
    st.Columns = {"ID", "NAME"};
    for (int i = 1; i <= 12000; ++i) st.Rows.push_back({keep(std::to_string(i)), keep("name" + std::to_string(i))});
  } else if (st.Sql == "SELECT * FROM wide") {
    st.Columns = {"CJK", "LONGX", "EMPTY", "BAD", "PLAIN"};
    std::string cjk;
    for (int i = 0; i < 4500; ++i) cjk += "\xE4\xB8\xAD";  // 中
    st.Rows.push_back({keep(cjk), keep(std::string(20000, 'x')), nullptr, keep("a\xFF" "b"), keep("plain")});
  } else {
    st.Columns = {"VALUE"};
    st.Rows.push_back({keep(st.Sql)});
  }
}

}  // namespace

extern "C" {

int FakeOci_Sessions() { return gSessions; }
int FakeOci_Logons() { return gLogons; }
int FakeOci_OtherStatementsRun() { return gOtherRun; }
int FakeOci_EnvCharset() { return gEnvCharset; }
const char* FakeOci_LastDb() { return gLastDb.c_str(); }
int FakeOci_SqlCount() { return int(gSql.size()); }
const char* FakeOci_Sql(int i) { return gSql.at(size_t(i)).c_str(); }
// The next n executes fail as if the server had gone away.
void FakeOci_FailExecutes(int n) { gFailExecutes = n; }
// OCIBreak calls so far, and the slow statements running now.
int FakeOci_Breaks() {
  std::lock_guard<std::mutex> lock(gBreakLock);
  return gBreaks;
}
int FakeOci_SlowRunning() {
  std::lock_guard<std::mutex> lock(gBreakLock);
  return gSlowRunning;
}

sword OCIEnvNlsCreate(void** envp, ub4, void*, void*, void*, void*, size_t, void**, ub2 charset, ub2) {
  gEnvCharset = charset;
  auto* h = new THandle;
  h->Type = 1;
  *envp = h;
  return OK;
}

sword OCIHandleAlloc(const void*, void** handle, ub4 type, size_t, void**) {
  THandle* h = type == 2 ? static_cast<THandle*>(new TError) : new THandle;
  h->Type = type;
  *handle = h;
  return OK;
}

sword OCIHandleFree(void* handle, ub4) {
  delete static_cast<THandle*>(handle);
  return OK;
}

sword OCIErrorGet(void* handle, ub4 recordNo, OraText*, sb4* errCode, OraText* buf, ub4 bufSize, ub4) {
  auto* e = static_cast<TError*>(handle);
  if (recordNo != 1 || e->Text.empty()) return NO_DATA;
  *errCode = e->Code;
  size_t n = std::min<size_t>(e->Text.size(), bufSize - 1);
  std::memcpy(buf, e->Text.data(), n);
  buf[n] = 0;
  return OK;
}

sword OCILogon2(void*, void* err, void** svc, const OraText* user, ub4 userLen, const OraText* password,
                ub4 passwordLen, const OraText* dbName, ub4 dbNameLen, ub4) {
  std::string u(reinterpret_cast<const char*>(user), userLen);
  std::string p(reinterpret_cast<const char*>(password), passwordLen);
  gLastDb.assign(reinterpret_cast<const char*>(dbName), dbNameLen);
  if (u != "scott" || p != "tiger") return Fail(err, 1017, "ORA-01017: invalid username/password; logon denied");
  auto* s = new TSvc;
  s->Type = 3;
  *svc = s;
  ++gSessions;
  ++gLogons;
  return OK;
}

sword OCILogoff(void* svc, void*) {
  delete static_cast<TSvc*>(svc);
  --gSessions;
  return OK;
}

sword OCIStmtPrepare2(void*, void** stmt, void*, const OraText* text, ub4 textLen, const OraText*, ub4, ub4, ub4) {
  auto* st = new TStmt;
  st->Type = 4;
  st->Sql.assign(reinterpret_cast<const char*>(text), textLen);
  *stmt = st;
  return OK;
}

sword OCIStmtRelease(void* stmt, void*, const OraText*, ub4, ub4) {
  delete static_cast<TStmt*>(stmt);
  return OK;
}

sword OCIAttrGet(const void* handle, ub4 handleType, void* attribute, ub4* size, ub4 attrType, void*) {
  if (handleType == 53 && attrType == 4) {  // parameter name
    const auto* p = static_cast<const TParam*>(handle);
    *static_cast<const OraText**>(attribute) = reinterpret_cast<const OraText*>(p->Name.data());
    *size = ub4(p->Name.size());
    return OK;
  }
  const auto* st = static_cast<const TStmt*>(handle);
  if (attrType == 24) {  // statement type
    *static_cast<ub2*>(attribute) = StartsWith(st->Sql, "SELECT") || StartsWith(st->Sql, "WITH") ? 1 : 2;
    return OK;
  }
  if (attrType == 18) {  // column count
    *static_cast<ub4*>(attribute) = ub4(st->Columns.size());
    return OK;
  }
  return FAIL;
}

sword OCIBreak(void* svc, void*) {
  std::lock_guard<std::mutex> lock(gBreakLock);
  ++gBreaks;
  auto* s = static_cast<TSvc*>(svc);
  if (s->Running) {
    if (s->LoseBreaks > 0) --s->LoseBreaks;
    else s->Broken = true;
  }
  gBroken.notify_all();
  return OK;
}

sword OCIStmtExecute(void* svc, void* stmt, void* err, ub4, ub4, const void*, void*, ub4) {
  auto* st = static_cast<TStmt*>(stmt);
  if (st->Sql == "SELECT * FROM slow" || st->Sql == "SELECT * FROM slow_start") {
    auto* s = static_cast<TSvc*>(svc);
    std::unique_lock<std::mutex> lock(gBreakLock);
    s->Running = true;
    s->LoseBreaks = st->Sql == "SELECT * FROM slow_start" ? 1 : 0;
    ++gSlowRunning;
    gBroken.wait_for(lock, std::chrono::minutes(10), [s] { return s->Broken; });
    const bool broken = s->Broken;
    s->Running = s->Broken = false;
    --gSlowRunning;
    if (broken) return Fail(err, 1013, "ORA-01013: user requested cancel of current operation");
    Fill(*st);
    return OK;
  }
  gSql.push_back(st->Sql);
  if (!StartsWith(st->Sql, "SELECT") && !StartsWith(st->Sql, "WITH")) {
    ++gOtherRun;
    return OK;
  }
  if (gFailExecutes > 0) {
    --gFailExecutes;
    return Fail(err, 3113, "ORA-03113: end-of-file on communication channel");
  }
  if (st->Sql == "SELECT * FROM missing") return Fail(err, 942, "ORA-00942: table or view does not exist");
  Fill(*st);
  return OK;
}

sword OCIParamGet(const void* handle, ub4, void*, void** param, ub4 pos) {
  const auto* st = static_cast<const TStmt*>(handle);
  if (pos < 1 || pos > st->Columns.size()) return FAIL;
  auto* p = new TParam;
  p->Type = 53;
  p->Name = st->Columns[pos - 1];
  *param = p;
  return OK;
}

sword OCIDescriptorFree(void* descriptor, ub4) {
  delete static_cast<TParam*>(descriptor);
  return OK;
}

sword OCIDefineByPos(void* stmt, void** define, void*, ub4 position, void* value, sb4 valueSize, ub2 dataType,
                     void* indicator, ub2* returnLength, ub2* returnCode, ub4) {
  auto* st = static_cast<TStmt*>(stmt);
  if (dataType != 5 || position < 1 || position > st->Columns.size()) return FAIL;
  if (st->Defines.size() < st->Columns.size()) st->Defines.resize(st->Columns.size());
  st->Defines[position - 1] = {static_cast<char*>(value), valueSize, static_cast<sb2*>(indicator), returnLength,
                               returnCode};
  *define = &st->Defines[position - 1];
  return OK;
}

sword OCIStmtFetch2(void* stmt, void*, ub4, ub2, sb4, ub4) {
  auto* st = static_cast<TStmt*>(stmt);
  if (st->Cursor >= st->Rows.size()) return NO_DATA;
  const auto& row = st->Rows[st->Cursor++];
  sword rc = OK;
  for (size_t c = 0; c < row.size() && c < st->Defines.size(); ++c) {
    TDefine& d = st->Defines[c];
    if (!row[c]) {
      *d.Ind = -1;
      continue;
    }
    size_t n = std::min<size_t>(row[c]->size(), size_t(d.Size - 1));  // the terminator needs a byte
    std::memcpy(d.Buf, row[c]->data(), n);
    d.Buf[n] = 0;
    *d.Ind = 0;
    *d.Len = ub2(n);
    *d.Code = n < row[c]->size() ? 1406 : 0;  // truncated
    if (n < row[c]->size()) rc = WITH_INFO;
  }
  return rc;
}

}  // extern "C"
