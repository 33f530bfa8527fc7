#include "Database/ClientLib.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>

#include "Core/AppPaths.h"
#include "Core/StrUtils.h"

namespace {
std::atomic<bool> SystemSearch{true};
}

void SetClientLibSystemSearch(bool enabled) { SystemSearch = enabled; }

void* OpenClientLibrary(std::initializer_list<const char*> localNames,
                        std::initializer_list<const char*> systemNames, std::string& primaryPath) {
  // RTLD_LOCAL: the MySQL and MariaDB libraries export the same names.
  const int flags = RTLD_NOW | RTLD_LOCAL;
  const std::string dir = GetAppPaths().ExeDir;
  primaryPath.clear();
  for (const char* name : localNames) {
    std::string path = dir + name;
    if (primaryPath.empty()) primaryPath = path;
    // A bare name would make dlopen search the system; the program's folder is a path.
    if (dir.empty()) continue;
    if (void* h = ::dlopen(path.c_str(), flags)) return h;
  }
  if (SystemSearch) {
    for (const char* name : systemNames) {
      if (void* h = ::dlopen(name, flags)) return h;
    }
  }
  return nullptr;
}

bool BindEntryPoints(void* lib, std::initializer_list<TLibEntryPoint> entries) {
  bool complete = true;
  for (const TLibEntryPoint& e : entries) {
    *e.Slot = ::dlsym(lib, e.Name);
    if (!*e.Slot && e.Required) complete = false;
  }
  return complete;
}

void CloseClientLibrary(void* lib) {
  if (lib) ::dlclose(lib);
}

const char* const NoRowsMessage = "The statement returned no rows.";

std::string ErrorTextOr(const char* clientText, const char* fallback) {
  if (clientText && *clientText) return clientText;
  return fallback;
}

std::vector<std::string> CatalogueList(TDBConnectionBase& conn, const std::string& sql) {
  std::vector<std::string> list;
  try {
    TDataSetPtr ds = conn.ExecuteQuery(sql);
    if (ds->FieldCount() == 0) return list;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      if (!ds->IsNull(0)) list.push_back(ds->AsString(0));
    }
  } catch (const EDBStatementError&) {
    // A refused catalogue query lists nothing rather than failing the caller.
  }
  return list;
}

TTextTableBuilder::TTextTableBuilder(const std::vector<std::string>& names, size_t rowCount)
    : FTable(std::make_unique<TDataSet>()) {
  for (const std::string& name : names) {
    for (const TFieldDef& def : FTable->FieldDefs()) {
      if (StrUtils::SameText(def.Name, name)) throw std::runtime_error("Duplicate field name \"" + name + "\"");
    }
    FTable->AddField(name, TFieldType::ftString, int32_t(ClientFieldSize));
  }
  FTable->Reserve(rowCount);
}

void TTextTableBuilder::AppendRow() { FTable->Append(); }

void TTextTableBuilder::SetField(int field, const char* value) {
  if (!value) {
    FTable->SetNull(field);
    return;
  }
  FTable->SetText(field, StrUtils::Utf8TruncateBytes(std::string_view(value, std::strlen(value)), ClientFieldSize));
}

TDataSetPtr TTextTableBuilder::Finish() {
  FTable->First();
  return std::move(FTable);
}
