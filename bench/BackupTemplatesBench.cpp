// Backup import as the template count and the template size grow, every row ticked:
//   - N and 10 N one-byte templates (default 2,000): the import's time and peak memory;
//   - one text template of M and 10 M MiB (default 30): the round trip's import time
//     and how far its peak memory rises above that of an import of a one-byte template.
// Each import runs three times in a child process of its own (so its peak resident
// size is its own); the medians are printed with the 10x ratios. Every import is
// checked: all templates there, the large one byte for byte.
// Usage: bench_backup_templates [N] [M]
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/AppPaths.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/SqliteDb.h"
#include "Engine/BackupArchive.h"
#include "Engine/TemplateMgr.h"

namespace fs = std::filesystem;

namespace {

class TAllTicked : public ITransferUI {
 public:
  bool SelectItems(const std::string&, std::vector<TTransferGroup>&) override { return true; }
  TOverwriteAnswer ConfirmOverwrite(const std::string&, const std::string&) override { return oaKeepMine; }
};

// A program folder of its own with its configuration and managers.
struct TProgram {
  std::string Dir;
  std::unique_ptr<TDataSourceMgr> DataSources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TTemplateMgr> Templates;
  std::unique_ptr<TMarkerAliasMgr> Aliases;

  TProgram() {
    std::string pattern = (fs::temp_directory_path() / "calvendrix_bench_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Dir = pattern + "/";
    SetAppPaths(TAppPaths{Dir});
    CloseDatabase();
    InitDatabase();
    DataSources = std::make_unique<TDataSourceMgr>();
    DataSets = std::make_unique<TDataSetMgr>(DataSources.get());
    Templates = std::make_unique<TTemplateMgr>(Dir + "templates");
    Aliases = std::make_unique<TMarkerAliasMgr>(Dir + "marker_aliases.json");
  }
  ~TProgram() {
    Aliases.reset();
    Templates.reset();
    DataSets.reset();
    DataSources.reset();
    CloseDatabase();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  TBackupManagers Mgrs() const { return {DataSources.get(), DataSets.get(), Templates.get(), Aliases.get()}; }
};

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
};

// AWork in a child process: its time (as the child measured it, negative for a
// failure) and the child's peak resident size.
template <class F>
TRun InChild(F&& AWork) {
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double secs = -1;
    try {
      secs = AWork();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_backup_templates: %s\n", e.what());
    }
    (void)!::write(fds[1], &secs, sizeof secs);
    ::_exit(0);
  }
  ::close(fds[1]);
  TRun r;
  (void)!::read(fds[0], &r.Seconds, sizeof r.Seconds);
  ::close(fds[0]);
  int status = 0;
  rusage use{};
  ::wait4(pid, &status, 0, &use);
  r.PeakKiB = use.ru_maxrss;
  if (r.Seconds < 0) std::exit(1);
  return r;
}

// The median time and the median peak of three imports.
TRun Median3(const std::function<double()>& AWork) {
  std::vector<double> t;
  std::vector<long> m;
  for (int i = 0; i < 3; ++i) {
    TRun r = InChild(AWork);
    t.push_back(r.Seconds);
    m.push_back(r.PeakKiB);
  }
  std::sort(t.begin(), t.end());
  std::sort(m.begin(), m.end());
  return {t[1], m[1]};
}

// Exports every template of a folder into AArchive, in a child (its memory is not ours).
void ExportFolder(const std::function<void(const std::string&)>& AFill, const std::string& AArchive) {
  InChild([&] {
    TProgram src;
    AFill(src.Dir + "templates/");
    TAllTicked ui;
    if (!ExportBackup(AArchive, src.Mgrs(), ui).Written) throw std::runtime_error("export cancelled");
    return 0.0;
  });
}

// The import of AArchive into an empty program, checked by ACheck.
double Import(const std::string& AArchive, const std::function<bool(TProgram&, const TImportResult&)>& ACheck) {
  TProgram dst;
  TAllTicked ui;
  const double t0 = Now();
  const TImportResult r = ImportBackup(AArchive, dst.Mgrs(), ui);
  const double secs = Now() - t0;
  if (!ACheck(dst, r)) throw std::runtime_error("the import did not bring everything in: " + r.Message());
  return secs;
}

void WriteSmall(const std::string& ADir, int ACount) {
  for (int i = 0; i < ACount; ++i) std::ofstream(ADir + "t" + std::to_string(i) + ".txt") << char('a' + i % 26);
}

// Text lines of a report template: markers and numbers that do not repeat.
std::string LargeChunk(uint32_t& ASeed, size_t ABytes) {
  std::string s;
  s.reserve(ABytes + 128);
  while (s.size() < ABytes) {
    ASeed = ASeed * 1103515245u + 12345u;
    s += "{%sales.FILTER(region='r" + std::to_string(ASeed >> 20) + "').SUM(amount)%};" + std::to_string(ASeed) + "\n";
  }
  s.resize(ABytes);
  return s;
}

void WriteLarge(const std::string& APath, size_t AMiB) {
  std::ofstream out(APath, std::ios::binary);
  uint32_t seed = 7;
  for (size_t i = 0; i < AMiB; ++i) out << LargeChunk(seed, size_t(1) << 20);
}

bool SameAsLarge(const std::string& APath, size_t AMiB) {
  std::ifstream in(APath, std::ios::binary);
  uint32_t seed = 7;
  std::string got(size_t(1) << 20, '\0');
  for (size_t i = 0; i < AMiB; ++i) {
    if (!in.read(got.data(), std::streamsize(got.size())) || got != LargeChunk(seed, got.size())) return false;
  }
  return in.peek() == EOF;
}

std::string Num(double AValue, int ADecimals = 3) { return StrUtils::FormatGeneralNumber(StrUtils::RoundTo(AValue, ADecimals)); }
std::string MiB(long AKiB) { return Num(double(AKiB) / 1024.0, 1); }

TRun MeasureSmall(int ACount, const std::string& AArchive) {
  ExportFolder([&](const std::string& d) { WriteSmall(d, ACount); }, AArchive);
  return Median3([&] {
    return Import(AArchive, [&](TProgram& p, const TImportResult& r) {
      return r.Templates == ACount && p.Templates->GetAll().size() == size_t(ACount) && r.Message().empty();
    });
  });
}

TRun MeasureLarge(size_t AMiB, const std::string& AArchive) {
  ExportFolder([&](const std::string& d) { WriteLarge(d + "large.txt", AMiB); }, AArchive);
  return Median3([&] {
    return Import(AArchive, [&](TProgram& p, const TImportResult& r) {
      return r.Templates == 1 && SameAsLarge(p.Templates->GetTemplateDir() + "/large.txt", AMiB);
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  auto arg = [&](int i, int64_t def) {
    auto v = argc > i ? StrUtils::ParseInt(argv[i]) : std::nullopt;
    return v && *v > 0 ? *v : def;
  };
  const int n = int(arg(1, 2000));
  const size_t m = size_t(arg(2, 30));
  const std::string archive =
      (fs::temp_directory_path() / ("calvendrix_bench_" + std::to_string(::getpid()) + ".cvx")).string();

  const TRun small = MeasureSmall(n, archive), small10 = MeasureSmall(10 * n, archive);
  std::printf("%d templates: import %s s, peak %s MiB\n", n, Num(small.Seconds).c_str(), MiB(small.PeakKiB).c_str());
  std::printf("%d templates: import %s s, peak %s MiB\n", 10 * n, Num(small10.Seconds).c_str(), MiB(small10.PeakKiB).c_str());
  std::printf("10x templates: time x%s, peak x%s\n", Num(small10.Seconds / small.Seconds, 2).c_str(),
              Num(double(small10.PeakKiB) / double(small.PeakKiB), 2).c_str());

  // What an import costs with nothing large in it: the program, its libraries, buffers.
  ExportFolder([&](const std::string& d) { WriteSmall(d, 1); }, archive);
  const TRun empty = Median3([&] { return Import(archive, [](TProgram&, const TImportResult& r) { return r.Templates == 1; }); });
  const TRun large = MeasureLarge(m, archive), large10 = MeasureLarge(10 * m, archive);
  auto above = [&](const TRun& r) { return MiB(r.PeakKiB - empty.PeakKiB); };
  std::printf("one-byte template: import %s s, peak %s MiB\n", Num(empty.Seconds).c_str(), MiB(empty.PeakKiB).c_str());
  std::printf("%zu MiB template: import %s s, peak %s MiB above that\n", m, Num(large.Seconds).c_str(), above(large).c_str());
  std::printf("%zu MiB template: import %s s, peak %s MiB above that\n", 10 * m, Num(large10.Seconds).c_str(),
              above(large10).c_str());
  std::printf("10x template size: time x%s\n", Num(large10.Seconds / large.Seconds, 2).c_str());
  fs::remove(archive);
  return 0;
}
