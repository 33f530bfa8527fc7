// The .xlsx writer on sheets whose rows are few but far apart: its time and memory
// must follow the rows and cells that hold something, not the rows between them.
// Cases, each at N and 10 N:
//   corners  N sheets, each with cells at A1 and XFD1048576;
//   footer   a report of N rows x 10 columns (numbers, texts, a styled blank) with a
//            footer at row 1,048,576 (and the part's growth over the same report
//            without it);
//   sparse   N cells spread evenly over the whole height of a sheet.
// Each write runs in a process of its own, three times; the median time is printed
// with the peak resident memory, the size of the file and the 10x-input time ratio
// (linear writing gives about 10). Every file is read back and checked.
// Usage: bench_xlsx_rows [CASE ...]   (default all)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace {

constexpr uint32_t KLastRow = 1048575, KLastCol = 16383;

void Corners(TsWorkbook& AWb, int ASheets) {
  for (int i = 0; i < ASheets; ++i) {
    TsWorksheet* s = AWb.AddWorksheet("S" + std::to_string(i + 1));
    s->WriteNumber(0, 0, i);
    s->WriteNumber(KLastRow, KLastCol, i);
  }
}

void Report(TsWorkbook& AWb, int ARows, bool AFooter) {
  TsWorksheet* s = AWb.AddWorksheet("Report");
  for (uint32_t r = 0; r < uint32_t(ARows); ++r) {
    for (uint32_t c = 0; c < 9; ++c) {
      if (c % 3 == 1) s->WriteUTF8Text(r, c, "name " + std::to_string(r % 997));
      else s->WriteNumber(r, c, r * 0.25 + c);
    }
    s->WriteBackgroundColor(r, 9, 0x00FFFF);
  }
  if (AFooter) s->WriteUTF8Text(KLastRow, 0, "footer");
}

void Sparse(TsWorkbook& AWb, int ACells) {
  TsWorksheet* s = AWb.AddWorksheet("Sparse");
  const uint32_t step = std::max<uint32_t>(1, KLastRow / uint32_t(ACells));
  for (uint32_t k = 0; k < uint32_t(ACells); ++k) s->WriteNumber(k * step, k % 50, k);
}

// What a read of the written file must give: the sheets and the cells the case made.
bool Check(const std::string& AFile, const std::string& ACase, int AN) {
  TsWorkbook wb(langEN);
  TsSpreadOOXMLReader reader(&wb);
  reader.ReadFromFile(AFile);
  if (ACase == "corners") {
    if (wb.GetWorksheetCount() != AN) return false;
    for (int i = 0; i < AN; ++i) {
      TsWorksheet* s = wb.GetWorksheetByIndex(i);
      PCell c = s->FindCell(KLastRow, KLastCol);
      if (s->GetCellCount() != 2 || !c || c->NumberValue != i) return false;
    }
    return true;
  }
  TsWorksheet* s = wb.GetWorksheetByIndex(0);
  if (ACase == "plain") return s->GetCellCount() == size_t(AN) * 10;
  if (ACase == "footer") {
    PCell f = s->FindCell(KLastRow, 0), last = s->FindCell(uint32_t(AN - 1), 1);
    return s->GetCellCount() == size_t(AN) * 10 + 1 && f && f->UTF8StringValue == "footer" && last &&
           last->UTF8StringValue == "name " + std::to_string((AN - 1) % 997);
  }
  return s->GetCellCount() == size_t(AN);
}

struct TResult {
  double Seconds = 0;
  long PeakKiB = 0;
  uint64_t Bytes = 0;
  bool Ok = false;
};

// One write in a child process: the model is made there, the write is timed, the
// file is checked.
TResult WriteInChild(const std::function<void(TsWorkbook&)>& AMake, const std::string& AFile, const std::string& ACase,
                     int AN) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  malloc_trim(0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    TResult r;
    {
      TsWorkbook wb(langEN);
      AMake(wb);
      auto t0 = std::chrono::steady_clock::now();
      WriteXlsxFile(wb, AFile);
      r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    r.Bytes = std::filesystem::file_size(AFile);
    try {
      r.Ok = Check(AFile, ACase, AN);
    } catch (const std::exception&) {
      r.Ok = false;
    }
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  TResult r;
  if (read(fds[0], &r, sizeof r) != ssize_t(sizeof r)) r.Ok = false;
  close(fds[0]);
  int status = 0;
  rusage use{};
  wait4(pid, &status, 0, &use);
  r.PeakKiB = use.ru_maxrss;  // the write's and the check's together
  return r;
}

TResult Median(const std::function<void(TsWorkbook&)>& AMake, const std::string& AFile, const std::string& ACase, int AN) {
  std::vector<TResult> runs;
  for (int i = 0; i < 3; ++i) runs.push_back(WriteInChild(AMake, AFile, ACase, AN));
  std::sort(runs.begin(), runs.end(), [](const TResult& a, const TResult& b) { return a.Seconds < b.Seconds; });
  return runs[1];
}

std::string Num(double AValue) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, 3)); }

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("bench_xlsx_rows_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "out.xlsx").string();
  struct TCase {
    const char* Name;
    const char* Unit;
    int N;
    std::function<void(TsWorkbook&, int)> Make;
  };
  const std::vector<TCase> cases = {
      {"corners", "sheets with A1 and XFD1048576", 2, Corners},
      {"footer", "report rows and a footer at row 1048576", 10000, [](TsWorkbook& wb, int n) { Report(wb, n, true); }},
      {"sparse", "cells spread over the whole height", 10000, Sparse},
  };
  std::vector<std::string> wanted(argv + 1, argv + argc);
  bool allOk = true;
  for (const TCase& c : cases) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.Name) == wanted.end()) continue;
    TResult res[2];
    for (int k = 0; k < 2; ++k) {
      const int n = k ? c.N * 10 : c.N;
      res[k] = Median([&](TsWorkbook& wb) { c.Make(wb, n); }, file, c.Name, n);
      allOk = allOk && res[k].Ok;
      std::printf("%-8s %7d %s: %s s, peak %s MB, file %s KB%s\n", c.Name, n, c.Unit, Num(res[k].Seconds).c_str(),
                  Num(double(res[k].PeakKiB) / 1024).c_str(), Num(double(res[k].Bytes) / 1024).c_str(),
                  res[k].Ok ? "" : ", WRONG FILE");
      if (std::string(c.Name) == "footer") {
        TResult plain = Median([&](TsWorkbook& wb) { Report(wb, n, false); }, file, "plain", n);
        allOk = allOk && plain.Ok;
        std::printf("%-8s %7d rows without the footer: file %s KB (the footer adds %s KB)\n", c.Name, n,
                    Num(double(plain.Bytes) / 1024).c_str(), Num((double(res[k].Bytes) - double(plain.Bytes)) / 1024).c_str());
      }
      std::fflush(stdout);
    }
    std::printf("%-8s 10x-input time ratio %s\n", c.Name, Num(res[1].Seconds / res[0].Seconds).c_str());
  }
  fs::remove_all(dir);
  return allOk ? 0 : 1;
}
