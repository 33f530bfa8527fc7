// One marker of a workbook report: its chain, then what it writes and inserts.
#include "Engine/ReportSheetFill.h"

#include <exception>

#include "Base/Errors.h"
#include "Base/FormatText.h"
#include "Base/StrUtils.h"
#include "Core/MarkerParser.h"
#include "Database/DataSet.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "Engine/ReportRun.h"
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

void TReportSheetFill::Defer(const TMarkerInfo& M, const std::string& AValue) {
  FInlineValues[IntToStr(M.SheetIndex) + ":" + M.DataSetName] = AValue;
  FInlineCells.emplace(CellKey(M), TCellPos{M.Row, M.Col, M.SheetIndex});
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
}

bool TReportSheetFill::Expand(size_t AIndex, bool ARows, size_t ACount, bool ACopyStyle) {
  const TMarkerInfo m = FMarkers[AIndex];
  const uint32_t at = uint32_t(ARows ? m.Row : m.Col);
  const int64_t added = int64_t(ACount) - 1;
  TsWorksheet* ws = FEngine.GetWorksheet();
  if (ARows) {
    FEngine.ExpandRows(at, added);
    // A row without a height of its own shows the default one, so only an own height
    // is repeated on the new rows; a style copy brings the height itself.
    // The new rows' records go in at once, not one insertion into the row list each.
    if (ws && ws->FindRow(at) && !ACopyStyle) {
      if (Aborted()) return false;
      ws->WriteRowHeights(at + 1, uint32_t(added), FEngine.GetRowHeight(at));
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
  FEngine.RepeatMerges(ARows, at, at + 1, uint32_t(added));
  if (ACopyStyle && ARows) {
    if (!FEngine.CopyRowStyles(at, at + 1, uint32_t(added), [&](uint32_t g) {
          if (g % 100 == 0) SendProgress(AIndex, g, size_t(added));
        }))
      return false;
  } else if (ACopyStyle) {
    for (size_t g = 1; g <= size_t(added); ++g) {
      if (Aborted()) return false;
      FEngine.CopyColumnStyle(at, uint32_t(at + g));
      if (g % 50 == 0) SendProgress(AIndex, g, size_t(added));
    }
  }
  if (Aborted()) return false;
  ShiftPositions(AIndex, ARows, int32_t(added));
  return true;
}

void TReportSheetFill::FillNonExpanding(size_t AIndex, TDataSet* AWork, const std::string& AValue,
                                        const std::string& AEmpty) {
  const TMarkerInfo m = FMarkers[AIndex];
  TraceLine("  FillMode=NonExpand ExpandType=[] EmptyType=[" + m.EmptyType + "]");
  const std::string text = FEngine.GetCellText(uint32_t(m.Row), uint32_t(m.Col));
  const std::string tight = "{%" + m.DataSetName + "%}", spaced = "{% " + m.DataSetName + " %}";
  const std::string trimmed = StrUtils::Trim(text);
  const size_t records = AWork ? AWork->RecordCount() : 0;
  const int fields = AWork ? AWork->FieldCount() : 0;
  const bool single = records == 1 && fields == 1;
  if (trimmed == tight || trimmed == spaced ||
      (text.find(tight) == std::string::npos && text.find(spaced) == std::string::npos)) {
    if (single) {
      FProcessor->FillSingleValue(m, AValue, AEmpty);
    } else if (records == 0) {
      // Nothing to write: the marker gives way to the empty text, never stays in the report.
      FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), AEmpty);
    } else {
      TraceLine("  FillMode=DataSet FieldCount=" + IntToStr(fields));
      FProcessor->FillDataSet(m, AWork, AEmpty);
    }
    return;
  }
  const size_t markers = CountOf(text, "{%");
  if (markers > 1) {
    TraceLine("  FillMode=MultiMarker CellMarkers=" + IntToStr(int64_t(markers)) + " FieldCount=" + IntToStr(fields));
    if (single) {
      Defer(m, AValue);
      return;
    }
  } else {
    TraceLine("  FillMode=Inline FieldCount=" + IntToStr(fields));
  }
  if (records == 0) {
    FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col),
                         StrUtils::ReplaceAll(StrUtils::ReplaceAll(text, tight, AEmpty), spaced, AEmpty));
    return;
  }
  FProcessor->FillInlineDataSet(m, AWork, text, AEmpty);
  if (records > 1) ShiftPositions(AIndex, true, int32_t(records - 1));
}

bool TReportSheetFill::FillOutput(size_t AIndex, const TChainResult& AResult) {
  const TMarkerInfo m = FMarkers[AIndex];
  TDataSet* work = AResult.WorkingSet;
  const std::string& empty = AResult.EmptyText;
  if (AResult.IsScalar) {
    if (!m.ExpandType.empty()) FProcessor->FillSingleValue(m, AResult.Value, empty);
    else Defer(m, AResult.Value);
    return true;
  }
  const std::string& e = m.ExpandType;
  const size_t records = work ? work->RecordCount() : 0;
  const int fields = work ? work->FieldCount() : 0;
  if (e.empty()) {
    FillNonExpanding(AIndex, work, AResult.Value, empty);
    return true;
  }
  if (e == "fill") {
    if (records == 0) {
      FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), empty);
      return true;
    }
    FProcessor->FillDataSetExpand(m, work);
    if (Aborted()) return false;
    if (records > 1) ShiftPositions(AIndex, true, int32_t(records - 1));
    if (fields > 1) ShiftPositions(AIndex, false, fields - 1);
    return true;
  }
  if (e == "v" || e == "vfill") {
    TraceLine("  FillMode=VFill ExpandType=[" + e + "] EmptyType=[" + m.EmptyType + "] RecCount=" +
              IntToStr(int64_t(records)));
    if (records > 1 && !Expand(AIndex, true, records, e == "vfill")) return false;
  } else if (e == "h" || e == "hfill") {
    if (records > 0 && fields > 1 && !Expand(AIndex, false, size_t(fields), e == "hfill")) return false;
  } else {
    return true;  // a keyword the fill does not know writes nothing
  }
  if (records == 0) FEngine.SetCellValue(uint32_t(m.Row), uint32_t(m.Col), empty);
  else FProcessor->FillDataSet(m, work, empty);
  return true;
}

bool TReportSheetFill::FillMarker(size_t AIndex) {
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

  const std::string base = BaseDataSetName(m);
  auto mapped = FDataSetMap.find(base);
  if (mapped == FDataSetMap.end()) return true;
  std::optional<int64_t> index = StrUtils::ParseInt(mapped->second);
  if (!index || *index < 0 || size_t(*index) >= FDataSetCount) return true;
  auto cached = FTables.find(base);
  if (cached == FTables.end()) throw EReportError("Dataset cache miss [" + base + "]");
  if (Aborted()) return false;

  try {
    TChainResult r = EvaluateChain(cached->second.get(), ChainBody(m), TChainEvaluator::ceSpreadsheet, Hooks(base));
    if (r.Aborted) return false;
    bool done = FillOutput(AIndex, r);
    // The working set is left on its first record for the next marker of the data set.
    cached->second->First();
    return done;
  } catch (const EDBCancelled&) {
    throw;
  } catch (const std::exception& e) {
    throw EReportError(FormatText("Fill marker [%s] failed: %s", {m.CellRef, e.what()}));
  }
}
