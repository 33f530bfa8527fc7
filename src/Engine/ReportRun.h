#pragma once
// The report run without widgets, in two calls, since the parameters to ask for are
// known only after the first:
//   PrepareReport: the template's markers rescanned (RescanTemplate, any thread: the
//     templates view runs it on a worker) and sorted, the data sets they name, the
//     parameters to ask for with their remembered values as defaults, or NoMarkers
//     (PrepareRescanned, UI thread);
//   RunPreparedReport (worker): every data set queried once into an in-memory table,
//     the template filled along the document path (.docx and text templates, through
//     TDocTemplateProcessor) or the spreadsheet path (a workbook, marker by marker,
//     ReportSheetFill), and the report written into "output" under a temporary name
//     that is renamed into place only after the last abort check.
// ExecuteReport composes the two for callers without a dialog (tests, benchmarks).
//
// Every service the run needs (folders, clock, managers, abort flag, progress, trace)
// comes from its TRunEnv, never from a global. Failures throw EReportError whose
// message is the text the user sees.
//
// Sources: ReportRun.cpp (preparation, and the remembered parameter values),
// ReportRunBg.cpp (the two paths and the output), ReportRunCache.cpp (data-set tables),
// ReportRunLog.cpp (trace and "engine_err.log").
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Base/AppPaths.h"
#include "Base/DateUtils.h"
#include "Core/ChainEval.h"  // TDataSetCache, TFieldAliasCache, TDataSetLoader
#include "Core/GenericTypes.h"

class TDataSetMgr;
class TDataSourceMgr;
class TMarkerAliasMgr;
class TParamCache;
class TTemplateMgr;

// What one run is given. The managers are shared with the UI thread (they guard
// themselves); the rest belongs to the run.
struct TRunEnv {
  TRunEnv(TAppPaths APaths, TDataSourceMgr& ADataSources, TDataSetMgr& ADataSets, TTemplateMgr& ATemplates)
      : Paths(std::move(APaths)), DataSources(ADataSources), DataSets(ADataSets), Templates(ATemplates) {}

  TAppPaths Paths;
  // The local time of the output name and the logs; DateUtils::Now when empty.
  std::function<TDateTimeParts()> Clock;
  TDataSourceMgr& DataSources;
  TDataSetMgr& DataSets;
  TTemplateMgr& Templates;
  const TMarkerAliasMgr* Aliases = nullptr;
  // The run's abort flag (its background handle's Aborted); also given to the engine.
  std::atomic<bool>* Abort = nullptr;
  // Synchronous progress, 0 to 100: 0 at the start of either path, 60 once a data set
  // is cached, up to 3 more during long style copies, 100 after the last marker.
  std::function<void(int32_t APos)> Progress;
  // Receives every trace line besides the trace file (spreadsheet path).
  std::function<void(const std::string&)> Trace;
  // The remembered parameter values (the program's TParamCache::Instance); when null,
  // a store of the run's own over Paths' "param_cache.json". UI thread only.
  std::function<TParamCache&()> ParamCache;

  TDateTimeParts Now() const { return Clock ? Clock() : DateUtils::Now(); }
  bool Aborted() const { return Abort && Abort->load(std::memory_order_relaxed); }
};

struct TPreparedReport {
  TTemplateInfo Info;                 // with its rescanned markers
  std::vector<TMarkerInfo> Markers;   // sorted: expanding markers first, each group bottom row up
  std::vector<TDataSetInfo> DataSets; // in order of discovery
  TStringDict DataSetMap;             // data-set name to its index in DataSets, as decimal text
  std::vector<TParamDef> Params;      // to ask for, remembered values as defaults
  bool NoMarkers = false;             // nothing to fill: the template opens as it is
  std::vector<std::string> Warnings;
};

struct TReportRunResult {
  std::string OutputPath;  // the report written; empty when none was
  bool Aborted = false;
  bool NoMarkers = false;
  // What the user should know although the run succeeded (texts cut at the cell
  // limit, a damaged "param_cache.json" kept aside).
  std::vector<std::string> Warnings;
};

// ----- preparation (ReportRun.cpp) -----

bool IsExpandMarker(const TMarkerInfo& AMarker);
// Expanding markers first, then the others; within each group from the bottom row up
// (equal rows keep their scan order).
void SortMarkers(std::vector<TMarkerInfo>& AMarkers);
// The data-set name a marker names: the trimmed text before its first "."; without
// one, the name less its trailing keywords ("visits v" gives "visits").
std::string BaseDataSetName(const TMarkerInfo& AMarker);
// The data sets the markers name (appended to ADataSets and mapped in AMap), the
// names of data sets that do not exist, and the parameters to ask for: every data
// set's SQL parameters, pipe parameters of the markers, and the identifiers of value
// references and of plain markers that name no data set.
void ClassifyMarkers(const std::vector<TMarkerInfo>& AMarkers, const TDataSetMgr& ADataSetMgr,
                     std::vector<TDataSetInfo>& ADataSets, TStringDict& AMap, std::set<std::string>& AMissing,
                     std::vector<TParamDef>& AParams);
// "report.failed: report.missingMarkers" and one "  - name" line per name, sorted.
std::string MissingMarkersText(const std::set<std::string>& ANames);

// After the dialog: the entered value of every asked parameter is remembered in the
// parameter cache. A write that fails becomes a warning.
void RememberParamValues(const std::vector<TParamDef>& AParams, const TParamDict& AValues, TRunEnv& AEnv,
                         std::vector<std::string>& AWarnings);

// Rescans the template's markers into AInfo (the template library stores them too),
// stopping early at AEnv's abort. Throws EReportStepFailed (rsReadMarkers, naming the
// template, its reason in the window's language), and ETemplateRefused for a file
// without markers that is no template. Any thread.
void RescanTemplate(TTemplateInfo& AInfo, const TRunEnv& AEnv);
// The same through the library ATemplates with the aliases AAliases (may be null).
void RescanTemplate(TTemplateInfo& AInfo, TTemplateMgr& ATemplates, const TMarkerAliasMgr* AAliases,
                    const std::atomic<bool>* AAbort);
// Prepares the run of a template whose markers RescanTemplate has just read. Throws
// EReportError with the missing-markers text. UI thread (the parameter cache).
TPreparedReport PrepareRescanned(const TTemplateInfo& AInfo, TRunEnv& AEnv);
// Both, one after the other.
TPreparedReport PrepareReport(const TTemplateInfo& AInfo, TRunEnv& AEnv);

// ----- the run (ReportRunBg.cpp) -----

// ".txt", ".csv", ".log", ".ini", ".json", ".xml", ".html", ".htm" and ".docx", in any case.
bool IsDocumentTemplate(std::string_view APath);
// "~" + the template's name without extension (TTemplateMgr::ReportName) + "_" + "yyyymmdd_hhnnss" + the
// template's own extension (a document) or ".xlsx" (a workbook). A run never replaces a
// report: when that name is taken (a run in the same second), "_2", "_3", ... follow
// the time.
std::string ReportFileName(const std::string& ATemplatePath, bool ASpreadsheet, const TDateTimeParts& ANow);

// Runs a prepared report with the entered parameter values. An abort seen at a check,
// or a statement cancelled by it, ends it without a report and without error (Aborted
// set).
TReportRunResult RunPreparedReport(const TPreparedReport& APrepared, const TParamDict& AValues, TRunEnv& AEnv);
// PrepareReport, then RunPreparedReport with the defaults of the asked parameters
// overridden by AValues.
TReportRunResult ExecuteReport(const TTemplateInfo& AInfo, const TParamDict& AValues, TRunEnv& AEnv);

// ----- data sets (ReportRunCache.cpp) -----

struct TRunDataSets {
  TDataSetCache Tables;            // base name to the run's table
  TFieldAliasCache FieldAliases;   // base name to column name -> field name
};

// Queries the data set of every marker once (in marker order) into a table that keeps
// the driver's values (numbers as numbers, every text whole) and reads every value as
// text (a NULL as an empty text), a column whose name is not plain ASCII named "p_" +
// its pinyin.
// A data set without connection or result is left out; one without a data source (none
// chosen, or deleted) fails the run as such. False when aborted. Failures name the
// data set: "Dataset [name]: " + the cause.
bool CacheDataSets(const std::vector<TMarkerInfo>& AMarkers, const std::vector<TDataSetInfo>& ADataSets,
                   const TStringDict& AMap, const TParamDict& AParams, TRunEnv& AEnv, TRunDataSets& AOut);
// Loads a data set that a chain names but the run has not cached: columns keep their
// names. Null when there is no such data set, connection or result; one without a data
// source fails as in CacheDataSets.
TDataSetLoader MakeDataSetLoader(TRunEnv& AEnv);

// ----- logs (ReportRunLog.cpp); neither ever fails a run -----

// The trace "debug_yyyymmdd_hhnnss_zzz.log" of a spreadsheet run: in "output" (the
// system temporary folder when that cannot be made), created exclusively with mode
// 0600 (numbered on a clash). Lines also go to AEnv.Trace.
class TReportTrace {
 public:
  explicit TReportTrace(const TRunEnv& AEnv);
  ~TReportTrace();
  TReportTrace(const TReportTrace&) = delete;
  TReportTrace& operator=(const TReportTrace&) = delete;

  void Line(const std::string& AText);
  // AText + " " + the time "hh:nn:ss.zzz".
  void Timed(const std::string& AText);
  void Close();
  const std::string& Path() const { return FPath; }

 private:
  const TRunEnv& FEnv;
  std::FILE* FFile = nullptr;
  std::string FPath;
};

// Rewrites "engine_err.log" in "output" with the one line of the latest failure,
// atomically and with mode 0600.
void WriteEngineErrLog(const TRunEnv& AEnv, const std::string& AClassName, const std::string& AMessage);
