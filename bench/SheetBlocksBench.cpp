// Many small blocks on one sheet, filled as the report run fills a workbook: K blocks,
// each a label row ("Block i") above a data row "{%bi v%}" whose data set has 1 to 5
// records of three columns (a name, a quantity, an amount); with formulas, a row
// "=SUM(Cr:Cr)" over the amounts of the data row under each block. Also a sheet of ten
// such blocks (and one) above 100,000 formula cells, each reading its neighbour.
// Each case runs in a child process of its own, so its peak memory is its own; the
// timed part opens the template, fills every marker and saves the report, which is
// then read back and checked (every label, value and formula where it belongs).
//
// Usage: bench_sheet_blocks                 every case: K = 100, 1,000, 5,000 without
//                                           and with formulas, then the formula sheet;
//                                           prints time, peak memory and the ratio to
//                                           the case before it
//        bench_sheet_blocks one K F [N]     one case in this process (F: 1 with the
//                                           formulas; N formula cells below the blocks),
//                                           for a profiler
// Exit 1 when a fill or a check fails.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SheetFillTestUtil.h"
#include "Base/StrUtils.h"
#include "Database/DataSet.h"
#include "Engine/ExcelEngine.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;

struct TCase {
  uint32_t Blocks = 0;
  bool Formulas = false;
  uint32_t Below = 0;  // formula cells below the blocks
};

// The first block makes rows, so one block above the formulas already inserts.
uint32_t RecordsOf(uint32_t ABlock) { return 1 + (ABlock * 7 + 3) % 5; }
std::string NameOf(uint32_t ABlock, uint32_t ARec) { return "n" + std::to_string(ABlock) + "_" + std::to_string(ARec); }
int64_t QtyOf(uint32_t ABlock, uint32_t ARec) { return int64_t((ABlock + ARec) % 97); }
double AmountOf(uint32_t ABlock, uint32_t ARec) { return double((ABlock * 3 + ARec) % 500) * 0.25; }
// Template rows a block takes: label, data row and, with formulas, the sum.
uint32_t Span(const TCase& C) { return C.Formulas ? 3 : 2; }

std::string Ref(uint32_t ARow, uint32_t ACol) { return GetColString(ACol) + std::to_string(ARow + 1); }

void MakeTemplate(const TCase& C, const std::string& APath) {
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Blocks");
  const uint32_t span = Span(C);
  for (uint32_t b = 0; b < C.Blocks; ++b) {
    const uint32_t row = b * span;
    ws->WriteUTF8Text(row, 0, "Block " + std::to_string(b));
    ws->WriteUTF8Text(row + 1, 0, "{%b" + std::to_string(b) + " v%}");
    if (C.Formulas) ws->WriteFormula(row + 2, 2, "SUM(" + Ref(row + 1, 2) + ":" + Ref(row + 1, 2) + ")");
  }
  const uint32_t below = C.Blocks * span + 1;
  for (uint32_t k = 0; k < C.Below; ++k) {
    ws->WriteNumber(below + k, 0, double(k));
    ws->WriteFormula(below + k, 1, Ref(below + k, 0) + "*2");
  }
  WriteXlsxFile(wb, APath);
}

TDataSetCache MakeData(const TCase& C) {
  TDataSetCache tables;
  for (uint32_t b = 0; b < C.Blocks; ++b) {
    auto d = std::make_unique<TDataSet>();
    const int name = d->AddField("name"), qty = d->AddField("qty", TFieldType::ftInteger),
              amount = d->AddField("amount", TFieldType::ftFloat);
    for (uint32_t r = 0; r < RecordsOf(b); ++r) {
      d->Append();
      d->SetText(name, NameOf(b, r));
      d->SetInteger(qty, QtyOf(b, r));
      d->SetFloat(amount, AmountOf(b, r));
    }
    d->First();
    tables["b" + std::to_string(b)] = std::move(d);
  }
  return tables;
}

// Reads the report back; the faults found, each a line.
std::vector<std::string> Check(const TCase& C, const std::string& AFile) {
  std::vector<std::string> bad;
  TExcelEngine engine;
  if (!engine.OpenWorkbook(AFile)) return {"cannot open " + AFile};
  TsWorksheet* ws = engine.GetWorksheet();
  auto text = [&](uint32_t r, uint32_t c) { return ws->ReadAsUTF8Text(r, c); };
  auto formula = [&](uint32_t r, uint32_t c) {
    const TCell* cell = ws->FindCell(r, c);
    return cell ? cell->FormulaValue.str() : std::string();
  };
  uint32_t row = 0;
  for (uint32_t b = 0; b < C.Blocks && bad.size() < 10; ++b) {
    if (text(row, 0) != "Block " + std::to_string(b)) bad.push_back(Ref(row, 0) + " reads \"" + text(row, 0) + "\"");
    ++row;
    const uint32_t first = row;
    for (uint32_t r = 0; r < RecordsOf(b); ++r, ++row) {
      const TCell* q = ws->FindCell(row, 1);
      const TCell* a = ws->FindCell(row, 2);
      if (text(row, 0) != NameOf(b, r) || !q || q->ContentType != cctNumber || q->NumberValue != double(QtyOf(b, r)) ||
          !a || a->ContentType != cctNumber || a->NumberValue != AmountOf(b, r))
        bad.push_back("block " + std::to_string(b) + " record " + std::to_string(r) + " at row " +
                      std::to_string(row + 1) + " reads \"" + text(row, 0) + "\"");
    }
    if (C.Formulas) {
      const std::string want = "SUM(" + Ref(first, 2) + ":" + Ref(row - 1, 2) + ")";
      if (formula(row, 2) != want) bad.push_back(Ref(row, 2) + " holds \"" + formula(row, 2) + "\", want " + want);
      ++row;
    }
  }
  ++row;
  for (uint32_t k = 0; k < C.Below && bad.size() < 10; ++k, ++row) {
    const std::string want = Ref(row, 0) + "*2";
    if (formula(row, 1) != want) bad.push_back(Ref(row, 1) + " holds \"" + formula(row, 1) + "\", want " + want);
  }
  if (bad.empty() && ws->GetLastRowIndex() + 1 != row - (C.Below ? 0 : 1))
    bad.push_back("last row " + std::to_string(ws->GetLastRowIndex() + 1));
  return bad;
}

struct TFigures {
  double Seconds = 0, PeakMB = 0;
  bool Ok = false;
};

double PeakMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_maxrss) / 1024.0;
}

// The case in this process: open, fill, save (timed), then the check.
TFigures Run(const TCase& C, const fs::path& ADir) {
  TFigures f;
  const std::string tmpl = (ADir / "template.xlsx").string(), out = (ADir / "report.xlsx").string();
  MakeTemplate(C, tmpl);
  TDataSetCache tables = MakeData(C);
  const auto t0 = TClock::now();
  {
    TExcelEngine engine;
    if (!engine.OpenWorkbook(tmpl)) {
      std::fprintf(stderr, "cannot open the template\n");
      return f;
    }
    EngineTest::TSheetFillResult r = EngineTest::FillAsRun(engine, tables);
    if (!r.Done || !engine.SaveWorkbook(out)) {
      std::fprintf(stderr, "the fill or the save failed: %s\n", engine.LastError().c_str());
      return f;
    }
  }
  f.Seconds = std::chrono::duration<double>(TClock::now() - t0).count();
  f.PeakMB = PeakMB();
  const std::vector<std::string> bad = Check(C, out);
  for (const std::string& b : bad) std::fprintf(stderr, "  check FAILED: %s\n", b.c_str());
  f.Ok = bad.empty();
  return f;
}

// The case in a child process of its own.
TFigures RunApart(const TCase& C, const fs::path& ADir) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const TFigures f = Run(C, ADir);
    const ssize_t n = write(fds[1], &f, sizeof f);
    _exit(n == ssize_t(sizeof f) && f.Ok ? 0 : 1);
  }
  close(fds[1]);
  TFigures f;
  if (read(fds[0], &f, sizeof f) != ssize_t(sizeof f)) f = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f.Ok = false;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  const fs::path dir = fs::temp_directory_path() / ("bench_sheet_blocks_" + std::to_string(getpid()));
  fs::create_directories(dir);
  int rc = 0;
  if (argc >= 4 && std::string(argv[1]) == "one") {
    const TCase c{uint32_t(std::atoi(argv[2])), std::atoi(argv[3]) != 0, argc > 4 ? uint32_t(std::atoi(argv[4])) : 0};
    const TFigures f = Run(c, dir);
    std::printf("%u blocks%s, %u formula cells below: %.3f s, %.1f MB%s\n", c.Blocks, c.Formulas ? " with sums" : "",
                c.Below, f.Seconds, f.PeakMB, f.Ok ? "" : "  FAILED");
    rc = f.Ok ? 0 : 1;
  } else {
    std::printf("%-44s %9s %10s %8s\n", "case", "time (s)", "peak (MB)", "ratio");
    auto series = [&](const std::vector<TCase>& ACases) {
      double before = 0;
      uint32_t beforeBlocks = 0;
      for (const TCase& c : ACases) {
        const TFigures f = RunApart(c, dir);
        std::string name = std::to_string(c.Blocks) + " blocks" + (c.Formulas ? ", a sum under each" : "");
        if (c.Below) name += ", 100,000 formulas below";
        std::string ratio = "";
        if (before > 0) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "%.2f (x%u)", f.Seconds / before, c.Blocks / std::max(beforeBlocks, 1u));
          ratio = buf;
        }
        std::printf("%-44s %9.3f %10.1f %8s%s\n", name.c_str(), f.Seconds, f.PeakMB, ratio.c_str(),
                    f.Ok ? "" : "  FAILED");
        std::fflush(stdout);
        if (!f.Ok) rc = 1;
        before = f.Seconds;
        beforeBlocks = c.Blocks;
      }
    };
    series({{100, false, 0}, {1000, false, 0}, {5000, false, 0}});
    series({{100, true, 0}, {1000, true, 0}, {5000, true, 0}});
    // The ratio here: ten blocks against one (both making rows), above the same formulas.
    series({{1, false, 100000}, {10, false, 100000}});
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return rc;
}
