// Times TDocTemplateProcessor on the statement letter (made by tests/Engine/tools/letter.py
// with python3-docx) whose order row expands to N rows, from a SQLite data set copied
// into the run's cache as the report run does. Each N runs in a process of its own and
// prints the time of Process, the peak resident memory of that process, what it held
// before Process (the cached rows) and the size of the document part it wrote. Also
// writes the same letter as a docxtemplater template with the same rows as JSON, for
// bench/doctemplate_compare.sh, and times the split-marker repair on a paragraph of
// half markers and on one ten times as long. Each N also runs the letter whose order row
// follows a filtered and sorted view of the orders ("letter=filtered"): a table narrows
// its chain once, so it stays near the plain letter's time.
//
//   bench_doctemplate WORKDIR [N ...]      (default N: 10000 100000)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "DocTestUtil.h"

using namespace DocTest;

namespace {

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

// A figure of /proc/self/status in bytes: "VmRSS:" (resident now) or "VmHWM:" (the
// peak of this program image; getrusage's peak would count the parent before exec).
size_t StatusBytes(const char* AKey) {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind(AKey, 0) == 0) return size_t(std::stoul(line.substr(6))) * 1024;
  return 0;
}

std::string Db(const std::string& dir, long n) { return dir + "orders_" + std::to_string(n) + ".db"; }

void Prepare(const std::string& dir, const std::vector<long>& counts) {
  for (const char* style : {"markers", "filtered", "docxtemplater"}) {
    std::string out = dir + "letter_" + style + ".docx";
    std::string cmd = std::string("/usr/bin/python3 '") + CALVENDRIX_SOURCE_DIR + "/tests/Engine/tools/letter.py' make '" +
                      out + "' " + style;
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("letter.py failed (is python3-docx installed?)");
  }
  for (long n : counts) {
    std::string db = Db(dir, n);
    std::filesystem::remove(db);
    CreateDatabase(db, "CREATE TABLE cust(name TEXT); INSERT INTO cust VALUES ('ACME Trading');"
                       "CREATE TABLE orders(no INTEGER, customer TEXT, item TEXT, amount TEXT);"
                       "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                           std::to_string(n) +
                           ") INSERT INTO orders SELECT i, 'C' || (100000 + i) || CASE i % 7 WHEN 3 THEN ' A&B <Ltd>' "
                           "ELSE ' 客户' END, 'Item ' || i, printf('%d.%02d', (1 + i * 7919 % 250000) / 100, "
                           "(1 + i * 7919 % 250000) % 100) FROM c;");
    TDataSetCache cache;
    TFieldAliasCache aliases;
    CacheQuery(db, "orders", "SELECT customer, item, amount FROM orders ORDER BY no", cache, aliases);
    nlohmann::json rows = nlohmann::json::array();
    TDataSet& ds = *cache["orders"];
    double total = 0;
    for (size_t r = 0; r < ds.RecordCount(); ++r) {
      rows.push_back({{"customer", ds.StringAt(r, 0)}, {"item", ds.StringAt(r, 1)}, {"amount", ds.StringAt(r, 2)}});
      total += std::stod(ds.StringAt(r, 2));
    }
    nlohmann::json data = {{"cust_name", "ACME Trading"}, {"account", "AC-42"}, {"period", "2024-06"},
                           {"currency", "¥"}, {"count", n}, {"rows", rows}, {"total", total}};
    FileUtils::WriteFileAtomic(dir + "rows_" + std::to_string(n) + ".json", data.dump());
  }
}

// One run in this process: the figures on one line.
int RunOne(const std::string& dir, long n, const std::string& letter) {
  TDataSetCache cache;
  TFieldAliasCache aliases;
  CacheQuery(Db(dir, n), "orders", "SELECT customer, item, amount FROM orders ORDER BY no", cache, aliases);
  CacheQuery(Db(dir, n), "cust", "SELECT name FROM cust", cache, aliases);
  TParamDict params{{"period", "2024-06"}, {"account", "AC-42"}, {"currency", "¥"}};
  std::string out = dir + "report_" + std::to_string(n) + ".docx";
  const size_t before = StatusBytes("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  TDocTemplateProcessor p(dir + "letter_" + letter + ".docx", out);
  bool ok = p.Process(&cache, &params, &aliases, nullptr);
  const double s = Seconds(t0);
  const size_t peak = StatusBytes("VmHWM:");
  if (!ok) {
    std::fprintf(stderr, "Process failed: %s\n", p.LastError().c_str());
    return 1;
  }
  const std::string xml = ReadPart(out, "word/document.xml");
  if (xml.find("{%") != std::string::npos) {
    std::fprintf(stderr, "a marker is left in the report of %s\n", letter.c_str());
    return 1;
  }
  const size_t part = xml.size();
  std::printf("calvendrix letter=%s rows=%ld seconds=%.3f part=%zu peak_rss=%zu before=%zu peak/part=%.2f "
              "(peak-before)/part=%.2f file=%zu\n",
              letter.c_str(), n, s, part, peak, before, double(peak) / double(part), double(peak - before) / double(part),
              size_t(std::filesystem::file_size(out)));
  return 0;
}

// The repair on one paragraph of n half markers ("{" in a hyperlink, "%" in the next run).
double RepairSeconds(int n) {
  std::string para = "<w:p>";
  for (int i = 0; i < n; ++i) para += "<w:hyperlink><w:r><w:t>{</w:t></w:r></w:hyperlink><w:r><w:t>%</w:t></w:r>";
  para += "<w:r><w:t>x%}</w:t></w:r></w:p>";
  auto t0 = std::chrono::steady_clock::now();
  std::string r = TDocTemplateProcessor::NormalizeDocxMarkers(para);
  double s = Seconds(t0);
  if (r.size() != para.size()) std::fprintf(stderr, "unexpected repair\n");
  return s;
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
  if (counts.empty()) counts = {10000, 100000};
  Prepare(dir, counts);
  for (long n : counts)
    for (const char* letter : {"markers", "filtered"}) {
      std::fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        // A fresh process per run, so its peak memory is its own.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string(), ns = std::to_string(n);
        execl(self.c_str(), self.c_str(), "run", dir.c_str(), ns.c_str(), letter, static_cast<char*>(nullptr));
        _exit(127);
      }
      int status = 0;
      waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
  const double a = RepairSeconds(20000), b = RepairSeconds(200000);
  std::printf("repair of half markers: 20000 in %.4f s, 200000 in %.4f s, ratio %.1f (linear is 10)\n", a, b, b / a);
  return 0;
}
