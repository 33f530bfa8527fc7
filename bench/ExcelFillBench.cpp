// Fill of a report template: open a template with one styled data row, a merged
// title and a SUM below, insert 99,999 rows under the data row with its styles,
// write 100,000 x 10 values (numbers, short texts, dates) and save.
// Usage: bench_excel_fill [WORKDIR]. Prints seconds per phase, the total and the
// peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Base/StrUtils.h"
#include "Engine/ExcelEngine.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {
constexpr uint32_t kRows = 100000, kCols = 10;
using TClock = std::chrono::steady_clock;
double Since(TClock::time_point t) { return std::chrono::duration<double>(TClock::now() - t).count(); }

void MakeTemplate(const std::string& APath) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Sheet1");
  ws->WriteUTF8Text(0, 0, "Benchmark report");
  ws->MergeCells(0, 0, 0, kCols - 1);
  TsCellFormat fmt;
  fmt.UsedFormattingFields.Include(uffBackground);
  fmt.UsedFormattingFields.Include(uffBorder);
  fmt.Background.Style = fsSolidFill;
  fmt.Background.FgColor = 0xCCF2FF;
  fmt.Border = TsCellBorders{cbNorth, cbSouth, cbWest, cbEast};
  for (uint32_t c = 0; c < kCols; ++c) {
    TsCellFormat f = fmt;
    if (c >= 7) {
      f.UsedFormattingFields.Include(uffNumberFormat);
      f.NumberFormat = nfShortDate;
      f.NumberFormatStr = "yyyy-mm-dd";
    }
    ws->WriteCellFormat(ws->GetCell(1, c), f);
  }
  ws->WriteUTF8Text(1, 0, "{%ds%}");
  ws->WriteFormula(2, 0, "SUM(A2:A2)");
  WriteXlsxFile(wb, APath);
}
}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  const std::string tpl = dir + "/bench_fill_template.xlsx", out = dir + "/bench_fill_report.xlsx";
  MakeTemplate(tpl);

  auto t0 = TClock::now();
  TExcelEngine engine;
  if (!engine.OpenWorkbook(tpl)) return 1;
  double tOpen = Since(t0);
  auto t1 = TClock::now();
  engine.InsertRows(2, kRows - 1);
  double tInsert = Since(t1);
  auto t2 = TClock::now();
  for (uint32_t r = 2; r <= kRows; ++r) engine.CopyRowStyle(1, r);
  double tStyle = Since(t2);
  auto t3 = TClock::now();
  std::string text;
  for (uint32_t r = 0; r < kRows; ++r)
    for (uint32_t c = 0; c < kCols; ++c) {
      if (c < 4) {
        text = StrUtils::FormatGeneralNumber(r * 1.5 + c);
      } else if (c < 7) {
        text = "t" + std::to_string(r % 1000) + "_" + std::to_string(c);
      } else {
        // M/d/yyyy: the date form of the default settings.
        int day = 1 + int(r % 28), month = 1 + int(r % 12);
        text = std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(2020 + int(c));
      }
      engine.SetCellValue(r + 1, c, text);
    }
  double tValues = Since(t3);
  auto t4 = TClock::now();
  if (!engine.SaveWorkbook(out)) {
    std::fprintf(stderr, "save failed: %s\n", engine.LastError().c_str());
    return 1;
  }
  double tSave = Since(t4);
  double total = Since(t0);
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("open %.3f s\ninsert %.3f s\nstyle copy %.3f s\nvalues %.3f s\nsave %.3f s\n", tOpen, tInsert,
              tStyle, tValues, tSave);
  std::printf("total %.3f s\npeak memory %.1f MB\n", total, ru.ru_maxrss / 1024.0);
  std::filesystem::remove(tpl);
  std::filesystem::remove(out);
  return 0;
}
