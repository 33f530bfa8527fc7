#pragma once
// The configured data sources, kept in memory and written through to the configuration
// database at once, and the connection cache for report runs and previews.
//
// Threading. Records change on the UI thread only (Add, Update, Remove, LoadFromDB);
// Get, GetAll and Connect may run on any thread. Every operation takes the manager's
// locks, so each behaves as if it ran alone; no lock is held while a connection is
// opened or a query runs.
//
// One connection serves one thread at a time. Connect lends the cached connection of a
// data source to one caller at a time: while a caller holds the returned reference, a
// second caller asking for the same data source gets a connection of its own (opened
// for it, not cached). When the holder drops its reference, the cached connection is
// free for the next caller. Invalidation, Update and Remove drop cached connections
// without closing one that a caller still holds: it closes when that caller lets go.
//
// Abort. A connection lent to a background task (Connect and TestConnection on the
// task's thread, its connect included) is cancelled by the task's abort
// (TBackgroundHandle::OnAbort), so the statement it runs ends with the abort. A
// cancelled connection is spent: when its holder lets go it leaves the cache.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Core/GenericTypes.h"
#include "Database/DBBase.h"

// A type whose database is a file ("sqlite", "duckdb", without regard to case): it uses
// the file path only, never host, port, user, password or database.
bool IsFileDatabase(std::string_view ADBType);

class TDataSourceMgr {
 public:
  // Makes an unconnected connection for a record; nullptr for an unknown type.
  using TConnectionFactory = std::function<IDBConnection(const TDataSourceInfo&)>;

  // Loads the records from the configuration database. The factory defaults to
  // TDBFactory::CreateConnection.
  explicit TDataSourceMgr(TConnectionFactory factory = nullptr);
  // Closes every cached connection that no caller holds.
  ~TDataSourceMgr();
  TDataSourceMgr(const TDataSourceMgr&) = delete;
  TDataSourceMgr& operator=(const TDataSourceMgr&) = delete;

  // Replaces the records (not the connection cache) with the database's. A relative
  // "sqlite" file path is made absolute against the executable's folder here only.
  void LoadFromDB();
  // Stores a new record; returns its id (the record's own ID is ignored).
  int32_t Add(const TDataSourceInfo& info);
  // False for an unknown ID. Drops that data source's cached connection, so the next
  // Connect uses the new settings. A data source whose stored password did not decrypt
  // keeps that stored text, and its notice, while info's password is empty (unless it
  // became a file database); an entered password replaces it.
  bool Update(const TDataSourceInfo& info);
  // False for an unknown ID. A cached connection of that id is dropped either way.
  bool Remove(int32_t id);
  bool Get(int32_t id, TDataSourceInfo& info) const;
  std::vector<TDataSourceInfo> GetAll() const;
  // The id of a data source other than AOwnID whose name is AName without regard to
  // ASCII case (names clash so, as a backup import matches them); 0 when none.
  int32_t NameTakenBy(const std::string& AName, int32_t AOwnID) const;

  // A connected connection for the data source, or nullptr (unknown id or type, or a
  // SQLite file that cannot be opened). Driver errors pass to the caller.
  IDBConnection Connect(int32_t id);
  // Empties the connection cache without closing anything a caller still holds.
  void InvalidateConnections();
  // Opens a fresh connection from info and counts its tables: -1 when no connection
  // could be made and no reason is known. The connection is closed in every case;
  // driver errors pass, and so does the reason a driver kept for a refused connect.
  int32_t TestConnection(const TDataSourceInfo& info);

  // Number of cached connections (for diagnostics and tests).
  size_t CachedConnectionCount() const;

  // One notice per data source whose stored password did not decrypt at the last
  // LoadFromDB (the key in "config.ini" differs from the one it was stored under; the
  // password reads as empty), in id order. Taking them empties the list, so the main
  // window shows them once. A data source removed since, or given a password, has none. The
  // notices name the data source only, never a password or a key.
  std::vector<std::string> TakeDecryptNotices();
  // Stores AStoredText (a password encrypted under another key, as a backup archive
  // carried it) as the data source's stored password, and gives the data source its
  // notice as LoadFromDB would: the record's password stays empty, and the notice
  // comes back at every start until the password is entered again (or the key that
  // reads it is restored). False for an unknown id.
  bool KeepUndecryptedPassword(int32_t id, const std::string& AStoredText);
  // Whether the data source's stored password did not decrypt and is kept as it is.
  bool PasswordUnreadable(int32_t id) const;

 private:
  struct TPool;

  TConnectionFactory FFactory;
  mutable std::shared_mutex FRecordsLock;
  std::unordered_map<int32_t, TDataSourceInfo> FDataSources;
  std::map<int32_t, std::string> FDecryptNotices;  // guarded by FRecordsLock
  // Data sources whose stored password did not decrypt and has not been replaced since;
  // guarded by FRecordsLock.
  std::set<int32_t> FUndecrypted;
  std::shared_ptr<TPool> FConnections;
};

// The process-wide data-source manager, published by the main window; nullptr before.
extern TDataSourceMgr* DataSrcMgr;
