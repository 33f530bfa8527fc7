// Times row insertion into a sheet of 1,000 rows x 20 columns holding 500 formulas:
// 10,000 and 20,000 rows inserted at one place in one operation, and a run of single
// insertions for the cost of one pass.
#include <chrono>
#include <cstdio>
#include <string>

#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Worksheet.h"

namespace {

void Fill(TsWorksheet& s) {
  s.SetName("Data");
  for (uint32_t r = 0; r < 1000; ++r)
    for (uint32_t c = 0; c < 20; ++c) {
      if (c == 19 && r % 2 == 0) {
        // 500 formulas: most read by the parser, every fifth by the text shifter.
        std::string row = std::to_string(r + 1);
        if (r % 10 == 0)
          s.WriteFormula(r, c, "VLOOKUP(A" + row + ",$A$1:$S$1000,3,FALSE)");
        else
          s.WriteFormula(r, c, "SUM(A" + row + ":S" + row + ")+ROUND(AVERAGE($A$1:$A$1000),2)*B" + row);
      } else {
        s.WriteNumber(r, c, double(r * 20 + c));
      }
    }
  s.MergeCells(400, 0, 700, 1);
}

double Seconds(void (*insert)(TsWorksheet&, uint32_t), uint32_t count) {
  TsWorksheet s;
  Fill(s);
  auto t0 = std::chrono::steady_clock::now();
  insert(s, count);
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

double Best(void (*insert)(TsWorksheet&, uint32_t), uint32_t count, int runs) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, Seconds(insert, count));
  return best;
}

}  // namespace

int main() {
  RegisterStdBuiltins(BuiltinIdentifiers());
  auto batch = [](TsWorksheet& s, uint32_t n) { InsertRows(s, 500, n); };
  auto single = [](TsWorksheet& s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) s.InsertRow(500);
  };
  double t10 = Best(batch, 10000, 5);
  double t20 = Best(batch, 20000, 5);
  double t100 = Best(single, 100, 3);
  std::printf("insert 10000 rows at once: %.4f s\n", t10);
  std::printf("insert 20000 rows at once: %.4f s (%.2fx the 10000 case)\n", t20, t20 / t10);
  std::printf("100 single row insertions: %.4f s (%.5f s per pass)\n", t100, t100 / 100);
  return 0;
}
