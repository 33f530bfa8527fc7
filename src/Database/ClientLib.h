#pragma once
// What the MySQL and PostgreSQL drivers share: loading a vendor's client library at
// run time and binding its entry points, the retry of a statement after a lost
// connection, waiting on a client socket while a cancel may come, and the copy of a
// client result into a data set of text fields.
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Database/DBBase.h"
#include "Base/Errors.h"

// ----- client libraries -----

// One entry point to bind: its name, where its address goes, whether it must exist.
struct TLibEntryPoint {
  const char* Name;
  void** Slot;
  bool Required;
};

// The slot of a function pointer, for the entry-point table.
template <class T>
void** SlotOf(T& fn) {
  return reinterpret_cast<void**>(&fn);
}

// A driver's client library: loaded once per process on first use, its entry points
// bound into the driver's function pointers, kept until Release.
class TClientLibrary {
 public:
  // driverName goes into the messages ("MySQL", "PostgreSQL"). The search: first each
  // of localNames in the program's folder (GetAppPaths().ExeDir), then each of
  // systemNames through the system loader.
  TClientLibrary(const char* driverName, std::vector<std::string> localNames, std::vector<std::string> systemNames);

  // Does nothing when loaded and complete. Raises "Can not load <driver> client library
  // "<path>". Check your installation." (the first path searched in the program's
  // folder) or "<driver> client library is missing required functions."; an incomplete
  // library stays loaded and keeps being refused.
  void Load(std::initializer_list<TLibEntryPoint> entries);
  // Unloads and clears every bound slot; beforeClose runs first when the library was
  // complete. Only once no connection of the driver is left.
  void Release(void (*beforeClose)() = nullptr);
  // Serialises the load with calls that the library needs serialised too.
  std::mutex& Mutex() { return FMutex; }

 private:
  std::mutex FMutex;
  std::string FDriverName;
  std::vector<std::string> FLocalNames, FSystemNames;
  void* FHandle = nullptr;
  bool FComplete = false;
  std::vector<void**> FSlots;
};

// Whether the system loader is asked after the program's folder (on by default).
// Tests turn it off to see what happens when the folder lacks the library.
void SetClientLibSystemSearch(bool enabled);

// The message of a statement that ran without returning rows, when the client library
// gives no text of its own.
extern const char* const NoRowsMessage;
// The client's text, or `fallback` when it is empty.
std::string ErrorTextOr(const char* clientText, const char* fallback);

// The first column of a catalogue query's rows, NULLs skipped. A query that fails (also
// twice over a lost connection) gives an empty list; connection errors are raised.
std::vector<std::string> CatalogueList(TDBConnectionBase& conn, const std::string& sql);

// ----- waiting on the server -----

// How long a connect may take: a server that accepts and never answers must not hold
// a worker (and shut-down) for ever.
constexpr std::chrono::seconds ConnectTimeout{15};
// How long a cancelled statement waits for the server to answer the cancel before the
// link is dropped (a server that no longer answers at all).
constexpr std::chrono::milliseconds CancelGrace{1000};

enum class TSocketWait { swReady, swTimedOut, swCancelled };
// Waits until ASocket is readable (ARead) or writable (AWrite), or has an error or
// hang-up to report; until ADeadline; or until ACancel (when given) is cancelled, which
// is looked at every 50 ms. AReady receives the poll events that came.
TSocketWait WaitSocket(int ASocket, bool ARead, bool AWrite, std::chrono::steady_clock::time_point ADeadline,
                       const TDBCancel* ACancel, short* AReady = nullptr);

// ----- result copy -----

// Declared width of every copied field: 0, no fixed width; values are copied whole.
constexpr size_t ClientFieldSize = 0;

// Builds the copy of a client result: one field per column, in column order, each of
// the kind the server gives its column (types, parallel to names; ftString where it
// is shorter), every value the server's text. Two columns whose names are equal (ASCII
// case ignored) cannot both be fields.
class TTextTableBuilder {
 public:
  // rowCount: the rows the client reports, to reserve room for (0 when unknown).
  TTextTableBuilder(const std::vector<std::string>& names, const std::vector<TFieldType>& types, size_t rowCount);
  void AppendRow();
  // The value up to its first zero byte, whole; nullptr is NULL.
  void SetField(int field, const char* value);
  // The finished table, positioned on its first record.
  TDataSetPtr Finish();

 private:
  TDataSetPtr FTable;
};
