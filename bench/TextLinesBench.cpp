// Times TDocTemplateProcessor on text templates from a SQLite data set cached as the
// report run caches it:
//   lines    N lines, each of one-value markers ({%d.name%}, a FILTER's count, a SUM);
//   records  one line of a driving marker and three markers of its set, over N records.
// Each case runs in a process of its own and prints the time of Process, the peak
// resident memory and the size of the report; the report is checked line by line.
//
//   bench_text_lines WORKDIR [N ...]      (default N: 100000 1000000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "DocTestUtil.h"

using namespace DocTest;

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

size_t StatusBytes(const char* AKey) {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(AKey, 0) == 0) return size_t(std::stoul(line.substr(6))) * 1024;
  return 0;
}

std::string Db(const std::string& dir, long n) { return dir + "rows_" + std::to_string(n) + ".db"; }

void Prepare(const std::string& dir, long n) {
  const std::string db = Db(dir, n);
  if (std::filesystem::exists(db)) return;
  CreateDatabase(db, "CREATE TABLE t(id INTEGER, grp TEXT, name TEXT, amount TEXT);"
                     "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                         std::to_string(n) +
                         ") INSERT INTO t SELECT i, char(65 + i % 3), '客户' || i, printf('%d.%02d', i % 9973, i % 100) "
                         "FROM c;"
                         "CREATE TABLE s(id INTEGER, grp TEXT, name TEXT, amount TEXT);"
                         "INSERT INTO s SELECT * FROM t WHERE id <= 20;");
}

int RunOne(const std::string& dir, long n, const std::string& kind) {
  TDataSetCache cache;
  TFieldAliasCache aliases;
  std::string tpl = dir + kind + "_" + std::to_string(n) + ".txt";
  {
    std::string text;
    if (kind == "lines") {
      // Small sets: the cost is the lines' markers, not the sets.
      CacheQuery(Db(dir, n), "d", "SELECT id, grp, name, amount FROM s ORDER BY id", cache, aliases);
      for (long i = 0; i < n; ++i)
        text += "第" + std::to_string(i) + "行 {%d.name%} {%d.FILTER(grp='A').ROWCOUNT%} {%d.SUM(amount)%}\r\n";
    } else {
      CacheQuery(Db(dir, n), "d", "SELECT id, grp, name, amount FROM t ORDER BY id", cache, aliases);
      text = "{%d.id v%} {%d.name%} {%d.amount%} {%d.grp%}\r\n";
    }
    std::ofstream(tpl, std::ios::binary) << text;
  }
  const std::string out = dir + "report_" + kind + ".txt";
  const size_t before = StatusBytes("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  TDocTemplateProcessor p(tpl, out);
  const bool ok = p.Process(&cache, nullptr, &aliases, nullptr);
  const double s = Seconds(t0);
  const size_t peak = StatusBytes("VmHWM:");
  if (!ok) {
    std::fprintf(stderr, "Process failed: %s\n", p.LastError().c_str());
    return 1;
  }
  std::ifstream in(out, std::ios::binary);
  size_t lines = 0;
  std::string first;
  for (std::string line; std::getline(in, line); ++lines)
    if (lines == 0) first = line;
  if (lines != size_t(n) || first.find("{%") != std::string::npos) {
    std::fprintf(stderr, "unexpected report of %s: %zu lines, first \"%s\"\n", kind.c_str(), lines, first.c_str());
    return 1;
  }
  std::printf("calvendrix text=%s n=%ld seconds=%.3f peak_rss=%zu before=%zu file=%zu first=\"%s\"\n", kind.c_str(), n,
              s, peak, before, size_t(std::filesystem::file_size(out)), first.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "run") {
    std::string dir = FileUtils::IncludeTrailingSlash(argv[2]);
    SetAppPaths(TAppPaths{dir});
    return RunOne(dir, std::stol(argv[3]), argv[4]);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORKDIR [N ...]\n", argv[0]);
    return 2;
  }
  std::string dir = FileUtils::IncludeTrailingSlash(argv[1]);
  std::filesystem::create_directories(dir);
  SetAppPaths(TAppPaths{dir});
  std::vector<long> counts;
  for (int i = 2; i < argc; ++i) counts.push_back(std::stol(argv[i]));
  if (counts.empty()) counts = {100000, 1000000};
  for (long n : counts) {
    Prepare(dir, n);
    for (const char* kind : {"lines", "records"}) {
      std::fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), ns = std::to_string(n);
        execl(self.c_str(), self.c_str(), "run", dir.c_str(), ns.c_str(), kind, static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
  }
  return 0;
}
