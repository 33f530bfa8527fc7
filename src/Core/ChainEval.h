#pragma once
// The one chain evaluator. A marker body (a data-set name and its chain of operations,
// "sales.FILTER(region = 'North').SUM(amount)") is applied to one data set and yields
// one text, or a working set that the caller fills in. Every caller goes through
// EvaluateChain (or EvaluateEmbeddedMarker for a chain written inside an argument); the
// three readings of the chain language are its modes (below).
//
// Every reading takes every operation of the catalogue; an operation name that is none
// is ignored and reported (TChainSettings::Unknown, TChainHooks::Unknown), so that the
// run can name the marker instead of writing a value the chain did not ask for. The
// given set is only read: FILTER, SORTBY, FIRSTN and MAXN give the working set as a view
// of it (its records in an order of their own), ADDNO, SKIPCOLUMN, COLUMN and the
// TRIMROUND of a set copy the view into a set of the result's own. So no marker changes
// the rows another marker reads, and the cached sets stay as their queries returned them.
//
// ceDocument (document and text templates, and the marker-alias preview), ceSpreadsheet
// (the report run's workbook fill) and ceEmbedded read a marker alike, so one marker
// gives one answer in a letter, a text, a workbook cell and the alias editor's preview:
//   every FILTER applies (joined with AND); of SUM, ROWCOUNT and LISTTEXT the last one
//   written gives the value (the others are named in Notes); LISTTEXT joins the field's
//   values with "、", NULL skipped and empty text kept; "dash" ("—") and "zero" ("0")
//   start EmptyText; TRIMROUND of a text that is no number keeps the text (named). A
//   step that is no operation names no field: a field step ("ds.name",
//   "ds.FILTER(a = 1).name") reads that field, and without one the value is the first
//   field; the record read is the one the set stands on, the first of a narrowed or
//   copied set, or a table row's (TableRowRecord). A filter that cannot be read, a field
//   step or LISTTEXT field that names no field, or a chain whose only reading step is no
//   operation leaves the marker empty (EmptyText aside) and named in Notes. Operations
//   without arguments may be written without parentheses ("ds.ROWCOUNT").
//   What differs: the document resolves the body's pipe parameters with Params first;
//   the spreadsheet run reads a chain only from a body holding ".", reads Abort, writes
//   Trace, and its field step is the COLUMN of that field (unless the chain has a COLUMN
//   or reads other fields with SUM, ROWCOUNT, LISTTEXT or VALUE); a VALUE key that
//   evaluates to another chain is evaluated once more and is then the value.
//
// ceEmbedded (a chain inside a VALUE key, an arithmetic operand or a value-reference cell
//   of a workbook; see EvaluateEmbeddedMarker)
//   As the spreadsheet reading, except: COLUMN's names and field steps also find
//   "p_" + name, the VALUE key is taken as written, and TRIMROUND always rounds the value.
//
// Operations are collected in written order (a later occurrence's arguments win, flags
// stay set, arithmetic steps accumulate), then applied in a fixed order: FILTER, SORTBY,
// FIRSTN, MAXN, ADDNO, SKIPCOLUMN, COLUMN, the TRIMROUND of the set (its first value
// rounded, when no value operation takes the rounding), the value, arithmetic, TRIMROUND
// of the value (after SUM, ROWCOUNT, LISTTEXT, VALUE, arithmetic or a phrase flag), one
// phrase formatter (WC_INT2, WC_INT1, WC_TEXT2, WC_BH, TB_BFB, TB_BFD, TB_ZJS, XS_BFD),
// EMPTY. Digit counts are clamped to 20. A SUM over no record gives the EMPTY text
// (or the spreadsheet's dash or zero) when the chain has one, else 0; a number divided
// by zero gives "#DIV/0!" (DividedByZero), which no later step changes.
//
// For the report run: a marker's fill is EvaluateChain(cached set, DataSetName,
// ceSpreadsheet, hooks with DataSets, FieldAliases, Loader, ResolveFilter, Abort, Trace);
// IsScalar, Value, EmptyText and WorkingSet say what to write, ValueCell where the
// number Value stands for lies. A value-reference cell's "{%=ds...%}" is
// EvaluateEmbeddedMarker with the same hooks. The small functions the run
// shares are StripBraces, TrimRoundValue and ApplyValue (DataSetOps).
//
// Any thread; the data sets and hooks belong to the calling thread for the call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/DataSetOps.h"  // TFilterFault
#include "Core/DataSetView.h"
#include "Core/GenericTypes.h"
#include "Database/DataSet.h"

enum class TChainEvaluator { ceDocument, ceSpreadsheet, ceEmbedded };

// Largest digit count TRIMROUND and the phrase formatters take; larger ones are cut.
constexpr int32_t kMaxChainDigits = 20;

// Data-set name (exact) to the run's in-memory copy of it.
using TDataSetCache = std::map<std::string, TDataSetPtr>;
// Column name as the SQL returned it to the field name in the cached copy.
using TFieldAliasMap = TStringDict;
// Data-set name to its column map.
using TFieldAliasCache = std::map<std::string, TFieldAliasMap>;
// Loads a data set that a chain names but the run has not cached. Returns null when there
// is no such data set or it gives no result; what it throws reaches the evaluator's caller.
using TDataSetLoader = std::function<TDataSetPtr(const std::string& name, const TParamDict* params)>;

// Everything a chain asks for. Later occurrences overwrite, flags stay set, arithmetic
// steps accumulate; FILTER texts are joined with " AND " in the document and alias readings.
struct TChainSettings {
  std::string FilterExpr;
  std::string SortFields, SortDirs;
  int32_t FirstN = -1, MaxN = -1;
  std::string AddNoField;
  std::string ColumnSpec;
  int32_t SkipColumns = 0;
  bool HasSum = false;
  int32_t SumColIndex = -1;
  std::string SumFieldName;
  bool HasRowCount = false;
  bool HasListText = false;
  std::string ListTextField;
  bool HasValue = false;
  std::string ValueKey;
  bool ValueSwap = false;
  bool HasEmpty = false;
  std::string EmptyText;
  int32_t TrimRoundDigits = -1;  // -1: no TRIMROUND
  std::vector<TArithOp> ArithOps;
  bool TB_BFB = false, TB_BFD = false, TB_ZJS = false, XS_BFD = false;
  int32_t TB_BFBDigits = -1, TB_BFDDigits = -1, TB_ZJSDigits = -1, XS_BFDDigits = -1;
  bool WC_BH = false, WC_TEXT2 = false, WC_INT1 = false, WC_INT2 = false;
  // Operation names the catalogue does not hold, as written (and bare steps of an
  // embedded chain that name no field).
  std::vector<std::string> Unknown;
  // Bare steps of a workbook cell's chain that name no field of the set: the marker then
  // reads nothing, as the document reading finds no field for it.
  std::vector<std::string> UnknownFields;
  // SUM, ROWCOUNT or LISTTEXT written before the last of them, which gives the value.
  std::vector<std::string> LeftOut;
  // The field a step that is no operation names ("name" in "ds.FILTER(a = 1).name"):
  // in the spreadsheet and embedded readings as the set names it, the COLUMN of that
  // field; in the document reading the last such step as written, the field it reads.
  std::string FieldStep;

  // A phrase flag other than XS_BFD.
  bool HasTbWcFlag() const { return TB_BFB || TB_BFD || TB_ZJS || WC_BH || WC_TEXT2 || WC_INT1 || WC_INT2; }
};

// What the evaluator asks of the run that calls it. Every member may be left empty.
struct TChainHooks {
  // The run's parameters: the document reading puts them into the body's pipe
  // references; the loader gets them.
  const TParamDict* Params = nullptr;
  // Puts parameter values into a FILTER text before it is applied (the spreadsheet run's
  // parameters and value-reference values).
  std::function<std::string(const std::string&)> ResolveFilter;
  // Column name as written to field name of the given set: names in FILTER, SORTBY,
  // COLUMN, SUM, LISTTEXT, VALUE and the document's field reading go through it.
  const TFieldAliasMap* AliasMap = nullptr;
  // The value of an embedded chain or marker text ("{%=ds.SUM(x)%}", "{% ... %}"). When
  // empty, EvaluateEmbeddedMarker over DataSets and Loader serves (a miss gives empty
  // text) if either is given; else an embedded operand counts 0 and a marker key only
  // loses its braces.
  std::function<std::string(const std::string&)> EvaluateEmbedded;
  // For EvaluateEmbeddedMarker: the cached sets, their column maps, and the loader of a
  // set not cached yet (what it loads is added to DataSets).
  TDataSetCache* DataSets = nullptr;
  const TFieldAliasCache* FieldAliases = nullptr;
  TDataSetLoader Loader;
  // Read before the work and before every record that a COLUMN, SKIPCOLUMN or TRIMROUND
  // copy takes; when set, the evaluation stops with Aborted.
  const std::atomic<bool>* Abort = nullptr;
  // Receives the diagnostic lines of the chain ("ParseMarkerChain: ...", "  Filter=...").
  std::function<void(const std::string&)> Trace;
  // Receives the operation names that no reading knows, of the chain and of every
  // embedded chain it evaluates.
  std::vector<std::string>* Unknown = nullptr;
  // A document table row's record (an index into the given set): the document reading
  // reads a field of this record, wherever FILTER, SORTBY, FIRSTN and MAXN put it in the
  // working set, and nothing when they leave it out. Without it a value comes from the
  // record the given set stands on, or the first of a narrowed or copied set.
  std::optional<size_t> TableRowRecord;
  // With TableRowRecord: when the set operations leave the row's record out, the value
  // is what the marker gives outside a table (a one-value marker with a chain of its own).
  bool TableRowElseOwn = false;
  // Working sets of FILTER, SORTBY, FIRSTN and MAXN already made, for markers evaluated
  // many times over one set (a table's rows): keyed by the set and those operations.
  struct TNarrowCache;
  TNarrowCache* Narrowed = nullptr;
  // The settings of document chains already read, for markers evaluated many times (a
  // table's rows, a text line's records): keyed by the body, read once per Params.
  struct TParseCache;
  TParseCache* Parsed = nullptr;
};

// What a run tells about one marker's chain; ChainNoteTexts (Core/ChainNoteText) words it.
struct TChainNote {
  enum TKind {
    cnUnknownOperation,  // Detail: the names, joined with ", "
    cnUnknownField,      // Detail: the field a step or LISTTEXT names
    cnFilterUnreadable,  // Detail: the filter; Fault and FaultDetail: why
    cnFilterWord,        // Detail: the words compared as text, joined with ", "
    cnTrimRoundText,     // Detail: the text kept
    cnValueOpsLeftOut,   // Detail: the operations left out; Other: the one that gives the value
    cnDividedByZero,
  };
  TKind Kind = cnUnknownOperation;
  std::string Detail;
  std::string Other;
  TFilterFault Fault = TFilterFault::ffNone;
  std::string FaultDetail;
};

// The cache behind TChainHooks::Narrowed; its entries hold views of the sets they were
// made from, so it lives no longer than those sets.
struct TChainHooks::TNarrowCache {
  struct TEntry {
    TDataSetView View;
    std::vector<size_t> Position;  // set record to its place in View; SIZE_MAX when left out
    TFilterCheck Check;
  };
  std::map<std::string, TEntry> Entries;
};

// The cache behind TChainHooks::Parsed.
struct TChainHooks::TParseCache {
  struct TEntry {
    const TParamDict* Params = nullptr;
    TChainSettings Settings;
  };
  std::map<std::string, TEntry, std::less<>> Entries;
};

struct TChainResult {
  std::string Value;
  // What the run should tell about the chain, in the order found.
  std::vector<TChainNote> Notes;
  // A fault of the chain (a filter that cannot be read, a field that is none, a chain
  // that reads nothing) left the value empty, EmptyText aside.
  bool LeftEmpty = false;
  // True when the chain yields one value (SUM, ROWCOUNT, LISTTEXT, VALUE, arithmetic or a
  // phrase flag); otherwise the working set is the result and Value its reading.
  bool IsScalar = false;
  // The text for an empty value (EMPTY, or the spreadsheet marker's keyword); the
  // document and spreadsheet readings have already put it into an empty Value.
  std::string EmptyText;
  bool Aborted = false;
  // A DIV step divided a number by zero: Value is "#DIV/0!".
  bool DividedByZero = false;
  // The spreadsheet and embedded readings: the working set's record and field whose
  // value Value is, as the set holds it (no step computed, rounded or replaced it), so
  // that a workbook cell can take that value itself rather than its text.
  std::optional<std::pair<size_t, int>> ValueCell;
  // The spreadsheet and embedded readings: the double a computed Value stands for (a
  // sum, a count, the result of arithmetic or rounding), every digit kept where Value
  // holds 15; nullopt where Value is no number or a phrase.
  std::optional<double> Number;
  // The working set's record the value was read from; nullopt when the table row's
  // record is not in the working set.
  std::optional<size_t> Record;
  TChainSettings Settings;  // what the chain asked for, as the reading collected it
  // The working set: a view of the given set or of Owned; valid while both live.
  TDataSetView WorkingSet;
  TDataSetPtr Owned;  // a set made by the chain (ADDNO, SKIPCOLUMN, COLUMN, TRIMROUND)
};

// Applies the chain of ABody to ds in the given reading. ABody is the marker body: the
// data-set name, its chain and keywords, with or without "{%" "%}" (or "{%=" "%}")
// around it. May throw EMarkerError (a value read as a number that is none, a field
// selected twice, a LISTTEXT field the spreadsheet run cannot find) and what the hooks
// throw.
TChainResult EvaluateChain(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                           const TChainHooks& hooks = {});

// Only the set operations of the reading (FILTER, SORTBY, FIRSTN, MAXN, ADDNO, SKIPCOLUMN,
// COLUMN as it honours them), without TRIMROUND or a value: the working set that a caller
// showing the set itself needs (a document COLUMN cell's projected values).
TChainResult ApplyChainSetOperations(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                                     const TChainHooks& hooks = {});

// The given set's records (indexes into it) that the chain's FILTER, SORTBY, FIRSTN and
// MAXN keep, in their order: the records a document table row repeats over.
// A filter that cannot be read keeps none and is named in ANotes when given.
std::vector<size_t> ChainRecords(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                                 const TChainHooks& hooks = {}, std::vector<TChainNote>* ANotes = nullptr);

// An embedded chain or marker text in the embedded reading: the data-set name before the
// body's first "." is looked up in hooks.DataSets, else loaded with hooks.Loader (and
// added to DataSets); its column map comes from hooks.FieldAliases. Empty text for an
// empty body; nullopt when no set is found, so the caller chooses what a miss gives.
// Embedded chains nested deeper than 16 give empty text.
std::optional<std::string> EvaluateEmbeddedMarker(std::string_view AText, const TChainHooks& hooks);
// The same evaluation's whole result (DividedByZero, ValueCell): its working set is a
// view of a set in hooks.DataSets or of its own; a set loaded without DataSets to keep
// it leaves no working set and no ValueCell.
std::optional<TChainResult> EvaluateEmbeddedChain(std::string_view AText, const TChainHooks& hooks);

// ----- the pieces the readings share, for callers and tests -----

// Trimmed; "{%" body "%}" gives the body trimmed, less one leading "=" (trimmed again).
std::string StripBraces(std::string_view S);

// A marker body less its trailing keywords ("ds.name v dash" gives "ds.name").
std::string StripChainKeywords(std::string_view body);

// An operation that may be written without parentheses ("ROWCOUNT", "TRIMROUND", the
// phrase flags), in any case: a bare step of that name is the operation, not a field.
bool IsBareOperation(std::string_view AStep);

// Whole-number argument: the text read as an integer, def when missing or no integer.
int32_t ChainIntArg(const TFuncCall& call, size_t index, int32_t def);

// Reads the chain's operations in written order (unknown names listed in Unknown).
TChainSettings CollectChain(const TMarkerChain& chain, TChainEvaluator kind);

// TRIMROUND on a value text. A text that is no number stays as it is.
std::string TrimRoundValue(std::string_view value, int32_t digits);

// The field of the record the set stands on that the name means (through the alias map,
// see FindFieldThroughAliases); empty text when none or the set has no records.
std::string GetFieldValue(TDataSet* DS, std::string_view FieldName, const TFieldAliasMap* AliasMap);

// The phrase formatter of the first flag set (WC_INT2, WC_INT1, WC_TEXT2, WC_BH, TB_BFB,
// TB_BFD, TB_ZJS, XS_BFD); false when none is set.
bool ApplyPhrase(const TChainSettings& s, std::string& value);

// The arithmetic steps in order; an embedded operand is evaluated through the hook and
// read as a number (0 when it is none). A number divided by zero gives "#DIV/0!" and
// sets *ADividedByZero when given.
// With ANumber, the steps are applied to that double too (reset where the text is no
// number or a division by zero).
std::string ApplyArithmetic(const TChainSettings& s, std::string value, const TChainHooks& hooks,
                            bool* ADividedByZero = nullptr, std::optional<double>* ANumber = nullptr);
