// A whole report run (ExecuteReport) from SQLite into a styled workbook template:
// a merged title, a styled header, "{% sales vfill %}" on a formatted data row, a
// colour scale over the amounts, SUM formulas and "{% sales.ROWCOUNT %}" below.
// 10 columns: numbers, texts, dates. Each size runs in a child process of its own, so
// its peak memory is its own; the report is then read back in another child and
// checked (rows, totals, colour scale, sampled values, the sum of the amounts).
//
// The same query is also written by the sqlite3 shell as CSV (to /dev/null) just
// before and just after the run, in the same process and on the same processors: the
// run's query and cache phase is set against the mean of the two.
//
// Usage: bench_report_run [--abort N] [ROWS...] (default 100000 1000000). Prints the
// phases (from the run's trace) in wall and processor seconds with the resident memory
// after each, the total, the peak resident memory, the ratio of the last size's total
// to the first's, and for the last size whether each target is met. Exit 1 when a run
// or a check fails. With BENCH_REPORT_KEEP set, the reports are copied to the file it
// names before they are removed (the last stays). With --abort, the run is then
// repeated N times, each run aborted (as the Abort button does, on the run's task) at
// one of N moments spread over the measured total, and the time from the abort until
// the run returned is printed with the phase it came in, and the longest of them;
// then a run whose statement would run for minutes is aborted one second in N times,
// and how long each took to stop is printed, with the longest.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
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
#include "Base/ProcessorCount.h"
#include "Base/ZipPackage.h"
#include "Core/BackgroundTask.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/SqliteDb.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ReportRun.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr uint32_t kCols = 10;
constexpr const char* kQuery = "SELECT * FROM sales ORDER BY id";

// Resident memory of this process now, MB.
double ResidentMB() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double Seconds(TClock::time_point a, TClock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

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

// The values MakeData gives record i (1-based) in each column: numbers, or texts.
double ExpectedNumber(long i, uint32_t c) {
  switch (c) {
    case 0: return double(i);
    case 3: return double(i % 97);
    case 4: return double(i % 500) * 0.25;
    case 5: return double(i % 97) * double(i % 500) * 0.25;
    case 6: return 45658.0 + double(i % 365);  // 2025-01-01 as a serial day
    case 9: return 45689.0 + double(i % 300);  // 2025-02-01
    default: return NAN;
  }
}

std::string ExpectedText(long i, uint32_t c) {
  static const char* regions[4] = {"华东", "华北", "华南", "West"};
  char code[16];
  switch (c) {
    case 1: return "Customer " + std::to_string(i);
    case 2: return regions[i % 4];
    case 7: return "note " + std::to_string(i % 1000);
    case 8: std::snprintf(code, sizeof code, "C%08ld", i); return code;
    default: return {};
  }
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

// The sqlite3 shell writing the query as CSV to /dev/null: its wall seconds (< 0 when
// the shell cannot be run).
double TimeSqliteShell(const std::string& ADb) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string db = ADb, query = kQuery;
  char* args[] = {const_cast<char*>("sqlite3"), const_cast<char*>("-csv"), db.data(), query.data(), nullptr};
  const auto t0 = TClock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "sqlite3", &fa, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto t1 = TClock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Seconds(t0, t1) : -1;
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

// A statement that would run for minutes (a count to 2^62).
constexpr const char* kEndlessQuery =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 4611686018427387904) "
    "SELECT max(x) AS n FROM c";

// A run whose statement would run for minutes, AAborts times aborted one second in,
// as the Abort button does: how long each took from the abort to its end. A run that
// has not ended a minute after its abort is reported and the program ends: it waits in
// a statement the abort did not reach.
void MeasureEndlessAbort(TRunEnv AEnv, const TTemplateInfo& AInfo, int AAborts) {
  double longest = 0;
  for (int i = 0; i < AAborts; ++i) {
    auto task = std::make_shared<TBackgroundHandle>();
    AEnv.Abort = &task->Aborted;
    AEnv.Trace = nullptr;
    std::atomic<bool> done{false};
    bool aborted = false;
    TClock::time_point ended;
    std::thread worker([&] {
      TBackgroundHandle::TCurrentScope current(task);
      try {
        aborted = ExecuteReport(AInfo, {}, AEnv).Aborted;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "aborted run failed: %s\n", e.what());
      }
      ended = TClock::now();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto abortAt = TClock::now();
    task->Abort();
    while (!done && TClock::now() - abortAt < std::chrono::minutes(1))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!done) {
      std::printf("  endless statement: still running a minute after its abort\n");
      std::fflush(stdout);
      std::_Exit(1);
    }
    worker.join();
    if (!aborted) {
      std::printf("  endless statement: the run ended without its abort\n");
      continue;
    }
    const double took = Seconds(abortAt, ended);
    longest = std::max(longest, took);
    std::printf("  endless statement aborted 1 s in: stopped after %6.3f s\n", took);
  }
  std::printf("  longest wait after an endless statement's abort %6.3f s\n", longest);
}

// One run in this process, in ADir; prints its figures, the report's path after
// "REPORT " and the phase figures the targets need after "FIG ".
int RunSize(long ARows, const std::string& ADir, int AAborts) {
  fs::remove_all(ADir);
  fs::create_directories(ADir + "/templates");
  TAppPaths paths{ADir + "/"};
  SetAppPaths(paths);
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  InitDatabase();
  if (!MakeData(ADir + "/data.db", ARows)) return 1;
  MakeTemplate(ADir + "/templates/sales.xlsx");
  if (AAborts > 0) {
    std::FILE* f = std::fopen((ADir + "/templates/endless.txt").c_str(), "wb");
    if (!f) return 1;
    std::fputs("{% endless.n %}\r\n", f);
    std::fclose(f);
  }
  int rc = 0;
  const double shellBefore = TimeSqliteShell(ADir + "/data.db");
  {
    TDataSourceMgr sources;
    TDataSetMgr dataSets(&sources);
    TTemplateMgr templates(ADir + "/templates");
    TDataSourceInfo src;
    src.Name = "bench";
    src.DBType = "sqlite";
    src.FilePath = ADir + "/data.db";
    TDataSetInfo ds;
    ds.Name = "sales";
    ds.DataSourceID = sources.Add(src);
    ds.QuerySQL = kQuery;
    dataSets.Add(ds);
    if (AAborts > 0) {
      TDataSetInfo endless;
      endless.Name = "endless";
      endless.DataSourceID = ds.DataSourceID;
      endless.QuerySQL = kEndlessQuery;
      dataSets.Add(endless);
    }
    TTemplateInfo info, endlessInfo;
    for (const TTemplateInfo& t : templates.GetAll()) {
      if (t.FileName == "sales.xlsx") info = t;
      if (t.FileName == "endless.txt") endlessInfo = t;
    }

    TRunEnv env(paths, sources, dataSets, templates);
    struct TMark {
      TClock::time_point Wall;
      double Cpu;
      double Rss = 0;
    };
    std::map<std::string, TMark> at;
    env.Trace = [&](const std::string& line) {
      for (const char* p : kPhases)
        if (line.rfind(p, 0) == 0) at[p] = {TClock::now(), CpuSeconds(), ResidentMB()};
    };
    const TMark start{TClock::now(), CpuSeconds(), ResidentMB()};
    TReportRunResult r;
    try {
      r = ExecuteReport(info, {}, env);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "run failed: %s\n", e.what());
      rc = 1;
    }
    const TMark end{TClock::now(), CpuSeconds(), ResidentMB()};
    const double shellAfter = TimeSqliteShell(ADir + "/data.db");
    if (rc == 0 && at.size() == 6) {
      auto line = [&](const char* AName, const TMark& a, const TMark& b) {
        std::printf("  %-30s %7.3f s  (cpu %6.3f s, resident after %6.0f MB)\n", AName, Seconds(a.Wall, b.Wall),
                    b.Cpu - a.Cpu, b.Rss);
      };
      std::printf("rows %ld\n", ARows);
      line("prepare (rescan)", start, at["start open workbook"]);
      line("open template", at["start open workbook"], at["open workbook done"]);
      line("scan markers", at["open workbook done"], at["scan markers done"]);
      line("query and cache", at["scan markers done"], at["cache datasets done"]);
      line("fill (insert, styles, values)", at["cache datasets done"], at["value cells done"]);
      line("save report", at["value cells done"], at["save workbook done"]);
      line("rename, free", at["save workbook done"], end);
      line("total", start, end);
      const double query = Seconds(at["scan markers done"].Wall, at["cache datasets done"].Wall);
      const double shell = shellBefore > 0 && shellAfter > 0 ? (shellBefore + shellAfter) / 2 : -1;
      if (shell > 0)
        std::printf("  %-30s %7.3f s  (before %.3f, after %.3f); query and cache / shell: %.2f\n",
                    "sqlite3 -csv, same query", shell, shellBefore, shellAfter, query / shell);
      else
        std::printf("  sqlite3 -csv could not be run: no ratio\n");
      std::printf("  %-30s %7.1f MB\n", "report size", double(fs::file_size(r.OutputPath)) / 1048576.0);
      std::printf("REPORT %s\n", r.OutputPath.c_str());
      std::printf("FIG %.6f %.6f %.6f %.6f\n", Seconds(start.Wall, end.Wall), query, shell,
                  Seconds(at["value cells done"].Wall, at["save workbook done"].Wall));
      if (AAborts > 0) {
        MeasureAbort(env, info, Seconds(start.Wall, end.Wall), AAborts);
        MeasureEndlessAbort(env, endlessInfo, AAborts);
      }
    } else if (rc == 0) {
      std::fprintf(stderr, "the run's trace missed a phase\n");
      rc = 1;
    }
  }
  CloseDatabase();
  std::fflush(stdout);
  return rc;
}

// Reads the report back: the rows, the totals row and its shifted formulas, the
// colour scale, every amount (their sum) and the values of a few records.
int Check(long ARows, const std::string& AFile) {
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  std::vector<std::string> bad;
  TExcelEngine engine;
  if (!engine.OpenWorkbook(AFile)) {
    std::printf("  check FAILED: cannot open %s\n", AFile.c_str());
    return 1;
  }
  TsWorksheet* ws = engine.GetWorksheet();
  const uint32_t totalRow = uint32_t(ARows) + 3;  // 0-based: data, the empty row, the totals
  const std::string end = std::to_string(ARows + 3);
  if (ws->GetLastRowIndex() != totalRow)
    bad.push_back("last row " + std::to_string(ws->GetLastRowIndex() + 1) + ", want " + std::to_string(totalRow + 1));
  if (ws->ReadAsUTF8Text(totalRow, 0) != "Total") bad.push_back("no totals row");
  if (ws->ReadAsUTF8Text(totalRow, 1) != std::to_string(ARows)) bad.push_back("row count " + ws->ReadAsUTF8Text(totalRow, 1));
  for (uint32_t c : {3u, 5u}) {
    const std::string col(1, char('A' + c));
    PCell cell = ws->FindCell(totalRow, c);
    const std::string want = "SUM(" + col + "3:" + col + end + ")";
    if (!cell || cell->FormulaValue.str() != want) bad.push_back("total formula, want " + want);
  }
  const std::string sqref = "sqref=\"F3:F" + end + "\"";
  if (engine.CondFmts().size() != 1 || engine.CondFmts()[0].XML.find(sqref) == std::string::npos)
    bad.push_back("colour scale not on " + sqref);
  double sum = 0, want = 0;
  for (long i = 1; i <= ARows; ++i) {
    PCell cell = ws->FindCell(uint32_t(i + 1), 5);
    sum += cell && cell->ContentType == cctNumber ? cell->NumberValue : NAN;
    want += ExpectedNumber(i, 5);
  }
  if (!(std::fabs(sum - want) <= 1e-9 * want)) bad.push_back("the amounts do not add up");
  for (long i : {1L, ARows / 2 + 1, ARows}) {
    for (uint32_t c = 0; c < kCols; ++c) {
      PCell cell = ws->FindCell(uint32_t(i + 1), c);
      const double n = ExpectedNumber(i, c);
      const bool date = c == 6 || c == 9;
      bool ok;
      if (std::isnan(n))
        ok = cell && cell->ContentType == cctUTF8String && cell->UTF8StringValue == ExpectedText(i, c);
      else
        ok = cell && cell->ContentType == (date ? cctDateTime : cctNumber) &&
             (date ? cell->DateTimeValue : cell->NumberValue) == n;
      if (!ok)
        bad.push_back("record " + std::to_string(i) + " column " + std::to_string(c + 1) + " reads \"" +
                      ws->ReadAsUTF8Text(cell) + "\"");
    }
  }
  for (const std::string& b : bad) std::printf("  check FAILED: %s\n", b.c_str());
  if (bad.empty()) std::printf("  check passed: rows, totals, colour scale, amounts, sampled records\n");
  return bad.empty() ? 0 : 1;
}

// Runs AFn in a child process with its output going to a pipe; returns what it
// printed, its exit code and its peak resident memory in KiB.
template <class F>
int InChild(F AFn, std::string& AOut, long& APeakKiB) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    const int rc = AFn();
    std::fflush(stdout);
    std::_Exit(rc);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t k; (k = ::read(fds[0], buf, sizeof buf)) > 0;) AOut.append(buf, size_t(k));
  ::close(fds[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  APeakKiB = ru.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

std::string Field(const std::string& AOut, const std::string& AKey) {
  size_t at = AOut.find("\n" + AKey + " ");
  if (at == std::string::npos) return {};
  at += AKey.size() + 2;
  return AOut.substr(at, AOut.find('\n', at) - at);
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
  double lastQuery = 0, lastShell = -1, lastSave = 0, lastPeakPerRow = 0;
  int failed = 0;
  for (long n : sizes) {
    const std::string dir =
        (fs::temp_directory_path() / ("bench_report_run_" + std::to_string(::getpid()) + "_" + std::to_string(n)))
            .string();
    std::string out;
    long peak = 0;
    if (InChild([&] { return RunSize(n, dir, aborts); }, out, peak) != 0) {
      std::fprintf(stderr, "run of %ld rows failed\n", n);
      fs::remove_all(dir);
      return 1;
    }
    out.insert(0, "\n");
    const std::string report = Field(out, "REPORT");
    double total = 0, shell = -1;
    std::sscanf(Field(out, "FIG").c_str(), "%lf %lf %lf %lf", &total, &lastQuery, &shell, &lastSave);
    lastShell = shell;
    totals.push_back(total);
    // All it printed but the lines for this process.
    for (size_t at = 1, next; at < out.size(); at = next) {
      next = out.find('\n', at);
      next = next == std::string::npos ? out.size() : next + 1;
      if (out.compare(at, 7, "REPORT ") != 0 && out.compare(at, 4, "FIG ") != 0)
        std::fwrite(out.data() + at, 1, next - at, stdout);
    }
    lastPeakPerRow = double(peak) * 1024.0 / double(n);
    std::printf("  %-30s %7.1f MB (%.0f bytes a row)\n", "peak memory", double(peak) / 1024.0, lastPeakPerRow);
    std::string check;
    long checkPeak = 0;
    if (InChild([&] { return Check(n, report); }, check, checkPeak) != 0) failed = 1;
    std::fputs(check.c_str(), stdout);
    if (const char* keep = std::getenv("BENCH_REPORT_KEEP")) fs::copy_file(report, keep, fs::copy_options::overwrite_existing);
    fs::remove_all(dir);
  }
  double ratio = 0;
  if (totals.size() >= 2 && totals.front() > 0) {
    ratio = totals.back() / totals.front();
    std::printf("ratio %ld/%ld rows: %.2f\n", sizes.back(), sizes.front(), ratio);
  }
  // The targets hold for 1,000,000 rows on 8 processors (12 s for the total on 2);
  // with fewer than 8 but more than 2 the 8-processor limits are shown.
  const unsigned cpus = UsableProcessors();
  const bool two = cpus <= 2;
  auto target = [](const char* AName, bool AMet, const std::string& AFigure) {
    std::printf("  target %-40s %-8s %s\n", AName, AMet ? "met" : "MISSED", AFigure.c_str());
  };
  char fig[96];
  std::printf("targets (%ld rows, %u processors):\n", sizes.back(), cpus);
  if (lastShell > 0) {
    std::snprintf(fig, sizeof fig, "%.2f", lastQuery / lastShell);
    target("query and cache <= 1.3 x sqlite3 -csv", lastQuery / lastShell <= 1.3, fig);
  }
  std::snprintf(fig, sizeof fig, "%.0f bytes a row", lastPeakPerRow);
  target("peak memory <= 800 bytes a row", lastPeakPerRow <= 800, fig);
  if (!two) {
    std::snprintf(fig, sizeof fig, "%.3f s", lastSave);
    target("save <= 1.5 s (8 processors)", lastSave <= 1.5, fig);
  }
  std::snprintf(fig, sizeof fig, "%.3f s", totals.back());
  target(two ? "total <= 12 s (2 processors)" : "total <= 5.0 s (8 processors)", totals.back() <= (two ? 12.0 : 5.0),
         fig);
  if (ratio > 0) {
    std::snprintf(fig, sizeof fig, "%.2f", ratio);
    target("10x rows ratio <= 12", ratio <= 12, fig);
  }
  if (failed) std::printf("a check FAILED\n");
  return failed;
}
