#include "Core/DataSetMgr.h"

#include <algorithm>
#include <mutex>

#include "Core/DataSourceMgr.h"
#include "Core/SqliteDb.h"

TDataSetMgr::TDataSetMgr(TDataSourceMgr* dataSourceMgr) : FDataSourceMgr(dataSourceMgr) {
  (void)FDataSourceMgr;
  LoadFromDB();
}

void TDataSetMgr::LoadFromDB() {
  std::unordered_map<int32_t, TDataSetInfo> records;
  for (auto& info : DSet_GetAll()) {
    int32_t id = info.ID;
    records[id] = std::move(info);
  }
  std::unique_lock lock(FLock);
  FDataSets = std::move(records);
}

int32_t TDataSetMgr::Add(const TDataSetInfo& info) {
  int32_t id = DSet_Add(info);
  TDataSetInfo stored = info;
  stored.ID = id;
  stored.Params.clear();
  std::unique_lock lock(FLock);
  FDataSets[id] = std::move(stored);
  return id;
}

bool TDataSetMgr::Update(const TDataSetInfo& info) {
  {
    std::shared_lock lock(FLock);
    if (!FDataSets.count(info.ID)) return false;
  }
  DSet_Update(info);
  TDataSetInfo stored = info;
  stored.Params.clear();
  std::unique_lock lock(FLock);
  FDataSets[info.ID] = std::move(stored);
  return true;
}

bool TDataSetMgr::Remove(int32_t id) {
  {
    std::shared_lock lock(FLock);
    if (!FDataSets.count(id)) return false;
  }
  DSet_Remove(id);  // the database first: a failure leaves the list as it was
  std::unique_lock lock(FLock);
  FDataSets.erase(id);
  return true;
}

bool TDataSetMgr::Get(int32_t id, TDataSetInfo& info) const {
  std::shared_lock lock(FLock);
  auto it = FDataSets.find(id);
  if (it == FDataSets.end()) {
    info = TDataSetInfo{};
    return false;
  }
  info = it->second;
  return true;
}

std::vector<TDataSetInfo> TDataSetMgr::GetAll() const {
  std::shared_lock lock(FLock);
  std::vector<TDataSetInfo> all;
  all.reserve(FDataSets.size());
  for (const auto& [id, info] : FDataSets) all.push_back(info);
  // ID order, so that an unsorted list keeps its rows in place from one listing to the next.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
  return all;
}

TDataSetInfo TDataSetMgr::GetByName(const std::string& name) const {
  std::shared_lock lock(FLock);
  for (const auto& [id, info] : FDataSets)
    if (info.Name == name) return info;
  TDataSetInfo none;
  none.DataSourceID = 0;
  return none;
}

int32_t TDataSetMgr::NameTakenBy(const std::string& AName, int32_t AOwnID) const {
  std::shared_lock lock(FLock);
  for (const auto& [id, info] : FDataSets)
    if (id != AOwnID && info.Name == AName) return id;
  return 0;
}

void RunConfigBatch(TDataSourceMgr& ADataSources, TDataSetMgr& ADataSets, const std::function<void()>& AWork) {
  try {
    TConfigTransaction transaction;
    AWork();
    transaction.Commit();
  } catch (...) {
    // The transaction is rolled back by now, but the managers kept what AWork gave
    // them. A reload that fails as well must not hide the error that caused it.
    try {
      ADataSources.LoadFromDB();
      ADataSets.LoadFromDB();
    } catch (...) {
    }
    throw;
  }
}
