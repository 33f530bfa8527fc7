#pragma once
// A program folder of its own for report runs: the configuration database, the three
// managers, English texts, "templates", a fixed clock, and a SQLite file holding the
// sales table (Chinese column names, NULLs, long CJK values). The data-source
// manager's factory counts the statements sent to SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/SqliteDb.h"
#include "Core/Translator.h"
#include "Database/SQLite.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ReportRun.h"
#include "Engine/TemplateMgr.h"
#include "EngineTestUtil.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TestUtil.h"

namespace ReportTest {

// U+2014, the text of the "dash" keyword.
inline const std::string kDash = "\xE2\x80\x94";

// Text (a marker) into the cell at an A1 address.
inline void Put(TsWorksheet* AWs, const std::string& ARef, const std::string& AText) {
  uint32_t row = 0, col = 0;
  ParseCellString(ARef, row, col);
  AWs->WriteUTF8Text(row, col, AText);
}

// SQLite with every statement counted, and an optional hook before each one.
class TCountingSQLite : public TSQLiteConnection {
 public:
  TCountingSQLite(std::string AFile, std::atomic<int>& ACount, std::function<void()> ABefore)
      : TSQLiteConnection(std::move(AFile)), FCount(ACount), FBefore(std::move(ABefore)) {}
  TDataSetPtr ExecuteQuery(const std::string& ASQL, size_t AMaxRows = 0) override {
    ++FCount;
    if (FBefore) FBefore();
    return TSQLiteConnection::ExecuteQuery(ASQL, AMaxRows);
  }

 private:
  std::atomic<int>& FCount;
  std::function<void()> FBefore;
};

using ::CommandOutput;

inline void ExecSql(const std::string& AFile, const std::string& ASql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(AFile.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, ASql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// A CJK text of AChars characters (3 bytes each).
inline std::string LongCjk(size_t AChars) {
  std::string r;
  for (size_t i = 0; i < AChars; ++i) r += (i % 2) ? "华" : "东";
  return r;
}

// The sales table: id, 地区, 名称, 金额, 数量, 日期, note; ten rows, amounts 1.5 .. 10.5,
// quantities 1 .. 10, a NULL note on even ids and a 200-character CJK note on id 1.
inline std::vector<std::string> SalesStatements(const std::string& ATable) {
  std::vector<std::string> r;
  r.push_back("CREATE TABLE " + ATable + " (id INTEGER, 地区 VARCHAR(40), 名称 VARCHAR(80), "
              "金额 DOUBLE PRECISION, 数量 INTEGER, 日期 VARCHAR(20), note VARCHAR(800))");
  const char* regions[] = {"华东", "华北", "华南"};
  for (int i = 1; i <= 10; ++i) {
    std::string note = i == 1 ? "'" + LongCjk(200) + "'" : (i % 2 == 0 ? "NULL" : "'n" + std::to_string(i) + "'");
    std::string name = i == 3 ? "O''Brien" : "Item " + std::to_string(i);
    r.push_back("INSERT INTO " + ATable + " VALUES (" + std::to_string(i) + ", '" + regions[i % 3] + "', '" + name +
                "', " + std::to_string(i) + ".5, " + std::to_string(i) + ", '2026-01-" + (i < 10 ? "0" : "") +
                std::to_string(i) + "', " + note + ")");
  }
  return r;
}

struct TRunFixture {
  TTempDir Dir;
  std::atomic<int> Queries{0};
  std::function<void()> BeforeQuery;  // runs before every SQLite statement (worker thread)
  std::unique_ptr<TDataSourceMgr> Sources;
  std::unique_ptr<TDataSetMgr> DataSets;
  std::unique_ptr<TTemplateMgr> Templates;
  std::unique_ptr<TMarkerAliasMgr> Aliases;
  std::string DbFile;
  int32_t SqliteID = 0;

  TRunFixture() {
    EngineTest::EnsureSpreadFormats();
    SetAppPaths(Dir.Paths());
    CloseDatabase();
    InitDatabase();
    Dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
    SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
    Sources = std::make_unique<TDataSourceMgr>([this](const TDataSourceInfo& i) -> IDBConnection {
      if (StrUtils::SameText(i.DBType, "sqlite"))
        return std::make_shared<TCountingSQLite>(i.FilePath, Queries, [this] {
          if (BeforeQuery) BeforeQuery();
        });
      return TDBFactory::CreateConnection(i.DBType, i.Host, i.Port, i.User, i.Password, i.Database, i.FilePath);
    });
    DataSets = std::make_unique<TDataSetMgr>(Sources.get());
    Templates = std::make_unique<TTemplateMgr>(Dir.File("templates"));
    Aliases = std::make_unique<TMarkerAliasMgr>(Dir.File("marker_aliases.json"));
    DbFile = Dir.File("data.db");
    for (const std::string& s : SalesStatements("sales")) ExecSql(DbFile, s);
    TDataSourceInfo src;
    src.Name = "local";
    src.DBType = "sqlite";
    src.FilePath = DbFile;
    SqliteID = Sources->Add(src);
  }
  ~TRunFixture() {
    FreeTranslator();
    CloseDatabase();
  }

  int32_t AddDataSet(const std::string& AName, const std::string& ASql, int32_t ASource = -2) {
    TDataSetInfo d;
    d.Name = AName;
    d.QuerySQL = ASql;
    d.DataSourceID = ASource == -2 ? SqliteID : ASource;
    return DataSets->Add(d);
  }

  static TDateTimeParts FixedNow() { return TDateTimeParts{2026, 3, 2, 14, 5, 9, 123}; }

  TRunEnv Env() {
    TRunEnv e(Dir.Paths(), *Sources, *DataSets, *Templates);
    e.Clock = &FixedNow;
    e.Aliases = Aliases.get();
    return e;
  }

  // The listed template of that file name in "templates".
  TTemplateInfo Template(const std::string& AFileName) {
    for (const TTemplateInfo& t : Templates->GetAll())
      if (t.FileName == AFileName) return t;
    // Extensions the list does not show (.csv, ...) are run from a record of their own.
    TTemplateInfo t;
    t.ID = 999;
    t.Name = AFileName;
    t.FileName = AFileName;
    t.FilePath = Dir.File("templates/" + AFileName);
    return t;
  }

  std::string TemplatePath(const std::string& AFileName) const { return Dir.File("templates/" + AFileName); }

  // A workbook template in "templates", built by AFill on a new workbook.
  void MakeWorkbook(const std::string& AFileName, const std::function<void(TsWorkbook&)>& AFill) const {
    TsWorkbook wb;
    AFill(wb);
    TsXlsxSplice none;
    WriteXlsxFile(wb, TemplatePath(AFileName), none);
  }

  TReportRunResult Run(const std::string& AFileName, const TParamDict& AValues = {}) {
    TRunEnv env = Env();
    return ExecuteReport(Template(AFileName), AValues, env);
  }

  std::vector<std::string> OutputFiles() const {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(Dir.File("output"), ec))
      r.push_back(f.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
};

// A report's cells through our own reader.
class TReport {
 public:
  explicit TReport(const std::string& APath) {
    if (!FEngine.OpenWorkbook(APath)) throw std::runtime_error("cannot open " + APath);
  }
  // "A1" style reference on a 0-based sheet.
  std::string Text(const std::string& ARef, int32_t ASheet = 0) {
    FEngine.SetActiveWorksheet(FEngine.GetWorksheetByIndex(ASheet));
    uint32_t row = 0, col = 0;
    ParseCellString(ARef, row, col);
    return FEngine.GetCellText(row, col);
  }
  TExcelEngine& Engine() { return FEngine; }

 private:
  TExcelEngine FEngine;
};

inline std::string RefOf(uint32_t ARow, uint32_t ACol) { return GetColString(ACol) + std::to_string(ARow + 1); }

// The first column of a query's rows, as SQLite gives them as text (NULL as empty text).
// Each row of a query, its first AColumns columns (all with -1) as SQLite gives them as
// text, joined with "|".
inline std::vector<std::string> SqliteRows(const std::string& AFile, const std::string& ASql, int AColumns = -1) {
  std::vector<std::string> r;
  sqlite3* db = nullptr;
  if (sqlite3_open(AFile.c_str(), &db) != SQLITE_OK) return r;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ASql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      const int columns = AColumns < 0 ? sqlite3_column_count(st) : std::min(AColumns, sqlite3_column_count(st));
      std::string line;
      for (int c = 0; c < columns; ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        line += (c ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
      }
      r.push_back(std::move(line));
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

inline std::vector<std::string> SqliteColumn(const std::string& AFile, const std::string& ASql) {
  return SqliteRows(AFile, ASql, 1);
}

// Every cell of every sheet whose text still holds "{%".
inline std::vector<std::string> RawMarkers(TReport& ARep) {
  std::vector<std::string> r;
  TExcelEngine& e = ARep.Engine();
  for (int32_t i = 0; i < e.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = e.GetWorksheetByIndex(i);
    for (TsRowColPos p = ws->Cells().First(); p.Valid(); p = ws->Cells().Next(p)) {
      const TCell* c = ws->Cells().GetData(p);
      if (ws->ReadAsUTF8Text(c).find("{%") != std::string::npos) r.push_back(ws->Name() + "!" + RefOf(c->Row, c->Col));
    }
  }
  return r;
}

// The merged ranges of a report's sheet, as "A1:B2", sorted.
inline std::vector<std::string> MergedRanges(TReport& ARep, int32_t ASheet) {
  std::vector<std::string> r;
  for (const TsCellRange* m : ARep.Engine().GetWorksheetByIndex(ASheet)->MergedCells().GetEnumerator())
    r.push_back(GetCellRangeString(m->Row1, m->Col1, m->Row2, m->Col2));
  std::sort(r.begin(), r.end());
  return r;
}

inline std::string ReadFile(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace ReportTest
