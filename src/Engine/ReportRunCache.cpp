// The run's in-memory copies of its data sets: each queried once, its values copied
// whole as text (the workbook's cell limit is the writer's to apply, with its warning).
#include "Engine/ReportRun.h"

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

// The rows of a query result as a table of text fields. With APinyin a column whose
// name is not plain ASCII gets the field "p_" + its pinyin, and AMap records the field
// of every column. Null when aborted before a row.
TDataSetPtr CopyResult(const TDataSet& ARes, bool APinyin, TFieldAliasMap* AMap, const TRunEnv& AEnv) {
  auto table = std::make_unique<TDataSet>();
  const int fields = ARes.FieldCount();
  for (int f = 0; f < fields; ++f) {
    const std::string& column = ARes.FieldDef(f).Name;
    std::string field = FieldNameOf(column, APinyin);
    // A table reads a field by name, so a second field of one name could never be read.
    if (table->FindField(field) >= 0 || (AMap && AMap->count(column)))
      throw EReportError("Duplicate field name \"" + field + "\"");
    if (AMap) (*AMap)[column] = field;
    table->AddField(std::move(field), TFieldType::ftString, 0);
  }
  const size_t rows = ARes.RecordCount();
  table->Reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    if (AEnv.Aborted()) return nullptr;
    table->Append();
    for (int f = 0; f < fields; ++f) {
      switch (ARes.KindAt(r, f)) {
        case TValue::vkNull:
          table->SetText(f, "");
          break;
        case TValue::vkText:
        case TValue::vkBlob:
          table->SetText(f, ARes.TextViewAt(r, f));
          break;
        default:
          table->SetText(f, ARes.StringAt(r, f));
      }
    }
  }
  table->First();
  return table;
}

// Connects, resolves the SQL with the connection's own escaping and dialect, runs it
// and copies the rows. Null without connection or result (or when aborted); what fails
// names the data set.
TDataSetPtr LoadTable(const TDataSetInfo& ADataSet, const TParamDict* AParams, bool APinyin, TFieldAliasMap* AMap,
                      TRunEnv& AEnv) {
  try {
    IDBConnection conn = AEnv.DataSources.Connect(ADataSet.DataSourceID);
    if (!conn) return nullptr;
    const std::string sql = TMarkerParser::ResolveSQLWithParams(ADataSet.QuerySQL, AParams, *conn);
    TDataSetPtr res = conn->ExecuteQuery(sql);
    if (!res) return nullptr;
    // The result may read from its connection, which is held until the copy is made.
    return CopyResult(*res, APinyin, AMap, AEnv);
  } catch (const EDBCancelled&) {
    throw;  // aborted: no failure of the data set
  } catch (const std::exception& e) {
    throw EReportError("Dataset [" + ADataSet.Name + "]: " + e.what());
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
