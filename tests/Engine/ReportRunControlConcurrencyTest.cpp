// The run control over a fake view and a fake launcher, with real workers and real
// runs: the test thread plays the UI thread, and gates hold queries where a test
// needs a run to stay busy.
#include "Engine/ReportRunControl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Base/FileUtils.h"
#include "Core/BackgroundTaskTestUtil.h"
#include "Core/ParamCache.h"
#include "ReportRunTestUtil.h"

using namespace std::chrono_literals;
using BackgroundTest::TGate;
using BackgroundTest::TTestUILoop;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

namespace {

// Records every call the control makes on the view, while StartTask runs real background tasks
// through the test loop and registry. A task's completion therefore reaches the control only while
// the test pumps Loop, through RunUntil or WaitUntil.
class TFakeView : public IReportRunView {
 public:
  int32_t GetSelectedID() const override { return Selected; }
  void ShowInfo(const std::string& AText) override { Infos.push_back(AText); }
  bool AskParams(const std::vector<TParamDef>& AParams, TParamDict& AValues) override {
    // Returning false plays a user who cancels the parameter dialog. With OnAsk cleared, every ask
    // is declined.
    ++Asks;
    return OnAsk ? OnAsk(AParams, AValues) : false;
  }
  void SetUIRunning(bool ARunning) override { Running.push_back(ARunning); }
  // Each reported position is kept so a test can check that the bar never goes back. Every report
  // must use the scale of 100.
  void UpdateRunProgress(int32_t APos, int32_t AMax) override {
    Progress.push_back(APos);
    EXPECT_EQ(AMax, 100);
  }
  void EnableAnimTimer(bool AEnabled) override { Timer = AEnabled; }
  // Each task gets its own handle whose window sends ShowError into Errors. That is how a run's
  // failure reaches the test.
  std::shared_ptr<TBackgroundHandle> StartTask(TBackgroundTask ATask, TBackgroundDone ADone) override {
    ++Tasks;
    auto handle = std::make_shared<TBackgroundHandle>(std::make_unique<TWindow>(*this));
    handle->CallDoneAlways = true;
    // The wrapper captures BeforeTask by value when the task starts. Clearing BeforeTask later
    // does not change a task that is already queued or running.
    if (BeforeTask)
      ATask = [before = BeforeTask, task = std::move(ATask)](TBackgroundHandle& AHandle) {
        before();
        task(AHandle);
      };
    return StartBackgroundTask(handle, std::move(ATask), std::move(ADone), Loop, Registry);
  }
  // Aside tasks take the same path, so they count in Tasks and in Registry like the others.
  std::shared_ptr<TBackgroundHandle> StartAsideTask(TBackgroundTask ATask, TBackgroundDone ADone) override {
    return StartTask(std::move(ATask), std::move(ADone));
  }
  // Runs on the UI thread while the preparation waits for its worker. OnWait goes first, so a test
  // can click or abort in the middle of a preparation. The expectation fails if the loop gives up
  // before ADone holds.
  void WaitUntil(const std::function<bool()>& ADone) override {
    ++Waits;
    if (OnWait) OnWait();
    EXPECT_TRUE(Loop.RunUntil(ADone));
  }
  // The loop outlives every run of a test: a non-owning pointer is enough.
  std::shared_ptr<IUIThreadCall> UIThread() override { return {std::shared_ptr<void>(), &Loop}; }
  void GiveBackControls() override { ++GiveBacks; }
  void ShowWarnings(const std::vector<std::string>& AWarnings) override { Warnings.push_back(AWarnings); }

  // Reflects the last SetUIRunning call, and is false before any call.
  bool LastRunning() const { return !Running.empty() && Running.back(); }
  // Counts only tasks still registered as running in this view's registry.
  bool Idle() { return Registry.RunningCount() == 0; }

  TTestUILoop Loop;
  TBackgroundRegistry Registry;
  int32_t Selected = -1;
  std::vector<std::string> Infos, Errors;
  std::function<bool(const std::vector<TParamDef>&, TParamDict&)> OnAsk;
  std::function<void()> BeforeTask;  // on the worker, before every task
  std::function<void()> OnWait;      // when the preparation starts waiting
  int Asks = 0, Tasks = 0, GiveBacks = 0, Waits = 0;
  std::vector<bool> Running;
  std::vector<int32_t> Progress;
  bool Timer = false;
  std::vector<std::vector<std::string>> Warnings;

 private:
  // The window always reports itself alive and ignores GiveBack. Only its errors are recorded, in
  // the owning view.
  class TWindow : public IBackgroundWindow {
   public:
    explicit TWindow(TFakeView& AView) : FView(AView) {}
    bool Alive() const override { return true; }
    void GiveBack(bool) override {}
    void ShowError(const std::string& AMsg) override { FView.Errors.push_back(AMsg); }

   private:
    TFakeView& FView;
  };
};

// Records each path it is asked to open instead of opening it.
class TFakeLauncher : public IFileLauncher {
 public:
  void OpenFile(const std::string& APath) override { Opened.push_back(APath); }
  std::vector<std::string> Opened;
};

// Holds statements at gates: the n-th statement sent waits at gate n when there is one.
class TQueryGates {
 public:
  // Makes one closed gate for each of the first ACount statements. Later statements pass at once.
  explicit TQueryGates(size_t ACount) {
    for (size_t i = 0; i < ACount; ++i) FGates.push_back(std::make_unique<TGate>());
  }
  // Runs on the worker before every statement. The atomic post-increment gives each statement its
  // own index. With two gates, for example, the first statement waits at gate 0, the second at
  // gate 1, and the third passes.
  void Before() {
    size_t n = FSent++;
    if (n < FGates.size()) FGates[n]->Wait();
  }
  // AIndex must be below the count given to the constructor.
  void Open(size_t AIndex) { FGates[AIndex]->Open(); }
  void OpenAll() {
    for (auto& g : FGates) g->Open();
  }
  // Counts statements that reached Before, including those still held at their gate.
  size_t Sent() const { return FSent.load(); }

 private:
  std::vector<std::unique_ptr<TGate>> FGates;
  std::atomic<size_t> FSent{0};
};

struct ReportRunControl : ::testing::Test {
  TRunFixture F;
  TFakeView View;
  TFakeLauncher Launcher;
  std::unique_ptr<TQueryGates> Gates;
  std::unique_ptr<TReportRunControl> Control;

  // Workbooks a and b each need the sales data set and the parameter total. Plain has no markers
  // at all. The default dialog answers total = 7. The control is built last, from an environment
  // that already holds the data set.
  void SetUp() override {
    F.AddDataSet("sales", "SELECT * FROM sales");
    for (const char* name : {"a.xlsx", "b.xlsx"})
      F.MakeWorkbook(name, [](TsWorkbook& wb) {
        TsWorksheet* ws = wb.AddWorksheet("S");
        ws->WriteUTF8Text(0, 0, "{% sales.ROWCOUNT %}");
        ws->WriteUTF8Text(1, 0, "{% total %}");
      });
    F.MakeWorkbook("plain.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "no markers"); });
    View.OnAsk = [](const std::vector<TParamDef>&, TParamDict& v) {
      v["total"] = "7";
      return true;
    };
    Control = std::make_unique<TReportRunControl>(View, Launcher, F.Env());
  }
  void TearDown() override {
    // Every worker has ended (and its completion arrived) before the control goes.
    if (Gates) Gates->OpenAll();
    EXPECT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
    Control.reset();
  }
  // Must be called before the run whose queries it should hold. It replaces any earlier gates and
  // the BeforeQuery hook.
  void HoldQueries(size_t ACount) {
    Gates = std::make_unique<TQueryGates>(ACount);
    F.BeforeQuery = [g = Gates.get()] { g->Before(); };
  }
  void Select(const std::string& AFile) { View.Selected = F.Template(AFile).ID; }
  // The path the run is expected to write: a '~' before the stem and the fixture's fixed time
  // stamp.
  std::string ReportOf(const std::string& AStem) const {
    return F.Dir.File("output/~" + AStem + "_20260302_140509.xlsx");
  }
  // Pumps the loop until the worker has sent ACount statements, that is, until the run is busy in
  // a held query.
  bool WaitSent(size_t ACount) {
    return View.Loop.RunUntil([&] { return Gates->Sent() >= ACount; });
  }
};

}  // namespace

TEST_F(ReportRunControl, OneRunAtATimeAndCancelLeavesItIdle) {
  // Nothing is selected yet, because Selected starts at -1.
  Control->btnRunClick();
  EXPECT_THAT(View.Infos, ElementsAre("Select a template first."));
  EXPECT_FALSE(Control->IsRunning());

  Select("a.xlsx");
  View.OnAsk = [](const std::vector<TParamDef>& p, TParamDict&) {
    EXPECT_EQ(p.size(), 1u);
    return false;
  };
  // Declining the dialog ends the attempt after its rescan. Only one task was started, and the
  // running state went on and then off.
  Control->btnRunClick();
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_EQ(View.Tasks, 1);  // the rescan alone
  EXPECT_THAT(View.Running, ElementsAre(true, false));

  View.OnAsk = [](const std::vector<TParamDef>&, TParamDict& v) {
    v["total"] = "7";
    return true;
  };
  HoldQueries(1);
  Control->btnRunClick();
  EXPECT_TRUE(Control->IsRunning());
  EXPECT_TRUE(View.Timer);
  Control->btnRunClick();  // ignored while it runs
  // Three tasks: the declined attempt's rescan, then this attempt's rescan and its run. The click
  // made while running added neither a task nor an ask.
  EXPECT_EQ(View.Tasks, 3);  // each attempt's rescan, then the run
  EXPECT_EQ(View.Asks, 2);
  Gates->Open(0);
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_THAT(View.Running, ElementsAre(true, false, true, false, true, false));
  EXPECT_FALSE(View.Timer);
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("a")));
  EXPECT_EQ(TReport(ReportOf("a")).Text("A2"), "7");
  // The positions never go back and end at 100.
  EXPECT_TRUE(std::is_sorted(View.Progress.begin(), View.Progress.end()));
  EXPECT_EQ(View.Progress.back(), 100);
  // The answered value is saved in the parameter cache file.
  EXPECT_EQ(ReadParamCacheFile(F.Dir.File("param_cache.json")).Values.at("total"), "7");
}

TEST_F(ReportRunControl, TemplateWithoutMarkersOpensAsItIs) {
  Select("plain.xlsx");
  Control->btnRunClick();
  EXPECT_FALSE(Control->IsRunning());
  // Only the rescan ran. The template itself is opened, and no report is made.
  EXPECT_EQ(View.Tasks, 1);
  EXPECT_THAT(Launcher.Opened, ElementsAre(F.TemplatePath("plain.xlsx")));
}

// A template whose sheet cannot be read is refused with the reader's reason, and the
// window does not open it as one without markers.
TEST_F(ReportRunControl, AnUnreadableTemplateIsRefusedAndNotOpened) {
  TsWorkbook wb;
  wb.AddWorksheet("Sheet1")->WriteUTF8Text(0, 0, "no markers");
  TsXlsxSplice none;
  WriteXlsxFile(wb, F.TemplatePath("cut.xlsx"), none);
  // Flips one byte a short way past the sheet part's name in the package, so the part's data no
  // longer reads.
  std::string zip = FileUtils::ReadFile(F.TemplatePath("cut.xlsx"));
  const std::string name = "xl/worksheets/sheet1.xml";
  const size_t data = zip.find(name) + name.size() + 20;
  zip[data] = char(zip[data] ^ 0x5A);
  FileUtils::WriteFileAtomic(F.TemplatePath("cut.xlsx"), zip);
  Select("cut.xlsx");
  // The reader's reason comes out of btnRunClick as an exception, not through the view.
  EXPECT_THAT([&] { Control->btnRunClick(); }, ThrowsMessage<EReportError>(HasSubstr("the sheet \"Sheet1\" is damaged")));
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_TRUE(Launcher.Opened.empty());
}

// The rescan reads the whole template on a worker while the preparation waits; Abort
// meanwhile ends the attempt at once, and the rescan, when it ends, touches nothing.
TEST_F(ReportRunControl, TheRescanRunsOnAWorkerAndAbortEndsTheAttempt) {
  Select("a.xlsx");
  TGate reached, gate;
  std::atomic<bool> onWorker{false};
  const std::thread::id uiThread = std::this_thread::get_id();
  // Holds the rescan on its worker and records that it is not the UI thread.
  View.BeforeTask = [&] {
    onWorker = std::this_thread::get_id() != uiThread;
    reached.Open();
    gate.Wait();
  };
  // Called when the preparation starts waiting. After the rescan is reached, a second click is
  // ignored and the attempt is aborted from inside the wait.
  View.OnWait = [&] {
    reached.Wait();  // the rescan works
    EXPECT_TRUE(Control->IsRunning());
    EXPECT_TRUE(View.LastRunning());  // the run-status panel with its Abort button
    Control->btnRunClick();           // ignored while it prepares
    Control->AbortReport();
  };
  Control->btnRunClick();
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_FALSE(View.LastRunning());
  // The abort gives the controls back once, and no dialog was shown.
  EXPECT_EQ(View.GiveBacks, 1);
  EXPECT_EQ(View.Tasks, 1);
  EXPECT_EQ(View.Asks, 0);

  // The hooks are cleared first so the next attempt's rescan is not held. Then the held rescan is
  // released, and its late end must open nothing.
  View.BeforeTask = nullptr;
  View.OnWait = nullptr;
  gate.Open();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_TRUE(Launcher.Opened.empty());

  Control->btnRunClick();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("a")));
  // Each of the two preparations waited once for its rescan.
  EXPECT_EQ(View.Waits, 2);
}

TEST_F(ReportRunControl, TheAnimationRunsTowardsSixtyUntilTheWorkerReports) {
  Select("a.xlsx");
  HoldQueries(1);
  Control->btnRunClick();
  // Before the worker's first report the maximum is unknown: nothing is shown.
  Control->OnProgressAnim();
  // Before the worker's first report, a tick leaves the position at 0.
  EXPECT_EQ(Control->AnimPos(), 0);
  ASSERT_TRUE(WaitSent(1));  // the worker has reported 0 and waits in its query
  std::vector<int32_t> shown;
  for (int i = 0; i < 20; ++i) {
    Control->OnProgressAnim();
    shown.push_back(Control->AnimPos());
  }
  // Each step closes a fifth of the gap to 60, rounded down, but at least 1. For example, 0 to 12,
  // then 12 to 21 (48 / 5 = 9), then 57 to 58 where 3 / 5 rounds to 0. The position stays at 60
  // until the worker reports again.
  EXPECT_THAT(shown, ElementsAre(12, 21, 28, 34, 39, 43, 46, 48, 50, 52, 53, 54, 55, 56, 57, 58, 59, 60, 60, 60));
  Gates->Open(0);
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_FALSE(Control->AnimActive());
  EXPECT_EQ(Control->ProgressPos(), 100);
}

TEST_F(ReportRunControl, AnAbortedRunEndingAfterTheNewOneTouchesNothing) {
  HoldQueries(1);
  Select("a.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(WaitSent(1));
  // The abort frees the control at once, while the old worker is still held in its query.
  Control->AbortReport();
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_EQ(View.GiveBacks, 1);
  EXPECT_FALSE(View.LastRunning());

  Select("b.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("b")));

  // The aborted run is released only after b's report has opened. Its late completion must neither
  // open a report nor write one, nor show an error.
  Gates->Open(0);
  ASSERT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("b")));
  EXPECT_FALSE(FileUtils::FileExists(ReportOf("a")));
  EXPECT_TRUE(View.Errors.empty());
}

TEST_F(ReportRunControl, AnAbortedRunEndingFirstNeverUnlocksTheNewOne) {
  // Gate 0 holds the aborted run's query and gate 1 holds the new run's.
  HoldQueries(2);
  Select("a.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(WaitSent(1));
  Control->AbortReport();
  Select("b.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(WaitSent(2));
  const size_t progressBefore = View.Progress.size();
  Gates->Open(0);
  // The aborted run ends first. Once only the new run's task remains, the control must still be
  // locked and nothing opened.
  ASSERT_TRUE(View.Loop.RunUntil([&] { return View.Registry.RunningCount() == 1; }));
  EXPECT_TRUE(Control->IsRunning());
  EXPECT_TRUE(View.LastRunning());
  EXPECT_TRUE(Launcher.Opened.empty());
  EXPECT_EQ(View.Progress.size(), progressBefore);  // the old run reports to nobody
  Gates->Open(1);
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("b")));
}

TEST_F(ReportRunControl, AnAbortedRunEndingWhileTheNextIsInItsDialogTouchesNothing) {
  HoldQueries(1);
  Select("a.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(WaitSent(1));
  Control->AbortReport();
  Select("b.xlsx");
  // The old run is released and ends while the new attempt sits in its dialog. The control must
  // stay busy, and the answer 8 must reach the new report.
  View.OnAsk = [&](const std::vector<TParamDef>&, TParamDict& v) {
    Gates->Open(0);
    EXPECT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
    EXPECT_TRUE(Control->IsRunning());
    EXPECT_TRUE(Launcher.Opened.empty());
    v["total"] = "8";
    return true;
  };
  Control->btnRunClick();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("b")));
  EXPECT_EQ(TReport(ReportOf("b")).Text("A2"), "8");
}

TEST_F(ReportRunControl, WithNoNewerRunAnAbortedRunOpensOnlyAReportItSaved) {
  // Aborted while querying: nothing saved, nothing opened.
  HoldQueries(1);
  Select("a.xlsx");
  // With no newer run, an abort during the query leaves nothing to open.
  Control->btnRunClick();
  ASSERT_TRUE(WaitSent(1));
  Control->AbortReport();
  Gates->Open(0);
  ASSERT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
  EXPECT_TRUE(Launcher.Opened.empty());
  EXPECT_FALSE(Control->IsRunning());

  // Aborted after the worker saved its report, before its completion arrived.
  Select("b.xlsx");
  Control->btnRunClick();
  // The report already exists when the abort comes. The completion still opens it, because no
  // newer run has started.
  ASSERT_TRUE(View.Loop.RunUntil([&] { return FileUtils::FileExists(ReportOf("b")); }));
  Control->AbortReport();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return View.Idle(); }));
  EXPECT_THAT(Launcher.Opened, ElementsAre(ReportOf("b")));
  EXPECT_FALSE(Control->IsRunning());
}

TEST_F(ReportRunControl, AFailedRunIsShownAndUnlocks) {
  F.AddDataSet("bad", "SELECT nosuch FROM sales");
  F.MakeWorkbook("bad.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% bad v %}"); });
  Select("bad.xlsx");
  Control->btnRunClick();
  ASSERT_TRUE(View.Loop.RunUntil([&] { return !Control->IsRunning(); }));
  // The failure arrives through the task window's ShowError, once, with the template named first.
  ASSERT_EQ(View.Errors.size(), 1u);
  // The failure names the template it ran on.
  EXPECT_THAT(View.Errors[0], StartsWith("Template: bad.xlsx\r\nReport failed: Details\r\nDataset [bad]: "));
  EXPECT_TRUE(Launcher.Opened.empty());
  EXPECT_FALSE(View.LastRunning());

  // A preparation that fails throws on and leaves the control idle: a data set that
  // does not exist, and a rescan that fails on its worker.
  F.MakeWorkbook("gone.xlsx", [](TsWorkbook& wb) { wb.AddWorksheet("S")->WriteUTF8Text(0, 0, "{% gone v %}"); });
  Select("gone.xlsx");
  // An error in the preparation is thrown from btnRunClick and leaves the control idle.
  EXPECT_THAT([&] { Control->btnRunClick(); }, ThrowsMessage<EReportError>(StartsWith("Template: gone.xlsx\r\n")));
  EXPECT_FALSE(Control->IsRunning());
  // A file that is not a package makes the rescan fail on its worker. That failure is thrown from
  // btnRunClick too.
  F.Dir.Write("templates/broken.docx", "not a package");
  Select("broken.docx");
  EXPECT_THAT([&] { Control->btnRunClick(); },
              ::testing::ThrowsMessage<EReportError>(StartsWith("Template: broken.docx\r\nScan Markers: ")));
  EXPECT_FALSE(Control->IsRunning());
  EXPECT_FALSE(View.LastRunning());
}
