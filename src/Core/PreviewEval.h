#pragma once
// What the data-set editor previews, without widgets: its SQL with the parameters and
// value references resolved, a value looked up in another data set, and the first rows
// the SQL returns. The marker-alias editor's preview (AliasPreview.h) builds on it.
//
// The resolution is the run's (TMarkerParser::ResolveSQLWithParams: one left-to-right
// sweep, an inserted value never scanned again, every value quoted and checked, so a
// value that could change the statement stops the preview with "Parameter '<name>':
// value not allowed here"), except that a value reference naming another data set
// ("{%= sales.VALUE(amount) %}") is replaced by that data set's value, which goes in
// quoted and checked the same way.
//
// Threading: any thread; the editors call these on their workers. The managers take
// their own locks; connections come from the data-source manager's cache.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Core/GenericTypes.h"
#include "Core/GridExport.h"  // TTextGrid
#include "Database/DBBase.h"

class TDataSetMgr;
class TDataSourceMgr;
class TMarkerAliasMgr;

// The managers a preview reads, and the abort flag its task polls (may be null).
struct TPreviewEnv {
  TDataSetMgr* DataSets = nullptr;
  TDataSourceMgr* DataSources = nullptr;
  const TMarkerAliasMgr* Aliases = nullptr;
  const std::atomic<bool>* Abort = nullptr;
};

// The rows a data preview shows at most.
constexpr size_t kPreviewRowLimit = 100;

// Whether a value reference's expression reads another data set: it starts with a
// name and holds "." ("sales.VALUE(amount)"); "1.5 * |x|" is arithmetic.
bool IsDataSetLookup(std::string_view AExpr);

// The SQL resolved for a preview (see above). Values are quoted with AQuoter (null:
// standard doubling) in ADialect's reading.
std::string ResolvePreviewSQL(std::string_view ASQL, const TParamDict* ADict, const TPreviewEnv& AEnv,
                              const TSqlQuoter& AQuoter, TSqlDialect ADialect);
// With the connection's quoting and dialect.
std::string ResolvePreviewSQL(std::string_view ASQL, const TParamDict* ADict, const TPreviewEnv& AEnv,
                              TDBConnectionBase& AConn);

// The value of a data-set reference inside a value reference: the data set named
// before the first "." (the first of that name ignoring case) is run with its SQL
// resolved as above; the value is its first record's field named by the last VALUE or
// COLUMN step's argument (the VALUE lookup), or its first field without one. Empty
// text when there is no such data set, no connection, no result or no record; driver
// errors give empty text as well, a refused parameter value passes on.
std::string EvaluateValueRef(std::string_view AExpr, const TParamDict* ADict, const TPreviewEnv& AEnv);

// Whether the SQL needs a parameter dictionary: it has parameters or value references.
bool NeedsParamDict(std::string_view ASQL);

// The SQL preview: the SQL resolved with standard doubling in the dialect of the data
// source's type; unchanged without a dictionary.
std::string PreviewSQLText(std::string_view ASQL, const TParamDict* ADict, int32_t ADataSourceID,
                           const TPreviewEnv& AEnv);

// The data preview: connects to the data source (EDBError with "dsetedit.connectFailed"
// when there is none), resolves the SQL when a dictionary is given, runs it for at most
// AMaxRows records and one more (EDBError "dsetedit.previewFailed" without a result)
// and returns the field names and the first AMaxRows records' texts, with MoreRows set
// when the query gave more.
TTextGrid ReadPreviewData(int32_t ADataSourceID, std::string_view ASQL, const TParamDict* ADict,
                          const TPreviewEnv& AEnv, size_t AMaxRows = kPreviewRowLimit);

// The texts of a result: field names and at most AMaxRows records (0: all); MoreRows
// when the result holds more.
TTextGrid DataSetToGrid(std::shared_ptr<const TDataSet> ADataSet, size_t AMaxRows);
