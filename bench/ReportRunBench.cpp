// A whole report run (ExecuteReport) from SQLite into a styled workbook template:
// a merged title, a styled header, "{% sales vfill %}" on a formatted data row, a
// colour scale over the amounts, SUM formulas and "{% sales.ROWCOUNT %}" below.
// 10 columns: numbers, texts, dates. Each size runs in a child process of its own, so
// its peak memory is its own.
// Usage: bench_report_run [--abort N] [ROWS...] (default 100000 1000000). Prints the
// phases (from the run's trace), the total, the peak resident memory and the ratio of
// the last size's total to the first's. With --abort, the run is then repeated N times,
// each run aborted (as the Abort button does, on the run's task) at one of N moments
// spread over the measured total, and the time from the abort until the run returned
// is printed with the phase it came in, and the longest of them.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "Base/AppPaths.h"
#include "Core/BackgroundTask.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/SqliteDb.h"
#include "Engine/ReportRun.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr uint32_t kCols = 10;

double Seconds(TClock::time_point a, TClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

bool Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
  sqlite3_free(err);
  return false;
}

bool MakeData(const std::string& AFile, long ARows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(AFile.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db,
                 "CREATE TABLE sales (id INTEGER, name TEXT, region TEXT, qty INTEGER, price REAL, amount REAL, "
                 "day TEXT, note TEXT, code TEXT, shipped TEXT);"
                 "INSERT INTO sales WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(ARows) +
                     ") SELECT i, 'Customer ' || i, CASE i % 4 WHEN 0 THEN '华东' WHEN 1 THEN '华北' WHEN 2 THEN "
                     "'华南' ELSE 'West' END, i % 97, (i % 500) * 0.25, (i % 97) * (i % 500) * 0.25, "
                     "date('2025-01-01', '+' || (i % 365) || ' days'), 'note ' || (i % 1000), printf('C%08d', i), "
                     "date('2025-02-01', '+' || (i % 300) || ' days') FROM n;");
  sqlite3_close(db);
  return ok;
}

void MakeTemplate(const std::string& APath) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Sales");
  ws->WriteUTF8Text(0, 0, "Sales report");
  ws->MergeCells(0, 0, 0, kCols - 1);
  TsCellFormat title;
  title.UsedFormattingFields.Include(uffHorAlign);
  title.HorAlignment = haCenter;
  ws->WriteCellFormat(ws->GetCell(0, 0), title);
  ws->WriteFontStyle(0, 0, TsFontStyles{fssBold});
  const char* heads[kCols] = {"ID", "Name", "Region", "Qty", "Price", "Amount", "Day", "Note", "Code", "Shipped"};
  TsCellFormat head;
  head.UsedFormattingFields.Include(uffBackground);
  head.UsedFormattingFields.Include(uffBorder);
  head.Background.Style = fsSolidFill;
  head.Background.FgColor = 0xD9D9D9;
  head.Border = TsCellBorders{cbNorth, cbSouth, cbWest, cbEast};
  TsCellFormat data = head;
  data.Background.FgColor = 0xF7EBDD;
  for (uint32_t c = 0; c < kCols; ++c) {
    ws->WriteUTF8Text(1, c, heads[c]);
    ws->WriteCellFormat(ws->GetCell(1, c), head);
    ws->WriteFontStyle(1, c, TsFontStyles{fssBold});
    TsCellFormat f = data;
    if (c == 4 || c == 5) {
      f.UsedFormattingFields.Include(uffNumberFormat);
      f.NumberFormat = nfFixedTh;
      f.NumberFormatStr = "#,##0.00";
    }
    ws->WriteCellFormat(ws->GetCell(2, c), f);
  }
  ws->WriteUTF8Text(2, 0, "{% sales vfill %}");
  ws->WriteRowHeight(2, 1.2f);
  ws->WriteUTF8Text(4, 0, "Total");
  ws->WriteUTF8Text(4, 1, "{% sales.ROWCOUNT %}");
  ws->WriteFormula(4, 3, "SUM(D3:D4)");
  ws->WriteFormula(4, 5, "SUM(F3:F4)");
  TsXlsxSplice splice;
  splice.SheetCondFmt.push_back(
      "<conditionalFormatting sqref=\"F3:F4\"><cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
      "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/>"
      "</colorScale></cfRule></conditionalFormatting>");
  WriteXlsxFile(wb, APath, splice);
}

const char* const kPhases[] = {"start open workbook", "open workbook done", "scan markers done",
                               "cache datasets done", "value cells done", "save workbook done"};
// What the phase a moment falls in is called, by the last trace mark before it.
const char* PhaseAt(const std::vector<std::pair<std::string, TClock::time_point>>& AMarks, TClock::time_point AAt) {
  static const std::map<std::string, const char*> after = {
      {"start open workbook", "open template"}, {"open workbook done", "scan markers"},
      {"scan markers done", "query and cache"}, {"cache datasets done", "fill"},
      {"value cells done", "save report"},      {"save workbook done", "rename, free"}};
  const char* phase = "prepare";
  for (const auto& [name, at] : AMarks)
    if (at <= AAt) phase = after.at(name);
  return phase;
}

// The run again, AAborts times, each aborted at its share of ATotal seconds: how long
// each took from the abort to its end.
void MeasureAbort(TRunEnv AEnv, const TTemplateInfo& AInfo, double ATotal, int AAborts) {
  double longest = 0;
  for (int i = 0; i < AAborts; ++i) {
    std::vector<std::pair<std::string, TClock::time_point>> marks;
    AEnv.Trace = [&](const std::string& line) {
      for (const char* p : kPhases)
        if (line.rfind(p, 0) == 0) marks.emplace_back(p, TClock::now());
    };
    auto task = std::make_shared<TBackgroundHandle>();
    AEnv.Abort = &task->Aborted;
    TClock::time_point ended;
    bool aborted = false;
    const auto start = TClock::now();
    std::thread worker([&] {
      TBackgroundHandle::TCurrentScope current(task);
      try {
        aborted = ExecuteReport(AInfo, {}, AEnv).Aborted;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "aborted run failed: %s\n", e.what());
      }
      ended = TClock::now();
    });
    std::this_thread::sleep_until(start + std::chrono::duration<double>(ATotal * (i + 0.5) / AAborts));
    const auto abortAt = TClock::now();
    task->Abort();
    worker.join();
    if (!aborted) {
      std::printf("  abort at %7.3f s: the run had finished\n", Seconds(start, abortAt));
      continue;
    }
    const double took = Seconds(abortAt, ended);
    longest = std::max(longest, took);
    std::printf("  abort at %7.3f s (%-15s) stopped after %6.3f s\n", Seconds(start, abortAt), PhaseAt(marks, abortAt),
                took);
  }
  std::printf("  longest wait after an abort %6.3f s\n", longest);
}

// One run in this process; prints its figures and returns the total seconds (< 0 on failure).
int RunSize(long ARows, int AAborts) {
  const std::string dir = (fs::temp_directory_path() / ("bench_report_run_" + std::to_string(::getpid()))).string();
  fs::remove_all(dir);
  fs::create_directories(dir + "/templates");
  TAppPaths paths{dir + "/"};
  SetAppPaths(paths);
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  InitDatabase();
  if (!MakeData(dir + "/data.db", ARows)) return 1;
  MakeTemplate(dir + "/templates/sales.xlsx");
  int rc = 0;
  {
    TDataSourceMgr sources;
    TDataSetMgr dataSets(&sources);
    TTemplateMgr templates(dir + "/templates");
    TDataSourceInfo src;
    src.Name = "bench";
    src.DBType = "sqlite";
    src.FilePath = dir + "/data.db";
    TDataSetInfo ds;
    ds.Name = "sales";
    ds.DataSourceID = sources.Add(src);
    ds.QuerySQL = "SELECT * FROM sales ORDER BY id";
    dataSets.Add(ds);
    TTemplateInfo info;
    for (const TTemplateInfo& t : templates.GetAll())
      if (t.FileName == "sales.xlsx") info = t;

    TRunEnv env(paths, sources, dataSets, templates);
    std::vector<std::pair<std::string, TClock::time_point>> marks;
    env.Trace = [&](const std::string& line) {
      for (const char* p : kPhases)
        if (line.rfind(p, 0) == 0) marks.emplace_back(p, TClock::now());
    };
    const auto t0 = TClock::now();
    TReportRunResult r;
    try {
      r = ExecuteReport(info, {}, env);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "run failed: %s\n", e.what());
      rc = 1;
    }
    const auto t1 = TClock::now();
    if (rc == 0 && marks.size() == 6) {
      std::map<std::string, TClock::time_point> at(marks.begin(), marks.end());
      std::printf("rows %ld\n", ARows);
      std::printf("  prepare (rescan)   %7.3f s\n", Seconds(t0, at["start open workbook"]));
      std::printf("  open template      %7.3f s\n", Seconds(at["start open workbook"], at["open workbook done"]));
      std::printf("  scan markers       %7.3f s\n", Seconds(at["open workbook done"], at["scan markers done"]));
      std::printf("  query and cache    %7.3f s\n", Seconds(at["scan markers done"], at["cache datasets done"]));
      std::printf("  fill (insert, styles, values) %7.3f s\n",
                  Seconds(at["cache datasets done"], at["value cells done"]));
      std::printf("  save report        %7.3f s\n", Seconds(at["value cells done"], at["save workbook done"]));
      std::printf("  rename, free       %7.3f s\n", Seconds(at["save workbook done"], t1));
      std::printf("  total              %7.3f s\n", Seconds(t0, t1));
      std::printf("  report size        %7.1f MB\n", double(fs::file_size(r.OutputPath)) / 1048576.0);
      if (AAborts > 0) MeasureAbort(env, info, Seconds(t0, t1), AAborts);
      std::printf("TOTAL %.6f\n", Seconds(t0, t1));
    } else if (rc == 0) {
      std::fprintf(stderr, "the run's trace missed a phase\n");
      rc = 1;
    }
  }
  CloseDatabase();
  fs::remove_all(dir);
  std::fflush(stdout);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> sizes;
  int aborts = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--abort" && i + 1 < argc) aborts = std::atoi(argv[++i]);
    else sizes.push_back(std::atol(argv[i]));
  }
  if (sizes.empty()) sizes = {100000, 1000000};
  std::vector<double> totals;
  for (long n : sizes) {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::dup2(fds[1], STDOUT_FILENO);
      std::_Exit(RunSize(n, aborts));
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(k));
    ::close(fds[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run of %ld rows failed\n", n);
      return 1;
    }
    size_t at = out.find("TOTAL ");
    totals.push_back(at == std::string::npos ? 0 : std::atof(out.c_str() + at + 6));
    std::fputs(out.substr(0, at).c_str(), stdout);
    std::printf("  peak memory        %7.1f MB (%.0f bytes a row)\n", double(ru.ru_maxrss) / 1024.0,
                double(ru.ru_maxrss) * 1024.0 / double(n));
  }
  if (totals.size() >= 2 && totals.front() > 0)
    std::printf("ratio %ld/%ld rows: %.2f\n", sizes.back(), sizes.front(), totals.back() / totals.front());
  return 0;
}
