#pragma once
// The spreadsheet path's work on a workbook open in an engine, on the report worker:
// one marker at a time (FillMarker: its chain through EvaluateChain in the spreadsheet
// reading, then one value, a grid, or rows or columns inserted for it), then the values
// put into cells where a marker stands inside other text (PutInlineValues), then the
// value-reference cells (ReplaceValueRefs).
//
// Every row inserted for a marker (v, vfill, fill, a multi-record inline fill) moves the
// later markers and the recorded cells of its sheet that lie below it; every column
// inserted (h, hfill, fill) moves those right of it. A marker inside other text replaces
// only its own text (found by its parsed extent, in any spelling), and a finished report
// holds no marker the template meant: one that cannot be filled is left empty and named
// in Warnings.
//
// Sources: ReportSheetFill.cpp (one marker), ReportSheetFillCells.cpp (deferred
// values, value references, aliases of the cells).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Errors.h"
#include "Core/ChainEval.h"
#include "Core/GenericTypes.h"
#include "Engine/ExcelTemplate.h"

class TExcelEngine;
class TMarkerAliasMgr;

// A recorded cell; rows and columns follow the insertions made after it was recorded.
struct TCellPos {
  int32_t Row = 0;
  int32_t Col = 0;
  int32_t Sheet = 0;
};
// Cell key ("0:B3": sheet index, ":", the marker's cell reference) to its position.
using TCellPosMap = std::map<std::string, TCellPos>;

class TReportSheetFill {
 public:
  // Everything is borrowed for the fill's life. AMarkers is the run's sorted copy;
  // their rows and columns move with insertions.
  TReportSheetFill(TExcelEngine& AEngine, std::vector<TMarkerInfo>& AMarkers, const TStringDict& ADataSetMap,
                   size_t ADataSetCount, const TParamDict& AParams, TDataSetCache& ATables,
                   const TFieldAliasCache& AFieldAliases);
  ~TReportSheetFill();
  TReportSheetFill(const TReportSheetFill&) = delete;
  TReportSheetFill& operator=(const TReportSheetFill&) = delete;

  // Loads a data set that a chain names but the run has not cached.
  TDataSetLoader Loader;
  std::atomic<bool>* Abort = nullptr;
  std::function<void(const std::string&)> Trace;
  std::function<void(int32_t)> Progress;

  // The work for marker AIndex. False when the abort was seen. Throws the texts of a
  // failed marker (EDataSetFailed for a data set that could not be read, "Fill marker [...] failed: ...").
  bool FillMarker(size_t AIndex);
  // The deferred values put into their cells; a text starting with "=" is evaluated, and
  // a marker alone in its cell that stands for a number of its set puts that number in.
  // Throws "InlineReplace [key]: ...".
  void PutInlineValues();
  // Value references of the recorded cells: a chain of a cached data set is evaluated
  // in the embedded reading, any other reference as an expression over the parameters;
  // a plain marker naming no data set takes the parameter of that name (empty when
  // unknown). A chain alone in its cell that reads a number of its set puts that number
  // in. Throws "ReplaceValueRefs [key]: ...".
  void ReplaceValueRefs();

  // Every "${name}" written outside a marker in a text cell of the workbook is named in
  // Warnings with its cell and the "{%=name%}" form that puts the parameter in: a
  // workbook cell keeps such a reference as written. Runs on the template's cells.
  void NoteParamRefs();

  // Every text cell of the workbook with its "&name&" aliases expanded, as documents
  // are, so cell texts hold the markers the template scan found.
  static void ExpandCellAliases(TExcelEngine& AEngine, const TMarkerAliasMgr* AAliases);

  const TCellPosMap& ValueRefCells() const { return FValueRefCells; }
  const TCellPosMap& InlineCells() const { return FInlineCells; }
  // What the user should know about the fill although the run succeeds: markers left
  // empty because a step of their chain is no operation, or because nothing could
  // fill them; markers and value references that divide by zero; cells a grid wrote
  // over. Each text once.
  const std::vector<std::string>& Warnings() const { return FWarnings; }

 private:
  bool Aborted() const { return Abort && Abort->load(std::memory_order_relaxed); }
  void TraceLine(const std::string& AText) const;
  void SendProgress(size_t AIndex, size_t AStep, size_t ASteps);
  std::string CellKey(const TMarkerInfo& M) const;
  // The key of a deferred value: the sheet and the marker as written.
  static std::string InlineKey(int32_t ASheet, const TMarkerInfo& M);
  // "Sheet!B3".
  std::string Place(int32_t ASheet, const std::string& ACellRef) const;
  // The failure of the marker AMarker at APlace for AError, its reason worded.
  static EReportStepFailed FillFailed(const std::string& AMarker, const std::string& APlace,
                                      const std::exception& AError, const std::string& AFraming);
  void Warn(const std::string& AText);
  void WarnUnknown(const std::string& AMarker, const std::string& APlace, const std::vector<std::string>& AUnknown);
  TChainHooks Hooks(const std::string& ABase);
  // The value goes in, in place of the marker's own text, after all markers. ANumber:
  // the number the value stands for, which a cell holding the marker alone takes.
  void Defer(const TMarkerInfo& M, const std::string& AValue, std::optional<double> ANumber = std::nullopt);
  // The marker that is the whole of a cell text (blanks around it aside); nullopt when
  // the text holds something else or more.
  static std::optional<TMarkerInfo> SoleMarker(const std::string& AText);
  // The marker's cell holds the marker and nothing else.
  bool IsWholeCell(const TMarkerInfo& M);
  // One value for marker AIndex: into its cell when it is an expanding marker standing
  // alone, else deferred. ANumber as for Defer.
  void WriteScalar(size_t AIndex, const std::string& AValue, const std::string& AEmpty,
                   std::optional<double> ANumber = std::nullopt);
  // Nothing for the marker (its text goes), and the warning.
  void LeaveEmpty(size_t AIndex, const std::string& AWarning);
  // The ACopies rows an inline fill made below marker AIndex repeat the cell's markers
  // other than AFilled: they are recorded to be filled as the cell itself is.
  void RegisterCopies(size_t AIndex, const std::string& AText, size_t ACopies, const std::vector<TMarkerInfo>& AFilled);
  // Later markers and recorded cells of M's sheet below M's row (right of M's column)
  // move by ACount rows (columns).
  void ShiftPositions(size_t AIndex, bool ARows, int32_t ACount);
  // "v"/"vfill" (ARows) or "h"/"hfill": insert, size, repeat merges, copy styles. False
  // when aborted.
  // AGridSpan: the grid's width (rows) or height (columns), whose cells the fill writes;
  // the template row's (column's) other constants are repeated on the new ones.
  bool Expand(size_t AIndex, bool ARows, size_t ACount, size_t AGridSpan, bool ACopyStyle);
  bool GridFormats(const TMarkerInfo& M, size_t ACount, size_t AGridSpan);
  // The texts of a cell whose markers of several records (ASets) fill one row each, on
  // the rows of its data row (made here when the row's markers made too few).
  bool FillInlineRows(size_t AIndex, const std::vector<TExcelTemplateProcessor::TInlineSet>& ASets,
                      const std::string& AText);
  // Marks the columns a "v"/"vfill" marker M of AGridSpan fields fills on its data row;
  // the columns earlier markers of that row fill.
  std::vector<std::pair<uint32_t, uint32_t>> NoteRowGrid(const TMarkerInfo& M, size_t AGridSpan);
  bool FillOutput(size_t AIndex, const TChainResult& AResult);
  // False when aborted.
  bool FillNonExpanding(size_t AIndex, const TDataSetView& AWork, const std::string& AValue,
                        const std::string& AEmpty, std::optional<double> ANumber);
  // Marker AIndex of several records inside a cell with other markers: it and the cell's
  // later markers of several records fill one row per record together. False when aborted.
  bool FillInlineBlock(size_t AIndex, const TDataSetView& AWork, const std::string& AText, const std::string& AEmpty);
  // The chain of marker AIndex on its cached set (the unknown steps into AUnknown).
  TChainResult EvaluateMarker(size_t AIndex, const TDataSet* ASet, std::vector<std::string>& AUnknown);
  // The run's map names the data set and it has a place among the run's data sets.
  bool Mapped(const std::string& ABase) const;
  // The warning naming the cells that marker AIndex's grid wrote over while they held
  // something.
  void WarnOverwritten(size_t AIndex);

  TExcelEngine& FEngine;
  std::unique_ptr<TExcelTemplateProcessor> FProcessor;
  std::vector<TMarkerInfo>& FMarkers;
  const TStringDict& FDataSetMap;
  size_t FDataSetCount;
  const TParamDict& FParams;
  TDataSetCache& FTables;
  const TFieldAliasCache& FFieldAliases;
  TCellPosMap FValueRefCells;
  // Per value-reference cell: the plain markers in it that name no data set.
  std::map<std::string, std::set<std::string>> FPlainRefs;
  TCellPosMap FInlineCells;
  TStringDict FInlineValues;  // InlineKey to the value
  // InlineKey to the number a deferred value stands for (a set's number, every digit).
  std::map<std::string, double> FInlineNumbers;
  std::vector<std::string> FWarnings;
  std::set<size_t> FDone;  // markers filled together with an earlier one of their cell
  // A data row whose markers fill rows (its sheet and row, moved with the insertions),
  // the rows made below it so far and the columns (first, last) its fills write: the
  // row's later markers fill the same rows, and rows are made only for records beyond
  // them. Kept per row: the markers that stand inside text are filled after the
  // expanding ones of every sheet.
  struct TRowBlock {
    int32_t Sheet = -1;
    int32_t Row = -1;
    uint32_t Made = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Grids;
  };
  std::vector<TRowBlock> FRowBlocks;
  TRowBlock& RowBlock(const TMarkerInfo& M);
};
