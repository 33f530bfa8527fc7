// The .xlsx reader on inputs whose reading must stay linear: column records over
// the whole sheet (first every column one record, then whole-sheet spans over them),
// read at N and 10 N records. Prints the median of three reads of each and the
// 10x-input time ratio (linear reading gives about 10).
// Usage: bench_xlsx_reader [N]   (default 5,000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"

namespace {

std::string ColsPackage(int ARecords) {
  std::string cols;
  for (int i = 0; i < ARecords; ++i) {
    bool single = i < ARecords / 3;
    int mn = single ? i % 16384 + 1 : 1, mx = single ? mn : 16384;
    cols += "<col min=\"" + std::to_string(mn) + "\" max=\"" + std::to_string(mx) + "\" width=\"" +
            std::to_string(8 + i % 5) + "\" customWidth=\"1\"" + (i % 2 ? " hidden=\"1\"" : "") + "/>";
  }
  TZipWriter w;
  w.Add("xl/workbook.xml",
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  w.Add("xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols>" + cols +
            "</cols><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
  return w.SaveToString();
}

double ReadSeconds(const std::string& APackage) {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    TsWorkbook wb(langEN);
    TsSpreadOOXMLReader reader(&wb);
    auto t0 = std::chrono::steady_clock::now();
    reader.ReadFromBuffer(APackage);
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[1];
}

std::string Num(double AValue) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, 4)); }

}  // namespace

int main(int argc, char** argv) {
  auto arg = argc > 1 ? StrUtils::ParseInt(argv[1]) : std::nullopt;
  const int n = arg && *arg > 0 ? int(*arg) : 5000;
  double small = ReadSeconds(ColsPackage(n));
  double large = ReadSeconds(ColsPackage(n * 10));
  std::string report = "column records: " + std::to_string(n) + " in " + Num(small) + " s, " + std::to_string(n * 10) +
                       " in " + Num(large) + " s; 10x-input time ratio " + Num(large / small) + "\n";
  std::fputs(report.c_str(), stdout);
  return 0;
}
