// Report runs on a worker while the UI thread edits the managers they read: every run
// must see each manager operation as if it ran alone; an abort from the UI thread ends
// the statement a run waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Core/BackgroundTask.h"
#include "Core/BackgroundTaskTestUtil.h"
#include "Database/CancelTestUtil.h"
#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using ReportTest::TReport;
using ReportTest::TRunFixture;

TEST(ReportRunConcurrency, RunsWhileTheManagersAreEdited) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales ORDER BY id");
  const int32_t rowsID = f.AddDataSet("rows", "SELECT 名称, 数量 FROM sales ORDER BY id");
  ASSERT_TRUE(f.Aliases->Add("cnt", "{% sales.ROWCOUNT %}"));
  f.MakeWorkbook("w.xlsx", [](TsWorkbook& wb) {
    TsWorksheet* ws = wb.AddWorksheet("S");
    ws->WriteUTF8Text(1, 0, "{% rows vfill %}");
    ws->WriteUTF8Text(3, 0, "&cnt&");
    ws->WriteUTF8Text(3, 1, "{%= sales.FILTER(id = 2).VALUE(数量) %}");
  });
  f.Dir.Write("templates/t.txt", "&cnt& rows\r\n");

  constexpr int kRuns = 20;
  std::atomic<bool> done{false};
  std::vector<std::string> failures;
  int runs = 0;
  std::thread worker([&] {
    for (int i = 0; i < kRuns; ++i) {
      try {
        TRunEnv env = f.Env();
        TTemplateInfo w;
        w.FilePath = f.TemplatePath("w.xlsx");
        w.FileName = "w.xlsx";
        TReportRunResult r = ExecuteReport(w, {}, env);
        TReport rep(r.OutputPath);
        if (rep.Text("A2") != "Item 1" || rep.Text("A13") != "10" || rep.Text("B13") != "2")
          failures.push_back("workbook values");
        TTemplateInfo t;
        t.FilePath = f.TemplatePath("t.txt");
        t.FileName = "t.txt";
        if (ExecuteReport(t, {}, env).OutputPath.empty()) failures.push_back("text report");
        ++runs;
      } catch (const std::exception& e) {
        failures.push_back(e.what());
      }
    }
    done = true;
  });
  // The UI thread's edits, over and over while the runs go on.
  for (int n = 0; !done; ++n) {
    const std::string k = std::to_string(n % 20);
    TDataSetInfo rows;
    if (f.DataSets->Get(rowsID, rows)) {
      rows.Description = "edit " + k;
      f.DataSets->Update(rows);
    }
    const int32_t extra = f.AddDataSet("extra" + k, "SELECT 1");
    f.DataSets->Remove(extra);
    TDataSourceInfo src;
    src.Name = "other" + k;
    src.DBType = "sqlite";
    src.FilePath = f.DbFile;
    f.Sources->Remove(f.Sources->Add(src));
    if (n % 5 == 0) f.Sources->InvalidateConnections();
    f.Aliases->Add("a" + k, "x");
    f.Aliases->Remove("a" + k);
    f.Templates->GetAll();
  }
  worker.join();
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(runs, kRuns);
}

// The abort of a run's task (on another thread, as the UI thread aborts) reaches the
// statement its data set runs: a query that would run for minutes ends, the run ends
// without a report and without a failure, and nothing works on.
TEST(ReportRunConcurrency, AbortStopsTheRunningQueryOnBothPaths) {
  TRunFixture f;
  f.AddDataSet("endless", CancelTest::kEndlessCount);
  f.MakeWorkbook("w.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% endless.n %}"); });
  f.Dir.Write("templates/t.txt", "{% endless.n %}\r\n");
  for (const char* file : {"w.xlsx", "t.txt"}) {
    SCOPED_TRACE(file);
    auto task = std::make_shared<TBackgroundHandle>();
    TReportRunResult result;
    std::string failure;
    BackgroundTest::RunAsTaskAndAbort(task, [&] {
      TRunEnv env = f.Env();
      env.Abort = &task->Aborted;
      try {
        result = ExecuteReport(f.Template(file), {}, env);
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }, std::chrono::seconds(1));
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(result.Aborted);
    EXPECT_EQ(result.OutputPath, "");
    CancelTest::ExpectNothingRunsOn(nullptr);
    for (const std::string& name : f.OutputFiles()) {
      EXPECT_NE(name.rfind("~", 0), 0u) << name;  // no report
      EXPECT_NE(name, "engine_err.log");           // and no failure
    }
  }
}
