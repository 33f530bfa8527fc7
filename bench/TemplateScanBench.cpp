// The marker scan on inputs whose scan must stay linear in the number of markers: a
// .docx of N paragraphs "{%p.ROWCOUNT%} {%=p.FILTER(id = 2).VALUE(name)%}" rescanned
// through the template library, N value references "{%= a %}" found in one text, and
// N markers that never close ("{%(" and "{%\"") scanned in one text. Each is run at N
// and 10 N, each size in a process of its own; prints the median of five runs, the
// peak resident memory of that process and the 10x-input time ratio (linear scanning
// gives about 10). Also the rescan of a .txt, a .docx and an .xlsx template of about
// 200 KB each, as the Run button makes it. Every run's result is checked; a wrong one
// fails the program.
// Usage: bench_template_scan [N]   (default 20,000)
#include <malloc.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/MarkerParser.h"
#include "DocTestUtil.h"
#include "EngineTestUtil.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace {

// The peak resident memory of this process, in MB.
double PeakMB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

struct TFigures {
  double Seconds = 0;
  double PeakMB = 0;
};

// The median of five runs of AFn, which returns whether its result was right.
TFigures Measure(const std::function<bool()>& AFn) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = AFn();
    runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    if (!ok) throw std::runtime_error("wrong result");
  }
  std::sort(runs.begin(), runs.end());
  return TFigures{runs[runs.size() / 2], PeakMB()};
}

// AFn in a child process, so that the peak memory is that of this size alone.
TFigures InChild(const std::function<TFigures()>& AFn) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("no fork");
  if (pid == 0) {
    ::close(fds[0]);
    int rc = 0;
    TFigures f;
    try {
      f = AFn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_template_scan: %s\n", e.what());
      rc = 1;
    }
    if (::write(fds[1], &f, sizeof f) != ssize_t(sizeof f)) rc = 1;
    ::_exit(rc);
  }
  ::close(fds[1]);
  TFigures f;
  const bool got = ::read(fds[0], &f, sizeof f) == ssize_t(sizeof f);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("a run failed");
  return f;
}

std::string Repeat(std::string_view AText, size_t ACount) {
  std::string s;
  s.reserve(AText.size() * ACount);
  for (size_t i = 0; i < ACount; ++i) s += AText;
  return s;
}

TFigures MakeDocx(const std::string& ADir, size_t AParagraphs) {
  const std::string body = Repeat(DocTest::Para("{%p.ROWCOUNT%} {%=p.FILTER(id = 2).VALUE(name)%}"), AParagraphs);
  DocTest::MakeDocx(ADir + "/scan.docx", body);
  return TFigures{};
}

TFigures ScanDocx(const std::string& ADir) {
  TTemplateMgr mgr(ADir);
  TTemplateInfo info;
  for (const TTemplateInfo& t : mgr.GetAll())
    if (t.FileName == "scan.docx") info = t;
  return Measure([&] {
    TTemplateInfo i = info;
    mgr.ScanMarkers(i, nullptr);
    // The header's marker, the paragraph's marker and its value reference, once each.
    return i.Markers.size() == 3;
  });
}

// The .docx rescan: what the Run button does before it asks for parameters. The file is
// made by a process of its own, so that the peak is the scan's.
TFigures DocxRescan(const std::string& ADir, size_t AParagraphs) {
  InChild([&] { return MakeDocx(ADir, AParagraphs); });
  return InChild([&] { return ScanDocx(ADir); });
}

std::string Num(double AValue, int ADecimals) {
  return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, ADecimals));
}

// A workbook with a marker row over ARows rows of five cells (text, numbers, a date),
// as a filled report template might be.
void MakeWorkbook(const std::string& APath, uint32_t ARows) {
  EngineTest::EnsureSpreadFormats();
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("Data");
  ws->WriteUTF8Text(0, 0, "{%p.ROWCOUNT%} {%=p.FILTER(id = 2).VALUE(name)%}");
  ws->WriteUTF8Text(1, 0, "{% p vfill %}");
  for (uint32_t r = 2; r < ARows + 2; ++r) {
    ws->WriteUTF8Text(r, 0, "Customer " + std::to_string(r % 997));
    ws->WriteNumber(r, 1, double(r));
    ws->WriteNumber(r, 2, r * 1.25);
    ws->WriteUTF8Text(r, 3, r % 3 ? "North" : "South");
    ws->WriteNumber(r, 4, 45000 + r % 365);
  }
  wb.WriteToFile(APath, sfOOXML, true);
}

// Text of many different words and numbers, with a marker, a value reference or a
// parameter reference in every fourth piece, so that the files compress as real ones.
std::string Prose(size_t APiece) {
  static const char* const words[] = {"order", "region", "North", "amount", "total", "customer", "monthly",
                                      "report", "invoice", "delivered", "account", "销售", "客户", "合计"};
  std::string s;
  uint32_t x = uint32_t(APiece) * 2654435761u;
  for (int w = 0; w < 8; ++w, x = x * 1103515245u + 12345u) s += std::string(words[x % std::size(words)]) + " " +
                                                                std::to_string(x % 100000) + " ";
  switch (APiece % 12) {
    case 0: s += "{%p.FILTER(region = 'North').SUM(amount)%}"; break;
    case 4: s += "{%=month%}"; break;
    case 8: s += "${month}"; break;
  }
  return s;
}

// A paragraph as Word writes one: runs with their own properties.
std::string WordParagraph(size_t APiece) {
  const std::string t = Prose(APiece);
  const size_t half = t.size() / 2;
  auto run = [](std::string_view ABody) {
    return "<w:r><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"SimSun\"/><w:sz w:val=\"22\"/>"
           "</w:rPr><w:t xml:space=\"preserve\">" + std::string(ABody) + "</w:t></w:r>";
  };
  // Two runs cut at the middle, which now and then splits a marker, as Word does.
  return "<w:p><w:pPr><w:spacing w:after=\"120\"/></w:pPr>" + run(std::string_view(t).substr(0, half)) +
         run(std::string_view(t).substr(half)) + "</w:p>";
}

// One rescan of each kind of template of about 200 KB, in milliseconds, as the Run
// button makes it before it asks for parameters.
void TemplatesOf200KB(const std::string& ADir) {
  std::string text;
  for (size_t i = 0; text.size() < 200 * 1024; ++i) text += Prose(i) + "\n";
  FileUtils::WriteFileAtomic(ADir + "/scan.txt", text);
  std::string body;
  for (size_t i = 0; i < 1000 || std::filesystem::file_size(ADir + "/scan.docx") < 200 * 1024; i += 1000) {
    for (size_t k = i; k < i + 1000; ++k) body += WordParagraph(k);
    DocTest::MakeDocx(ADir + "/scan.docx", body);
  }
  MakeWorkbook(ADir + "/scan.xlsx", 7000);
  TTemplateMgr mgr(ADir);
  std::string report = "templates of about 200 KB rescanned:";
  for (const TTemplateInfo& t : mgr.GetAll()) {
    const TFigures f = InChild([&] {
      return Measure([&] {
        TTemplateInfo i = t;
        mgr.ScanMarkers(i, nullptr);
        return i.Markers.size() >= 2;
      });
    });
    report += " " + t.FileName + " (" + std::to_string(std::filesystem::file_size(t.FilePath) / 1024) + " KB) " +
              Num(f.Seconds * 1000, 1) + " ms, peak " + Num(f.PeakMB, 1) + " MB;";
  }
  std::printf("%s\n", report.c_str());
}

TFigures ValueRefs(size_t ACount) {
  const std::string text = Repeat("{%= a %}\n", ACount);
  return Measure([&] { return TMarkerParser::FindValueRefs(text).size() == ACount; });
}

TFigures Unclosed(size_t ACount) {
  const std::string text = Repeat("{%( {%\" ", ACount);
  return Measure([&] { return TMarkerParser::ParseCellText(text).empty(); });
}


// AFn at AN and 10 AN, each in a child process unless AFn makes its own.
void Report(const char* AWhat, size_t AN, const std::function<TFigures(size_t)>& AFn, bool AInChild = true) {
  auto run = [&](size_t ASize) { return AInChild ? InChild([&] { return AFn(ASize); }) : AFn(ASize); };
  const TFigures small = run(AN);
  const TFigures large = run(AN * 10);
  std::printf("%s: %zu in %s s (peak %s MB), %zu in %s s (peak %s MB); 10x input: %sx time\n", AWhat, AN,
              Num(small.Seconds, 4).c_str(), Num(small.PeakMB, 1).c_str(), AN * 10, Num(large.Seconds, 4).c_str(),
              Num(large.PeakMB, 1).c_str(), Num(large.Seconds / std::max(small.Seconds, 1e-9), 2).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the allocator, so that the runs after the first reuse it at
  // both sizes alike: otherwise only the larger size's blocks, past the allocator's
  // mapping threshold, come back as fresh pages on every run, and the ratio would
  // measure the kernel's page faults rather than the scan.
  ::mallopt(M_MMAP_THRESHOLD, 1 << 30);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  auto arg = argc > 1 ? StrUtils::ParseInt(argv[1]) : std::nullopt;
  const size_t n = arg && *arg > 0 ? size_t(*arg) : 20000;
  try {
    std::string dirTemplate = (std::filesystem::temp_directory_path() / "template_scan_XXXXXX").string();
    if (!::mkdtemp(dirTemplate.data())) throw std::runtime_error("no temporary folder");
    const std::string dir = dirTemplate;
    Report(".docx paragraphs of two markers, rescanned", n, [&](size_t AN) { return DocxRescan(dir, AN); }, false);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TemplatesOf200KB(dir);
    std::filesystem::remove_all(dir);
    Report("value references found", n, ValueRefs);
    Report("unclosed marker pairs scanned", n, Unclosed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_template_scan: %s\n", e.what());
    return 1;
  }
  return 0;
}
