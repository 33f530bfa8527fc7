#pragma once
// The configured data sets, kept in memory and written through to the configuration
// database at once. Records change on the UI thread only; Get, GetAll and GetByName
// may run on any thread (each operation takes the manager's lock).
#include <functional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "Core/GenericTypes.h"

class TDataSourceMgr;

class TDataSetMgr {
 public:
  explicit TDataSetMgr(TDataSourceMgr* dataSourceMgr);

  void LoadFromDB();
  int32_t Add(const TDataSetInfo& info);
  bool Update(const TDataSetInfo& info);
  bool Remove(int32_t id);
  bool Get(int32_t id, TDataSetInfo& info) const;
  std::vector<TDataSetInfo> GetAll() const;
  // The first data set whose name equals name exactly (case-sensitive); an empty record
  // (ID 0, DataSourceID 0) when none does.
  TDataSetInfo GetByName(const std::string& name) const;
  // The id of a data set other than AOwnID named exactly AName (markers find data sets
  // so); 0 when none.
  int32_t NameTakenBy(const std::string& AName, int32_t AOwnID) const;

 private:
  TDataSourceMgr* FDataSourceMgr;  // kept for the owner's wiring; not used here
  mutable std::shared_mutex FLock;
  std::unordered_map<int32_t, TDataSetInfo> FDataSets;
};

// Runs AWork, which adds and updates records through the two managers, as one
// transaction of the configuration database: all that AWork wrote is stored, or none
// of it. When AWork or the commit fails, the transaction is rolled back, both managers
// reload their records so that they match the database again, and the error is
// raised. UI thread.
void RunConfigBatch(TDataSourceMgr& ADataSources, TDataSetMgr& ADataSets, const std::function<void()>& AWork);
