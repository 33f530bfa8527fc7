#include "Core/DataSourceMgr.h"

#include <algorithm>
#include <mutex>

#include "Base/AppPaths.h"
#include "Core/SqliteDb.h"
#include "Base/StrUtils.h"

TDataSourceMgr* DataSrcMgr = nullptr;

// The connection cache, shared with the references lent out so that a reference that
// outlives the manager still finds (or no longer finds) its way back.
struct TDataSourceMgr::TPool {
  struct TEntry {
    IDBConnection Conn;
    bool InUse = false;
  };
  std::mutex Lock;
  std::unordered_map<int32_t, TEntry> Entries;
  uint64_t Generation = 0;  // bumped by every invalidation

  // A reference to entry's connection that frees the entry again when dropped.
  static IDBConnection Lend(const std::shared_ptr<TPool>& pool, int32_t id, const IDBConnection& conn) {
    std::weak_ptr<TPool> weak = pool;
    return IDBConnection(conn.get(), [weak, id, conn](TDBConnectionBase*) {
      if (auto p = weak.lock()) {
        std::lock_guard g(p->Lock);
        auto it = p->Entries.find(id);
        if (it != p->Entries.end() && it->second.Conn == conn) it->second.InUse = false;
      }
    });
  }

  // Drops a cached connection; closes it only when nobody holds it.
  void DropLocked(int32_t id) {
    auto it = Entries.find(id);
    if (it == Entries.end()) return;
    if (!it->second.InUse) it->second.Conn->Close();
    Entries.erase(it);
  }
};

TDataSourceMgr::TDataSourceMgr(TConnectionFactory factory)
    : FFactory(std::move(factory)), FConnections(std::make_shared<TPool>()) {
  if (!FFactory)
    FFactory = [](const TDataSourceInfo& i) {
      return TDBFactory::CreateConnection(i.DBType, i.Host, i.Port, i.User, i.Password, i.Database, i.FilePath);
    };
  LoadFromDB();
}

TDataSourceMgr::~TDataSourceMgr() {
  std::lock_guard g(FConnections->Lock);
  for (auto& [id, e] : FConnections->Entries)
    if (!e.InUse) e.Conn->Close();
  FConnections->Entries.clear();
}

namespace {
bool IsRelativeSqlitePath(const TDataSourceInfo& info) {
  const std::string& p = info.FilePath;
  return StrUtils::SameText(info.DBType, "sqlite") && !p.empty() && p[0] != '/' && p[0] != '\\' &&
         p.find(':') == std::string::npos;
}


std::string DecryptNotice(const std::string& name) {
  return "The stored password of data source \"" + name +
         "\" could not be decrypted: the key in config.ini (\"PasswordKey\") differs from the one it was "
         "stored under. Enter the password again in the data source's settings, or restore the old key.";
}
}  // namespace

void TDataSourceMgr::LoadFromDB() {
  std::unordered_map<int32_t, TDataSourceInfo> records;
  std::vector<int32_t> undecrypted;
  for (auto& info : DS_GetAll(&undecrypted)) {
    if (IsRelativeSqlitePath(info)) info.FilePath = GetAppPaths().ExeDir + info.FilePath;
    int32_t id = info.ID;
    records[id] = std::move(info);
  }
  std::map<int32_t, std::string> notices;
  for (int32_t id : undecrypted) notices[id] = DecryptNotice(records[id].Name);
  std::unique_lock lock(FRecordsLock);
  FDataSources = std::move(records);
  FDecryptNotices = std::move(notices);
}

std::vector<std::string> TDataSourceMgr::TakeDecryptNotices() {
  std::unique_lock lock(FRecordsLock);
  std::vector<std::string> out;
  for (auto& [id, text] : FDecryptNotices) out.push_back(std::move(text));
  FDecryptNotices.clear();
  return out;
}

bool TDataSourceMgr::KeepUndecryptedPassword(int32_t id, const std::string& AStoredText) {
  std::string name;
  {
    std::shared_lock lock(FRecordsLock);
    auto it = FDataSources.find(id);
    if (it == FDataSources.end()) return false;
    name = it->second.Name;
  }
  DS_SetStoredPassword(id, AStoredText);
  std::unique_lock lock(FRecordsLock);
  if (auto it = FDataSources.find(id); it != FDataSources.end()) {
    it->second.Password.clear();
    FDecryptNotices[id] = DecryptNotice(name);
  }
  return true;
}

int32_t TDataSourceMgr::Add(const TDataSourceInfo& info) {
  int32_t id = DS_Add(info);
  TDataSourceInfo stored = info;
  stored.ID = id;
  std::unique_lock lock(FRecordsLock);
  FDataSources[id] = std::move(stored);
  return id;
}

bool TDataSourceMgr::Update(const TDataSourceInfo& info) {
  {
    std::shared_lock lock(FRecordsLock);
    if (!FDataSources.count(info.ID)) return false;
  }
  DS_Update(info);
  {
    std::unique_lock lock(FRecordsLock);
    FDataSources[info.ID] = info;
    FDecryptNotices.erase(info.ID);
  }
  std::lock_guard g(FConnections->Lock);
  FConnections->DropLocked(info.ID);
  return true;
}

bool TDataSourceMgr::Remove(int32_t id) {
  bool known;
  {
    std::shared_lock lock(FRecordsLock);
    known = FDataSources.count(id) != 0;
  }
  if (known) {
    DS_Remove(id);  // the database first: a failure leaves the list as it was
    std::unique_lock lock(FRecordsLock);
    FDataSources.erase(id);
    FDecryptNotices.erase(id);
  }
  std::lock_guard g(FConnections->Lock);
  FConnections->DropLocked(id);
  return known;
}

bool TDataSourceMgr::Get(int32_t id, TDataSourceInfo& info) const {
  std::shared_lock lock(FRecordsLock);
  auto it = FDataSources.find(id);
  if (it == FDataSources.end()) {
    info = TDataSourceInfo{};
    return false;
  }
  info = it->second;
  return true;
}

std::vector<TDataSourceInfo> TDataSourceMgr::GetAll() const {
  std::shared_lock lock(FRecordsLock);
  std::vector<TDataSourceInfo> all;
  all.reserve(FDataSources.size());
  for (const auto& [id, info] : FDataSources) all.push_back(info);
  // ID order, so that an unsorted list keeps its rows in place from one listing to the next.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return all;
}

IDBConnection TDataSourceMgr::Connect(int32_t id) {
  uint64_t generation;
  {
    std::lock_guard g(FConnections->Lock);
    generation = FConnections->Generation;
    auto it = FConnections->Entries.find(id);
    if (it != FConnections->Entries.end() && !it->second.InUse) {
      if (it->second.Conn->IsConnected()) {
        it->second.InUse = true;
        return TPool::Lend(FConnections, id, it->second.Conn);
      }
    }
  }
  TDataSourceInfo info;
  if (!Get(id, info)) {
    // An id no longer known: a cached connection is handed out as it is (its next
    // operation reconnects).
    std::lock_guard g(FConnections->Lock);
    auto it = FConnections->Entries.find(id);
    if (it != FConnections->Entries.end() && !it->second.InUse) {
      it->second.InUse = true;
      return TPool::Lend(FConnections, id, it->second.Conn);
    }
    return nullptr;
  }
  IDBConnection conn = FFactory(info);
  if (!conn) return nullptr;
  if (!conn->Connect()) return nullptr;  // driver exceptions pass; nothing is cached

  std::lock_guard g(FConnections->Lock);
  if (FConnections->Generation != generation) return conn;  // invalidated meanwhile: not cached
  auto it = FConnections->Entries.find(id);
  if (it != FConnections->Entries.end()) {
    if (it->second.InUse) return conn;  // somebody holds the cached one: this one is the caller's own
    it->second.Conn->Close();           // a disconnected one is replaced
    FConnections->Entries.erase(it);
  }
  FConnections->Entries[id] = TPool::TEntry{conn, true};
  return TPool::Lend(FConnections, id, conn);
}

void TDataSourceMgr::InvalidateConnections() {
  std::unordered_map<int32_t, TPool::TEntry> dropped;
  {
    std::lock_guard g(FConnections->Lock);
    dropped.swap(FConnections->Entries);
    ++FConnections->Generation;
  }
  // Dropped outside the lock: a connection nobody holds is destroyed here, which closes it.
}

int32_t TDataSourceMgr::TestConnection(const TDataSourceInfo& info) {
  IDBConnection conn = FFactory(info);
  if (!conn) return -1;
  struct TCloser {
    TDBConnectionBase* C;
    ~TCloser() { C->Close(); }
  } closer{conn.get()};
  if (!conn->Connect()) return -1;
  return int32_t(conn->GetTables().size());
}

size_t TDataSourceMgr::CachedConnectionCount() const {
  std::lock_guard g(FConnections->Lock);
  return FConnections->Entries.size();
}
