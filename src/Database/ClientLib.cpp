/*
 * Loads a driver's client library at run time and provides helpers that the drivers share. Load
 * searches the program's folder, then the system, binds the requested entry points and records
 * their slots so that Release can clear them; both work under the library's mutex. WaitSocket
 * polls in short slices so a cancel is noticed, and TTextTableBuilder copies client columns and
 * text values into a data set.
 */
#include "Database/ClientLib.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"

namespace {
std::atomic<bool> SystemSearch{true};
}

void SetClientLibSystemSearch(bool enabled) { SystemSearch = enabled; }

TClientLibrary::TClientLibrary(const char* driverName, std::vector<std::string> localNames,
                               std::vector<std::string> systemNames)
    : FDriverName(driverName), FLocalNames(std::move(localNames)), FSystemNames(std::move(systemNames)) {}

void TClientLibrary::Load(std::initializer_list<TLibEntryPoint> entries) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FHandle) {
    // RTLD_LOCAL: the MySQL and MariaDB libraries export the same names.
    const int flags = RTLD_NOW | RTLD_LOCAL;
    const std::string dir = GetAppPaths().ExeDir;
    // This first local path is kept only for the failure message; it stays empty when there are no
    // local names.
    std::string primaryPath;
    for (const std::string& name : FLocalNames) {
      std::string path = dir + name;
      if (primaryPath.empty()) primaryPath = path;
      // Without the folder a bare name would make dlopen search the system.
      if (!dir.empty() && (FHandle = ::dlopen(path.c_str(), flags))) break;
    }
    for (size_t i = 0; !FHandle && SystemSearch && i < FSystemNames.size(); ++i)
      FHandle = ::dlopen(FSystemNames[i].c_str(), flags);
    if (!FHandle)
      throw EDBError("Can not load " + FDriverName + " client library \"" + primaryPath +
                               "\". Check your installation.");
    FComplete = true;
    // Each slot is recorded for Release. A missing optional entry point leaves its slot null; a
    // missing required one marks the library incomplete, and it stays loaded.
    for (const TLibEntryPoint& e : entries) {
      *e.Slot = ::dlsym(FHandle, e.Name);
      FSlots.push_back(e.Slot);
      if (!*e.Slot && e.Required) FComplete = false;
    }
  }
  // This is also reached when the library is already loaded: an incomplete library is refused on
  // every call, and the entries of later calls are not bound.
  if (!FComplete) throw EDBError(FDriverName + " client library is missing required functions.");
}

void TClientLibrary::Release(void (*beforeClose)()) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (!FHandle) return;
  if (FComplete && beforeClose) beforeClose();
  ::dlclose(FHandle);
  FHandle = nullptr;
  FComplete = false;
  // Nulls the driver's function pointers so that none points into the unloaded library.
  for (void** slot : FSlots) *slot = nullptr;
  FSlots.clear();
}

const char* const NoRowsMessage = "The statement returned no rows.";

std::string ErrorTextOr(const char* clientText, const char* fallback) {
  if (clientText && *clientText) return clientText;
  return fallback;
}

std::vector<std::string> CatalogueList(TDBConnectionBase& conn, const std::string& sql) {
  std::vector<std::string> list;
  // Only statement errors and EDBNotRun are swallowed; other exceptions, connection errors among
  // them, reach the caller.
  try {
    TDataSetPtr ds = conn.ExecuteQuery(sql);
    if (ds->FieldCount() == 0) return list;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      if (!ds->IsNull(0)) list.push_back(ds->AsString(0));
    }
  } catch (const EDBStatementError&) {
    // A refused catalogue query lists nothing rather than failing the caller.
  } catch (const EDBNotRun&) {
  }
  return list;
}

TSocketWait WaitSocket(int ASocket, bool ARead, bool AWrite, std::chrono::steady_clock::time_point ADeadline,
                       const TDBCancel* ACancel, short* AReady) {
  using Clock = std::chrono::steady_clock;
  // Slices of at most 50 ms keep the cancel check frequent: with 120 ms left, the polls wait 50,
  // 50 and 20 ms.
  constexpr auto slice = std::chrono::milliseconds(50);
  pollfd fd{ASocket, short((ARead ? POLLIN : 0) | (AWrite ? POLLOUT : 0)), 0};
  for (;;) {
    if (ACancel && ACancel->Cancelled()) return TSocketWait::swCancelled;
    const Clock::time_point now = Clock::now();
    if (now >= ADeadline) return TSocketWait::swTimedOut;
    const auto wait = std::min<Clock::duration>(slice, ADeadline - now);
    // Rounding up keeps a sub-millisecond remainder from becoming a zero timeout, which would make
    // poll return at once and the loop spin.
    const int ms = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
    fd.revents = 0;
    const int rc = ::poll(&fd, 1, ms);
    // A slice that passes without events (rc 0) loops back to check the cancel and the deadline
    // again.
    if (rc > 0) {
      if (AReady) *AReady = fd.revents;
      return TSocketWait::swReady;
    }
    // EINTR: look again. Another error (a socket that is gone) is the library's to report.
    if (rc < 0 && errno != EINTR) {
      if (AReady) *AReady = POLLERR;
      return TSocketWait::swReady;
    }
  }
}

TTextTableBuilder::TTextTableBuilder(const std::vector<std::string>& names, const std::vector<TFieldType>& types,
                                     size_t rowCount)
    : FTable(std::make_unique<TDataSet>()) {
  for (size_t k = 0; k < names.size(); ++k) {
    const std::string& name = names[k];
    // Each name is checked against the fields added so far, so the second of two equal names
    // throws.
    for (const TFieldDef& def : FTable->FieldDefs()) {
      if (StrUtils::SameText(def.Name, name)) throw EDBError("Duplicate field name \"" + name + "\"");
    }
    FTable->AddField(name, k < types.size() ? types[k] : TFieldType::ftString, int32_t(ClientFieldSize));
  }
  FTable->Reserve(rowCount);
}

void TTextTableBuilder::AppendRow() { FTable->Append(); }

void TTextTableBuilder::SetField(int field, const char* value) {
  if (!value) {
    FTable->SetNull(field);
    return;
  }
  FTable->SetText(field, std::string_view(value, std::strlen(value)));
}

TDataSetPtr TTextTableBuilder::Finish() {
  FTable->First();
  return std::move(FTable);
}
