// The run's tables of its data sets: each queried once and kept as the driver gave
// it, every value whole (the workbook's cell limit is the writer's to apply, with its
// warning).
#include "Engine/ReportRun.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerParser.h"
#include "Core/PinyinUtils.h"

namespace {

std::string FieldNameOf(const std::string& AColumn, bool APinyin) {
  if (!APinyin) return AColumn;
  std::string py = ChineseToPinyin(AColumn);
  return py == AColumn ? AColumn : "p_" + py;
}

// A query result made the run's table as it stands: the driver's values are kept
// (numbers as numbers, which the fill types without reading them back from text,
// texts whole, NULL apart from empty text: LISTTEXT skips it), only a binary value
// becomes a text, so that every value reads as the text the table holds. With APinyin a column whose name is
// not plain ASCII gets the field "p_" + its pinyin, and AMap records the field of
// every column. Null when aborted.
TDataSetPtr AsRunTable(TDataSetPtr ARes, bool APinyin, TFieldAliasMap* AMap, const TRunEnv& AEnv) {
  const int fields = ARes->FieldCount();
  std::vector<std::string> names;
  for (int f = 0; f < fields; ++f) {
    const std::string& column = ARes->FieldDef(f).Name;
    std::string field = FieldNameOf(column, APinyin);
    // A table reads a field by name, so a second field of one name could never be read.
    if (std::find(names.begin(), names.end(), field) != names.end() || (AMap && AMap->count(column)))
      throw EReportError("Duplicate field name \"" + field + "\"");
    if (AMap) (*AMap)[column] = field;
    names.push_back(std::move(field));
  }
  for (int f = 0; f < fields; ++f)
    if (names[size_t(f)] != ARes->FieldDef(f).Name) ARes->RenameField(f, std::move(names[size_t(f)]));
  ARes->BlobsAsText();
  if (AEnv.Aborted()) return nullptr;
  ARes->First();
  return ARes;
}

// Connects, resolves the SQL with the connection's own escaping and dialect, runs it
// and keeps its rows as the run's table. Null without connection or result (or when
// aborted); what fails names the data set, and one that has no data source (none
// chosen, or its data source deleted) fails as such, for every kind of template.
TDataSetPtr LoadTable(const TDataSetInfo& ADataSet, const TParamDict* AParams, bool APinyin, TFieldAliasMap* AMap,
                      TRunEnv& AEnv) {
  if (TDataSourceInfo source; !AEnv.DataSources.Get(ADataSet.DataSourceID, source))
    throw EDataSetFailed(ADataSet.Name, EDataSetFailed::dcNoDataSource, "");
  // What was being done when it failed, for the window's wording.
  EDataSetFailed::TCause step = EDataSetFailed::dcConnection;
  try {
    IDBConnection conn = AEnv.DataSources.Connect(ADataSet.DataSourceID);
    if (!conn) return nullptr;
    step = EDataSetFailed::dcOther;
    const std::string sql = TMarkerParser::ResolveSQLWithParams(ADataSet.QuerySQL, AParams, *conn);
    step = EDataSetFailed::dcStatement;
    TDataSetPtr res = conn->ExecuteQuery(sql);
    step = EDataSetFailed::dcOther;
    if (!res) return nullptr;
    return AsRunTable(std::move(res), APinyin, AMap, AEnv);
  } catch (const EDBCancelled&) {
    throw;  // aborted: no failure of the data set
  } catch (const EDataSetFailed&) {
    throw;  // a data set that this one's SQL reads
  } catch (const EDBError& e) {
    throw EDataSetFailed(ADataSet.Name, step, e.what());
  } catch (const std::exception& e) {
    throw EDataSetFailed(ADataSet.Name, EDataSetFailed::dcOther, e.what());
  }
}

}  // namespace

bool CacheDataSets(const std::vector<TMarkerInfo>& AMarkers, const std::vector<TDataSetInfo>& ADataSets,
                   const TStringDict& AMap, const TParamDict& AParams, TRunEnv& AEnv, TRunDataSets& AOut) {
  AOut.Tables.clear();
  AOut.FieldAliases.clear();
  for (const TMarkerInfo& m : AMarkers) {
    if (AEnv.Aborted()) return false;
    const std::string base = BaseDataSetName(m);
    if (AOut.Tables.count(base)) continue;
    auto it = AMap.find(base);
    if (it == AMap.end()) continue;
    std::optional<int64_t> index = StrUtils::ParseInt(it->second);
    if (!index || *index < 0 || size_t(*index) >= ADataSets.size()) continue;
    TFieldAliasMap columns;
    TDataSetPtr table = LoadTable(ADataSets[size_t(*index)], &AParams, true, &columns, AEnv);
    if (AEnv.Aborted()) return false;
    if (!table) continue;
    AOut.FieldAliases[base] = std::move(columns);
    AOut.Tables[base] = std::move(table);
    if (AEnv.Progress) AEnv.Progress(60);
  }
  return !AEnv.Aborted();
}

TDataSetLoader MakeDataSetLoader(TRunEnv& AEnv) {
  return [&AEnv](const std::string& AName, const TParamDict* AParams) -> TDataSetPtr {
    TDataSetInfo ds = AEnv.DataSets.GetByName(AName);
    if (ds.Name.empty()) return nullptr;
    return LoadTable(ds, AParams, false, nullptr, AEnv);
  };
}
