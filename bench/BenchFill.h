#pragma once
// What the report run does for a styled vertical ("vfill") marker, for the benchmarks:
// the template row expanded for the records (its merges repeated), every new row
// given the template row's style and height, then the records written through the
// template processor.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>

#include "Database/DataSet.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"

namespace BenchFill {

using TClock = std::chrono::steady_clock;
inline double Since(TClock::time_point t) { return std::chrono::duration<double>(TClock::now() - t).count(); }

inline double PeakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

struct TTimes {
  double Expand = 0, Style = 0, Values = 0;
};

inline TTimes VFill(TExcelEngine& AEngine, TExcelTemplateProcessor& AProc, const TMarkerInfo& AMarker,
                    TDataSet& AData) {
  TTimes t;
  const uint32_t row = uint32_t(AMarker.Row);
  const size_t n = AData.RecordCount();
  auto t0 = TClock::now();
  if (n > 1) {
    AEngine.ExpandRows(row, int64_t(n) - 1);
    AEngine.RepeatMerges(true, row, row + 1, uint32_t(n - 1));
    t.Expand = Since(t0);
    // The style copy brings each row its height.
    auto t1 = TClock::now();
    AEngine.CopyRowStyles(row, row + 1, uint32_t(n - 1));
    t.Style = Since(t1);
  }
  auto t2 = TClock::now();
  AProc.FillDataSet(AMarker, &AData, "");
  t.Values = Since(t2);
  return t;
}

}  // namespace BenchFill
