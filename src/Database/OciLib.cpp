/*
 * Binds the OCI calls the Oracle driver needs from libclntsh.so at run time and hands out one
 * table of function pointers per loaded library. Api makes callers take turns on a mutex and tries
 * $ORACLE_HOME/lib/libclntsh.so before the bare name. It caches a table only when every call is
 * bound, so later calls reuse it.
 */
#include "Database/OciLib.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "Database/DBBase.h"

namespace Oci {

namespace {

template <class F>
bool Bind(void* lib, const char* name, F& fn) {
  // dlsym's address is cast to the declared pointer type. A missing symbol leaves fn null and
  // returns false.
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

}  // namespace

const TOciApi& Api() {
  static std::mutex lock;
  // One entry per library path; a library stays loaded until the process ends.
  static std::map<std::string, std::unique_ptr<TOciApi>> loaded;
  std::lock_guard<std::mutex> guard(lock);

  std::vector<std::string> candidates;
  if (const char* home = std::getenv("ORACLE_HOME"); home && *home) {
    std::string dir = home;
    // The slash is added only when missing: "/opt/ora" and "/opt/ora/" both give
    // "/opt/ora/lib/libclntsh.so".
    if (dir.back() != '/') dir += '/';
    candidates.push_back(dir + "lib/libclntsh.so");
  }
  candidates.push_back("libclntsh.so");

  for (const std::string& path : candidates) {
    // A path already loaded returns its table without another dlopen. The map's unique_ptr keeps
    // the returned reference valid after later insertions.
    if (auto it = loaded.find(path); it != loaded.end()) return *it->second;
    // RTLD_NOW resolves the library's symbols at load time, so a library that cannot be resolved
    // fails here and the next candidate is tried.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) continue;
    auto api = std::make_unique<TOciApi>();
    bool ok = Bind(lib, "OCIEnvNlsCreate", api->EnvNlsCreate) && Bind(lib, "OCIHandleAlloc", api->HandleAlloc) &&
              Bind(lib, "OCIHandleFree", api->HandleFree) && Bind(lib, "OCIErrorGet", api->ErrorGet) &&
              Bind(lib, "OCILogon2", api->Logon2) && Bind(lib, "OCILogoff", api->Logoff) &&
              Bind(lib, "OCIStmtPrepare2", api->StmtPrepare2) && Bind(lib, "OCIStmtRelease", api->StmtRelease) &&
              Bind(lib, "OCIAttrGet", api->AttrGet) && Bind(lib, "OCIStmtExecute", api->StmtExecute) &&
              Bind(lib, "OCIParamGet", api->ParamGet) && Bind(lib, "OCIDescriptorFree", api->DescriptorFree) &&
              Bind(lib, "OCIDefineByPos", api->DefineByPos) && Bind(lib, "OCIStmtFetch2", api->StmtFetch2) &&
              Bind(lib, "OCIBreak", api->Break);
    // A library that loads but lacks a call ends the search instead of moving to the next
    // candidate, and nothing is cached for it.
    if (!ok) throw EDBError("Oracle client library \"" + path + "\" is missing required functions.");
    return *loaded.emplace(path, std::move(api)).first->second;
  }
  throw EDBError("Can not load Oracle client library \"libclntsh.so\". Check your installation.");
}

}  // namespace Oci
