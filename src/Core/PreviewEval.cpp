/*
 * Resolves a data-set editor's SQL for preview and runs it for its first rows. ResolvePreviewSQL
 * hands the marker parser a lookup callback that sends each value reference naming a data set to
 * EvaluateValueRef. That function runs the named data set's own SQL through ResolvePreviewSQL
 * again, so lookups can nest. A thread-local counter, raised for the life of each lookup, caps
 * that nesting. ReadPreviewData connects, resolves and queries, then DataSetToGrid turns the
 * result into texts.
 */
#include "Core/PreviewEval.h"

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"

using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

// Lookups nested in the SQL of looked-up data sets, on this thread; a data set whose
// SQL names itself stops here.
thread_local int GLookupDepth = 0;
// With this cap, a chain of sixteen lookups on one thread is the deepest that runs; the next one
// returns empty text.
constexpr int kMaxLookupDepth = 16;

// Holds one level for as long as it lives, so the count also drops when a lookup returns early or
// throws.
struct TLookupDepth {
  TLookupDepth() { ++GLookupDepth; }
  ~TLookupDepth() { --GLookupDepth; }
  TLookupDepth(const TLookupDepth&) = delete;
  TLookupDepth& operator=(const TLookupDepth&) = delete;
};

// The callback keeps a reference to AEnv, so it is valid only within the resolution call it is
// passed to. std::nullopt leaves an expression to the parser's own evaluation, and a lookup
// receives the resolved text rather than the raw expression.
TMarkerParser::TValueLookup LookupFor(const TParamDict* ADict, const TPreviewEnv& AEnv) {
  return [ADict, &AEnv](std::string_view expr, const std::string& resolved) -> std::optional<std::string> {
    if (!IsDataSetLookup(expr)) return std::nullopt;
    return EvaluateValueRef(resolved, ADict, AEnv);
  };
}

// The key of the chain after a data-set name: the argument of its last VALUE or COLUMN
// step that has one.
std::string LookupKey(std::string_view rest) {
  // The "_dummy." prefix gives the parser a name, so rest parses as steps: "COLUMN(a).VALUE('b')"
  // gives the key "b".
  const TMarkerChain chain = TMarkerParser::ParseMarkerChain("_dummy." + std::string(rest));
  std::string key;
  for (const TFuncCall& call : chain.FuncCalls) {
    const std::string name = StrUtils::UpperCase(call.Name);
    if ((name == "VALUE" || name == "COLUMN") && !call.Args.empty())
      key = TMarkerParser::StripQuotes(call.Args[0].Value);
  }
  return key;
}

}  // namespace

bool IsDataSetLookup(std::string_view AExpr) {
  const std::string_view t = TrimView(AExpr);
  return TMarkerParser::IsValidParamName(t) && t.find('.') != std::string_view::npos;
}

std::string ResolvePreviewSQL(std::string_view ASQL, const TParamDict* ADict, const TPreviewEnv& AEnv,
                              const TSqlQuoter& AQuoter, TSqlDialect ADialect) {
  return TMarkerParser::ResolveSQLWithParams(ASQL, ADict, AQuoter, ADialect, LookupFor(ADict, AEnv));
}

std::string ResolvePreviewSQL(std::string_view ASQL, const TParamDict* ADict, const TPreviewEnv& AEnv,
                              TDBConnectionBase& AConn) {
  return ResolvePreviewSQL(
      ASQL, ADict, AEnv, [&AConn](std::string_view s) { return AConn.EscapeStringLiteral(s); }, SqlDialectOf(AConn));
}

std::string EvaluateValueRef(std::string_view AExpr, const TParamDict* ADict, const TPreviewEnv& AEnv) {
  if (!AEnv.DataSets || !AEnv.DataSources || GLookupDepth >= kMaxLookupDepth) return "";
  const size_t dot = AExpr.find('.');
  if (dot == std::string_view::npos) return "";
  const std::string name = Trim(AExpr.substr(0, dot));
  const std::string rest = Trim(AExpr.substr(dot + 1));
  TDataSetInfo info;
  bool found = false;
  for (const TDataSetInfo& ds : AEnv.DataSets->GetAll())
    if (StrUtils::SameText(ds.Name, name)) {
      info = ds;
      found = true;
      break;
    }
  if (!found) return "";
  // Counted only once a data set is found. It lives through the nested resolution, where that data
  // set's SQL may reach this function again.
  TLookupDepth depth;
  TDataSetPtr result;
  try {
    IDBConnection conn = AEnv.DataSources->Connect(info.DataSourceID);
    if (!conn) return "";
    const std::string sql = ResolvePreviewSQL(info.QuerySQL, ADict, AEnv, *conn);
    result = conn->ExecuteQuery(sql);
  } catch (const EDBError&) {
    return "";
  }
  if (!result || result->IsEmpty()) return "";
  const std::string key = LookupKey(rest);
  if (!key.empty()) return TMarkerParser::ApplyValueToDataSet(result.get(), key, false, nullptr);
  // A result with records but no fields gives empty text.
  return result->FieldCount() > 0 ? result->StringAt(0, 0) : std::string();
}

bool NeedsParamDict(std::string_view ASQL) {
  // "{%=" opens a value reference.
  return ASQL.find("{%=") != std::string_view::npos || !TMarkerParser::ExtractSQLParamNames(ASQL).empty();
}

std::string PreviewSQLText(std::string_view ASQL, const TParamDict* ADict, int32_t ADataSourceID,
                           const TPreviewEnv& AEnv) {
  if (!ADict) return std::string(ASQL);
  TSqlDialect dialect = TSqlDialect::sdStandard;
  TDataSourceInfo source;
  // An unknown data source keeps the standard dialect; the null quoter means standard doubling.
  if (AEnv.DataSources && AEnv.DataSources->Get(ADataSourceID, source)) dialect = SqlDialectOfType(source.DBType);
  return ResolvePreviewSQL(ASQL, ADict, AEnv, nullptr, dialect);
}

TTextGrid DataSetToGrid(std::shared_ptr<const TDataSet> ADataSet, size_t AMaxRows) {
  TTextGrid grid;
  // ADataSet must not be null.
  const TDataSet& ds = *ADataSet;
  for (int f = 0; f < ds.FieldCount(); ++f) grid.Header.push_back(ds.FieldDef(f).Name);
  // With AMaxRows 100 and 101 records, the grid holds 100 rows and MoreRows is true.
  const size_t rows = AMaxRows > 0 ? std::min(AMaxRows, ds.RecordCount()) : ds.RecordCount();
  grid.Rows.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    std::vector<std::string>& row = grid.Rows.emplace_back();
    row.reserve(size_t(ds.FieldCount()));
    for (int f = 0; f < ds.FieldCount(); ++f) row.push_back(ds.StringAt(r, f));
  }
  grid.MoreRows = ds.RecordCount() > rows;
  // The grid keeps the data set alive.
  grid.Source = std::move(ADataSet);
  return grid;
}

TTextGrid ReadPreviewData(int32_t ADataSourceID, std::string_view ASQL, const TParamDict* ADict,
                          const TPreviewEnv& AEnv, size_t AMaxRows) {
  // No data-source manager counts as no connection.
  IDBConnection conn = AEnv.DataSources ? AEnv.DataSources->Connect(ADataSourceID) : nullptr;
  if (!conn) throw EDBError(T("dsetedit.connectFailed"));
  const std::string sql = ADict ? ResolvePreviewSQL(ASQL, ADict, AEnv, *conn) : std::string(ASQL);
  // One record more than shown tells whether there are more.
  TDataSetPtr result = conn->ExecuteQuery(sql, AMaxRows > 0 ? AMaxRows + 1 : 0);
  if (!result) throw EDBError(T("dsetedit.previewFailed"));
  return DataSetToGrid(std::move(result), AMaxRows);
}
