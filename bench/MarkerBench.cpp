// Timed program: FILTER and SORTBY over 50,000 and 100,000 rows x 10 text columns, and
// parsing 10,000 markers. Run: build/bench/bench_marker
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "Base/StrUtils.h"

namespace {

TDataSet MakeTable(size_t rows) {
  // Fixed seed 7, so every run draws the same sequence and builds the same tables at both sizes.
  std::mt19937 rng(7);
  TDataSet ds;
  for (int f = 0; f < 10; ++f) ds.AddField("c" + StrUtils::IntToStr(f), TFieldType::ftString, 255);
  // Column c0 takes only these six values, Latin and Chinese alike, so sorting by it alone meets
  // long runs of ties.
  const char* regions[] = {"North", "South", "East", "West", "北京", "上海"};
  ds.Reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    ds.Append();
    ds.SetText(0, regions[rng() % 6]);
    ds.SetText(1, StrUtils::IntToStr(int64_t(rng() % 100000)));
    // c2 holds numbers from 0 to 9999.99, with up to two decimals, written as text.
    ds.SetText(2, StrUtils::FormatGeneralNumber(double(rng() % 1000000) / 100));
    for (int f = 3; f < 10; ++f) ds.SetText(f, "text" + StrUtils::IntToStr(int64_t(rng() % 1000)));
  }
  ds.First();
  return ds;
}

double Millis(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  // The filter text is normalized once, outside the timing, so only applying it is measured.
  const std::string filter = NormalizeFilterExpr("c0 = 'North' OR c1 >= 50000 AND c3 LIKE 'text1%'");
  for (size_t rows : {50000u, 100000u}) {
    TDataSet base = MakeTable(rows);
    size_t kept = 0;
    double f = Millis([&] { kept = ApplyFilterToDataSet(&base, filter)->RecordCount(); });
    // Each sort starts from its own dataset made from base, not from the filter's result or an
    // earlier sort.
    TDataSet num = base;
    double sn = Millis([&] { ApplySortToDataSet(&num, "c1", "d"); });
    TDataSet two = base;
    double st = Millis([&] { ApplySortToDataSet(&two, "c0,c2", "a,d"); });
    TDataSet ties = base;
    double sr = Millis([&] { ApplySortToDataSet(&ties, "c0", ""); });
    std::printf("%zu rows: FILTER %.1f ms (%zu kept), SORTBY numeric %.1f ms, SORTBY text+number %.1f ms, "
                "SORTBY 6 distinct texts %.1f ms\n", rows, f, kept, sn, st, sr);
  }
  std::string cell;
  // All 10,000 markers go into one cell text; their names cycle through fifty data sets and each
  // has its own threshold.
  for (int i = 0; i < 10000; ++i)
    cell += "{% sales" + StrUtils::IntToStr(i % 50) + ".FILTER(region = 'North' AND amount > " +
            StrUtils::IntToStr(i) + ").SORTBY('region,amount', 'a,d').SUM(amount).TB_BFB(1) v dash %} ";
  size_t ops = 0;
  double p = Millis([&] {
    // ops adds up the function calls found in every marker's chain and is printed with the time.
    for (const auto& m : TMarkerParser::ParseCellText(cell))
      ops += TMarkerParser::ParseMarkerChain(m.DataSetName).FuncCalls.size();
  });
  std::printf("10000 markers: scan and chain parse %.1f ms (%zu operations)\n", p, ops);
  return 0;
}
