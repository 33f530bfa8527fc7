/*
 * Finds the markers in template cells and writes their results through the engine. ScanMarkers
 * walks every cell of every sheet, parses its markers and value references, and keys them in
 * FMarkers; a later entry with the same key replaces an earlier one. FillSingleValue writes one
 * cell. FillDataSet goes through WriteGrid, which checks that the grid fits and then records the
 * cells it overwrites in FOverwritten. FillInlineDataSets rebuilds a cell's text once per record.
 * The loops over records check the abort flag before each record.
 */
#include "Engine/ExcelTemplate.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Core/FieldValueTyping.h"
#include "Core/MarkerParser.h"
#include "Base/StrUtils.h"
#include "Engine/ExcelEngine.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace {
// The run's abort, which the loops over a data set's records look at as they go.
bool AbortSet(const TExcelEngine* AEngine) {
  return AEngine->AbortFlag && AEngine->AbortFlag->load(std::memory_order_relaxed);
}
}  // namespace

TExcelTemplateProcessor::TExcelTemplateProcessor(TExcelEngine* AEngine) : FEngine(AEngine) {}

std::string TExcelTemplateProcessor::MarkerKey(const TMarkerInfo& AMarker) {
  // The prefix keeps a value reference apart from a marker of the same name in the same cell:
  // "ds.name_B3" against "valref_ds.name_B3".
  if (AMarker.IsValueRef) return "valref_" + AMarker.DataSetName + "_" + AMarker.CellRef;
  return AMarker.DataSetName + "_" + AMarker.CellRef;
}

void TExcelTemplateProcessor::ScanMarkers() {
  FMarkers.clear();
  if (!FEngine || !FEngine->Workbook()) return;
  for (int32_t i = 0; i < FEngine->GetWorksheetCount(); ++i) {
    TsWorksheet* ws = FEngine->GetWorksheetByIndex(i);
    if (!ws) continue;
    // Each sheet is made active in turn, so the last sheet stays active after the scan.
    FEngine->SetActiveWorksheet(ws);
    // The cells in (row, column) order: the same visit as over the used range, without
    // touching the empty positions of a sparse sheet.
    const TsCells& cells = ws->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      const TCell* cell = cells.GetData(p);
      std::string text = ws->ReadAsUTF8Text(cell);
      // Cells without "{%" are skipped before any parsing, so value references are only looked for
      // in cells that hold this opener.
      if (text.find("{%") == std::string::npos) continue;
      TMarkerInfo pos;
      pos.Row = int32_t(cell->Row);
      pos.Col = int32_t(cell->Col);
      pos.SheetIndex = i;
      // The row part is 1-based, so a cell with Row 2 gets row 3 in its reference.
      pos.CellRef = GetColString(cell->Col) + StrUtils::IntToStr(int64_t(cell->Row) + 1);
      for (TMarkerInfo m : TMarkerParser::ParseCellText(text)) {
        m.Row = pos.Row;
        m.Col = pos.Col;
        m.SheetIndex = i;
        m.CellRef = pos.CellRef;
        m.IsValueRef = false;
        // When one cell repeats a marker, both occurrences give the same key, and the last one
        // parsed is kept.
        FMarkers[MarkerKey(m)] = std::move(m);
      }
      for (const TValueRefPair& ref : TMarkerParser::FindValueRefs(text)) {
        TMarkerInfo m = pos;
        m.DataSetName = ref.second;
        m.IsValueRef = true;
        FMarkers[MarkerKey(m)] = std::move(m);
      }
    }
  }
}

void TExcelTemplateProcessor::FillSingleValue(const TMarkerInfo& Marker, const std::string& Value,
                                              const std::string& AEmptyText, std::optional<TTypedValue> ATyped) {
  if (!FEngine) return;
  // The typed path is taken only for a non-empty Value; an empty value falls through to the
  // AEmptyText substitution.
  if (ATyped && !Value.empty()) FEngine->SetCellTyped(uint32_t(Marker.Row), uint32_t(Marker.Col), *ATyped, Value);
  else
    FEngine->SetCellValue(uint32_t(Marker.Row), uint32_t(Marker.Col),
                          Value.empty() && !AEmptyText.empty() ? AEmptyText : Value);
}

void TExcelTemplateProcessor::WriteGrid(const TMarkerInfo& Marker, const TDataSetView& Data,
                                        const std::string& AEmptyText, uint32_t ARowStep) {
  const size_t records = Data.RecordCount();
  const int fields = Data.FieldCount();
  // The step is at least 1, so a step of 0 does not stack every record on one row.
  const uint64_t step = std::max<uint32_t>(ARowStep, 1);
  // The rows spanned are (records - 1) * step + 1; for example, 3 records with step 2 cover rows
  // Row .. Row + 4, which is 5 rows. At least one column is checked. The check raises before
  // anything is written.
  FEngine->CheckFits(uint32_t(Marker.Row), uint32_t(Marker.Col), records == 0 ? 0 : (records - 1) * step + 1,
                     uint64_t(std::max(fields, 1)));
  FOverwritten.clear();
  FEngine->WatchOverwrites(&FOverwritten);
  // This guard stops the watch even when a write raises, so the engine is never left holding a
  // pointer to FOverwritten.
  struct TUnwatch {
    TExcelEngine* E;
    ~TUnwatch() { E->WatchOverwrites(nullptr); }
  } unwatch{FEngine};
  std::string v;  // one buffer for every text: no allocation per cell
  for (size_t k = 0; k < records && !AbortSet(FEngine); ++k)
    for (int j = 0; j < fields; ++j) {
      const uint32_t row = uint32_t(uint64_t(Marker.Row) + k * step), col = uint32_t(Marker.Col + j);
      // A value typed by its field kind goes in as such, with the field's text passed for cells
      // formatted as text.
      if (std::optional<TTypedValue> t = TypedFieldValue(Data, k, j)) {
        FEngine->SetCellTyped(row, col, *t, Data.TextViewAt(k, j));
        continue;
      }
      // A text field is copied into the reused buffer; other kinds are made into text by StringAt.
      if (Data.KindAt(k, j) == TValue::vkText) v.assign(Data.TextViewAt(k, j));
      else v = Data.StringAt(k, j);
      if (v.empty() && !AEmptyText.empty()) v = AEmptyText;
      FEngine->SetCellValue(row, col, v);
    }
  // The marker's own cell is the grid's to fill.
  std::erase(FOverwritten, std::pair<uint32_t, uint32_t>(uint32_t(Marker.Row), uint32_t(Marker.Col)));
}

void TExcelTemplateProcessor::FillDataSet(const TMarkerInfo& Marker, const TDataSetView& Data,
                                          const std::string& AEmptyText, uint32_t ARowStep) {
  if (!FEngine || Data.IsEmpty()) return;
  WriteGrid(Marker, Data, AEmptyText, ARowStep);
}

void TExcelTemplateProcessor::FillInlineDataSets(const TMarkerInfo& AAt, const std::vector<TInlineSet>& ASets,
                                                 const std::string& CellText, uint32_t ARowStep) {
  if (!FEngine) return;
  size_t records = 0;
  // The longest set decides the record count; a shorter set gives its empty text past its last
  // record.
  for (const TInlineSet& s : ASets) records = std::max(records, s.Data.RecordCount());
  if (records == 0) return;
  bool given = true;  // every marker of the record's text had a value
  auto recordText = [&](size_t k) {
    // given is reset for each record and cleared by any marker of that record whose value is
    // empty.
    given = true;
    return TMarkerParser::ReplaceCellMarkers(CellText, [&](const TMarkerInfo& AFound) -> std::optional<std::string> {
      for (const TInlineSet& s : ASets) {
        if (!TMarkerParser::SameMarker(AFound, s.Marker)) continue;
        // This is field 0 of record k. It is empty past the set's last record and for a set
        // without fields.
        std::string v = k < s.Data.RecordCount() && s.Data.FieldCount() > 0 ? s.Data.StringAt(k, 0) : std::string();
        given = given && !v.empty();
        return v.empty() ? s.EmptyText : v;
      }
      // Returning nullopt leaves a marker that belongs to no set as it stands in the text.
      return std::nullopt;
    });
  };
  if (records == 1) {
    // The text is built before the call, so given already holds this record's result when it is
    // passed.
    const std::string text = recordText(0);
    FEngine->SetCellComposed(uint32_t(AAt.Row), uint32_t(AAt.Col), text, given);
    return;
  }
  // A step of 0 counts as 1, as in WriteGrid.
  const uint64_t step = std::max<uint32_t>(ARowStep, 1);
  for (size_t k = 0; k < records && !AbortSet(FEngine); ++k)
    FEngine->SetCellComposed(uint32_t(uint64_t(AAt.Row) + k * step), uint32_t(AAt.Col), recordText(k), given);
}
