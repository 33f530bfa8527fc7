// One marker of a workbook report: its chain, then what it writes and inserts.
#include "Engine/ReportSheetFill.h"

#include <algorithm>
#include <exception>

#include "Base/Errors.h"
#include "Base/FormatText.h"
#include "Base/StrUtils.h"
#include "Core/ChainNoteText.h"
#include "Core/MarkerKeywords.h"
#include "Core/FieldValueTyping.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "Engine/FillFaultText.h"
#include "Engine/ReportRun.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Worksheet.h"

using StrUtils::IntToStr;

namespace {

size_t CountOf(const std::string& AText, std::string_view APart) {
  size_t n = 0;
  for (size_t p = AText.find(APart); p != std::string::npos; p = AText.find(APart, p + APart.size())) ++n;
  return n;
}

// The marker text as the chain reader takes it: its body with its keywords.
std::string ChainBody(const TMarkerInfo& M) {
  std::string body = M.DataSetName;
  if (!M.ExpandType.empty()) body += " " + M.ExpandType;
  if (!M.EmptyType.empty()) body += " " + M.EmptyType;
  return body;
}

}  // namespace

TReportSheetFill::TReportSheetFill(TExcelEngine& AEngine, const std::vector<TMarkerInfo>& AMarkers,
                                   const TStringDict& ADataSetMap, size_t ADataSetCount, const TParamDict& AParams,
                                   TDataSetCache& ATables, const TFieldAliasCache& AFieldAliases)
    : FEngine(AEngine),
      FProcessor(std::make_unique<TExcelTemplateProcessor>(&AEngine)),
      FMarkers(AMarkers),
      FDataSetMap(ADataSetMap),
      FDataSetCount(ADataSetCount),
      FParams(AParams),
      FTables(ATables),
      FFieldAliases(AFieldAliases) {}

TReportSheetFill::~TReportSheetFill() = default;

void TReportSheetFill::TraceLine(const std::string& AText) const {
  if (Trace) Trace(AText);
}

std::string TReportSheetFill::CellKey(const TMarkerInfo& M) const {
  return IntToStr(M.SheetIndex) + ":" + M.CellRef;
}

std::pair<uint32_t, uint32_t> TReportSheetFill::At(const TMarkerInfo& M) const {
  return FEngine.Layout().Cell(M.SheetIndex, uint32_t(M.Row), uint32_t(M.Col));
}

TMarkerInfo TReportSheetFill::Here(const TMarkerInfo& M) const {
  TMarkerInfo m = M;
  const auto [row, col] = At(M);
  m.Row = int32_t(row);
  m.Col = int32_t(col);
  return m;
}

void TReportSheetFill::SendProgress(size_t AIndex, size_t AStep, size_t ASteps) {
  if (!Progress || FMarkers.empty() || ASteps == 0) return;
  const double markers = double(FMarkers.size());
  Progress(int32_t(60 + StrUtils::RoundTo(double(AIndex) / markers * 40, 0) +
                   StrUtils::RoundTo(double(AStep) / double(ASteps) * 3, 0)));
}

TChainHooks TReportSheetFill::Hooks(const std::string& ABase) {
  TChainHooks h;
  h.Params = &FParams;
  h.ResolveFilter = [this](const std::string& AFilter) {
    return TMarkerParser::ResolveInlineParams(AFilter, &FParams, true);
  };
  auto it = FFieldAliases.find(ABase);
  if (it != FFieldAliases.end()) h.AliasMap = &it->second;
  h.DataSets = &FTables;
  h.FieldAliases = &FFieldAliases;
  h.Loader = Loader;
  h.Abort = Abort;
  h.Trace = Trace;
  return h;
}

std::string TReportSheetFill::InlineKey(int32_t ASheet, const TMarkerInfo& M) {
  // The marker as written: its body and both keywords, so two spellings of one chain
  // with different empty-value keywords keep their own values.
  return IntToStr(ASheet) + ":" + M.DataSetName + "\x1F" + M.ExpandType + "\x1F" + M.EmptyType;
}

void TReportSheetFill::Defer(const TMarkerInfo& M, const std::string& AValue, std::optional<TTypedValue> ANumber) {
  const std::string key = InlineKey(M.SheetIndex, M);
  FInlineValues[key] = AValue;
  if (ANumber) FInlineNumbers[key] = *ANumber;
  else FInlineNumbers.erase(key);
  Later(M).Deferred = true;
}

TReportSheetFill::TLaterCell& TReportSheetFill::Later(const TMarkerInfo& M) {
  return FLater.try_emplace(CellKey(M), TLaterCell{M.SheetIndex, M.Row, M.Col}).first->second;
}

EReportStepFailed TReportSheetFill::FillFailed(const std::string& AMarker, const std::string& APlace,
                                              const std::exception& AError, const std::string& AFraming) {
  EReportStepFailed failed(EReportStepFailed::rsFillMarker, FillFaultText(AError), AFraming);
  failed.Marker = AMarker;
  failed.Cell = APlace;
  return failed;
}

std::string TReportSheetFill::Place(int32_t ASheet, const std::string& ACellRef) const {
  TsWorksheet* ws = FEngine.GetWorksheetByIndex(ASheet);
  return (ws ? ws->Name() + "!" : std::string()) + ACellRef;
}

void TReportSheetFill::Warn(const std::string& AText) {
  for (const std::string& w : FWarnings)
    if (w == AText) return;
  FWarnings.push_back(AText);
}

void TReportSheetFill::WarnUnknown(const std::string& AMarker, const std::string& APlace,
                                   const std::vector<std::string>& AUnknown) {
  std::string names;
  for (const std::string& n : AUnknown) names += (names.empty() ? "" : ", ") + n;
  Warn(TF("report.markerUnknownOperation", {AMarker, APlace, names}));
}

std::optional<TMarkerInfo> TReportSheetFill::SoleMarker(const std::string& AText) {
  std::vector<TCellMarker> found = TMarkerParser::FindCellMarkers(AText);
  if (found.size() != 1 || StrUtils::Trim(AText) != std::string_view(AText).substr(found[0].Pos, found[0].Len))
    return std::nullopt;
  return std::move(found[0].Info);
}

bool TReportSheetFill::IsWholeCell(const TMarkerInfo& M) {
  const auto [row, col] = At(M);
  std::optional<TMarkerInfo> sole = SoleMarker(FEngine.GetCellText(row, col));
  return sole && TMarkerParser::SameMarker(*sole, M);
}

void TReportSheetFill::WriteScalar(size_t AIndex, const std::string& AValue, const std::string& AEmpty,
                                   std::optional<TTypedValue> ANumber) {
  const TMarkerInfo& m = FMarkers[AIndex];
  if (AValue.empty()) ANumber.reset();
  const std::string& v = AValue.empty() && !AEmpty.empty() ? AEmpty : AValue;
  // An expanding marker that is its cell's whole text takes the cell at once; any other
  // is put in after all markers, in place of its own text only.
  if (!m.ExpandType.empty() && IsWholeCell(m)) FProcessor->FillSingleValue(Here(m), v, "", ANumber);
  else Defer(m, v, ANumber);
}

void TReportSheetFill::LeaveEmpty(size_t AIndex, const std::string& AWarning) {
  Warn(AWarning);
  WriteScalar(AIndex, "", "");
}

size_t TReportSheetFill::BlockOf(const TMarkerInfo& M, bool ARows) {
  const int32_t index = ARows ? M.Row : M.Col;
  const auto key = std::make_tuple(M.SheetIndex, ARows, index);
  if (auto known = FBlockAt.find(key); known != FBlockAt.end()) return known->second;
  TBlock b{M.SheetIndex, ARows, index, 1, {}, {}, {}, false};
  if (ARows)
    if (TsWorksheet* ws = FEngine.GetWorksheetByIndex(M.SheetIndex)) {
      // A marker's cell merged down from the data row makes the row a band of those rows:
      // each record gets a band, merged as the template's. A text merged down beside the
      // table (a side label) is no band: it grows over the rows made. The ranges are
      // kept in the order of their top-left cells: those starting on the row come together.
      const uint32_t row = FEngine.Layout().Now(M.SheetIndex, true, uint32_t(M.Row));
      const TsMergedCells& merged = ws->MergedCells();
      for (TsRowColPos p = merged.LowerBound(row, 0); p.Valid(); p = merged.Next(p)) {
        const TsCellRange* r = merged.GetData(p);
        if (r->Row1 != row) break;
        if (r->Row2 > row && ws->ReadAsUTF8Text(row, r->Col1).find("{%") != std::string::npos)
          b.Height = std::max(b.Height, r->Row2 - row + 1);
      }
    }
  FBlocks.push_back(std::move(b));
  const size_t made = FBlocks.size() - 1;
  FBlockAt.emplace(key, made);
  if (ARows) {
    FRowBlockStarts.emplace(std::make_pair(M.SheetIndex, index), made);
    FTallestBand = std::max(FTallestBand, FBlocks[made].Height);
  }
  return made;
}

size_t TReportSheetFill::RowBlock(const TMarkerInfo& M) {
  if (std::optional<size_t> band = RowBlockAt(M.SheetIndex, M.Row)) return *band;
  return BlockOf(M, true);
}

bool TReportSheetFill::NamesAFieldOnly(std::string_view ABody) {
  ABody = StrUtils::TrimView(ABody);
  if (ABody.empty() || ABody.find_first_of("( \t\r\n'\"") != std::string_view::npos) return false;
  const size_t dot = ABody.find('.');
  return dot == std::string_view::npos ||
         (dot > 0 && dot + 1 < ABody.size() && ABody.find('.', dot + 1) == std::string_view::npos);
}

void TReportSheetFill::NoteRowRecords(size_t AIndex, const std::string& ABase) {
  FBlocks[RowBlock(FMarkers[AIndex])].Drivers.try_emplace(ABase, AIndex);
}

const std::vector<size_t>* TReportSheetFill::RowRecords(int32_t ASheet, int32_t ARow, std::string_view ABody,
                                                        const std::string& ABase) {
  if (!NamesAFieldOnly(ABody)) return nullptr;
  std::optional<size_t> block = RowBlockAt(ASheet, ARow);
  if (!block) return nullptr;
  TBlock& b = FBlocks[*block];
  if (auto known = b.Records.find(ABase); known != b.Records.end()) return &known->second;
  auto driver = b.Drivers.find(ABase);
  auto cached = FTables.find(ABase);
  if (driver == b.Drivers.end() || cached == FTables.end()) return nullptr;
  // The rows repeat over the driving marker's own view: its FILTER, SORTBY, FIRSTN and MAXN.
  TChainHooks hooks = Hooks(ABase);
  hooks.Trace = nullptr;  // its chain is traced where it is filled
  return &(b.Records[ABase] = ChainRecords(cached->second.get(), ChainBody(FMarkers[driver->second]),
                                           TChainEvaluator::ceSpreadsheet, hooks));
}

bool TReportSheetFill::FillRowRecords(size_t AIndex, TChainResult& AResult, const std::vector<size_t>& ARecords) {
  const TMarkerInfo& tm = FMarkers[AIndex];
  const TDataSetView& work = AResult.WorkingSet;  // every record of the set, in its order
  TraceLine("  FillMode=RowRecords RecCount=" + IntToStr(int64_t(ARecords.size())));
  if (AResult.Settings.FieldStep.empty() && work.FieldCount() > 1 && IsWholeCell(tm)) {
    // The set alone in its cell: the row's record across its fields, one a band.
    std::vector<size_t> rows;
    for (size_t r : ARecords)
      if (r < work.RecordCount()) rows.push_back(work.SetRow(r));
    AResult.WorkingSet = TDataSetView(work.Set(), std::move(rows));
    if (AResult.WorkingSet.IsEmpty()) {
      const TMarkerInfo m = Here(tm);
      FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), AResult.EmptyText);
    } else {
      WriteGridLater(AIndex, AResult);
    }
    return !Aborted();
  }
  // One value a band, put in after all markers in place of the marker's own text.
  TRowValues v;
  v.EmptyText = AResult.EmptyText;
  v.Values.reserve(ARecords.size());
  v.Numbers.reserve(ARecords.size());
  for (size_t r : ARecords) {
    std::string text = r < work.RecordCount() && work.FieldCount() > 0 ? work.StringAt(r, 0) : std::string();
    v.Numbers.push_back(text.empty() ? std::nullopt : TypedFieldValue(work, r, 0));
    v.Values.push_back(text.empty() ? AResult.EmptyText : std::move(text));
  }
  FRowValues[CellKey(tm)][InlineKey(tm.SheetIndex, tm)] = std::move(v);
  Later(tm).Deferred = true;
  return !Aborted();
}

std::optional<size_t> TReportSheetFill::RowBlockAt(int32_t ASheet, int32_t ARow) const {
  // The blocks starting on the row or up to the tallest band above it; of those whose
  // band holds the row, the first made.
  std::optional<size_t> found;
  for (auto it = FRowBlockStarts.upper_bound({ASheet, ARow}); it != FRowBlockStarts.begin();) {
    --it;
    if (it->first.first != ASheet || int64_t(it->first.second) + FTallestBand <= ARow) break;
    const TBlock& b = FBlocks[it->second];
    if (int64_t(ARow) < int64_t(b.Index) + b.Height && (!found || it->second < *found)) found = it->second;
  }
  return found;
}

bool TReportSheetFill::InGrid(size_t ABlock, uint32_t ACol) const {
  const TBlock& b = FBlocks[ABlock];
  for (const auto& [first, last] : b.Grids) {
    const uint32_t now = FEngine.Layout().Now(b.Sheet, false, first);
    if (ACol >= now && ACol <= now + (last - first)) return true;
  }
  return false;
}

std::vector<std::pair<uint32_t, uint32_t>> TReportSheetFill::NoteRowGrid(const TMarkerInfo& M, size_t AGridSpan) {
  TBlock& block = FBlocks[RowBlock(M)];
  std::vector<std::pair<uint32_t, uint32_t>> earlier;
  for (const auto& [first, last] : block.Grids) {
    const uint32_t now = FEngine.Layout().Now(block.Sheet, false, first);
    earlier.emplace_back(now, now + (last - first));
  }
  const std::pair<uint32_t, uint32_t> grid(uint32_t(M.Col), uint32_t(M.Col) + uint32_t(std::max<size_t>(AGridSpan, 1) - 1));
  if (std::find(block.Grids.begin(), block.Grids.end(), grid) == block.Grids.end()) block.Grids.push_back(grid);
  return earlier;
}

bool TReportSheetFill::GridFormats(const TMarkerInfo& M, size_t ACount, size_t AGridSpan, uint32_t AFirst,
                                   uint32_t ABand) {
  // Every record's row keeps the data row's formats in the grid's cells, with "v" as
  // with "vfill", also on rows an earlier marker of the row made; a band's rows take
  // the formats of the band row they repeat.
  if (ACount < 2) return true;
  const uint32_t band = std::max<uint32_t>(ABand, 1), first = band == 1 ? uint32_t(M.Row) : AFirst;
  const uint32_t lastCol = uint32_t(M.Col) + uint32_t(std::max<size_t>(AGridSpan, 1) - 1);
  if (band == 1) return FEngine.CopyCellFormats(first, first + 1, uint32_t(ACount - 1), uint32_t(M.Col), lastCol);
  for (uint64_t q = uint64_t(first) + band; q < uint64_t(first) + uint64_t(ACount) * band; ++q)
    if (!FEngine.CopyCellFormats(first + uint32_t((q - first) % band), uint32_t(q), 1, uint32_t(M.Col), lastCol))
      return false;
  return true;
}

bool TReportSheetFill::Expand(size_t AIndex, bool ARows, size_t ACount, size_t AGridSpan, bool ACopyStyle) {
  const TMarkerInfo& tm = FMarkers[AIndex];
  const auto [hereRow, hereCol] = At(tm);
  TsWorksheet* ws = FEngine.GetWorksheet();
  std::vector<std::pair<uint32_t, uint32_t>> others;
  if (ARows) others = NoteRowGrid(tm, AGridSpan);
  const size_t block = ARows ? RowBlock(tm) : BlockOf(tm, false);
  const uint32_t height = FBlocks[block].Height;
  TSheetLayout& layout = FEngine.Layout();
  // The block's first row (its band's, for a marker on a later row of it), or the column.
  const uint32_t at = ARows ? layout.Now(tm.SheetIndex, true, uint32_t(FBlocks[block].Index)) : hereCol;
  // The block's rows (columns) serve all its markers: new ones go below (right of) the
  // band and those made for it so far, only for records beyond them.
  const uint32_t made = layout.MadeCount(int64_t(block));
  const int64_t added = (int64_t(ACount) - 1) * int64_t(height) - int64_t(made);
  const uint32_t from = at + height - 1 + made;  // the block's last row (column) so far
  const uint32_t gridSpan = uint32_t(std::max<size_t>(AGridSpan, 1));
  if (added > 0) {
    const size_t runs = layout.Count();
    if (ARows) FEngine.ExpandRows(from, added);
    else FEngine.ExpandColumns(from, added);
    layout.Tag(runs, int64_t(block));
    if (Aborted()) return false;
    const uint32_t first = from + 1, count = uint32_t(added);
    if (ARows && !ACopyStyle) FBlocks[block].Unstyled = true;
    // The band's row that new row q repeats.
    auto source = [&](uint32_t q) { return at + (q - at) % height; };
    if (ARows && !ACopyStyle && ws) {
      // A row without a height of its own shows the default one, so only an own height
      // is repeated on the new rows; a style copy brings the height itself. The new
      // rows' records go in at once, not one insertion into the row list each.
      if (height == 1 && ws->FindRow(at)) ws->WriteRowHeights(first, count, FEngine.GetRowHeight(at));
      else if (height > 1)
        for (uint32_t q = first; q < first + count; ++q)
          if (ws->FindRow(source(q))) FEngine.WriteRowHeight(q, FEngine.GetRowHeight(source(q)));
    } else if (!ARows && ws && ws->FindCol(at) && !ACopyStyle) {
      const float w = FEngine.GetColWidth(at);
      FEngine.WriteColWidth(at, w);
      for (uint32_t c = first; c < first + count; ++c) {
        if (Aborted()) return false;
        FEngine.WriteColWidth(c, w);
      }
    }
    if (Aborted()) return false;
    FEngine.RepeatMerges(ARows, at, first, count, height);
    if (ARows) FEngine.RepeatHyperlinks(at, first, count, height);
    if (ACopyStyle && ARows && height == 1) {
      if (!FEngine.CopyRowStyles(at, first, count, [&](uint32_t g) {
            if (g % 100 == 0) SendProgress(AIndex, g, size_t(count));
          }))
        return false;
    } else if (ACopyStyle && ARows) {
      for (uint32_t q = first; q < first + count; ++q) {
        if (Aborted()) return false;
        FEngine.CopyRowStyle(source(q), q);
      }
    }
    if (Aborted()) return false;
    // The grid lies along the row from the marker's cell on; the data row's other texts
    // repeat on the new rows, and with "v" its formulas too ("vfill" copied them with the
    // styles). A column block repeats nothing: within its rows the column is the grid, and
    // what stands above or below it belongs to other tables.
    if (ARows) {
      const uint32_t gridFirst = hereCol, gridLast = gridFirst + gridSpan - 1;
      if (height == 1) {
        FEngine.RepeatConstants(true, at, first, count, gridFirst, gridLast, !ACopyStyle, others);
      } else {
        for (uint32_t q = first; q < first + count; ++q) {
          if (Aborted()) return false;
          FEngine.RepeatConstants(true, source(q), q, 1, gridFirst, gridLast, !ACopyStyle, others);
        }
      }
    }
  }
  if (!ARows && ACopyStyle) {
    // The column's formats go with it, its formulas only within the block's rows: also
    // into the columns an earlier block of the column made.
    const uint32_t lastRow = hereRow + gridSpan - 1;
    for (size_t g = 1; g < ACount; ++g) {
      if (Aborted()) return false;
      FEngine.CopyColumnStyle(at, uint32_t(at + g), hereRow, lastRow);
      if (g % 50 == 0) SendProgress(AIndex, g, ACount - 1);
    }
  }
  // The rows whose styles were copied here hold the grid's formats already: only the
  // records on rows an earlier marker of the block made take them.
  const size_t formatted = ACopyStyle && added > 0 ? std::min<size_t>(ACount, made / height + 1) : ACount;
  if (ARows && !GridFormats(Here(tm), formatted, AGridSpan, at, height)) return false;
  return !Aborted();
}

void TReportSheetFill::WarnOverwritten(size_t AIndex) {
  const std::vector<std::pair<uint32_t, uint32_t>>& cells = FProcessor->Overwritten();
  if (cells.empty()) return;
  const TMarkerInfo& m = FMarkers[AIndex];
  std::string list;
  const size_t shown = std::min<size_t>(cells.size(), 20);
  for (size_t i = 0; i < shown; ++i)
    list += (i ? ", " : "") + GetColString(cells[i].second) + IntToStr(int64_t(cells[i].first) + 1);
  if (cells.size() > shown) list += ", \xE2\x80\xA6";  // U+2026
  TsWorksheet* ws = FEngine.GetWorksheetByIndex(m.SheetIndex);
  Warn(TF("report.cellsOverwritten",
          {"{% " + ChainBody(m) + " %}", Place(m.SheetIndex, m.CellRef), ws ? ws->Name() : std::string(), list}));
}

TChainResult TReportSheetFill::EvaluateMarker(size_t AIndex, const TDataSet* ASet, std::vector<std::string>& AUnknown) {
  const TMarkerInfo& m = FMarkers[AIndex];
  TChainHooks hooks = Hooks(BaseDataSetName(m));
  hooks.Unknown = &AUnknown;
  return EvaluateChain(ASet, ChainBody(m), TChainEvaluator::ceSpreadsheet, hooks);
}

void TReportSheetFill::NotRead(const std::string& ABase) const {
  throw EDataSetFailed(ABase, EDataSetFailed::dcConnection, "");
}

bool TReportSheetFill::Mapped(const std::string& ABase) const {
  auto mapped = FDataSetMap.find(ABase);
  if (mapped == FDataSetMap.end()) return false;
  std::optional<int64_t> index = StrUtils::ParseInt(mapped->second);
  return index && *index >= 0 && size_t(*index) < FDataSetCount;
}

bool TReportSheetFill::FillInlineBlock(size_t AIndex, const TDataSetView& AWork, const std::string& AText,
                                       const std::string& AEmpty) {
  const TMarkerInfo m = FMarkers[AIndex];
  std::vector<TExcelTemplateProcessor::TInlineSet> sets{{m, AWork, AEmpty}};
  // The cell's later markers of several records fill the same rows, one record each, so
  // the rows are made once. Their results live here while the rows are written.
  std::vector<TChainResult> held;
  for (size_t j = AIndex + 1; j < FMarkers.size(); ++j) {
    const TMarkerInfo& o = FMarkers[j];
    const bool column = RepeatsRows(o.ExpandType);  // a field's column, as above
    if (o.SheetIndex != m.SheetIndex || o.Row != m.Row || o.Col != m.Col || o.IsValueRef ||
        (!o.ExpandType.empty() && !column) || FDone.count(j))
      continue;
    bool same = false;
    for (const auto& set : sets) same = same || TMarkerParser::SameMarker(set.Marker, o);
    if (same) {
      FDone.insert(j);  // a second occurrence: filled with the first
      continue;
    }
    const std::string base = BaseDataSetName(o);
    auto cached = FTables.find(base);
    if (!Mapped(base) || cached == FTables.end()) continue;
    // A marker reading its row's record is filled in its own turn, a value a band.
    if (!column && RowRecords(o.SheetIndex, o.Row, o.DataSetName, base)) continue;
    std::vector<std::string> unknown;
    TChainResult r = EvaluateMarker(j, cached->second.get(), unknown);
    if (r.Aborted) return false;
    // One value (or none) goes in in its own turn, on every row alike; so does a column of
    // several fields, which fills a grid.
    if (!unknown.empty() || r.IsScalar || (!column && !r.Settings.FieldStep.empty()) ||
        r.WorkingSet.RecordCount() <= 1 || (column && r.WorkingSet.FieldCount() != 1))
      continue;
    FDone.insert(j);
    if (column) NoteRowRecords(j, base);
    // Filled with this block, it keeps its own warnings.
    if (!r.Notes.empty())
      for (const std::string& w : ChainNoteTexts(r, "{% " + ChainBody(o) + " %}", Place(o.SheetIndex, o.CellRef)))
        Warn(w);
    sets.push_back({o, r.WorkingSet, r.EmptyText});
    held.push_back(std::move(r));
  }
  TraceLine("  FillMode=InlineRows Markers=" + IntToStr(int64_t(sets.size())));
  return FillInlineRows(AIndex, sets, AText);
}

bool TReportSheetFill::FillInlineRows(size_t AIndex, const std::vector<TExcelTemplateProcessor::TInlineSet>& ASets,
                                      const std::string& AText) {
  const TMarkerInfo& m = FMarkers[AIndex];
  size_t records = 0;
  for (const auto& set : ASets) records = std::max(records, set.Data.RecordCount());
  if (records == 0) return true;
  // The rows are the data row's: those its other markers made already serve this cell
  // too, and the ones made here serve theirs, so every marker of the row fills one row
  // per record. The cell's formats come along as a fill's do.
  if (records > 1 && !Expand(AIndex, true, records, 1, true)) return false;
  if (records <= 1) NoteRowGrid(m, 1);
  FProcessor->FillInlineDataSets(Here(m), ASets, AText, FBlocks[RowBlock(m)].Height);
  if (Aborted()) return false;
  // The cell's other markers, in each row written, are filled as the cell itself is.
  if (records > 1) Later(m).Records = true;
  return true;
}

bool TReportSheetFill::FillNonExpanding(size_t AIndex, TChainResult& AResult, std::optional<TTypedValue> ANumber) {
  const TMarkerInfo& tm = FMarkers[AIndex];
  const TMarkerInfo& m = tm;
  const auto [row, col] = At(tm);
  const TDataSetView& work = AResult.WorkingSet;
  const std::string& empty = AResult.EmptyText;
  TraceLine("  FillMode=NonExpand ExpandType=[] EmptyType=[" + m.EmptyType + "]");
  const std::string text = FEngine.GetCellText(row, col);
  const size_t records = work.RecordCount();
  const int fields = work.FieldCount();
  const bool single = records == 1 && fields == 1;
  bool mine = false;
  for (const TCellMarker& c : TMarkerParser::FindCellMarkers(text)) mine = mine || TMarkerParser::SameMarker(c.Info, m);
  if (!mine || IsWholeCell(tm)) {
    if (single) {
      FProcessor->FillSingleValue(Here(tm), AResult.Value, empty, ANumber);
    } else if (records == 0) {
      // Nothing to write: the marker gives way to the empty text, never stays in the report.
      FEngine.SetCellValue(row, col, empty);
    } else {
      TraceLine("  FillMode=DataSet FieldCount=" + IntToStr(fields));
      WriteGridLater(AIndex, AResult);
    }
    return true;
  }
  // The marker stands inside other text: only its own text is replaced.
  const size_t markers = CountOf(text, "{%");
  if (markers > 1) {
    TraceLine("  FillMode=MultiMarker CellMarkers=" + IntToStr(int64_t(markers)) + " FieldCount=" + IntToStr(fields));
    // One record's value goes in after all markers, on the rows another marker of the
    // cell makes too.
    if (records <= 1) {
      Defer(tm, AResult.Value);
      Later(tm).Records = true;  // a record, not one value: rows other blocks make stay empty here
      return true;
    }
    return FillInlineBlock(AIndex, work, text, empty);
  }
  TraceLine("  FillMode=Inline FieldCount=" + IntToStr(fields));
  if (records == 0) {
    FEngine.SetCellComposed(row, col,
                            TMarkerParser::ReplaceCellMarkers(text, [&](const TMarkerInfo& AFound) {
                              return TMarkerParser::SameMarker(AFound, m) ? std::optional<std::string>(empty)
                                                                          : std::nullopt;
                            }),
                            false);
    return true;
  }
  return FillInlineRows(AIndex, {{tm, work, empty}}, text);
}

void TReportSheetFill::WriteLateGrids() {
  for (TLateGrid& g : FLateGrids) {
    const TMarkerInfo& tm = FMarkers[g.Marker];
    TsWorksheet* ws = FEngine.GetWorksheetByIndex(tm.SheetIndex);
    if (!ws) continue;
    FEngine.SetActiveWorksheet(ws);
    const size_t block = RowBlock(tm);
    const uint32_t step = FBlocks[block].Height;
    TraceLine("  FillMode=DataSet FieldCount=" + IntToStr(g.Data.FieldCount()) + " [" + tm.CellRef + "]");
    const TMarkerInfo at = Here(tm);
    try {
      FProcessor->FillDataSet(at, g.Data, g.EmptyText, step);
    } catch (const EDBCancelled&) {
      throw;
    } catch (const std::exception& e) {
      throw FillFailed("{% " + ChainBody(tm) + " %}", Place(tm.SheetIndex, tm.CellRef), e,
                       "Fill marker [" + tm.CellRef + "] failed: ");
    }
    WarnOverwritten(g.Marker);
    // A grid of its own on rows its data row made keeps the data row's formats there, as
    // the grids that made the rows do.
    const uint32_t made = FEngine.Layout().MadeCount(int64_t(block));
    if (tm.ExpandType.empty() && made > 0 && FBlocks[block].Unstyled) {
      const size_t bands = std::min<size_t>(g.Data.RecordCount(), made / step + 1);
      const uint32_t first = FEngine.Layout().Now(tm.SheetIndex, true, uint32_t(FBlocks[block].Index));
      GridFormats(at, bands, size_t(std::max(g.Data.FieldCount(), 1)), first, step);
    }
    if (Aborted()) return;
  }
  FLateGrids.clear();
}

bool TReportSheetFill::FillOutput(size_t AIndex, TChainResult& AResult) {
  const TMarkerInfo& tm = FMarkers[AIndex];
  const TMarkerInfo& m = tm;
  const auto [row, col] = At(tm);
  const TDataSetView& work = AResult.WorkingSet;
  const std::string& empty = AResult.EmptyText;
  const std::string& e = m.ExpandType;
  // A value of the set goes into a cell it fills alone typed as the grid types it (a
  // number, date, time or boolean by its field's kind); inside other text it is its text.
  std::optional<TTypedValue> number;
  if (AResult.ValueCell) number = TypedFieldValue(work, AResult.ValueCell->first, AResult.ValueCell->second);
  else if (AResult.Number) number = TTypedValue::Number(*AResult.Number);  // the double, not its 15-digit text
  // A marker without a chain of its own on a row its set's "v" marker fills reads the
  // row's record.
  if (e.empty() && !AResult.IsScalar && AResult.WorkingSet.IsWhole())
    if (const std::vector<size_t>* rows = RowRecords(tm.SheetIndex, tm.Row, tm.DataSetName, BaseDataSetName(tm)))
      return FillRowRecords(AIndex, AResult, *rows);
  // A field step without a keyword names one value: the field in the first record.
  if (AResult.IsScalar || (e.empty() && !AResult.Settings.FieldStep.empty())) {
    WriteScalar(AIndex, AResult.Value, empty, number);
    return true;
  }
  const size_t records = work.RecordCount();
  const int fields = work.FieldCount();
  if (e.empty()) return FillNonExpanding(AIndex, AResult, number);
  const TExpandKeyword* key = FindExpandKeyword(e);
  if (!key) {
    // A keyword the fill does not know: nothing is written for the marker.
    LeaveEmpty(AIndex, TF("report.markerNotFilled", {"{% " + ChainBody(m) + " %}", Place(m.SheetIndex, m.CellRef)}));
    return true;
  }
  if (key->Axis == TExpandAxis::eaBoth) {
    if (records == 0) {
      FEngine.SetCellValue(row, col, empty);
      return true;
    }
    // Columns as "hfill" makes them (the data row's formulas come along), then rows as
    // "vfill" makes them, with the new columns: both shared with the other blocks of the
    // column and of the data row.
    if (fields > 1 && !Expand(AIndex, false, size_t(fields), 1, true)) return false;
    if (records > 1 && !Expand(AIndex, true, records, size_t(std::max(fields, 1)), true)) return false;
    if (records <= 1) NoteRowGrid(tm, size_t(std::max(fields, 1)));
    AResult.EmptyText.clear();  // a fill writes empty values as they are
    WriteGridLater(AIndex, AResult);
    return !Aborted();
  }
  if (key->Axis == TExpandAxis::eaRows) NoteRowRecords(AIndex, BaseDataSetName(tm));
  if (key->Axis == TExpandAxis::eaRows && fields == 1 && !IsWholeCell(tm))
    // A field's column inside text, or beside other markers of its cell, fills one row
    // per record with the cell's text kept, as those markers do: a grid would write the
    // bare values over the text and over the others' values.
    return FillNonExpanding(AIndex, AResult, number);
  if (key->Axis == TExpandAxis::eaRows) {
    TraceLine("  FillMode=VFill ExpandType=[" + e + "] EmptyType=[" + m.EmptyType + "] RecCount=" +
              IntToStr(int64_t(records)));
    if (records > 1 && !Expand(AIndex, true, records, size_t(fields), key->Fill)) return false;
    // One record takes the data row alone; rows a later marker of the row makes leave
    // its cells empty.
    if (records <= 1) NoteRowGrid(tm, size_t(std::max(fields, 1)));
  } else if (records > 0 && fields > 1 && !Expand(AIndex, false, size_t(fields), records, key->Fill)) {
    return false;
  }
  if (records == 0) {
    FEngine.SetCellValue(row, col, empty);
  } else {
    WriteGridLater(AIndex, AResult);
  }
  return true;
}

void TReportSheetFill::WriteGridLater(size_t AIndex, TChainResult& AResult) {
  const TMarkerInfo& tm = FMarkers[AIndex];
  // The grid's columns are its data row's: the rows that row's other blocks make
  // repeat nothing there.
  NoteRowGrid(tm, size_t(std::max(AResult.WorkingSet.FieldCount(), 1)));
  FLateGrids.push_back(TLateGrid{AIndex, AResult.WorkingSet, std::move(AResult.Owned), std::move(AResult.EmptyText)});
}

bool TReportSheetFill::FillMarker(size_t AIndex) {
  if (FDone.count(AIndex)) return true;  // filled with an earlier marker of its cell
  const TMarkerInfo& m = FMarkers[AIndex];
  TsWorksheet* ws = FEngine.GetWorksheetByIndex(m.SheetIndex);
  if (!ws) return true;
  FEngine.SetActiveWorksheet(ws);

  // Value references, and plain markers that name no data set: filled after all markers.
  const bool hasDot = m.DataSetName.find('.') != std::string::npos;
  if (m.IsValueRef || (m.ExpandType.empty() && !hasDot && !FDataSetMap.count(m.DataSetName))) {
    Later(m).ValueRef = true;
    if (!m.IsValueRef) FPlainRefs[CellKey(m)].insert(m.DataSetName);
    return true;
  }

  const std::string marker = "{% " + ChainBody(m) + " %}";
  const std::string base = BaseDataSetName(m);
  if (!Mapped(base)) {
    LeaveEmpty(AIndex, TF("report.markerNotFilled", {marker, Place(m.SheetIndex, m.CellRef)}));
    return true;
  }
  auto cached = FTables.find(base);
  // Mapped but not read: its data source gave no connection.
  if (cached == FTables.end()) NotRead(base);
  if (Aborted()) return false;

  try {
    std::vector<std::string> unknown;
    TChainResult r = EvaluateMarker(AIndex, cached->second.get(), unknown);
    if (r.Aborted) return false;
    // What the chain noted is named as in a letter or a text.
    if (!r.Notes.empty())
      for (const std::string& w : ChainNoteTexts(r, marker, Place(m.SheetIndex, m.CellRef))) Warn(w);
    return FillOutput(AIndex, r);
  } catch (const EDBCancelled&) {
    throw;
  } catch (const EDataSetFailed&) {
    throw;  // a data set the chain reads: named as such
  } catch (const std::exception& e) {
    throw FillFailed(marker, Place(m.SheetIndex, m.CellRef), e, "Fill marker [" + m.CellRef + "] failed: ");
  }
}
