// The .xlsx reader on packages whose reading must stay linear and whose memory must
// stay in proportion to the package: column records over the whole sheet, many
// one-cell sheets, many shared strings, many cell formats, many blank cells, and many
// fonts each in a cell format of its own that a cell uses. Each
// case is read at N and 10 N; each read runs in a process of its own (so that its peak
// memory is its own), three times, and the median time is printed with the peak
// resident memory, what the read gave (cells, or the refusal) and the 10x-input time
// ratio (linear reading gives about 10; a refusal at the budget gives less).
// Usage: bench_xlsx_reader [CASE ...]   (columns sheets strings formats cells used; default all)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"

namespace {

const char* const KNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
const char* const KOneCell = "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";

std::string SheetXml(const std::string& ARows, const std::string& ABefore = "") {
  return std::string("<worksheet ") + KNs + ">" + ABefore + "<sheetData>" + ARows + "</sheetData></worksheet>";
}

std::string OneSheetPackage(const std::string& ASheet, const std::vector<std::pair<std::string, std::string>>& AMore = {}) {
  TZipWriter w;
  w.Add("xl/workbook.xml", std::string("<workbook ") + KNs + "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
  w.Add("xl/worksheets/sheet1.xml", ASheet);
  for (const auto& [name, text] : AMore) w.Add(name, text);
  return w.SaveToString();
}

// Column records: first every column one record, then whole-sheet spans over them.
std::string ColsPackage(int ARecords) {
  std::string cols;
  for (int i = 0; i < ARecords; ++i) {
    bool single = i < ARecords / 3;
    int mn = single ? i % 16384 + 1 : 1, mx = single ? mn : 16384;
    cols += "<col min=\"" + std::to_string(mn) + "\" max=\"" + std::to_string(mx) + "\" width=\"" +
            std::to_string(8 + i % 5) + "\" customWidth=\"1\"" + (i % 2 ? " hidden=\"1\"" : "") + "/>";
  }
  return OneSheetPackage(SheetXml(KOneCell, "<cols>" + cols + "</cols>"));
}

// Sheets of one cell each.
std::string SheetsPackage(int ASheets) {
  std::string sheets, rels;
  for (int i = 1; i <= ASheets; ++i) {
    std::string n = std::to_string(i);
    sheets += "<sheet name=\"S" + n + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n +
            "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  TZipWriter w;
  w.Add("xl/workbook.xml", std::string("<workbook ") + KNs + "><sheets>" + sheets + "</sheets></workbook>");
  w.Add("xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + rels + "</Relationships>");
  const std::string sheet = SheetXml(KOneCell);
  for (int i = 1; i <= ASheets; ++i) w.Add("xl/worksheets/sheet" + std::to_string(i) + ".xml", sheet);
  return w.SaveToString();
}

// Shared strings, the first of them shown in a cell.
std::string StringsPackage(int AStrings) {
  std::string sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  sst.reserve(size_t(AStrings) * 20);
  for (int i = 0; i < AStrings; ++i) sst += "<si><t>s" + std::to_string(i) + "</t></si>";
  sst += "</sst>";
  return OneSheetPackage(SheetXml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), {{"xl/sharedStrings.xml", sst}});
}

// Cell formats, the first of them used by a cell.
std::string FormatsPackage(int AFormats) {
  std::string xfs;
  xfs.reserve(size_t(AFormats) * 64);
  for (int i = 0; i < AFormats; ++i) xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  std::string styles = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                       "<fonts><font><sz val=\"10\"/><name val=\"Arial\"/></font></fonts>"
                       "<fills><fill><patternFill patternType=\"none\"/></fill></fills>"
                       "<borders><border/></borders><cellXfs count=\"" + std::to_string(AFormats) + "\">" + xfs +
                       "</cellXfs></styleSheet>";
  return OneSheetPackage(SheetXml("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>"), {{"xl/styles.xml", styles}});
}

// Fonts of sizes 0.001 points apart, each in a cell format of its own, each format
// used by a cell.
std::string UsedFormatsPackage(int AFormats) {
  std::string fonts, xfs, rows;
  for (int i = 0; i < AFormats; ++i) {
    fonts += "<font><sz val=\"" + std::to_string(8 + i * 0.001) + "\"/><name val=\"Arial\"/></font>";
    xfs += "<xf numFmtId=\"0\" fontId=\"" + std::to_string(i) + "\" fillId=\"0\" borderId=\"0\" applyFont=\"1\"/>";
    rows += "<row><c s=\"" + std::to_string(i) + "\"><v>1</v></c></row>";
  }
  std::string styles = "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts>" + fonts +
                       "</fonts><fills><fill><patternFill patternType=\"none\"/></fill></fills><borders><border/></borders><cellXfs>" + xfs +
                       "</cellXfs></styleSheet>";
  return OneSheetPackage(SheetXml(rows), {{"xl/styles.xml", styles}});
}

// Blank cells, a hundred a row, every tenth with its address.
std::string CellsPackage(int ACells) {
  std::string rows;
  const int perRow = 100, n = ACells / perRow;
  rows.reserve(size_t(ACells) * 6);
  for (int r = 1; r <= n; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (uint32_t c = 0; c < uint32_t(perRow); c += 10)
      rows += "<c r=\"" + GetCellString(uint32_t(r - 1), c) + "\"/><c/><c/><c/><c/><c/><c/><c/><c/><c/>";
    rows += "</row>";
  }
  return OneSheetPackage(SheetXml(rows));
}

struct TCase {
  const char* Name;
  const char* Unit;
  int N;
  std::function<std::string(int)> Make;
};

struct TResult {
  double Seconds = 0;
  long PeakKiB = 0;
  long StartKiB = 0;  // resident when the read began (the program and the package)
  std::string Outcome;
};

long ResidentKiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// One read in a child process: its time, peak resident size and what it gave.
TResult ReadInChild(const std::string& APackage) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  malloc_trim(0);  // what making the package took is not the child's
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out;
    const long start = ResidentKiB();
    auto t0 = std::chrono::steady_clock::now();
    try {
      TsWorkbook wb(langEN);
      wb.Options.Include(boReadFormulas);
      TsSpreadOOXMLReader reader(&wb);
      reader.ReadFromBuffer(APackage);
      size_t cells = 0;
      for (int i = 0; i < wb.GetWorksheetCount(); ++i) cells += wb.GetWorksheetByIndex(i)->GetCellCount();
      out = "read " + std::to_string(wb.GetWorksheetCount()) + " sheets, " + std::to_string(cells) + " cells";
    } catch (const std::exception& e) {
      out = e.what();
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string msg(reinterpret_cast<const char*>(&secs), sizeof secs);
    msg.append(reinterpret_cast<const char*>(&start), sizeof start);
    msg += out;
    (void)!write(fds[1], msg.data(), msg.size());
    _exit(0);
  }
  close(fds[1]);
  std::string msg;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) msg.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  TResult r;
  if (msg.size() >= sizeof(double) + sizeof(long)) {
    std::memcpy(&r.Seconds, msg.data(), sizeof(double));
    std::memcpy(&r.StartKiB, msg.data() + sizeof(double), sizeof(long));
    r.Outcome = msg.substr(sizeof(double) + sizeof(long));
  } else {
    r.Outcome = "the reading process died";
  }
  r.PeakKiB = use.ru_maxrss;
  return r;
}

TResult Median(const std::string& APackage) {
  std::vector<TResult> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(ReadInChild(APackage));
  std::sort(runs.begin(), runs.end(), [](const TResult& a, const TResult& b) { return a.Seconds < b.Seconds; });
  return runs[1];
}

std::string Num(double AValue) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, 3)); }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<TCase> cases = {
      {"columns", "column records", 5000, ColsPackage},   {"sheets", "one-cell sheets", 2000, SheetsPackage},
      {"strings", "shared strings", 500000, StringsPackage}, {"formats", "cell formats", 200000, FormatsPackage},
      {"cells", "blank cells", 6400000, CellsPackage}, {"used", "fonts and formats in use", 3000, UsedFormatsPackage},
  };
  std::vector<std::string> wanted(argv + 1, argv + argc);
  for (const TCase& c : cases) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.Name) == wanted.end()) continue;
    TResult res[2];
    for (int k = 0; k < 2; ++k) {
      const int n = k ? c.N * 10 : c.N;
      const std::string package = c.Make(n);
      res[k] = Median(package);
      std::printf("%-8s %9d %s (%s KB package): %s s, peak %s MB (%s MB at the start): %s\n", c.Name, n, c.Unit,
                  Num(double(package.size()) / 1024).c_str(), Num(res[k].Seconds).c_str(),
                  Num(double(res[k].PeakKiB) / 1024).c_str(), Num(double(res[k].StartKiB) / 1024).c_str(),
                  res[k].Outcome.c_str());
      std::fflush(stdout);
    }
    std::printf("%-8s 10x-input time ratio %s, peak memory ratio %s\n", c.Name, Num(res[1].Seconds / res[0].Seconds).c_str(),
                Num(double(res[1].PeakKiB) / double(res[0].PeakKiB)).c_str());
  }
  return 0;
}
