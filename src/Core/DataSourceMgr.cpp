#include "Core/DataSourceMgr.h"

#include <algorithm>
#include <mutex>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/BackgroundTask.h"
#include "Core/SqliteDb.h"
#include "Core/Translator.h"

TDataSourceMgr* DataSrcMgr = nullptr;

namespace {

// Ties a connection to the background task that runs on this thread, while it lives:
// the task's abort cancels the connection. Nothing on a thread without a task.
class TAbortLink {
 public:
  explicit TAbortLink(const IDBConnection& AConn) : FTask(TBackgroundHandle::Current()) {
    // The link goes before the connection does (see TLoan), so a plain pointer serves.
    if (FTask) FTicket = FTask->OnAbort([conn = AConn.get()] { conn->Cancel(); });
  }
  ~TAbortLink() {
    if (FTask) FTask->RemoveOnAbort(FTicket);
  }
  TAbortLink(const TAbortLink&) = delete;
  TAbortLink& operator=(const TAbortLink&) = delete;

 private:
  std::shared_ptr<TBackgroundHandle> FTask;
  uint64_t FTicket = 0;
};

}  // namespace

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

  // What a lent reference holds: the connection, tied to the borrower's task, and the
  // way back into the pool. The link is declared last, so it goes first.
  struct TLoan {
    TLoan(std::weak_ptr<TPool> APool, int32_t AId, IDBConnection AConn, bool ACached)
        : Pool(std::move(APool)), Id(AId), Conn(std::move(AConn)), Cached(ACached), Link(Conn) {}
    std::weak_ptr<TPool> Pool;
    int32_t Id;
    IDBConnection Conn;
    bool Cached;
    TAbortLink Link;
  };

  // A reference to AConn (the cached entry's when ACached) that, when dropped, frees
  // the entry again, or drops it when the connection was cancelled: a cancelled
  // connection is spent.
  static IDBConnection Lend(const std::shared_ptr<TPool>& APool, int32_t AId, const IDBConnection& AConn,
                            bool ACached) {
    auto loan = std::make_shared<TLoan>(APool, AId, AConn, ACached);
    return IDBConnection(AConn.get(), [loan](TDBConnectionBase*) mutable {
      if (loan->Cached)
        if (auto p = loan->Pool.lock()) {
          std::lock_guard g(p->Lock);
          auto it = p->Entries.find(loan->Id);
          if (it != p->Entries.end() && it->second.Conn == loan->Conn) {
            if (loan->Conn->IsCancelled()) p->Entries.erase(it);
            else it->second.InUse = false;
          }
        }
      loan.reset();  // a spent connection nobody else holds closes here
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


std::string DecryptNotice(const std::string& name) { return TF("datasource.decryptNotice", {name}); }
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
  FUndecrypted = std::set<int32_t>(undecrypted.begin(), undecrypted.end());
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
    FUndecrypted.insert(id);
  }
  return true;
}

bool TDataSourceMgr::PasswordUnreadable(int32_t id) const {
  std::shared_lock lock(FRecordsLock);
  return FUndecrypted.count(id) != 0;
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
  bool keep;
  {
    std::shared_lock lock(FRecordsLock);
    if (!FDataSources.count(info.ID)) return false;
    // A stored password that did not decrypt stays until one is entered (a file
    // database has none to keep).
    keep = FUndecrypted.count(info.ID) && info.Password.empty() && !IsFileDatabase(info.DBType);
  }
  DS_Update(info, keep);
  {
    std::unique_lock lock(FRecordsLock);
    FDataSources[info.ID] = info;
    if (!keep) {
      FDecryptNotices.erase(info.ID);
      FUndecrypted.erase(info.ID);
    }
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
    FUndecrypted.erase(id);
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

bool IsFileDatabase(std::string_view ADBType) {
  return StrUtils::SameText(ADBType, "sqlite") || StrUtils::SameText(ADBType, "duckdb");
}

int32_t TDataSourceMgr::NameTakenBy(const std::string& AName, int32_t AOwnID) const {
  std::shared_lock lock(FRecordsLock);
  for (const auto& [id, info] : FDataSources)
    if (id != AOwnID && StrUtils::SameText(info.Name, AName)) return id;
  return 0;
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
        return TPool::Lend(FConnections, id, it->second.Conn, true);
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
      return TPool::Lend(FConnections, id, it->second.Conn, true);
    }
    return nullptr;
  }
  IDBConnection conn = FFactory(info);
  if (!conn) return nullptr;
  {
    // The connect too ends with the task's abort.
    TAbortLink link(conn);
    if (!conn->Connect()) return nullptr;  // driver exceptions pass; nothing is cached
  }

  std::lock_guard g(FConnections->Lock);
  // Invalidated meanwhile, or cancelled: the caller's own, not cached.
  if (FConnections->Generation != generation || conn->IsCancelled())
    return TPool::Lend(FConnections, id, conn, false);
  auto it = FConnections->Entries.find(id);
  if (it != FConnections->Entries.end()) {
    // Somebody holds the cached one: this one is the caller's own.
    if (it->second.InUse) return TPool::Lend(FConnections, id, conn, false);
    it->second.Conn->Close();  // a disconnected one is replaced
    FConnections->Entries.erase(it);
  }
  FConnections->Entries[id] = TPool::TEntry{conn, true};
  return TPool::Lend(FConnections, id, conn, true);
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
  // Declared after the closer: the task's abort no longer reaches the connection once
  // it closes.
  TAbortLink link(conn);
  // A driver that answers a refused connect with false (SQLite) raises its reason with
  // the first statement: the test reports that reason, not a bare failure.
  if (!conn->Connect()) conn->GetTables();
  if (!conn->IsConnected()) return -1;
  return int32_t(conn->GetTables().size());
}

size_t TDataSourceMgr::CachedConnectionCount() const {
  std::lock_guard g(FConnections->Lock);
  return FConnections->Entries.size();
}
