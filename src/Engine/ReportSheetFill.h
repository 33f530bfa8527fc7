#pragma once
// The spreadsheet path's work on a workbook open in an engine, on the report worker:
// one marker at a time (FillMarker: its chain through EvaluateChain in the spreadsheet
// reading, then one value, a grid, or rows or columns inserted for it), then the values
// put into cells where a marker stands inside other text (PutInlineValues), then the
// value-reference cells (ReplaceValueRefs).
//
// Where a write is planned and where it is done: FillMarker, one marker at a time,
// inserts the rows and columns a block makes (Expand, with their styles and merges) and
// writes at once only what no later marker can move or split: the one value of an
// expanding marker alone in its cell, the empty text of a marker without records, and a
// cell's text repeated over its rows (FillInlineRows, FillInlineBlock). Everything else
// is planned at template positions and written by PutInlineValues after the last marker:
// the held-back grids first (FLateGrids, by WriteLateGrids, into their data rows as they
// stand then), then the later cells' texts repeated on the rows their data row made
// (RepeatLaterCells), then the deferred values (FInlineValues, FInlineNumbers and, per
// band, FRowValues); ReplaceValueRefs then fills the value references (FLater, FRowRefs).
// No formula is moved here: the engine moves each once, through the whole record of
// insertions, when it is read or the workbook is written.
//
// Where a position lives: every position this fill keeps (the markers, the cells filled
// after all markers, the blocks that make rows or columns, their grids) is the
// template's, and is asked of the engine's TSheetLayout when it is used. The engine
// records each run of rows or columns once, as it inserts it; nothing here moves a
// position by hand. A block is a data row (or a column of "h" markers): all its markers
// fill the rows (columns) it made, one record each, and the layout answers which rows
// those are now. A data row that a merge makes taller is a band of those rows, one band
// per record; a marker on any row of a band belongs to the band's block.
//
// The record of a row: on the rows (bands) a "v" or "vfill" marker of a set repeats, every
// marker of that set without a chain of its own ("{%d%}", "{%d.amount%}", "{%=d.qty%}",
// inside text too) reads the row's record of that marker's view, the set's first such
// marker of the block deciding; past the end of its records it is empty. Other markers
// (whole-set values, chains of their own, parameters) give one value on every row.
//
// A marker inside other text replaces only its own text (found by its parsed extent,
// in any spelling), and a finished report holds no marker the template meant: one that
// cannot be filled is left empty and named in Warnings.
//
// Sources: ReportSheetFill.cpp (one marker, the blocks), ReportSheetFillCells.cpp
// (deferred values, value references, aliases of the cells), ReportSheetFillPage.cpp
// (page headers and footers).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Base/Errors.h"
#include "Core/ChainEval.h"
#include "Core/GenericTypes.h"
#include "Engine/ExcelTemplate.h"

class TExcelEngine;
class TMarkerAliasMgr;

class TReportSheetFill {
 public:
  // Everything is borrowed for the fill's life. AMarkers is the run's sorted copy, at
  // the template's positions.
  TReportSheetFill(TExcelEngine& AEngine, const std::vector<TMarkerInfo>& AMarkers, const TStringDict& ADataSetMap,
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
  // The grids held back for their data row written, then the deferred values put into
  // their cells (and into the rows their data row made); a text starting with "=" is evaluated, and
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

  // The markers in the page headers and footers of sheet ASheet, each one value in place
  // of its text (a '&' of the value doubled, so it starts no header code); a marker of
  // several records is left empty and named in Warnings. Throws as FillMarker does.
  void FillPageTexts(int32_t ASheet);

  // Every text cell of the workbook with its "&name&" aliases expanded, as documents
  // are, so cell texts hold the markers the template scan found.
  static void ExpandCellAliases(TExcelEngine& AEngine, const TMarkerAliasMgr* AAliases);

  // What the user should know about the fill although the run succeeds: markers left
  // empty because a step of their chain is no operation, or because nothing could
  // fill them; markers and value references that divide by zero; cells a grid wrote
  // over. Each text once.
  const std::vector<std::string>& Warnings() const { return FWarnings; }

 private:
  // A cell filled after all markers, at the template's position.
  struct TLaterCell {
    int32_t Sheet = 0;
    int32_t Row = 0;
    int32_t Col = 0;
    bool Deferred = false;  // holds a deferred value (PutInlineValues)
    bool ValueRef = false;  // holds a value reference or a plain marker (ReplaceValueRefs)
    // Its markers read records (one or several, written into the rows they fill): the
    // rows other blocks of its data row make stay empty here.
    bool Records = false;
  };
  // A data row (ARows) or a column of "h" markers whose fills make rows (columns): at the
  // template's row (column), its band height (a merge down from the data row makes it
  // taller) and the template columns (first, last) its grids write. Its number tags the
  // runs it made in the layout.
  struct TBlock {
    int32_t Sheet = 0;
    bool Rows = true;
    int32_t Index = 0;
    uint32_t Height = 1;
    std::vector<std::pair<uint32_t, uint32_t>> Grids;
    // Per set (its base name), the first "v" or "vfill" marker of that set filling the
    // block's rows, and once a marker asks, its records: the set's record of each band,
    // in that marker's view.
    std::map<std::string, size_t> Drivers;
    std::map<std::string, std::vector<size_t>> Records;
    // Some of its rows were made without the data row's styles ("v"): the cells filled
    // there take their formats one by one.
    bool Unstyled = false;
  };
  // A deferred marker that reads the record of each band of its row: the value and the
  // number it stands for, per band.
  struct TRowValues {
    std::vector<std::string> Values;
    std::vector<std::optional<TTypedValue>> Numbers;
    std::string EmptyText;  // past the last record
  };
  // A marker's grid, held back until every marker has made its rows and columns: written
  // before, a grid would be split by a later block's columns or pushed below its data
  // row by that row's rows; written after, it fills those rows, one record each.
  // It keeps what the grid writes: the working set (a view of the cached set or of the
  // set the chain made, Owned) and the empty text, not the rest of the chain's result.
  struct TLateGrid {
    size_t Marker = 0;
    TDataSetView Data;
    TDataSetPtr Owned;
    std::string EmptyText;
  };

  bool Aborted() const { return Abort && Abort->load(std::memory_order_relaxed); }
  void TraceLine(const std::string& AText) const;
  void SendProgress(size_t AIndex, size_t AStep, size_t ASteps);
  std::string CellKey(const TMarkerInfo& M) const;
  // The marker's cell now (row, column), asked of the layout.
  std::pair<uint32_t, uint32_t> At(const TMarkerInfo& M) const;
  // The marker at its cell's place now: a copy, for the template processor's calls.
  TMarkerInfo Here(const TMarkerInfo& M) const;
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
  // M's cell is filled after all markers.
  TLaterCell& Later(const TMarkerInfo& M);
  // The value goes in, in place of the marker's own text, after all markers. ATyped:
  // the typed value (a number, date, time, boolean) it stands for, which a cell
  // holding the marker alone takes.
  void Defer(const TMarkerInfo& M, const std::string& AValue, std::optional<TTypedValue> ATyped = std::nullopt);
  // A body without a chain of its own: a data-set name alone or with one field step
  // ("d", "d.amount").
  static bool NamesAFieldOnly(std::string_view ABody);
  // The marker that is the whole of a cell text (blanks around it aside); nullopt when
  // the text holds something else or more.
  static std::optional<TMarkerInfo> SoleMarker(const std::string& AText);
  // The marker's cell holds the marker and nothing else.
  bool IsWholeCell(const TMarkerInfo& M);
  // One value for marker AIndex: into its cell when it is an expanding marker standing
  // alone, else deferred. ATyped as for Defer.
  void WriteScalar(size_t AIndex, const std::string& AValue, const std::string& AEmpty,
                   std::optional<TTypedValue> ATyped = std::nullopt);
  // Nothing for the marker (its text goes), and the warning.
  void LeaveEmpty(size_t AIndex, const std::string& AWarning);
  // The block of M's data row (ARows) or column; made when missing.
  size_t BlockOf(const TMarkerInfo& M, bool ARows);
  // The row block whose data row (band) holds M's row; made for M's row when missing.
  size_t RowBlock(const TMarkerInfo& M);
  // The block whose data row (band) holds template row ARow of sheet ASheet, or none.
  std::optional<size_t> RowBlockAt(int32_t ASheet, int32_t ARow) const;
  // Column ACol (as it stands now) is written by a grid of the block.
  bool InGrid(size_t ABlock, uint32_t ACol) const;
  // "v"/"vfill" (ARows) or "h"/"hfill": insert, size, repeat merges, copy styles. False
  // when aborted.
  // AGridSpan: the grid's width (rows) or height (columns), whose cells the fill writes;
  // the template row's (column's) other constants are repeated on the new ones.
  bool Expand(size_t AIndex, bool ARows, size_t ACount, size_t AGridSpan, bool ACopyStyle);
  // The data row's cell formats on the grid's cells of every record's row (ABand rows a
  // record, the band's first row AFirst now), for "v" as for "vfill". False when aborted.
  bool GridFormats(const TMarkerInfo& M, size_t ACount, size_t AGridSpan, uint32_t AFirst, uint32_t ABand);
  // A "v" or "vfill" marker AIndex of the set ABase fills its block's rows: the first of
  // its set there gives the set's record of each band.
  void NoteRowRecords(size_t AIndex, const std::string& ABase);
  // The set ABase's record of each band of row ARow (the template's) of sheet ASheet, when
  // ABody names a field of that set (or the set alone) and a "v" or "vfill" marker of the
  // set fills that row; null otherwise.
  const std::vector<size_t>* RowRecords(int32_t ASheet, int32_t ARow, std::string_view ABody,
                                        const std::string& ABase);
  // A marker without a chain of its own on a row its set fills (ARecords: the set's
  // record of each band): it reads each band's record. False when aborted.
  bool FillRowRecords(size_t AIndex, TChainResult& AResult, const std::vector<size_t>& ARecords);
  // The texts of a cell whose markers of several records (ASets) fill one row each, on
  // the rows of its data row (made here when the row's markers made too few).
  bool FillInlineRows(size_t AIndex, const std::vector<TExcelTemplateProcessor::TInlineSet>& ASets,
                      const std::string& AText);
  // Marks the columns a "v"/"vfill" marker M of AGridSpan fields fills on its data row;
  // the columns (now) earlier markers of that row fill.
  std::vector<std::pair<uint32_t, uint32_t>> NoteRowGrid(const TMarkerInfo& M, size_t AGridSpan);
  bool FillOutput(size_t AIndex, TChainResult& AResult);
  // False when aborted.
  bool FillNonExpanding(size_t AIndex, TChainResult& AResult, std::optional<TTypedValue> ATyped);
  // Marker AIndex of several records inside a cell with other markers: it and the cell's
  // later markers of several records fill one row per record together. False when aborted.
  bool FillInlineBlock(size_t AIndex, const TDataSetView& AWork, const std::string& AText, const std::string& AEmpty);
  // The chain of marker AIndex on its cached set (the unknown steps into AUnknown).
  TChainResult EvaluateMarker(size_t AIndex, const TDataSet* ASet, std::vector<std::string>& AUnknown);
  // A plain marker naming no data set: the parameter of its name, else the text of its
  // empty-value keyword.
  std::string PlainParamValue(const TMarkerInfo& M) const;
  // One page-header marker M (written as AWritten) at APlace: its value, or the empty text.
  std::string PageTextValue(const TMarkerInfo& M, const std::string& AWritten, const std::string& APlace);
  // The run's map names the data set and it has a place among the run's data sets.
  bool Mapped(const std::string& ABase) const;
  // A mapped data set that the run could not read: its data source gave no connection
  // (one without a data source fails already when the run reads its data sets).
  [[noreturn]] void NotRead(const std::string& ABase) const;
  // The warning naming the cells that marker AIndex's grid wrote over while they held
  // something.
  void WarnOverwritten(size_t AIndex);
  // The grid of marker AIndex is written after every marker has made its rows and
  // columns, into its place and its data row's rows as they stand then (AResult is
  // taken over).
  void WriteGridLater(size_t AIndex, TChainResult& AResult);
  // The held-back grids, in the markers' order. Throws the texts of a failed marker.
  void WriteLateGrids();
  // A cell filled after all markers that stands on a data row which made rows: its text
  // is repeated on those rows, as the row's constants are, so each is filled as it is.
  void RepeatLaterCells();
  // PutInlineValues and ReplaceValueRefs for one place AK (as ForEachPlace numbers it)
  // of the cell AEntry, at (ARow, ACol) now.
  void PutInlineValue(const std::pair<const std::string, TLaterCell>& AEntry, size_t AK, uint32_t ARow, uint32_t ACol);
  void ReplaceValueRef(const std::pair<const std::string, TLaterCell>& AEntry, size_t AK, uint32_t ARow, uint32_t ACol);
  // A value reference AMarker (AExpr inside its braces, of the set ABase) of the later cell
  // ACell that reads the record of each band of its row: its value at place AK (as
  // ForEachPlace numbers it), and in ANumber the number it stands for when AWhole (it is
  // the cell's whole text). Nullopt for any other reference.
  std::optional<std::string> RowRefValue(const TLaterCell& ACell, size_t AK, const std::string& AMarker,
                                         const std::string& AExpr, const std::string& ABase, bool AWhole,
                                         std::optional<TTypedValue>& ANumber);
  // The cells of a later cell now, each with its number k: its own place (0) and, on a
  // data row that made rows, the same column of each band made (1, 2, ...).
  void ForEachPlace(const TLaterCell& ACell, const std::function<void(size_t, uint32_t, uint32_t)>& AVisit) const;

  TExcelEngine& FEngine;
  std::unique_ptr<TExcelTemplateProcessor> FProcessor;
  const std::vector<TMarkerInfo>& FMarkers;
  const TStringDict& FDataSetMap;
  size_t FDataSetCount;
  const TParamDict& FParams;
  TDataSetCache& FTables;
  const TFieldAliasCache& FFieldAliases;
  // Cell key ("0:B3": sheet index, ":", the template's cell reference) to the cell.
  std::map<std::string, TLaterCell> FLater;
  // Per value-reference cell: the plain markers in it that name no data set.
  std::map<std::string, std::set<std::string>> FPlainRefs;
  TStringDict FInlineValues;  // InlineKey to the value
  // InlineKey to the typed value a deferred value stands for (a set's number with every
  // digit, a date, a time, a boolean).
  std::map<std::string, TTypedValue> FInlineNumbers;
  std::vector<std::string> FWarnings;
  std::set<size_t> FDone;  // markers filled together with an earlier one of their cell
  std::vector<TBlock> FBlocks;
  // (sheet, rows, template row or column) to the block there.
  std::map<std::tuple<int32_t, bool, int32_t>, size_t> FBlockAt;
  // (sheet, template row) to the row block whose data row starts there; the tallest band.
  std::map<std::pair<int32_t, int32_t>, size_t> FRowBlockStarts;
  uint32_t FTallestBand = 1;
  std::vector<TLateGrid> FLateGrids;
  // Cell key to InlineKey to the values of a marker reading the record of each band.
  std::map<std::string, std::map<std::string, TRowValues>> FRowValues;
  // A value reference reading the record of each band: its chain's result, per marker text.
  std::map<std::string, TChainResult> FRowRefs;
};
