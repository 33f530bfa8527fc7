// Report runs end to end from a SQLite file: preparation, both paths, positions moved
// by insertions, deferred and value-reference cells, aborts, failures and the logs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "Core/ParamCache.h"
#include "DocTestUtil.h"
#include "Engine/ReportSheetFill.h"
#include "ReportRunTestUtil.h"

namespace fs = std::filesystem;
using ReportTest::Put;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kDetail = "Report failed: Details\r\n";

std::string Message(const std::function<void()>& ARun) {
  try {
    ARun();
  } catch (const EReportError& e) {
    return e.what();
  }
  return "(no EReportError)";
}

bool HasReport(const TRunFixture& f, const std::string& AExt) {
  for (const std::string& n : f.OutputFiles())
    if (StrUtils::EndsWith(n, AExt)) return true;
  return false;
}

}  // namespace

TEST(ReportRun, OutputNamesCarryTheTimeAndTheTemplateExtension) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT 名称 FROM sales ORDER BY id");
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");  // the header's marker
  f.MakeWorkbook("sales.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% sales.ROWCOUNT %}"); });
  DocTest::MakeDocx(f.TemplatePath("report.DOCX"), DocTest::Para("Rows: {%sales.ROWCOUNT%}"));

  TReportRunResult x = f.Run("sales.xlsx");
  EXPECT_EQ(x.OutputPath, f.Dir.File("output/~sales_20260302_140509.xlsx"));
  EXPECT_EQ(TReport(x.OutputPath).Text("A1"), "10");
  TReportRunResult d = f.Run("report.DOCX");
  EXPECT_EQ(d.OutputPath, f.Dir.File("output/~report_20260302_140509.DOCX"));
  EXPECT_THAT(DocTest::Paragraphs(DocTest::ReadPart(d.OutputPath, "word/document.xml")), ElementsAre("Rows: 10"));
  // Nothing half-written is left beside them; the trace is private.
  for (const std::string& n : f.OutputFiles()) EXPECT_FALSE(StrUtils::StartsWith(n, ".~")) << n;
  EXPECT_TRUE(FileUtils::FileExists(f.Dir.File("output/debug_20260302_140509_123.log")));
  EXPECT_EQ(fs::status(f.Dir.File("output/debug_20260302_140509_123.log")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ReportRun, RowsInsertedForVMoveLaterMarkersAndValueCells) {
  TRunFixture f;
  f.AddDataSet("names", "SELECT 名称, 数量 FROM sales ORDER BY id");
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.MakeWorkbook("moves.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("Data");
    Put(a, "A5", "{% names v %}");
    Put(a, "B12", "{% sales.SUM(金额) %}");
    Put(a, "A14", "Qty {%= sales.FILTER(id = 5).VALUE(数量) %}");
    Put(wb.AddWorksheet("Other"), "B8", "{% sales.ROWCOUNT %}");
  });
  TReportRunResult r = f.Run("moves.xlsx");
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A5"), "Item 1");
  EXPECT_EQ(rep.Text("A12"), "Item 8");
  EXPECT_EQ(rep.Text("A14"), "Item 10");
  EXPECT_EQ(rep.Text("B14"), "10");
  EXPECT_EQ(rep.Text("B21"), "60");
  EXPECT_EQ(rep.Text("A23"), "Qty 5");
  EXPECT_EQ(rep.Text("B8", 1), "10");
}

TEST(ReportRun, FillInlineAndHMoveTheCellsBelowAndRightOfThem) {
  TRunFixture f;
  f.AddDataSet("pair", "SELECT 名称, 数量 FROM sales WHERE id <= 3 ORDER BY id");
  f.AddDataSet("names3", "SELECT 名称 FROM sales WHERE id <= 3 ORDER BY id");
  f.AddDataSet("row3", "SELECT 名称, 数量, 金额 FROM sales WHERE id = 1");
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.MakeWorkbook("fill.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("Fill");
    Put(a, "A2", "{% pair fill %}");
    Put(a, "C6", "{% sales.ROWCOUNT %}");
    Put(a, "B7", "{%= |bonus| %}");
    Put(a, "A10", "Item: {% names3 %}");
    Put(a, "A13", "Count {% sales.ROWCOUNT %} rows");
    TsWorksheet* b = wb.AddWorksheet("H");
    Put(b, "B2", "{% row3 h %}");
    Put(b, "D2", "{% sales.ROWCOUNT %}");
  });
  TReportRunResult r = f.Run("fill.xlsx", {{"bonus", "7"}});
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A2"), "Item 1");
  EXPECT_EQ(rep.Text("B2"), "1");
  EXPECT_EQ(rep.Text("A4"), "O'Brien");
  EXPECT_EQ(rep.Text("B4"), "3");
  EXPECT_EQ(rep.Text("D8"), "10");
  EXPECT_EQ(rep.Text("C9"), "7");
  EXPECT_EQ(rep.Text("A12"), "Item: Item 1");
  EXPECT_EQ(rep.Text("A14"), "Item: O'Brien");
  EXPECT_EQ(rep.Text("A17"), "Count 10 rows");
  EXPECT_EQ(rep.Text("B2", 1), "Item 1");
  EXPECT_EQ(rep.Text("D2", 1), "1.5");
  EXPECT_EQ(rep.Text("F2", 1), "10");
}

TEST(ReportRun, EachDataSetIsQueriedOnceAndPlainNamesTakeParameters) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.AddDataSet("visits", "SELECT 名称 FROM sales WHERE id <= 2 ORDER BY id");
  f.AddDataSet("other", "SELECT 数量 FROM sales");
  f.MakeWorkbook("once.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A1", "{% sales.SUM(数量) %}");
    Put(a, "A2", "{% sales.ROWCOUNT %}");
    Put(a, "A4", "{% visits v %}");
    Put(a, "A8", "{% total %}");
    Put(a, "B1", "{% sales.ROWCOUNT().ADD(other.FILTER(数量 = 5).VALUE(数量)) %}");
    Put(a, "B2", "{% sales.ROWCOUNT().SUBTRACT(other.FILTER(数量 = 7).VALUE(数量)) %}");
  });
  TRunEnv env = f.Env();
  TPreparedReport p = PrepareReport(f.Template("once.xlsx"), env);
  EXPECT_TRUE(p.DataSetMap.count("visits"));
  ASSERT_EQ(p.Params.size(), 1u);
  EXPECT_EQ(p.Params[0].Name, "total");
  EXPECT_EQ(p.Params[0].DataType, "string");
  f.Queries = 0;
  TReportRunResult r = RunPreparedReport(p, {{"total", "42"}}, env);
  // sales and visits cached, other loaded once by the first chain that names it.
  EXPECT_EQ(f.Queries.load(), 3);
  TReport rep(r.OutputPath);
  EXPECT_EQ(rep.Text("A1"), "55");
  EXPECT_EQ(rep.Text("A2"), "10");
  EXPECT_EQ(rep.Text("B1"), "15");
  EXPECT_EQ(rep.Text("B2"), "3");
  EXPECT_EQ(rep.Text("A4"), "Item 1");
  EXPECT_EQ(rep.Text("A5"), "Item 2");
  EXPECT_EQ(rep.Text("A9"), "42");
  // Unknown, the parameter gives an empty cell.
  TReportRunResult none = RunPreparedReport(p, {}, env);
  EXPECT_EQ(TReport(none.OutputPath).Text("A9"), "");
}

TEST(ReportRun, MarkerOrderAndClassification) {
  auto marker = [](int32_t row, const std::string& expand, const std::string& name = "ds") {
    TMarkerInfo m;
    m.Row = row;
    m.ExpandType = expand;
    m.DataSetName = name;
    return m;
  };
  std::vector<TMarkerInfo> ms = {marker(2, ""), marker(4, "v"), marker(8, "h"), marker(0, "vfill")};
  SortMarkers(ms);
  std::vector<int32_t> rows;
  for (const auto& m : ms) rows.push_back(m.Row);
  EXPECT_THAT(rows, ElementsAre(8, 4, 0, 2));

  struct TBase {
    const char* Name;
    const char* Expand;
    const char* Base;
  } bases[] = {{"visits", "v", "visits"}, {"sales.SUM(x)", "", "sales"}, {"hours", "h", "hours"}, {"s.x", "v", "s"}};
  for (const TBase& b : bases) EXPECT_EQ(BaseDataSetName(marker(0, b.Expand, b.Name)), b.Base);

  TRunFixture f;
  f.AddDataSet("regions", "SELECT 名称 FROM sales WHERE 地区 = ${region:select(华东,华北)} AND id > ${minid}");
  f.MakeWorkbook("classify.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A1", "{%= region %}");
    Put(a, "A2", "{% regions v %}");
    Put(a, "A3", "{%= price * 1.1 %}");
    Put(a, "A4", "{% total %}");
  });
  TRunEnv env = f.Env();
  TPreparedReport p = PrepareReport(f.Template("classify.xlsx"), env);
  std::vector<std::string> names;
  for (const TParamDef& d : p.Params) names.push_back(d.Name + ":" + d.DataType);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("region:select", "minid:string", "price:string", "total:string"));

  f.MakeWorkbook("missing.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A1", "{% sales.SUM(2) %}");
    Put(a, "A2", "{% gone v %}");
    Put(a, "A3", "{% gone v %}");
    Put(a, "A4", "{%= price * 1.1 %}");
  });
  EXPECT_EQ(Message([&] { PrepareReport(f.Template("missing.xlsx"), env); }),
            "Report failed: The template names data sets that do not exist:\r\n  - gone\r\n  - sales");
  EXPECT_FALSE(HasReport(f, ".xlsx"));
}

TEST(ReportRun, RememberedValuesAreDefaultsAndABrokenFileIsKeptAside) {
  TRunFixture f;
  f.MakeWorkbook("p.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% total %}"); });
  TRunEnv env = f.Env();
  f.Dir.Write("param_cache.json", R"({"total": 5, "other": "kept"})");
  TPreparedReport p = PrepareReport(f.Template("p.xlsx"), env);
  ASSERT_EQ(p.Params.size(), 1u);
  EXPECT_EQ(p.Params[0].DefaultValue, "5");
  EXPECT_TRUE(p.Warnings.empty());

  std::vector<std::string> warnings;
  RememberParamValues(p.Params, {{"total", "9"}}, env, warnings);
  EXPECT_EQ(f.Dir.Read("param_cache.json"), "{\r\n\t\t\"other\" : \"kept\",\r\n\t\t\"total\" : \"9\"\r\n}\r\n");
  EXPECT_EQ(fs::status(f.Dir.File("param_cache.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  f.Dir.Write("param_cache.json", "{\"total\": ");
  TReportRunResult r = ExecuteReport(f.Template("p.xlsx"), {{"total", "8"}}, env);
  EXPECT_EQ(TReport(r.OutputPath).Text("A1"), "8");
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_THAT(r.Warnings[0], HasSubstr("param_cache.json.bad"));
  EXPECT_EQ(f.Dir.Read("param_cache.json.bad"), "{\"total\": ");
}

// The parameter dialog's cache and a run's remembered values are one store of one file:
// a value a run remembered is not lost when the dialog's cache is saved afterwards,
// at its next value or at shut-down, nor when a run keeps a store of its own.
TEST(ReportRun, AValueARunRemembersSurvivesTheDialogsNextSave) {
  TRunFixture f;
  TParamCache::FreeInstance();
  f.MakeWorkbook("m.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{%= month %}"); });
  TParamCache& dialog = TParamCache::Instance();
  TParamDict region{{"region", "North"}};
  dialog.SetValues(&region);

  for (bool ownStore : {false, true}) {
    SCOPED_TRACE(ownStore ? "a store of the run's own" : "the program's store");
    TRunEnv env = f.Env();
    if (!ownStore) env.ParamCache = []() -> TParamCache& { return TParamCache::Instance(); };
    const std::string month = ownStore ? "2024-04" : "2024-03";
    TPreparedReport p = PrepareReport(f.Template("m.xlsx"), env);
    std::vector<std::string> warnings;
    RememberParamValues(p.Params, {{"month", month}}, env, warnings);
    EXPECT_TRUE(warnings.empty());
    TParamDict next{{"region", ownStore ? "East" : "South"}};
    dialog.SetValues(&next);
    EXPECT_EQ(ReadParamCacheFile(f.Dir.File("param_cache.json")).Values.at("month"), month);
    EXPECT_EQ(dialog.GetValue("month", ""), month);
  }
  TParamCache::FreeInstance();
  EXPECT_EQ(ReadParamCacheFile(f.Dir.File("param_cache.json")).Values,
            (TParamDict{{"month", "2024-04"}, {"region", "East"}}));
}

TEST(ReportRun, DeferredCellsStartingWithEqualsAreCalculated) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.MakeWorkbook("calc.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A1", "={% sales.ROWCOUNT %}+2");
    Put(a, "A2", "'={% sales.ROWCOUNT %}*3");
    Put(a, "A3", "{% sales.ROWCOUNT %} of {% sales.SUM(数量) %}");
  });
  TReport rep(f.Run("calc.xlsx").OutputPath);
  EXPECT_EQ(rep.Text("A1"), "12");
  EXPECT_EQ(rep.Text("A2"), "30");
  EXPECT_EQ(rep.Text("A3"), "10 of 55");
  TsWorksheet* ws = rep.Engine().GetWorksheetByIndex(0);
  EXPECT_EQ(ws->FindCell(0, 0)->ContentType, cctNumber);
}

TEST(ReportRun, LongTextsAreCutAndNamedInTheWarnings) {
  TRunFixture f;
  f.MakeWorkbook("long.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "B3", "{% total %}"); });
  TReportRunResult r = f.Run("long.xlsx", {{"total", std::string(40000, 'x')}});
  ASSERT_EQ(r.Warnings.size(), 1u);
  EXPECT_THAT(r.Warnings[0], HasSubstr("B3"));
  EXPECT_EQ(TReport(r.OutputPath).Text("B3").size(), 32767u);
}

struct TAbortCase {
  const char* Template;
  int32_t AbortAt;  // the first progress at or above it sets the flag
};

TEST(ReportRun, AnAbortLeavesNoReportAndNoFailure) {
  TRunFixture f;
  ReportTest::ExecSql(f.DbFile,
                      "CREATE TABLE big AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "200000) SELECT i AS id, 'row ' || i AS name FROM n");
  f.AddDataSet("big", "SELECT id, name FROM big ORDER BY id");
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.MakeWorkbook("big.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A2", "{% big vfill %}");
    a->WriteFormula(3, 0, "SUM(A2:A3)");
  });
  f.Dir.Write("templates/doc.txt", "Rows: {% sales.ROWCOUNT %} and {% big.ROWCOUNT %}\r\n");
  // 60: once a data set is cached; 61: during the style copy of the 200,000 rows.
  for (TAbortCase c : {TAbortCase{"big.xlsx", 60}, TAbortCase{"big.xlsx", 61}, TAbortCase{"doc.txt", 60}}) {
    SCOPED_TRACE(std::string(c.Template) + " " + std::to_string(c.AbortAt));
    std::atomic<bool> abort{false};
    std::vector<int32_t> seen;
    TRunEnv env = f.Env();
    env.Abort = &abort;
    env.Progress = [&](int32_t pos) {
      seen.push_back(pos);
      if (pos >= c.AbortAt) abort = true;
    };
    TReportRunResult r = ExecuteReport(f.Template(c.Template), {}, env);
    EXPECT_TRUE(r.Aborted);
    EXPECT_TRUE(r.OutputPath.empty());
    EXPECT_FALSE(HasReport(f, ".xlsx"));
    EXPECT_FALSE(HasReport(f, ".txt"));
    EXPECT_FALSE(FileUtils::FileExists(f.Dir.File("output/engine_err.log")));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.back(), c.AbortAt);
  }
}

TEST(ReportRun, FailuresCarryTheirTextsAndTheLatestOneIsLogged) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.AddDataSet("bad", "SELECT nosuchcolumn FROM sales");
  f.AddDataSet("lost", "SELECT 1", 999);
  f.MakeWorkbook("bad.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% bad.ROWCOUNT %}"); });
  f.MakeWorkbook("lost.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% lost v %}"); });
  f.MakeWorkbook("ok.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% sales.ROWCOUNT %}"); });
  f.Dir.Write("templates/gone.txt", "{% sales.ROWCOUNT %}");

  std::string m = Message([&] { f.Run("bad.xlsx"); });
  EXPECT_THAT(m, StartsWith(kDetail + "Dataset [bad]: "));
  EXPECT_THAT(m, HasSubstr("nosuchcolumn"));
  std::string log = f.Dir.Read("output/engine_err.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_THAT(log, StartsWith("[14:05:09.123] report FAILED exception=EDataSetFailed msg=Dataset [bad]: "));
  // The window words it from what the error carries: the data set and that it is the
  // database's own answer to its SQL.
  try {
    f.Run("bad.xlsx");
    ADD_FAILURE() << "no failure";
  } catch (const EDataSetFailed& e) {
    EXPECT_EQ(e.DataSet, "bad");
    EXPECT_EQ(e.Cause, EDataSetFailed::dcStatement);
    EXPECT_EQ(e.Detail, "no such column: nosuchcolumn");
  }
  EXPECT_EQ(fs::status(f.Dir.File("output/engine_err.log")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A data set whose data source is gone: named, as one that has no data source (not
  // as one whose connection failed).
  try {
    f.Run("lost.xlsx");
    ADD_FAILURE() << "no failure";
  } catch (const EDataSetFailed& e) {
    EXPECT_EQ(e.DataSet, "lost");
    EXPECT_EQ(e.Cause, EDataSetFailed::dcNoDataSource);
  }
  EXPECT_THAT(f.Dir.Read("output/engine_err.log"), HasSubstr("exception=EDataSetFailed msg=Dataset [lost]: \n"));

  // A template whose markers cannot be read.
  f.Dir.Write("templates/broken.docx", "not a zip");
  EXPECT_EQ(Message([&] { f.Run("broken.docx"); }),
            "Scan Markers: \"broken.docx\" is no Word document: it is not a .docx file as a word processor saves it.");

  // The template goes between preparation and run.
  TRunEnv env = f.Env();
  TPreparedReport p = PrepareReport(f.Template("gone.txt"), env);
  fs::remove(f.TemplatePath("gone.txt"));
  EXPECT_EQ(Message([&] { RunPreparedReport(p, {}, env); }),
            "Report failed: Document processing failed: \"gone.txt\" is no longer in the templates folder.");

  // A template that is no workbook any more.
  p = PrepareReport(f.Template("ok.xlsx"), env);
  f.Dir.Write("templates/ok.xlsx", "not a zip");
  EXPECT_EQ(Message([&] { RunPreparedReport(p, {}, env); }),
            kDetail + "OpenWorkbook: \"ok.xlsx\" is no workbook: it is not an .xlsx file as a spreadsheet program saves "
                      "it.");  // the prefix once

  // A file where the output folder should be: the save fails, naming it as a file.
  f.MakeWorkbook("ok.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% sales.ROWCOUNT %}"); });
  fs::remove_all(f.Dir.File("output"));
  f.Dir.Write("output", "a file");
  const std::string notWritten =
      "\"" + f.Dir.File("output") + "\" is a file, not a folder: no report can be written into it. Move or rename that file.";
  EXPECT_EQ(Message([&] { f.Run("ok.xlsx"); }), kDetail + notWritten);
  // The step and its detail, for the window's wording.
  try {
    f.Run("ok.xlsx");
    ADD_FAILURE() << "no failure";
  } catch (const EReportStepFailed& e) {
    EXPECT_EQ(e.Step, EReportStepFailed::rsSaveReport);
    EXPECT_EQ(e.Detail, notWritten);
  }
}

// A marker that cannot be filled fails the run naming the marker, its cell and why, so
// that the window can word all of it: a text counted with, a fill past the last row.
// A data set that has no data source (none chosen, or its data source deleted) fails
// every kind of run as one without a data source, not as one whose connection failed,
// and no report is left.
TEST(ReportRun, ADataSetWithoutDataSourceFailsEveryKindOfRunSayingSo) {
  struct TCase {
    const char* Template;
    int32_t Source;  // -1: none chosen; 999: an id no data source has
  };
  for (const TCase& c : {TCase{"sheet.xlsx", -1}, TCase{"sheet.xlsx", 999}, TCase{"letter.docx", -1},
                         TCase{"letter.docx", 999}, TCase{"notes.txt", -1}, TCase{"notes.txt", 999}}) {
    SCOPED_TRACE(std::string(c.Template) + " " + std::to_string(c.Source));
    TRunFixture f;
    f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");  // the document header's marker
    f.AddDataSet("orphan", "SELECT 1 AS n", c.Source);
    const std::string name = c.Template;
    if (StrUtils::EndsWith(name, ".xlsx"))
      f.MakeWorkbook(name, [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% orphan.n %}"); });
    else if (StrUtils::EndsWith(name, ".docx"))
      DocTest::MakeDocx(f.TemplatePath(name), DocTest::Para("N: {%orphan.n%}"));
    else
      f.Dir.Write("templates/" + name, "N: {% orphan.n %}\n");
    try {
      f.Run(name);
      ADD_FAILURE() << "no failure";
    } catch (const EDataSetFailed& e) {
      EXPECT_EQ(e.DataSet, "orphan");
      EXPECT_EQ(e.Cause, EDataSetFailed::dcNoDataSource);
      EXPECT_EQ(e.Detail, "");
    }
    EXPECT_FALSE(HasReport(f, fs::path(name).extension().string()));
  }
}

TEST(ReportRun, AMarkerThatCannotBeFilledIsNamedWithItsCellAndWhy) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  f.MakeWorkbook("sum.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("Totals"), "B2", "{% sales.SUM(名称) %}"); });
  f.MakeWorkbook("end.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("Long"), "A1048575", "{% sales.COLUMN(id) v %}"); });
  struct TCase {
    const char* Template;
    const char* Marker;
    const char* Cell;
    const char* Detail;
  };
  const TCase cases[] = {
      {"sum.xlsx", "{% sales.SUM(名称) %}", "Totals!B2", "\"Item 1\" is no number, and the marker counts with it."},
      {"end.xlsx", "{% sales.COLUMN(id) v %}", "Long!A1048575",
       "The sheet \"Long\" cannot take 9 more rows: a sheet ends at row 1048576."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Template);
    try {
      f.Run(c.Template);
      ADD_FAILURE() << "no failure";
    } catch (const EReportStepFailed& e) {
      EXPECT_EQ(e.Step, EReportStepFailed::rsFillMarker);
      EXPECT_EQ(e.Marker, c.Marker);
      EXPECT_EQ(e.Cell, c.Cell);
      EXPECT_EQ(e.Detail, c.Detail);
    }
    EXPECT_FALSE(HasReport(f, ".xlsx"));
  }
}

TEST(ReportRun, AliasesInCellsAreExpandedBeforeTheMarkers) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  ASSERT_TRUE(f.Aliases->Add("cnt", "{% sales.ROWCOUNT %}"));
  f.MakeWorkbook("alias.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("S");
    Put(a, "A1", "&cnt&");
    Put(a, "A2", "Rows: &cnt&");
  });
  TReport rep(f.Run("alias.xlsx").OutputPath);
  EXPECT_EQ(rep.Text("A1"), "10");
  EXPECT_EQ(rep.Text("A2"), "Rows: 10");
}

TEST(ReportRun, CachedTablesNameChineseColumnsByPinyinAndKeepValuesWhole) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT id, 名称, note FROM sales ORDER BY id");
  TMarkerInfo m;
  m.DataSetName = "sales";
  TRunEnv env = f.Env();
  TRunDataSets data;
  ASSERT_TRUE(CacheDataSets({m}, {f.DataSets->GetByName("sales")}, {{"sales", "0"}}, {}, env, data));
  TDataSet* t = data.Tables.at("sales").get();
  ASSERT_EQ(t->FieldCount(), 3);
  EXPECT_EQ(t->FieldDef(1).Name, "p_m_c");
  EXPECT_EQ(t->FindField("p_m_c"), 1);  // found by its new name
  EXPECT_EQ(t->FindField("名称"), -1);
  EXPECT_EQ(data.FieldAliases.at("sales").at("名称"), "p_m_c");
  EXPECT_EQ(data.FieldAliases.at("sales").at("id"), "id");
  EXPECT_EQ(t->StringAt(0, 2), ReportTest::LongCjk(200));  // 600 bytes, whole
  EXPECT_EQ(t->StringAt(1, 2), "");                       // NULL reads as empty text
  EXPECT_TRUE(t->IsNullAt(1, 2));                         // and stays NULL
  // A set that only a chain names is loaded the same way, its columns keeping their names.
  TDataSetPtr loaded = MakeDataSetLoader(env)("sales", nullptr);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->FieldDef(1).Name, "名称");
  EXPECT_EQ(loaded->StringAt(0, 2), ReportTest::LongCjk(200));
}

// The table keeps the driver's values, yet every value reads as the text it held
// when the table was all text: numbers as their general number text, and summed as
// that text's number; a NULL as an empty text; a binary value as its bytes.
TEST(ReportRun, CachedTablesReadEveryValueAsItsText) {
  TRunFixture f;
  f.AddDataSet("vals", "SELECT 7 AS i, 0.1 + 0.2 AS f, 1e20 AS big, 2.0 / 3 AS third, x'414243' AS b, NULL AS n "
                       "UNION ALL SELECT -3, 0.25, NULL, NULL, NULL, 'x'");
  TMarkerInfo m;
  m.DataSetName = "vals";
  TRunEnv env = f.Env();
  TRunDataSets data;
  ASSERT_TRUE(CacheDataSets({m}, {f.DataSets->GetByName("vals")}, {{"vals", "0"}}, {}, env, data));
  const TDataSet& t = *data.Tables.at("vals");
  ASSERT_EQ(t.RecordCount(), 2u);
  const std::vector<std::string> first = {"7", "0.3", "1E20", "0.666666666666667", "ABC", ""};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(t.StringAt(0, c), first[size_t(c)]) << c;
  // NULL stays NULL (read as empty text), apart from an empty text.
  for (int c = 0; c < 6; ++c) EXPECT_EQ(t.IsNullAt(1, c), c >= 2 && c <= 4) << c;
  EXPECT_TRUE(t.IsNullAt(0, 5));
  EXPECT_EQ(ReadNumberStrict(t, 0, 0), 7.0);
  EXPECT_EQ(ReadNumberStrict(t, 0, 1), 0.3);  // not 0.30000000000000004
  EXPECT_EQ(ReadNumberStrict(t, 0, 3), 0.666666666666667);
  EXPECT_EQ(ReadNumberStrict(t, 1, 2), std::nullopt);  // NULL: skipped
  EXPECT_THROW(ReadNumberStrict(t, 0, 4), EMarkerError);
  EXPECT_THROW(ReadNumberStrict(t, 1, 5), EMarkerError);
}

// The small functions of value cells, as the run uses them.
TEST(ReportRun, ValueCellHelpers) {
  struct TStrip {
    const char* In;
    const char* Out;
  } strips[] = {{"{%= ds.SUM(1) %}", "ds.SUM(1)"}, {"{%ab%}", "ab"}, {"{%%}", ""}, {"{%}", "{%}"}, {"  x ", "x"}};
  for (const TStrip& s : strips) EXPECT_EQ(StripBraces(s.In), s.Out) << s.In;
  struct TRound {
    const char* In;
    int32_t Digits;
    const char* Out;
  } rounds[] = {{"3.14159", 2, "3.14"}, {"2.5", 0, "2"}, {"120", 0, "120"}, {"1.50", 2, "1.5"}, {"abc", 2, "abc"},
                {" 7 ", 1, "7"},        {"0", 0, "0"},   {"100.00", 2, "100"}, {"3.5", -1, "4"}};
  for (const TRound& r : rounds) EXPECT_EQ(TrimRoundValue(r.In, r.Digits), r.Out) << r.In;
  TDataSet kv;
  kv.AddField("Key");
  kv.AddField("Val");
  for (auto [k, v] : {std::pair{"a", "1"}, std::pair{"b", "2"}}) {
    kv.Append();
    kv.SetText(0, k);
    kv.SetText(1, v);
  }
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&kv, "val", false, nullptr), "1");  // a field, ignoring case
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&kv, "b", false, nullptr), "2");    // a key in column 0
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&kv, "2", true, nullptr), "b");     // swapped
  EXPECT_EQ(TMarkerParser::ApplyValueToDataSet(&kv, "B", false, nullptr), "");     // keys are exact
}

TEST(ReportRun, MergesOfTheExpandedRowOrColumnRepeatInEveryMode) {
  TRunFixture f;
  f.AddDataSet("pair", "SELECT 名称, 数量 FROM sales WHERE id <= 3 ORDER BY id");
  f.AddDataSet("row3", "SELECT 名称, 数量, 金额 FROM sales WHERE id = 1");
  f.MakeWorkbook("merges.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* a = wb.AddWorksheet("Fill");
    Put(a, "A2", "{% pair fill %}");
    a->MergeCells("C2:D2");
    TsWorksheet* b = wb.AddWorksheet("H");
    Put(b, "B2", "{% row3 hfill %}");
    b->MergeCells("B3:B4");
    TsWorksheet* c = wb.AddWorksheet("V");
    Put(c, "A2", "{% pair v %}");
    c->MergeCells("C2:E2");
    c->MergeCells("C5:D5");  // below the data row: moves, is not repeated
  });
  TReport rep(f.Run("merges.xlsx").OutputPath);
  auto merges = [&](int32_t ASheet) { return ReportTest::MergedRanges(rep, ASheet); };
  EXPECT_THAT(merges(0), ElementsAre("D2:E2", "D3:E3", "D4:E4"));
  EXPECT_THAT(merges(1), ElementsAre("B3:B4", "C3:C4", "D3:D4"));
  EXPECT_THAT(merges(2), ElementsAre("C2:E2", "C3:E3", "C4:E4", "C7:D7"));
}

// The data row's own height reaches every row a "v" or "vfill" marker adds; a data row
// without one gives the new rows none, and rows below keep theirs.
TEST(ReportRun, TheDataRowsHeightReachesTheAddedRows) {
  TRunFixture f;
  f.AddDataSet("pair", "SELECT 名称, 数量 FROM sales WHERE id <= 3 ORDER BY id");
  f.MakeWorkbook("heights.xlsx", [](TsWorkbook& wb) {
    for (const char* mode : {"v", "vfill"}) {
      TsWorksheet* a = wb.AddWorksheet(mode);
      Put(a, "A2", std::string("{% pair ") + mode + " %}");
      a->WriteRowHeight(1, 2.5f);
      a->WriteRowHeight(4, 4.0f);  // below the data row: moves with it
      Put(a, "A8", std::string("{% pair ") + mode + " %}");  // no height of its own
    }
  });
  TReport rep(f.Run("heights.xlsx").OutputPath);
  for (int32_t sheet : {0, 1}) {
    SCOPED_TRACE(sheet);
    TsWorksheet* ws = rep.Engine().GetWorksheetByIndex(sheet);
    for (uint32_t r : {1u, 2u, 3u}) EXPECT_NEAR(ws->GetRowHeight(r), 2.5, 0.01) << r;
    EXPECT_NEAR(ws->GetRowHeight(6), 4.0, 0.01);
    for (uint32_t r : {10u, 11u, 12u}) EXPECT_EQ(ws->FindRow(r), nullptr) << r;
  }
}

// A data set whose query gives no rows: every marker form writes its empty text in the
// marker's cell and inserts nothing, so the cells around it and the later markers keep
// their places.
TEST(ReportRun, AnEmptyDataSetWritesTheEmptyTextInEveryMarkerForm) {
  TRunFixture f;
  f.AddDataSet("empty_set", "SELECT 名称, 数量 FROM sales WHERE id < 0");
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  const std::string& dash = ReportTest::kDash;
  struct {
    std::string Marker, Want;
  } cases[] = {
      {"{% empty_set %}", ""},
      {"{% empty_set.名称 %}", ""},
      {"{%empty_set.名称%}", ""},
      {"{% empty_set v %}", ""},
      {"{% empty_set.名称 v %}", ""},
      {"{% empty_set vfill %}", ""},
      {"{% empty_set h %}", ""},
      {"{% empty_set hfill %}", ""},
      {"{% empty_set fill %}", ""},
      {"{% empty_set dash %}", dash},
      {"{% empty_set.名称 zero %}", "0"},
      {"{% empty_set.名称 v zero %}", "0"},
      {"{% empty_set v dash %}", dash},
      {"{% empty_set vfill zero %}", "0"},
      {"{% empty_set h dash %}", dash},
      {"{% empty_set fill zero %}", "0"},
      {"Item: {% empty_set %} end", "Item:  end"},
      {"Item: {% empty_set.名称 %} end", "Item:  end"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Marker);
    const std::string name = "empty" + std::to_string(n++) + ".xlsx";
    f.MakeWorkbook(name, [&](TsWorkbook& wb) {
      TsWorksheet* a = wb.AddWorksheet("S");
      Put(a, "A1", "Head");
      Put(a, "A3", c.Marker);
      Put(a, "B3", "right");
      Put(a, "A4", "{% sales.ROWCOUNT %}");
      Put(a, "A5", "below");
      Put(wb.AddWorksheet("T"), "B2", "{% sales.SUM(数量) %}");
    });
    TReportRunResult r = f.Run(name);
    ASSERT_FALSE(r.OutputPath.empty());
    TReport rep(r.OutputPath);
    EXPECT_EQ(rep.Text("A3"), c.Want);
    EXPECT_EQ(rep.Text("A1"), "Head");
    EXPECT_EQ(rep.Text("B3"), "right");
    EXPECT_EQ(rep.Text("A4"), "10");
    EXPECT_EQ(rep.Text("A5"), "below");
    EXPECT_EQ(rep.Text("B2", 1), "55");
    // Nothing was inserted and no marker is left anywhere.
    TsWorksheet* s = rep.Engine().GetWorksheetByIndex(0);
    for (const TCell* cell : s->Cells().GetEnumerator()) {
      EXPECT_LE(cell->Row, 4u) << GetCellString(cell->Row, cell->Col);
      EXPECT_LE(cell->Col, 1u) << GetCellString(cell->Row, cell->Col);
      EXPECT_EQ(rep.Text(GetCellString(cell->Row, cell->Col)).find("{%"), std::string::npos);
    }
  }
}

// An empty text file is a template: imported, listed and run like any other.
TEST(ReportRun, AnEmptyTextTemplateIsImportedAndRun) {
  TRunFixture f;
  f.Dir.Write("src/blank.txt", "");
  EXPECT_GE(f.Templates->ImportTemplate(f.Dir.File("src/blank.txt")).ID, 1);
  const TReportRunResult r = f.Run("blank.txt");
  EXPECT_FALSE(r.Aborted);
  // Nothing to fill: the run says so rather than failing (the window then opens the
  // template itself).
  EXPECT_TRUE(r.NoMarkers);
  EXPECT_TRUE(r.OutputPath.empty());
}

namespace {

// Runs AWork in a child process whose output folder ADir is a full 64 KiB file system of
// its own (a tmpfs in a mount namespace of the child's own), and gives back what it
// wrote to its pipe; nothing when the system allows no such file system here.
std::optional<std::string> InFullFileSystem(const std::string& ADir, const std::function<std::string()>& AWork) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = "\x01";  // no file system could be made
    if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", ADir.c_str(), "tmpfs", 0, "size=64k") == 0) {
      // Filled to the last block.
      const int fill = ::open((ADir + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
      const std::string block(4096, 'x');
      while (fill >= 0 && ::write(fill, block.data(), block.size()) > 0) {
      }
      if (fill >= 0) ::close(fill);
      try {
        out = AWork();
      } catch (const std::exception& e) {
        out = std::string("exception: ") + e.what();
      }
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got == "\x01") return std::nullopt;
  return got;
}

}  // namespace

// A report saved into a full disk names the file and the system's reason, and leaves
// nothing half-written.
TEST(ReportRun, AFullDiskIsNamedAsTheReason) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT 名称 FROM sales ORDER BY id");
  f.MakeWorkbook("sales.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    for (int r = 0; r < 200; ++r) Put(ws, "A" + std::to_string(r + 2), std::string(300, 'x') + std::to_string(r));
    Put(ws, "A1", "{% sales.ROWCOUNT %}");
  });
  fs::create_directories(f.Dir.File("output"));
  const std::optional<std::string> said = InFullFileSystem(f.Dir.File("output"), [&] {
    const std::string msg = Message([&] { f.Run("sales.xlsx"); });
    std::string left;
    for (const std::string& n : f.OutputFiles())
      if (n != "fill" && !StrUtils::StartsWith(n, "debug_")) left += " " + n;
    return msg + "|" + left;
  });
  if (!said) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
  EXPECT_THAT(*said, HasSubstr("\"" + f.Dir.File("output/~sales_20260302_140509.xlsx") +
                               "\" could not be written: there is no space left on the disk."));
  EXPECT_THAT(*said, ::testing::EndsWith("|"));  // no partial file left
}

// A document report (.txt or .docx) written into a full disk names its file and the
// system's reason in the window's language, and leaves nothing half-written.
TEST(ReportRun, ADocumentIntoAFullDiskNamesTheReasonInTheWindowsLanguage) {
  struct TCase {
    const char* Template;
    const char* Output;
    bool Chinese;
    const char* Reason;
  };
  for (const TCase& c : {TCase{"notes.txt", "output/~notes_20260302_140509.txt", false,
                               "\" could not be written: there is no space left on the disk."},
                         TCase{"letter.docx", "output/~letter_20260302_140509.docx", true, "”无法写入：磁盘空间已满。"}}) {
    SCOPED_TRACE(c.Template);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT 名称 FROM sales ORDER BY id");
    f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");  // the document header's marker
    // Text that does not compress, so that neither kind fits into what is left.
    std::string body;
    for (uint32_t i = 0, x = 12345; i < 20000; ++i, x = x * 1103515245u + 12345u) body += char('a' + (x >> 16) % 26);
    if (StrUtils::EndsWith(c.Template, ".txt"))
      f.Dir.Write(std::string("templates/") + c.Template, "Rows: {% sales.ROWCOUNT %}\n" + body);
    else
      DocTest::MakeDocx(f.TemplatePath(c.Template), DocTest::Para("Rows: {%sales.ROWCOUNT%} " + body));
    fs::create_directories(f.Dir.File("output"));
    const std::optional<std::string> said = InFullFileSystem(f.Dir.File("output"), [&] {
      if (c.Chinese) {
        f.Dir.Write("config.ini", "[Settings]\nLanguage=ZH\n");
        SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", f.Dir.File("config.ini")));
      }
      std::string msg = "(no failure)";
      try {
        f.Run(c.Template);
      } catch (const EReportStepFailed& e) {
        msg = (e.Step == EReportStepFailed::rsWriteDocument ? "document: " : "other step: ") + e.Detail;
      } catch (const std::exception& e) {
        msg = std::string("other error: ") + e.what();
      }
      std::string left;
      for (const std::string& n : f.OutputFiles())
        if (n != "fill" && !StrUtils::EndsWith(n, ".log")) left += " " + n;  // the run's logs aside
      return msg + "|" + left;
    });
    if (!said) GTEST_SKIP() << "no tmpfs of our own can be mounted here";
    const std::string quote = c.Chinese ? "“" : "\"";
    EXPECT_EQ(*said, "document: " + quote + f.Dir.File(c.Output) + c.Reason + "|");
  }
}

// Runs in one second (the name's last digit) never replace a report: each later one
// takes the next free name, workbooks and documents alike, and every report keeps its
// own content.
TEST(ReportRun, RunsInOneSecondKeepEveryReport) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT 名称 FROM sales ORDER BY id");
  f.MakeWorkbook("sales.xlsx", [](TsWorkbook& wb) { Put(wb.AddWorksheet("S"), "A1", "{% sales.ROWCOUNT %}"); });
  FileUtils::WriteFileAtomic(f.TemplatePath("note.txt"), "Rows: {%sales.ROWCOUNT%}");
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) paths.push_back(f.Run("sales.xlsx").OutputPath);
  for (int i = 0; i < 2; ++i) paths.push_back(f.Run("note.txt").OutputPath);
  EXPECT_EQ(paths, (std::vector<std::string>{f.Dir.File("output/~sales_20260302_140509.xlsx"),
                                             f.Dir.File("output/~sales_20260302_140509_2.xlsx"),
                                             f.Dir.File("output/~sales_20260302_140509_3.xlsx"),
                                             f.Dir.File("output/~note_20260302_140509.txt"),
                                             f.Dir.File("output/~note_20260302_140509_2.txt")}));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(TReport(paths[i]).Text("A1"), "10") << paths[i];
  for (size_t i = 3; i < 5; ++i) EXPECT_EQ(FileUtils::ReadFile(paths[i]), "Rows: 10\r\n") << paths[i];
  // A report the user renamed away frees its name for the next run.
  fs::remove(paths[0]);
  EXPECT_EQ(f.Run("sales.xlsx").OutputPath, paths[0]);
}
