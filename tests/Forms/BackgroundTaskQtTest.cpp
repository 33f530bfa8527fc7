/*
 * Tests RunInBG, which runs a task on a worker while its form is locked: each direct child of the
 * form is disabled, except an abort button, which stays enabled and shows the translated Abort
 * caption. Tasks wait on a TGate so the locked state can be checked before they end, then events
 * are pumped until the registry reports no running task. Messages of thrown exceptions go to the
 * presenter the fixture installs, which records them with their form in FShown. Abort gives the
 * form back at once; the late end then reaches the end handler only when the last argument is
 * true, and never after the form is gone.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "Core/BackgroundTaskTestUtil.h"
#include "Core/ParamCache.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "FormsTestUtil.h"
#include "TestUtil.h"

using BackgroundTest::TGate;

namespace {

// The program's one application object, never destroyed (see FormsApp).
QApplication& App() { return FormsApp(); }

// Read from the translator, so the expectation follows the current language.
QString AbortText() { return QString::fromStdString(T("common.abort")); }

// Used as the condition for PumpUntil: true once the registry counts no running task.
bool Idle() { return TBackgroundRegistry::Default().RunningCount() == 0; }

// A form with a Run button (the Abort button of its tasks), another button, an edit
// the form itself had disabled and a panel with a control of its own.
struct TTestForm {
  // The form owns every widget below through Qt parenting, so the raw pointers are valid only
  // while Form lives.
  std::unique_ptr<QWidget> Form = std::make_unique<QWidget>();
  TCommandButton* btnRun = new TCommandButton("Run", Form.get());
  TCommandButton* btnOther = new TCommandButton("Other", Form.get());
  QLineEdit* edtLocked = new QLineEdit(Form.get());
  QWidget* pnlInner = new QWidget(Form.get());
  QLineEdit* edtInner = new QLineEdit(pnlInner);
  // Counts OnClick calls; a click on Run while it serves as the Abort button must not count.
  int RunClicks = 0;

  TTestForm() {
    btnRun->OnClick = [this] { ++RunClicks; };
    // Disabled before any task runs, so the tests can check that a restore keeps it disabled.
    edtLocked->setEnabled(false);
  }
  // The own enabled state of each direct child.
  std::vector<bool> States() const {
    std::vector<bool> r;
    // Direct children only; the panel's own edit is checked separately with isEnabledTo.
    for (QWidget* w : {static_cast<QWidget*>(btnRun), static_cast<QWidget*>(btnOther),
                       static_cast<QWidget*>(edtLocked), pnlInner})
      r.push_back(!w->testAttribute(Qt::WA_ForceDisabled));
    return r;
  }
};

// Run, Other, the locked edit and the panel, as TTestForm leaves them.
const std::vector<bool> kBefore = {true, true, false, true};

struct TShown {
  std::string Msg;
  // Only compared with a form's address, never dereferenced.
  QWidget* Form;
};

class BackgroundTaskQt : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    // Records each message instead of showing it, so no dialog blocks the test.
    SetBackgroundErrorPresenter([this](const std::string& AMsg, QWidget* AForm) { FShown.push_back({AMsg, AForm}); });
  }
  void TearDown() override {
    // Every task must have ended before the presenter is removed, so no late end goes to a
    // presenter whose fixture is gone.
    EXPECT_TRUE(PumpUntil(Idle));
    SetBackgroundErrorPresenter(nullptr);
  }
  std::vector<TShown> FShown;
};

}  // namespace

TEST_F(BackgroundTaskQt, AThrowingTaskShowsItsMessageAndGivesTheFormBack) {
  TTestForm f;
  TGate gate;
  int done = 0;
  auto handle = RunInBG(
      f.Form.get(), f.btnRun,
      [&gate](TBackgroundHandle&) {
        gate.Wait();
        throw std::runtime_error("Query failed: no such table");
      },
      [&done](const auto&) { ++done; });
  // Locked: every direct child off, the Run button turned into the Abort button.
  EXPECT_EQ(f.States(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(f.btnRun->text(), AbortText());
  EXPECT_TRUE(f.edtInner->isEnabledTo(f.pnlInner));  // grandchildren keep their own state

  // Opened only after the locked state has been checked.
  gate.Open();
  ASSERT_TRUE(PumpUntil(Idle));
  ASSERT_EQ(FShown.size(), 1u);
  EXPECT_EQ(FShown[0].Msg, "Query failed: no such table");
  EXPECT_EQ(FShown[0].Form, f.Form.get());
  // A task that throws does not reach its end handler.
  EXPECT_EQ(done, 0);
  EXPECT_EQ(f.States(), kBefore);  // the locked edit stays locked
  EXPECT_EQ(f.btnRun->text(), "Run");
  // Once the task has ended, the button runs its own OnClick again.
  f.btnRun->click();
  EXPECT_EQ(f.RunClicks, 1);
}

TEST_F(BackgroundTaskQt, AbortGivesTheFormBackAtOnceAndTheLateEndShowsNothing) {
  // The last argument of RunInBG decides whether the end handler still runs after an abort.
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    FShown.clear();
    TTestForm f;
    TGate gate;
    std::vector<std::shared_ptr<TBackgroundHandle>> ended;
    auto handle = RunInBG(
        f.Form.get(), f.btnRun,
        [&gate](TBackgroundHandle& h) {
          gate.Wait();
          // The task sees Aborted after the gate opens; its exception must not reach the
          // presenter.
          if (h.Aborted) throw std::runtime_error("aborted half-way");
        },
        [&ended](const std::shared_ptr<TBackgroundHandle>& h) { ended.push_back(h); }, always);
    f.btnRun->click();  // Abort
    // Abort only sets the flag; the worker goes on until the gate opens.
    EXPECT_TRUE(handle->Aborted);
    EXPECT_EQ(f.States(), kBefore);
    EXPECT_EQ(f.btnRun->text(), "Run");
    EXPECT_EQ(f.RunClicks, 0);

    gate.Open();
    ASSERT_TRUE(PumpUntil(Idle));
    EXPECT_TRUE(FShown.empty());
    EXPECT_EQ(f.States(), kBefore);
    // With the flag set the end handler runs once and gets the same shared handle RunInBG
    // returned.
    ASSERT_EQ(ended.size(), always ? 1u : 0u);
    if (always) {
      EXPECT_EQ(ended[0], handle);
    }
    f.btnRun->click();
    EXPECT_EQ(f.RunClicks, 1);
  }
}

TEST_F(BackgroundTaskQt, AbortLeavesAButtonTheFormCaptionedAnew) {
  TTestForm f;
  TGate gate;
  auto handle = RunInBG(f.Form.get(), f.btnRun, [&gate](TBackgroundHandle&) { gate.Wait(); }, nullptr);
  // The caption is changed while the task runs; the restore must not overwrite it with the caption
  // it saved.
  f.btnRun->setText("Busy");
  handle->Abort();
  EXPECT_EQ(f.btnRun->text(), "Busy");
  EXPECT_EQ(f.States(), kBefore);
  gate.Open();
  ASSERT_TRUE(PumpUntil(Idle));
  EXPECT_EQ(f.btnRun->text(), "Busy");
}

TEST_F(BackgroundTaskQt, WithoutAbortButtonTheChildrenComeBackAtTheEnd) {
  TTestForm f;
  TGate gate;
  std::string result;
  // Both lambdas hold a copy of this pointer, so the worker's result reaches the end handler,
  // which runs after the worker.
  auto answer = std::make_shared<std::string>();
  RunInBG(
      f.Form.get(), nullptr,
      [&gate, answer](TBackgroundHandle&) {
        gate.Wait();
        *answer = "3 tables";
      },
      [&result, answer](const auto&) { result = *answer; });
  // Without an abort button, Run is disabled like the rest and keeps its caption.
  EXPECT_EQ(f.States(), (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(f.btnRun->text(), "Run");
  gate.Open();
  ASSERT_TRUE(PumpUntil(Idle));
  EXPECT_EQ(result, "3 tables");
  EXPECT_EQ(f.States(), kBefore);
  EXPECT_TRUE(FShown.empty());
}

TEST_F(BackgroundTaskQt, AnAbortButtonOnAPanelIsUsable) {
  TTestForm f;
  // The abort button sits on the panel and starts disabled.
  auto* btnAbort = new TCommandButton("Stop", f.pnlInner);
  btnAbort->setEnabled(false);
  TGate gate;
  auto handle = RunInBG(f.Form.get(), btnAbort, [&gate](TBackgroundHandle&) { gate.Wait(); }, nullptr);
  // The panel is a direct child, yet it stays enabled so that the abort button on it can be
  // clicked.
  EXPECT_TRUE(f.pnlInner->isEnabled());
  EXPECT_TRUE(btnAbort->isEnabled());
  EXPECT_FALSE(f.btnRun->isEnabled());
  btnAbort->click();
  EXPECT_TRUE(handle->Aborted);
  EXPECT_EQ(btnAbort->text(), "Stop");
  // Abort gives the button back its state from before the run.
  EXPECT_FALSE(btnAbort->isEnabled());  // its own earlier state
  EXPECT_EQ(f.States(), kBefore);
  gate.Open();
  ASSERT_TRUE(PumpUntil(Idle));
}

TEST_F(BackgroundTaskQt, TwoFormsRunAtOnceAndEachGetsOnlyItsOwnBack) {
  TTestForm a, b;
  TGate gateA, gateB;
  std::vector<std::string> order;
  RunInBG(a.Form.get(), a.btnRun, [&gateA](TBackgroundHandle&) { gateA.Wait(); },
          [&order](const auto&) { order.push_back("a"); });
  RunInBG(b.Form.get(), b.btnRun, [&gateB](TBackgroundHandle&) { gateB.Wait(); },
          [&order](const auto&) { order.push_back("b"); });
  gateB.Open();
  // Pumps until only b's end has been delivered, while a's task still waits on its gate.
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 1; }));
  EXPECT_EQ(order[0], "b");
  EXPECT_EQ(b.States(), kBefore);
  EXPECT_EQ(a.States(), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(a.btnRun->text(), AbortText());
  gateA.Open();
  ASSERT_TRUE(PumpUntil(Idle));
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(a.States(), kBefore);
  EXPECT_EQ(a.btnRun->text(), "Run");
}

TEST_F(BackgroundTaskQt, AFormDestroyedWhileItsAbortedTaskRunsGetsNothing) {
  auto f = std::make_unique<TTestForm>();
  TGate gate;
  int done = 0;
  auto handle = RunInBG(
      f->Form.get(), f->btnRun,
      [&gate](TBackgroundHandle&) {
        gate.Wait();
        throw std::runtime_error("late");
      },
      [&done](const auto&) { ++done; }, true);
  // The abort unlocks the form at once, so it can be destroyed while the worker still runs.
  handle->Abort();
  f.reset();
  gate.Open();
  ASSERT_TRUE(PumpUntil(Idle));
  // The last argument is true, yet a destroyed form gets no end call and no message.
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(FShown.empty());
  handle->Abort();  // the window is gone: nothing to touch
}

// Shut-down runs in a child process: it stops delivery for the whole process.
TEST_F(BackgroundTaskQt, ShutDownReleasesAPendingEndWithoutDeliveringIt) {
  // The child exits with 0 only if StopBackgroundTasks returned true within kWaitBound and neither
  // the end handler nor the presenter was reached; std::_Exit skips destructors and exit handlers.
  EXPECT_EXIT(
      {
        TTestForm f;
        int done = 0;
        std::atomic<bool> ended{false};
        RunInBG(f.Form.get(), f.btnRun, [&ended](TBackgroundHandle&) { ended = true; },
                [&done](const auto&) { ++done; }, true);
        while (!ended) QThread::msleep(1);
        QThread::msleep(20);  // the worker now waits in its blocking call
        const bool stopped = StopBackgroundTasks(kWaitBound);
        std::_Exit(stopped && done == 0 && FShown.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The worker never ends, so the child can exit with 0 only through ShutDownBackgroundTasks itself.
TEST_F(BackgroundTaskQt, ShutDownLeavesAfterFiveSecondsWritingTheParameterCache) {
  TTempDir tmp;
  const std::string cacheFile = tmp.File("param_cache.json");
  auto child = [&] {
    // Inside the child only, so the cache is written under tmp while the parent's paths stay as
    // they were.
    SetAppPaths(tmp.Paths());
    TParamCache::Instance().SetValue("year", "2024");
    // Removed after SetValue, so a file found afterwards can only have been written during
    // shutdown.
    std::filesystem::remove(cacheFile);
    TTestForm f;
    TGate started, never;
    RunInBG(
        f.Form.get(), nullptr,
        [&](TBackgroundHandle&) {
          started.Open();
          never.Wait();  // a statement the server never answers
        },
        nullptr);
    // Shutdown starts only once the worker is inside its task.
    started.Wait();
    ShutDownBackgroundTasks();
    std::_Exit(1);  // not reached: the worker still runs
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  // The parent reads what the child wrote: the one cached value, with CRLF line ends and tab
  // indentation.
  EXPECT_EQ(FileUtils::ReadFile(cacheFile), "{\r\n\t\t\"year\" : \"2024\"\r\n}\r\n");
}
