#pragma once
// The fill a workbook report run does, on a workbook open in an engine and on data sets
// the test made: every marker in the run's order, then the held-back grids and the
// value cells. The data sets are the run's, each under its marker name.
#include <algorithm>
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include "Base/StrUtils.h"
#include "Core/ChainEval.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "Engine/ReportSheetFill.h"

namespace EngineTest {

struct TSheetFillResult {
  bool Done = true;  // false: the abort stopped a marker
  std::vector<std::string> Warnings;
};

// AAbort is the run's abort, seen by the engine and the fill alike.
inline TSheetFillResult FillAsRun(TExcelEngine& AEngine, TDataSetCache& ATables, std::atomic<bool>* AAbort = nullptr) {
  TExcelTemplateProcessor scan(&AEngine);
  scan.ScanMarkers();
  std::vector<TMarkerInfo> markers;
  for (const auto& [key, m] : scan.Markers()) markers.push_back(m);
  std::sort(markers.begin(), markers.end(), [](const TMarkerInfo& A, const TMarkerInfo& B) {
    return std::tie(A.SheetIndex, A.Row, A.Col) < std::tie(B.SheetIndex, B.Row, B.Col);
  });
  TStringDict map;
  int64_t index = 0;
  for (const auto& entry : ATables) map[entry.first] = StrUtils::IntToStr(index++);
  const TParamDict params;
  const TFieldAliasCache aliases;
  AEngine.AbortFlag = AAbort;
  TReportSheetFill fill(AEngine, markers, map, ATables.size(), params, ATables, aliases);
  fill.Abort = AAbort;
  TSheetFillResult r;
  for (size_t i = 0; i < markers.size() && r.Done; ++i) r.Done = fill.FillMarker(i);
  if (r.Done) {
    fill.PutInlineValues();
    fill.ReplaceValueRefs();
  }
  r.Warnings = fill.Warnings();
  return r;
}

}  // namespace EngineTest
