// One marker of a workbook report: its chain, then what it writes and inserts.
#include "Engine/ReportSheetFill.h"

#include <algorithm>
#include <exception>

#include "Base/Errors.h"
#include "Base/FormatText.h"
#include "Base/StrUtils.h"
#include "Core/ChainNoteText.h"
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

TReportSheetFill::TReportSheetFill(TExcelEngine& AEngine, std::vector<TMarkerInfo>& AMarkers,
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

void TReportSheetFill::Defer(const TMarkerInfo& M, const std::string& AValue, std::optional<double> ANumber) {
  const std::string key = InlineKey(M.SheetIndex, M);
  FInlineValues[key] = AValue;
  if (ANumber) FInlineNumbers[key] = *ANumber;
  else FInlineNumbers.erase(key);
  FInlineCells.emplace(CellKey(M), TCellPos{M.Row, M.Col, M.SheetIndex});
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
  std::optional<TMarkerInfo> sole = SoleMarker(FEngine.GetCellText(uint32_t(M.Row), uint32_t(M.Col)));
  return sole && TMarkerParser::SameMarker(*sole, M);
}

void TReportSheetFill::WriteScalar(size_t AIndex, const std::string& AValue, const std::string& AEmpty,
                                   std::optional<double> ANumber) {
  const TMarkerInfo m = FMarkers[AIndex];
  if (AValue.empty()) ANumber.reset();
  const std::string& v = AValue.empty() && !AEmpty.empty() ? AEmpty : AValue;
  // An expanding marker that is its cell's whole text takes the cell at once; any other
  // is put in after all markers, in place of its own text only.
  if (!m.ExpandType.empty() && IsWholeCell(m)) FProcessor->FillSingleValue(m, v, "", ANumber);
  else Defer(m, v, ANumber);
}

void TReportSheetFill::LeaveEmpty(size_t AIndex, const std::string& AWarning) {
  Warn(AWarning);
  WriteScalar(AIndex, "", "");
}

void TReportSheetFill::RegisterCopies(size_t AIndex, const std::string& AText, size_t ACopies,
                                      const std::vector<TMarkerInfo>& AFilled) {
  const TMarkerInfo& m = FMarkers[AIndex];
  std::set<std::string> plain;
  bool others = TMarkerParser::FindValueRefs(AText).size() > 0;
  for (const TCellMarker& c : TMarkerParser::FindCellMarkers(AText)) {
    if (std::any_of(AFilled.begin(), AFilled.end(),
                    [&](const TMarkerInfo& AOne) { return TMarkerParser::SameMarker(c.Info, AOne); }))
      continue;
    others = true;
    const TMarkerInfo& o = c.Info;
    if (o.ExpandType.empty() && o.DataSetName.find('.') == std::string::npos && !FDataSetMap.count(o.DataSetName))
      plain.insert(o.DataSetName);
  }
  if (!others) return;
  // The rows made for the records repeat the other markers of the cell: they are filled
  // with the cell's own row, after all markers.
  for (size_t k = 1; k <= ACopies; ++k) {
    const std::string key = CellKey(m) + "+" + IntToStr(int64_t(k));
    const TCellPos pos{m.Row + int32_t(k), m.Col, m.SheetIndex};
    FInlineCells.emplace(key, pos);
    FValueRefCells.emplace(key, pos);
    if (!plain.empty()) FPlainRefs[key].insert(plain.begin(), plain.end());
  }
}

void TReportSheetFill::ShiftPositions(size_t AIndex, bool ARows, int32_t ACount) {
  if (ACount <= 0) return;
  const TMarkerInfo& m = FMarkers[AIndex];
  const int32_t sheet = m.SheetIndex, row = m.Row, col = m.Col;
  auto shift = [&](int32_t ASheet, int32_t& ARow, int32_t& ACol) {
    if (ASheet != sheet) return;
    if (ARows && ARow > row) ARow += ACount;
    if (!ARows && ACol > col) ACol += ACount;
  };
  for (size_t j = AIndex + 1; j < FMarkers.size(); ++j) shift(FMarkers[j].SheetIndex, FMarkers[j].Row, FMarkers[j].Col);
  for (auto& [key, pos] : FValueRefCells) shift(pos.Sheet, pos.Row, pos.Col);
  for (auto& [key, pos] : FInlineCells) shift(pos.Sheet, pos.Row, pos.Col);
  for (TRowBlock& b : FRowBlocks) {
    if (b.Sheet != sheet) continue;
    if (ARows && b.Row > row) b.Row += ACount;
    if (!ARows)
      for (auto& [first, last] : b.Grids) {
        if (first > uint32_t(col)) first += uint32_t(ACount);
        if (last > uint32_t(col)) last += uint32_t(ACount);
      }
  }
}

TReportSheetFill::TRowBlock& TReportSheetFill::RowBlock(const TMarkerInfo& M) {
  for (TRowBlock& b : FRowBlocks)
    if (b.Sheet == M.SheetIndex && b.Row == M.Row) return b;
  return FRowBlocks.emplace_back(TRowBlock{M.SheetIndex, M.Row, 0, {}});
}

std::vector<std::pair<uint32_t, uint32_t>> TReportSheetFill::NoteRowGrid(const TMarkerInfo& M, size_t AGridSpan) {
  TRowBlock& block = RowBlock(M);
  std::vector<std::pair<uint32_t, uint32_t>> earlier = block.Grids;
  const uint32_t first = uint32_t(M.Col);
  block.Grids.emplace_back(first, first + uint32_t(std::max<size_t>(AGridSpan, 1) - 1));
  return earlier;
}

bool TReportSheetFill::Expand(size_t AIndex, bool ARows, size_t ACount, size_t AGridSpan, bool ACopyStyle) {
  const TMarkerInfo m = FMarkers[AIndex];
  const uint32_t at = uint32_t(ARows ? m.Row : m.Col);
  int64_t added = int64_t(ACount) - 1;
  TsWorksheet* ws = FEngine.GetWorksheet();
  // New rows go below those an earlier marker of the same data row made: one row per
  // record for all of the row's markers.
  uint32_t from = at;
  std::vector<std::pair<uint32_t, uint32_t>> others;
  if (ARows) {
    others = NoteRowGrid(m, AGridSpan);
    TRowBlock& block = RowBlock(m);
    from = at + block.Made;
    added -= int64_t(block.Made);
    if (added <= 0) return true;
    block.Made += uint32_t(added);
  }
  if (ARows) {
    FEngine.ExpandRows(from, added);
    // A row without a height of its own shows the default one, so only an own height
    // is repeated on the new rows; a style copy brings the height itself.
    // The new rows' records go in at once, not one insertion into the row list each.
    if (ws && ws->FindRow(at) && !ACopyStyle) {
      if (Aborted()) return false;
      ws->WriteRowHeights(from + 1, uint32_t(added), FEngine.GetRowHeight(at));
    }
  } else {
    FEngine.ExpandColumns(at, added);
    if (ws && ws->FindCol(at) && !ACopyStyle) {
      const float w = FEngine.GetColWidth(at);
      for (int64_t c = 0; c <= added; ++c) {
        if (Aborted()) return false;
        FEngine.WriteColWidth(uint32_t(at + c), w);
      }
    }
  }
  if (Aborted()) return false;
  FEngine.RepeatMerges(ARows, at, from + 1, uint32_t(added));
  if (ACopyStyle && ARows) {
    if (!FEngine.CopyRowStyles(at, from + 1, uint32_t(added), [&](uint32_t g) {
          if (g % 100 == 0) SendProgress(AIndex, g, size_t(added));
        }))
      return false;
  } else if (ACopyStyle) {
    // The column's formats go with it, its formulas only within the block's rows.
    const uint32_t lastRow = uint32_t(m.Row) + uint32_t(std::max<size_t>(AGridSpan, 1) - 1);
    for (size_t g = 1; g <= size_t(added); ++g) {
      if (Aborted()) return false;
      FEngine.CopyColumnStyle(at, uint32_t(at + g), uint32_t(m.Row), lastRow);
      if (g % 50 == 0) SendProgress(AIndex, g, size_t(added));
    }
  }
  if (Aborted()) return false;
  // The grid lies along the row from the marker's cell on; the data row's other texts
  // repeat on the new rows, and with "v" its formulas too ("vfill" copied them with the
  // styles). A column block repeats nothing: within its rows the column is the grid, and
  // what stands above or below it belongs to other tables.
  if (ARows) {
    const uint32_t gridFirst = uint32_t(m.Col);
    const uint32_t gridLast = gridFirst + uint32_t(std::max<size_t>(AGridSpan, 1) - 1);
    FEngine.RepeatConstants(true, at, from + 1, uint32_t(added), gridFirst, gridLast, !ACopyStyle, others);
  }
  if (Aborted()) return false;
  ShiftPositions(AIndex, ARows, int32_t(added));
  return true;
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
    const bool column = o.ExpandType == "v" || o.ExpandType == "vfill";  // a field's column, as above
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
    std::vector<std::string> unknown;
    TChainResult r = EvaluateMarker(j, cached->second.get(), unknown);
    if (r.Aborted) return false;
    // One value (or none) goes in in its own turn, on every row alike; so does a column of
    // several fields, which fills a grid.
    if (!unknown.empty() || r.IsScalar || (!column && !r.Settings.FieldStep.empty()) ||
        r.WorkingSet.RecordCount() <= 1 || (column && r.WorkingSet.FieldCount() != 1))
      continue;
    FDone.insert(j);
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
  const TMarkerInfo m = FMarkers[AIndex];
  size_t records = 0;
  std::vector<TMarkerInfo> filled;
  for (const auto& set : ASets) {
    records = std::max(records, set.Data.RecordCount());
    filled.push_back(set.Marker);
  }
  if (records == 0) return true;
  // The rows are the data row's: those its other markers made already serve this cell
  // too, and the ones made here serve theirs, so every marker of the row fills one row
  // per record. The cell's formats come along as a fill's do.
  if (records > 1 && !Expand(AIndex, true, records, 1, true)) return false;
  if (records <= 1) NoteRowGrid(m, 1);
  FProcessor->FillInlineDataSets(m, ASets, AText, false);
  if (Aborted()) return false;
  if (records > 1) RegisterCopies(AIndex, AText, records - 1, filled);
  return true;
}

bool TReportSheetFill::FillNonExpanding(size_t AIndex, const TDataSetView& AWork, const std::string& AValue,
                                        const std::string& AEmpty, std::optional<double> ANumber) {
  const TMarkerInfo m = FMarkers[AIndex];
  TraceLine("  FillMode=NonExpand ExpandType=[] EmptyType=[" + m.EmptyType + "]");
  const std::string text = FEngine.GetCellText(uint32_t(m.Row), uint32_t(m.Col));
  const size_t records = AWork.RecordCount();
  const int fields = AWork.FieldCount();
  const bool single = records == 1 && fields == 1;
  bool mine = false;
  for (const TCellMarker& c : TMarkerParser::FindCellMarkers(text)) mine = mine || TMarkerParser::SameMarker(c.Info, m);
  if (!mine || IsWholeCell(m)) {
    if (single) {
      FProcessor->FillSingleValue(m, AValue, AEmpty, ANumber);
    } else if (records == 0) {
      // Nothing to write: the marker gives way to the empty text, never stays in the report.
      FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), AEmpty);
    } else {
      TraceLine("  FillMode=DataSet FieldCount=" + IntToStr(fields));
      FProcessor->FillDataSet(m, AWork, AEmpty);
      WarnOverwritten(AIndex);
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
      Defer(m, AValue);
      return true;
    }
    return FillInlineBlock(AIndex, AWork, text, AEmpty);
  }
  TraceLine("  FillMode=Inline FieldCount=" + IntToStr(fields));
  if (records == 0) {
    FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col),
                         TMarkerParser::ReplaceCellMarkers(text, [&](const TMarkerInfo& AFound) {
                           return TMarkerParser::SameMarker(AFound, m) ? std::optional<std::string>(AEmpty)
                                                                       : std::nullopt;
                         }));
    return true;
  }
  return FillInlineRows(AIndex, {{m, AWork, AEmpty}}, text);
}

bool TReportSheetFill::FillOutput(size_t AIndex, const TChainResult& AResult) {
  const TMarkerInfo m = FMarkers[AIndex];
  const TDataSetView& work = AResult.WorkingSet;
  const std::string& empty = AResult.EmptyText;
  const std::string& e = m.ExpandType;
  // A value that is a number of the set goes into a cell it fills alone as that number,
  // as the grid writes it; inside other text it is its text.
  std::optional<double> number;
  if (AResult.ValueCell)
    number = TExcelTemplateProcessor::NumberAsWritten(work, AResult.ValueCell->first, AResult.ValueCell->second);
  // A field step without a keyword names one value: the field in the first record.
  if (AResult.IsScalar || (e.empty() && !AResult.Settings.FieldStep.empty())) {
    WriteScalar(AIndex, AResult.Value, empty, number);
    return true;
  }
  const size_t records = work.RecordCount();
  const int fields = work.FieldCount();
  if (e.empty()) return FillNonExpanding(AIndex, work, AResult.Value, empty, number);
  if (e == "fill") {
    if (records == 0) {
      FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), empty);
      return true;
    }
    FProcessor->FillDataSetExpand(m, work);
    WarnOverwritten(AIndex);
    if (Aborted()) return false;
    if (records > 1) ShiftPositions(AIndex, true, int32_t(records - 1));
    if (fields > 1) ShiftPositions(AIndex, false, fields - 1);
    return true;
  }
  if ((e == "v" || e == "vfill") && fields == 1 && !IsWholeCell(m))
    // A field's column inside text, or beside other markers of its cell, fills one row
    // per record with the cell's text kept, as those markers do: a grid would write the
    // bare values over the text and over the others' values.
    return FillNonExpanding(AIndex, work, AResult.Value, empty, number);
  if (e == "v" || e == "vfill") {
    TraceLine("  FillMode=VFill ExpandType=[" + e + "] EmptyType=[" + m.EmptyType + "] RecCount=" +
              IntToStr(int64_t(records)));
    if (records > 1 && !Expand(AIndex, true, records, size_t(fields), e == "vfill")) return false;
    // One record takes the data row alone; rows a later marker of the row makes leave
    // its cells empty.
    if (records <= 1) NoteRowGrid(m, size_t(std::max(fields, 1)));
  } else if (e == "h" || e == "hfill") {
    if (records > 0 && fields > 1 && !Expand(AIndex, false, size_t(fields), records, e == "hfill")) return false;
  } else {
    // A keyword the fill does not know: nothing is written for the marker.
    LeaveEmpty(AIndex, TF("report.markerNotFilled", {"{% " + ChainBody(m) + " %}", Place(m.SheetIndex, m.CellRef)}));
    return true;
  }
  if (records == 0) {
    FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), empty);
  } else {
    FProcessor->FillDataSet(m, work, empty);
    WarnOverwritten(AIndex);
  }
  return true;
}

bool TReportSheetFill::FillMarker(size_t AIndex) {
  if (FDone.count(AIndex)) return true;  // filled with an earlier marker of its cell
  const TMarkerInfo m = FMarkers[AIndex];
  TsWorksheet* ws = FEngine.GetWorksheetByIndex(m.SheetIndex);
  if (!ws) return true;
  FEngine.SetActiveWorksheet(ws);

  // Value references, and plain markers that name no data set: filled after all markers.
  const bool hasDot = m.DataSetName.find('.') != std::string::npos;
  if (m.IsValueRef || (m.ExpandType.empty() && !hasDot && !FDataSetMap.count(m.DataSetName))) {
    const std::string key = CellKey(m);
    FValueRefCells.emplace(key, TCellPos{m.Row, m.Col, m.SheetIndex});
    if (!m.IsValueRef) FPlainRefs[key].insert(m.DataSetName);
    return true;
  }

  const std::string marker = "{% " + ChainBody(m) + " %}";
  const std::string base = BaseDataSetName(m);
  if (!Mapped(base)) {
    LeaveEmpty(AIndex, TF("report.markerNotFilled", {marker, Place(m.SheetIndex, m.CellRef)}));
    return true;
  }
  auto cached = FTables.find(base);
  // Mapped but not read: its data source is gone or gave no connection.
  if (cached == FTables.end()) throw EDataSetFailed(base, EDataSetFailed::dcConnection, "");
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
