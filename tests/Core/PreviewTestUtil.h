#pragma once
// The world the editors' previews read, for the core and form tests: a program folder
// with a configuration database, the real managers, a SQLite data source "local" whose
// file holds "sales" (250 rows, a Chinese column, NULLs) and "totals", and the data sets
// "sales" and "totals" on it. Optionally a PostgreSQL data source "pg" on the test
// server (CALVENDRIX_TEST_PG_*).
#include <cstdlib>
#include <memory>
#include <string>

#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/PreviewEval.h"
#include "Core/ManagerTestUtil.h"
#include "Database/SqliteFile.h"

struct TPreviewWorld : TConfigDbFixture {
  std::string SalesFile = Dir.File("sales.db");
  std::unique_ptr<TDataSourceMgr> Sources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TMarkerAliasMgr> Aliases;
  int32_t LocalID = 0;
  int32_t SalesID = 0;

  TPreviewWorld() {
    // sales: id 1..250; region North/South/East; 地区 北/南/东; amount id * 1.5;
    // note NULL on every tenth row.
    ExecSqliteFile(SalesFile,
                   "CREATE TABLE sales(id INTEGER, region TEXT, \"地区\" TEXT, amount REAL, note TEXT);"
                   "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 250) "
                   "INSERT INTO sales SELECT n, CASE n % 3 WHEN 0 THEN 'North' WHEN 1 THEN 'South' ELSE 'East' END,"
                   " CASE n % 3 WHEN 0 THEN '北' WHEN 1 THEN '南' ELSE '东' END, n * 1.5,"
                   " CASE WHEN n % 10 = 0 THEN NULL ELSE 'n' || n END FROM r;"
                   "CREATE TABLE totals(name TEXT, total REAL);"
                   "INSERT INTO totals VALUES ('all', 42.5), ('north', 10), ('O''Brien', 7);");
    Sources = std::make_unique<TDataSourceMgr>();
    DataSets = std::make_unique<TDataSetMgr>(Sources.get());
    Aliases = std::make_unique<TMarkerAliasMgr>(Dir.File("marker_aliases.json"));
    TDataSourceInfo local;
    local.Name = "local";
    local.DBType = "sqlite";
    local.FilePath = SalesFile;
    LocalID = Sources->Add(local);
    SalesID = AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
    AddDataSet("totals", "SELECT name, total FROM totals");
  }
  ~TPreviewWorld() {
    Aliases.reset();
    DataSets.reset();
    Sources.reset();
  }

  int32_t AddDataSet(const std::string& name, const std::string& sql, int32_t sourceID = -2) {
    TDataSetInfo ds;
    ds.Name = name;
    ds.QuerySQL = sql;
    ds.DataSourceID = sourceID == -2 ? LocalID : sourceID;
    return DataSets->Add(ds);
  }

  TPreviewEnv Env() const {
    TPreviewEnv env;
    env.DataSets = DataSets.get();
    env.DataSources = Sources.get();
    env.Aliases = Aliases.get();
    return env;
  }

  // The PostgreSQL test server as a data source; 0 without the server.
  int32_t AddPostgres(const std::string& name = "pg", const std::string& password = "") {
    auto get = [](const char* key) { return std::getenv((std::string("CALVENDRIX_TEST_PG_") + key).c_str()); };
    const char *host = get("HOST"), *port = get("PORT"), *user = get("USER"), *pw = get("PASSWORD"), *db = get("DB");
    if (!host || !port || !user || !pw || !db) return 0;
    TDataSourceInfo info = PostgresInfo();
    info.Name = name;
    if (!password.empty()) info.Password = password;
    return Sources->Add(info);
  }
  static TDataSourceInfo PostgresInfo() {
    auto get = [](const char* key) {
      const char* v = std::getenv((std::string("CALVENDRIX_TEST_PG_") + key).c_str());
      return std::string(v ? v : "");
    };
    TDataSourceInfo info;
    info.DBType = "postgresql";
    info.Host = get("HOST");
    info.Port = int32_t(StrUtils::ParseInt(get("PORT")).value_or(0));
    info.User = get("USER");
    info.Password = get("PASSWORD");
    info.Database = get("DB");
    return info;
  }
  static bool HavePostgres() { return std::getenv("CALVENDRIX_TEST_PG_PORT") != nullptr; }
};
