// A report from a template whose second sheet holds 300,000 static rows (six columns
// of numbers and texts) beside one small marker sheet: what the run costs a template's
// size alone (its scan, open, carried parts and save), the data being ten rows.
//
// Usage: bench_static_sheet make DIR [ROWS] writes the template and the data into DIR;
// bench_static_sheet run DIR runs one report from them (ExecuteReport) in a fresh
// configuration beside them, so that a timing tool can time the run alone. Exit 1
// when the run writes no report.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sqlite3.h>

#include "Base/AppPaths.h"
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

int Make(const std::string& ADir, long ARows) {
  fs::create_directories(ADir);
  sqlite3* db = nullptr;
  if (sqlite3_open((ADir + "/data.db").c_str(), &db) != SQLITE_OK) return 1;
  const int rc = sqlite3_exec(db,
                              "CREATE TABLE t (id INTEGER, name TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
                              "INSERT INTO t SELECT i, 'row ' || i FROM n;",
                              nullptr, nullptr, nullptr);
  sqlite3_close(db);
  if (rc != SQLITE_OK) return 1;
  TsWorkbook wb;
  TsWorksheet* report = wb.AddWorksheet("Report");
  report->WriteUTF8Text(0, 0, "Rows:");
  report->WriteUTF8Text(0, 1, "{% t.ROWCOUNT %}");
  TsWorksheet* data = wb.AddWorksheet("Static");
  for (long r = 0; r < ARows; ++r) {
    const uint32_t row = uint32_t(r);
    data->WriteNumber(row, 0, double(r));
    data->WriteUTF8Text(row, 1, "Item " + std::to_string(r % 997));
    data->WriteNumber(row, 2, double(r % 113) * 1.25);
    data->WriteUTF8Text(row, 3, r % 2 ? "East" : "West");
    data->WriteNumber(row, 4, double(r) / 7.0);
    data->WriteUTF8Text(row, 5, "note " + std::to_string(r % 31));
  }
  WriteXlsxFile(wb, ADir + "/template.xlsx");
  return 0;
}

int Run(const std::string& ADir) {
  const std::string run = ADir + "/run";
  fs::remove_all(run);
  fs::create_directories(run + "/templates");
  fs::create_hard_link(ADir + "/template.xlsx", run + "/templates/static.xlsx");
  TAppPaths paths{run + "/"};
  SetAppPaths(paths);
  RegisterXlsxFormat();
  RegisterStdBuiltins(BuiltinIdentifiers());
  InitDatabase();
  TDataSourceMgr sources;
  TDataSetMgr dataSets(&sources);
  TTemplateMgr templates(run + "/templates");
  TDataSourceInfo src;
  src.Name = "bench";
  src.DBType = "sqlite";
  src.FilePath = ADir + "/data.db";
  TDataSetInfo ds;
  ds.Name = "t";
  ds.DataSourceID = sources.Add(src);
  ds.QuerySQL = "SELECT * FROM t";
  dataSets.Add(ds);
  TTemplateInfo info;
  for (const TTemplateInfo& t : templates.GetAll())
    if (t.FileName == "static.xlsx") info = t;
  TRunEnv env(paths, sources, dataSets, templates);
  TReportRunResult r;
  try {
    r = ExecuteReport(info, {}, env);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "run failed: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", r.OutputPath.c_str());
  return r.OutputPath.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 3 || (mode != "make" && mode != "run")) {
    std::fprintf(stderr, "usage: bench_static_sheet make DIR [ROWS] | run DIR\n");
    return 2;
  }
  if (mode == "make") return Make(argv[2], argc > 3 ? std::atol(argv[3]) : 300000);
  return Run(argv[2]);
}
