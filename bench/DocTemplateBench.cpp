// Times TDocTemplateProcessor on a .docx whose table row expands to N rows (a SQLite
// data set copied into the run's cache as the report run does). Also writes the same
// rows as JSON and the same table as a docxtemplater template, for the comparison run.
//
//   bench_doctemplate WORKDIR [N ...]      (default N: 10000 100000)
#include <chrono>
#include <cstdio>
#include <filesystem>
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

std::string Body(const std::string& nameCell, const std::string& amountCell, const std::string& cityCell,
                 const std::string& total) {
  return Para("Monthly report") + Table({Row({"Name", "Amount", "City"}), Row({nameCell, amountCell, cityCell}),
                                         Row({"Total", total, ""})});
}

}  // namespace

int main(int argc, char** argv) {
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

  MakeDocx(dir + "template.docx", Body("{%sales.name v%}", "{%sales.amount%}", "{%sales.city%}", "{%sales.SUM(amount)%}"));
  MakeDocx(dir + "template_dt.docx", Body("{#rows}{name}", "{amount}", "{city}{/rows}", "{total}"));

  for (long n : counts) {
    std::string db = dir + "sales_" + std::to_string(n) + ".db";
    std::filesystem::remove(db);
    std::string sql = "CREATE TABLE sales(name TEXT, amount REAL, city TEXT);"
                      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                      std::to_string(n) +
                      ") INSERT INTO sales SELECT 'Customer ' || i, (i % 1000) / 4.0, "
                      "CASE i % 3 WHEN 0 THEN '北京' WHEN 1 THEN 'Shanghai' ELSE 'A&B <c>' END FROM c;";
    CreateDatabase(db, sql);

    TDataSetCache cache;
    TFieldAliasCache aliases;
    CacheQuery(db, "sales", "SELECT * FROM sales", cache, aliases);

    // The same rows for docxtemplater.
    nlohmann::json rows = nlohmann::json::array();
    TDataSet& ds = *cache["sales"];
    for (size_t r = 0; r < ds.RecordCount(); ++r)
      rows.push_back({{"name", ds.StringAt(r, 0)}, {"amount", ds.StringAt(r, 1)}, {"city", ds.StringAt(r, 2)}});
    FileUtils::WriteFileAtomic(dir + "rows_" + std::to_string(n) + ".json", rows.dump());

    std::string out = dir + "report_" + std::to_string(n) + ".docx";
    auto t0 = std::chrono::steady_clock::now();
    TDocTemplateProcessor p(dir + "template.docx", out);
    TParamDict params;
    bool ok = p.Process(&cache, &params, &aliases, nullptr);
    double s = Seconds(t0);
    if (!ok) {
      std::fprintf(stderr, "Process failed: %s\n", p.LastError().c_str());
      return 1;
    }
    std::printf("calvendrix rows=%ld seconds=%.3f size=%zu\n", n, s,
                size_t(std::filesystem::file_size(out)));
  }
  return 0;
}
