// The .xlsx writer and reader timed on 100,000 rows x 10 columns of numbers, short
// texts and dates (the data the other programs of scripts/bench-xlsx.sh write).
// Usage: bench_xlsx write OUT.xlsx | read IN.xlsx [ROWS]. Prints seconds; a read that
// does not find ROWS x 10 cells fails.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {

constexpr int KRows = 100000, KCols = 10;

double Write(const std::string& AFile) {
  auto t0 = std::chrono::steady_clock::now();
  TsWorkbook wb(langEN);
  TsWorksheet* s = wb.AddWorksheet("Sheet1");
  TsCellFormat date;
  date.UsedFormattingFields.Include(uffNumberFormat);
  date.NumberFormatIndex = wb.AddNumberFormat("yyyy-mm-dd");
  int dateFormat = wb.AddCellFormat(date);
  for (int r = 0; r < KRows; ++r)
    for (int c = 0; c < KCols; ++c) {
      if (c < 4) {
        s->WriteNumber(uint32_t(r), uint32_t(c), r * 1.5 + c);
      } else if (c < 7) {
        std::string text = "t";  // built by appends: GCC 12 at -O3 warns on "t" + std::string&&
        text += std::to_string(r % 1000);
        text += '_';
        text += std::to_string(c);
        s->WriteUTF8Text(uint32_t(r), uint32_t(c), text);
      } else {
        PCell cell = s->WriteDateTime(uint32_t(r), uint32_t(c), 45000 + (r % 3650) + c * 0.25);
        cell->FormatIndex = dateFormat;
      }
    }
  WriteXlsxFile(wb, AFile);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The file holds ARows rows of 10 cells (the writers' 100,000 unless told).
double Read(const std::string& AFile, long ARows) {
  auto t0 = std::chrono::steady_clock::now();
  RegisterXlsxFormat();
  TsWorkbook wb(langEN);
  wb.Options.Include(boReadFormulas);
  wb.ReadFromFile(AFile, sfOOXML);
  size_t n = wb.GetWorksheetByIndex(0)->GetCellCount();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n != size_t(ARows) * KCols) {
    std::fprintf(stderr, "read %zu cells\n", n);
    std::exit(1);
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s write|read FILE\n", argv[0]);
    return 2;
  }
  std::string mode = argv[1];
  double s = mode == "write" ? Write(argv[2]) : Read(argv[2], argc > 3 ? std::atol(argv[3]) : KRows);
  std::printf("%.3f\n", s);
  return 0;
}
