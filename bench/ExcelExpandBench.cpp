// Expansions anywhere in a sheet, for linear time:
// - stacked blocks: two styled vertical markers, each with its totals right under its
//   data row, filled bottom-up (the report run's order) and top-down, with 10,000 and
//   100,000 records each;
// - an insertion in the middle: as many rows as the sheet holds inserted in its middle,
//   at 10,000 and 100,000 rows of ten columns with a formula on every row.
// Prints the median of five runs of each and the 100,000 / 10,000 time ratios (linear:
// about 10). Every result is checked; exit 1 when one is wrong.
// Usage: bench_excel_expand [WORKDIR]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchFill.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {

using namespace BenchFill;
int GFailures = 0;

void Expect(const TsWorksheet* AWs, uint32_t ARow, uint32_t ACol, const std::string& AFormula, const char* AWhat) {
  PCell c = AWs->FindCell(ARow, ACol);
  std::string got = c ? c->FormulaValue.str() : "<none>";
  if (got == AFormula) return;
  std::printf("FAIL %s: %s, want %s\n", AWhat, got.c_str(), AFormula.c_str());
  ++GFailures;
}

std::string StackedTemplate(const std::string& ADir) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Report");
  TsCellFormat f;
  f.UsedFormattingFields.Include(uffBorder);
  f.Border = TsCellBorders{cbNorth, cbSouth, cbWest, cbEast};
  for (uint32_t top : {0u, 4u}) {
    ws->WriteUTF8Text(top, 0, top ? "Block B" : "Block A");
    for (uint32_t c = 0; c < 4; ++c) ws->WriteCellFormat(ws->GetCell(top + 1, c), f);
    ws->WriteUTF8Text(top + 1, 0, top ? "{%b.vfill%}" : "{%a.vfill%}");
    const std::string data = std::to_string(top + 2);
    ws->WriteFormula(top + 2, 1, "SUM(B" + data + ":B" + data + ")");
    ws->WriteFormula(top + 2, 3, "COUNTA(A" + data + ":A" + data + ")");
  }
  ws->WriteFormula(8, 1, "B3+B7");
  const std::string path = ADir + "/stacked.xlsx";
  WriteXlsxFile(wb, path);
  return path;
}

TDataSet Records(size_t AN) {
  TDataSet d;
  for (int c = 0; c < 4; ++c) d.AddField("f" + std::to_string(c));
  d.Reserve(AN);
  for (size_t r = 0; r < AN; ++r) {
    d.Append();
    d.SetText(0, "item" + std::to_string(r));
    d.SetText(1, std::to_string(r));
    d.SetText(2, std::to_string(r % 97) + ".5");
    d.SetText(3, "x");
  }
  return d;
}

// Both blocks filled with AN records each; the seconds the two fills take.
double Stacked(const std::string& ATemplate, size_t AN, bool ABottomUp) {
  TDataSet a = Records(AN), b = Records(AN);
  TExcelEngine engine;
  engine.OpenWorkbook(ATemplate);
  engine.SetActiveWorksheet(engine.GetWorksheetByIndex(0));
  TExcelTemplateProcessor proc(&engine);
  TMarkerInfo ma, mb;
  ma.Row = 1;
  mb.Row = 5;
  auto t0 = TClock::now();
  if (ABottomUp) {
    VFill(engine, proc, mb, b);
    VFill(engine, proc, ma, a);
  } else {
    VFill(engine, proc, ma, a);
    mb.Row += int32_t(AN) - 1;  // the run moves the later markers below an expansion
    VFill(engine, proc, mb, b);
  }
  const double t = Since(t0);
  const TsWorksheet* ws = engine.GetWorksheet();
  const std::string n1 = std::to_string(AN + 1), n2 = std::to_string(AN + 2), n5 = std::to_string(AN + 5);
  const std::string m4 = std::to_string(2 * AN + 4), m5 = std::to_string(2 * AN + 5);
  const char* what = ABottomUp ? "stacked bottom-up" : "stacked top-down";
  Expect(ws, uint32_t(AN + 1), 1, "SUM(B2:B" + n1 + ")", what);
  Expect(ws, uint32_t(AN + 1), 3, "COUNTA(A2:A" + n1 + ")", what);
  Expect(ws, uint32_t(2 * AN + 4), 1, "SUM(B" + n5 + ":B" + m4 + ")", what);
  Expect(ws, uint32_t(2 * AN + 4), 3, "COUNTA(A" + n5 + ":A" + m4 + ")", what);
  Expect(ws, uint32_t(2 * AN + 6), 1, "B" + n2 + "+B" + m5, what);
  return t;
}

std::string FlatSheet(const std::string& ADir, uint32_t ARows) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Data");
  for (uint32_t r = 0; r < ARows; ++r) {
    for (uint32_t c = 0; c < 9; ++c) ws->WriteNumber(r, c, double(r * 9 + c));
    const std::string row = std::to_string(r + 1);
    ws->WriteFormula(r, 9, "B" + row + "*C" + row);
  }
  const std::string last = std::to_string(ARows);
  ws->WriteFormula(ARows, 1, "SUM(B1:B" + last + ")");
  const std::string path = ADir + "/flat" + std::to_string(ARows) + ".xlsx";
  WriteXlsxFile(wb, path);
  return path;
}

// ARows rows inserted in the middle of a sheet of ARows rows.
double Middle(const std::string& AFile, uint32_t ARows) {
  TExcelEngine engine;
  engine.OpenWorkbook(AFile);
  auto t0 = TClock::now();
  engine.InsertRows(ARows / 2, ARows);
  const double t = Since(t0);
  const TsWorksheet* ws = engine.GetWorksheet();
  const uint32_t moved = ARows / 2 + ARows;  // the first row that moved
  Expect(ws, moved, 9, "B" + std::to_string(moved + 1) + "*C" + std::to_string(moved + 1), "middle insertion");
  Expect(ws, 2 * ARows, 1, "SUM(B1:B" + std::to_string(2 * ARows) + ")", "middle insertion");
  return t;
}

// The runs are short and the machine shared: the median of five.
double Median(const std::function<double()>& ARun) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) t.push_back(ARun());
  std::sort(t.begin(), t.end());
  return t[2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : std::filesystem::temp_directory_path().string();
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  const std::string stacked = StackedTemplate(dir);
  for (bool bottomUp : {true, false}) {
    double t10 = Median([&] { return Stacked(stacked, 10000, bottomUp); });
    double t100 = Median([&] { return Stacked(stacked, 100000, bottomUp); });
    std::printf("stacked blocks %-9s  10,000: %.3f s  100,000: %.3f s  ratio %.2f (10x the rows)\n",
                bottomUp ? "bottom-up" : "top-down", t10, t100, t100 / t10);
  }
  const std::string f10 = FlatSheet(dir, 10000), f100 = FlatSheet(dir, 100000);
  double m10 = Median([&] { return Middle(f10, 10000); });
  double m100 = Median([&] { return Middle(f100, 100000); });
  std::printf("insertion in the middle   10,000 into 10,000: %.3f s  100,000 into 100,000: %.3f s  ratio %.2f\n", m10,
              m100, m100 / m10);
  std::printf("peak_rss_mb %.0f\n", PeakRssMB());
  for (const std::string& f : {stacked, f10, f100}) std::filesystem::remove(f);
  std::printf("%s\n", GFailures ? "some checks FAILED" : "all checks passed");
  return GFailures ? 1 : 0;
}
