// Writes 1,000,000 number and text cells into one sheet, reads them all back as
// text, and reports the time and the heap bytes held per cell.
// Run: build/bench/bench_spreadsheet [cells]
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Base/StrUtils.h"
#include "Spreadsheet/Workbook.h"

namespace {

// Counts the bytes glibc has handed out, both from its arenas (uordblks) and as separately mapped
// large blocks (hblkhd), so big cell arrays are counted too.
size_t HeapInUse() {
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

double Seconds(std::chrono::steady_clock::time_point A, std::chrono::steady_clock::time_point B) {
  return std::chrono::duration<double>(B - A).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A missing, unparsable or non-positive argument falls back to 1,000,000 cells.
  auto arg = argc > 1 ? StrUtils::ParseInt(argv[1]) : std::nullopt;
  const uint32_t cells = arg && *arg > 0 ? uint32_t(*arg) : 1000000;
  const uint32_t cols = 10;
  size_t heap0 = HeapInUse();
  auto t0 = std::chrono::steady_clock::now();
  TsWorkbook book(langEN);
  TsWorksheet* sheet = book.AddWorksheet("Data");
  for (uint32_t i = 0; i < cells; ++i) {
    // Cells fill ten to a row, in order: i = 23 lands at row 2, column 3.
    uint32_t row = i / cols, col = i % cols;
    // Even columns get numbers and odd columns get text, so row 2, column 4 holds 2 * 1.25 + 4 =
    // 6.5.
    if (col % 2 == 0) sheet->WriteNumber(row, col, row * 1.25 + col);
    else sheet->WriteUTF8Text(row, col, "Item " + StrUtils::IntToStr(i));
  }
  auto t1 = std::chrono::steady_clock::now();
  // Taken before the read-back loop, so the text it produces is left out of the per-cell figure.
  size_t heap1 = HeapInUse();
  size_t bytes = 0;
  for (uint32_t i = 0; i < cells; ++i) bytes += sheet->ReadAsUTF8Text(i / cols, i % cols).size();
  auto t2 = std::chrono::steady_clock::now();
  // The figure includes the workbook's own overhead: 40,000,000 bytes over 1,000,000 cells reads
  // as 40.
  double perCell = double(heap1 - heap0) / cells;
  auto num = [](double v) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(v, 3)); };
  std::string report = "cells: " + StrUtils::IntToStr(cells) + "\nwrite: " + num(Seconds(t0, t1)) +
                       " s\nread as text: " + num(Seconds(t1, t2)) + " s\ntotal: " + num(Seconds(t0, t2)) +
                       " s\nheap per cell: " + num(perCell) + " bytes\ntext bytes read: " +
                       StrUtils::IntToStr(int64_t(bytes)) + "\n";
  std::fputs(report.c_str(), stdout);
  return 0;
}
