// Fill of a report template as the report run does it for a styled vertical marker.
// The template: a merged title, a styled header, one data row of ten columns (four
// numbers, three texts, three dates, each with its number format, fill and border), a
// colour scale on the amounts, and SUM and COUNTA right under the data row. The data
// set (ROWS records, dates as databases give them: "2024-03-01") is built first; the
// timed part opens the template, expands the row, sets heights and styles, writes the
// values and saves.
//
// Usage: bench_excel_fill fill ROWS WORKDIR   writes WORKDIR/report_ROWS.xlsx; prints
//                                             the phases, "total", "peak_rss_mb" and
//                                             "output_bytes"
//        bench_excel_fill check ROWS FILE     reads the report back and checks its rows,
//                                             totals, colour scale, values and dates;
//                                             exit 1 when anything is wrong
//        bench_excel_fill expected ROWS       the totals the data gives (for other readers)
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchFill.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {

using namespace BenchFill;
constexpr uint32_t kCols = 10;
constexpr uint32_t kDataRow = 2;  // 0-based: title, header, data

// Column c of record r, as the data set holds it.
std::string Value(uint32_t r, uint32_t c) {
  switch (c) {
    case 0: return std::to_string(r + 1);
    case 1: return StrUtils::FormatGeneralNumber(r * 1.5 + 0.25);
    case 2: return std::to_string(r % 100);
    case 3: return StrUtils::FormatGeneralNumber((r % 1000) / 10.0);
    case 4: return "name" + std::to_string(r % 3000);
    case 5: return "region" + std::to_string(r % 8);
    case 6: return "C" + std::to_string(r % 10000);
    default: {
      // 2020-01-01 onwards, ten years of days.
      int d = int((r * 7 + c) % 3650);
      int y = 2020, m = 1;
      static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      for (;;) {
        int len = kDays[m - 1] + (m == 2 && y % 4 == 0 ? 1 : 0);
        if (d < len) break;
        d -= len;
        if (++m == 13) m = 1, ++y;
      }
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d + 1);
      return c == 8 ? std::string(buf) + " 14:05:09" : std::string(buf);
    }
  }
}

double ExpectedSum(uint64_t n) { return 1.5 * double(n) * double(n - 1) / 2 + 0.25 * double(n); }

TsCellFormat BoxFormat(TsColor AFill) {
  TsCellFormat f;
  f.UsedFormattingFields.Include(uffBackground);
  f.UsedFormattingFields.Include(uffBorder);
  f.Background.Style = fsSolidFill;
  f.Background.FgColor = AFill;
  f.Background.BgColor = AFill;
  f.Border = TsCellBorders{cbNorth, cbSouth, cbWest, cbEast};
  return f;
}

void MakeTemplate(const std::string& APath) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Report");
  ws->WriteUTF8Text(0, 0, "Monthly sales");
  ws->WriteFontStyle(0, 0, TsFontStyles{fssBold});
  ws->MergeCells(0, 0, 0, kCols - 1);
  const char* heads[kCols] = {"ID", "Amount", "Qty", "Price", "Name", "Region", "Code", "Date", "Time", "Due"};
  const char* formats[kCols] = {"0", "#,##0.00", "0", "0.0", "", "", "", "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss",
                                "yyyy-mm-dd"};
  for (uint32_t c = 0; c < kCols; ++c) {
    PCell h = ws->WriteUTF8Text(1, c, heads[c]);
    ws->WriteCellFormat(h, BoxFormat(0xD9D9D9));
    ws->WriteFontStyle(h, TsFontStyles{fssBold});
    TsCellFormat f = BoxFormat(0xCCF2FF);
    if (*formats[c]) {
      f.UsedFormattingFields.Include(uffNumberFormat);
      f.NumberFormat = c >= 7 ? (c == 8 ? nfShortDateTime : nfShortDate) : nfCustom;
      f.NumberFormatStr = formats[c];
      f.NumberFormatIndex = wb.AddNumberFormat(formats[c]);
    }
    ws->WriteCellFormat(ws->GetCell(kDataRow, c), f);
  }
  ws->WriteUTF8Text(kDataRow, 0, "{%ds.vfill%}");
  ws->WriteRowHeight(kDataRow, 1.2f);
  ws->WriteFormula(kDataRow + 1, 1, "SUM(B3:B3)");
  ws->WriteFormula(kDataRow + 1, 2, "SUM(C3:C3)");
  ws->WriteFormula(kDataRow + 1, 4, "COUNTA(E3:E3)");
  TsXlsxSplice splice;
  // What openpyxl and LibreOffice write for a colour scale on one cell.
  splice.SheetCondFmt = {
      "<conditionalFormatting sqref=\"B3\"><cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
      "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/>"
      "</colorScale></cfRule></conditionalFormatting>"};
  WriteXlsxFile(wb, APath, splice);
}

int Fill(uint32_t ARows, const std::string& ADir) {
  const std::string tpl = ADir + "/template.xlsx", out = ADir + "/report_" + std::to_string(ARows) + ".xlsx";
  MakeTemplate(tpl);
  auto td = TClock::now();
  TDataSet data;
  for (uint32_t c = 0; c < kCols; ++c) data.AddField("f" + std::to_string(c));
  data.Reserve(ARows);
  for (uint32_t r = 0; r < ARows; ++r) {
    data.Append();
    for (uint32_t c = 0; c < kCols; ++c) data.SetText(int(c), Value(r, c));
  }
  std::printf("data set %.3f s (%.0f MB resident, not timed)\n", Since(td), PeakRssMB());

  std::atomic<bool> abort{false};
  auto t0 = TClock::now();
  TExcelEngine engine;
  engine.AbortFlag = &abort;
  if (!engine.SafeOpenWorkbook(tpl)) return 1;
  engine.SetActiveWorksheet(engine.GetWorksheetByIndex(0));
  TExcelTemplateProcessor proc(&engine);
  TMarkerInfo m;
  m.Row = kDataRow;
  m.Col = 0;
  m.CellRef = "A3";
  const double tOpen = Since(t0);
  TTimes t = VFill(engine, proc, m, data);
  auto t4 = TClock::now();
  if (!engine.SaveWorkbook(out)) {
    std::fprintf(stderr, "save failed: %s\n", engine.LastError().c_str());
    return 1;
  }
  const double tSave = Since(t4), total = Since(t0);
  std::printf("open %.3f s\nexpand %.3f s\nheights+styles %.3f s\nvalues %.3f s\nsave %.3f s\n", tOpen, t.Expand,
              t.Style, t.Values, tSave);
  std::printf("total %.3f\npeak_rss_mb %.0f\noutput_bytes %ju\n", total, PeakRssMB(),
              uintmax_t(std::filesystem::file_size(out)));
  std::filesystem::remove(tpl);
  return 0;
}

int Check(uint32_t ARows, const std::string& AFile) {
  std::vector<std::string> bad;
  TExcelEngine engine;
  if (!engine.OpenWorkbook(AFile)) {
    std::printf("FAIL cannot open %s\n", AFile.c_str());
    return 1;
  }
  TsWorksheet* ws = engine.GetWorksheet();
  TsWorkbook* wb = engine.Workbook();
  const uint32_t last = kDataRow + ARows - 1;  // 0-based last data row
  const std::string lastRef = std::to_string(last + 1);
  if (ws->GetLastRowIndex() != last + 1)
    bad.push_back("last row " + std::to_string(ws->GetLastRowIndex() + 1) + ", want " + std::to_string(last + 2));
  struct {
    uint32_t Col;
    std::string Formula;
  } totals[] = {{1, "SUM(B3:B" + lastRef + ")"}, {2, "SUM(C3:C" + lastRef + ")"}, {4, "COUNTA(E3:E" + lastRef + ")"}};
  for (const auto& t : totals) {
    PCell c = ws->FindCell(last + 1, t.Col);
    std::string got = c ? c->FormulaValue.str() : "<none>";
    if (got != t.Formula) bad.push_back("total " + got + ", want " + t.Formula);
  }
  const std::string sqref = "sqref=\"B3:B" + lastRef + "\"";
  if (engine.CondFmts().size() != 1 || engine.CondFmts()[0].XML.find(sqref) == std::string::npos)
    bad.push_back("colour scale not on " + sqref);
  auto number = [&](uint32_t r, uint32_t c) -> double {
    PCell cell = ws->FindCell(r, c);
    return cell && cell->ContentType == cctNumber ? cell->NumberValue : NAN;
  };
  if (number(kDataRow, 0) != 1 || number(last, 0) != ARows) bad.push_back("ID column wrong");
  double sum = 0;
  for (uint32_t r = kDataRow; r <= last; ++r) sum += number(r, 1);
  if (std::fabs(sum - ExpectedSum(ARows)) > 1e-6 * ExpectedSum(ARows)) bad.push_back("amounts do not add up");
  if (ws->ReadAsUTF8Text(last, 4) != Value(ARows - 1, 4)) bad.push_back("text column wrong");
  int notDates = 0;
  std::string example;
  for (uint32_t r : {kDataRow, kDataRow + ARows / 2, last})
    for (uint32_t c = 7; c < kCols; ++c) {
      PCell cell = ws->FindCell(r, c);
      TsCellFormat f = cell ? ws->ReadCellFormat(cell) : TsCellFormat();
      bool date = cell && cell->ContentType == cctDateTime && IsDateTimeFormat(wb->GetNumberFormat(f.NumberFormatIndex));
      if (!date) {
        ++notDates;
        if (example.empty()) example = GetCellString(r, c) + " \"" + ws->ReadAsUTF8Text(cell) + "\"";
      }
    }
  if (notDates) bad.push_back(std::to_string(notDates) + " of 9 sampled dates are no dates (" + example + ")");
  for (const std::string& b : bad) std::printf("FAIL %s\n", b.c_str());
  std::printf("check %s\n", bad.empty() ? "passed" : "FAILED");
  return bad.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  if (argc >= 3) {
    const uint32_t rows = uint32_t(std::strtoul(argv[2], nullptr, 10));
    if (rows >= 2 && rows <= 1000000) {
      if (argc == 4 && std::strcmp(argv[1], "fill") == 0) return Fill(rows, argv[3]);
      if (argc == 4 && std::strcmp(argv[1], "check") == 0) return Check(rows, argv[3]);
      if (argc == 3 && std::strcmp(argv[1], "expected") == 0) {
        std::printf("%.17g %u\n", ExpectedSum(rows), rows);
        return 0;
      }
    }
  }
  std::fprintf(stderr, "usage: %s fill ROWS WORKDIR | check ROWS FILE | expected ROWS (2 <= ROWS <= 1000000)\n",
               argv[0]);
  return 2;
}
