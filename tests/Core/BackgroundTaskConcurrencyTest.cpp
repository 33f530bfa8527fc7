/*
 * Tests StartBackgroundTask against a fake window and a UI loop played by the test thread. Each
 * task runs on a worker thread and reports through TTestUILoop::CallSync, which blocks the worker
 * until the test pumps the queued call. Each call lands in a TTestWindow, which records give-backs
 * and errors in a shared TWindowLog that the test reads afterwards. The fixture gives every test
 * its own registry, waits in TearDown until the workers end, and drives the UI side through
 * WaitIdle. Aborts, stop callbacks (OnAbort and RemoveOnAbort), TBackgroundHandle::Current,
 * delivery shutdown and the worker's stack size are covered too.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Base/Errors.h"
#include "Core/BackgroundTask.h"
#include "Core/BackgroundTaskTestUtil.h"

using namespace std::chrono_literals;

using BackgroundTest::TGate;
using BackgroundTest::TTestUILoop;

namespace {

// What a window saw; read on the test (UI) thread only.
struct TWindowLog {
  // Read through TTestWindow::Alive. A test clears it to make the window count as closed.
  bool Alive = true;
  // One entry for each GiveBack, holding whether it came from an abort.
  std::vector<bool> GiveBacks;  // AOnAbort of each call
  std::vector<std::string> Errors;
};

// Forwards every window call into the shared log, so the test can read the log after the handle
// and its window are gone.
class TTestWindow : public IBackgroundWindow {
 public:
  explicit TTestWindow(std::shared_ptr<TWindowLog> ALog) : FLog(std::move(ALog)) {}
  bool Alive() const override { return FLog->Alive; }
  void GiveBack(bool AOnAbort) override { FLog->GiveBacks.push_back(AOnAbort); }
  void ShowError(const std::string& AMsg) override { FLog->Errors.push_back(AMsg); }

 private:
  std::shared_ptr<TWindowLog> FLog;
};

class BackgroundTask : public ::testing::Test {
 protected:
  // A registry per test, never freed: a worker reports to it as its very last step. The
  // list keeps them reachable, so the leak checker does not count them.
  BackgroundTask() : FRegistry(*Registries().emplace_back(std::make_unique<TBackgroundRegistry>())) {}
  // The vector is allocated with new and never deleted, so it outlives static destruction and the
  // registries in it stay valid for any late worker.
  static std::vector<std::unique_ptr<TBackgroundRegistry>>& Registries() {
    static auto* all = new std::vector<std::unique_ptr<TBackgroundRegistry>>();
    return *all;
  }
  // FUI.Pump runs while waiting, because a worker blocked in CallSync cannot end until its call
  // has run on this thread.
  void TearDown() override { EXPECT_TRUE(FRegistry.WaitForWorkers(kWaitBound, [this] { FUI.Pump(); })); }

  std::shared_ptr<TBackgroundHandle> Start(const std::shared_ptr<TWindowLog>& ALog, TBackgroundTask ATask,
                                           TBackgroundDone AOnDone, bool ACallDoneAlways = false) {
    // A null log gives a handle with no window at all.
    auto handle = std::make_shared<TBackgroundHandle>(ALog ? std::make_unique<TTestWindow>(ALog) : nullptr);
    handle->CallDoneAlways = ACallDoneAlways;
    return StartBackgroundTask(handle, std::move(ATask), std::move(AOnDone), FUI, FRegistry);
  }
  bool Idle() const { return FRegistry.RunningCount() == 0; }
  // Runs queued UI calls until no worker is registered as running, or until kWaitBound runs out.
  bool WaitIdle() {
    return FUI.RunUntil([this] { return Idle(); });
  }

  TTestUILoop FUI;
  TBackgroundRegistry& FRegistry;
};

}  // namespace

// One give-back, not from an abort, and the completion receives the same shared handle the start
// returned.
TEST_F(BackgroundTask, ResultAndHandleReachTheCompletion) {
  auto log = std::make_shared<TWindowLog>();
  auto result = std::make_shared<std::string>();
  std::shared_ptr<TBackgroundHandle> seen;
  TBackgroundHandle* ownHandle = nullptr;
  auto handle = Start(
      log,
      [result, &ownHandle](TBackgroundHandle& h) {
        ownHandle = &h;  // read by the test after the synchronous call
        *result = "done";
      },
      [&seen](const std::shared_ptr<TBackgroundHandle>& h) { seen = h; });
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ownHandle, handle.get());  // the task had its own handle from the start
  EXPECT_EQ(seen, handle);
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(log->GiveBacks, std::vector<bool>{false});
  EXPECT_TRUE(log->Errors.empty());
}

// Each failure shows one error and one ordinary give-back. The completion runs only when
// CallDoneAlways is set.
TEST_F(BackgroundTask, AThrowingTaskShowsItsMessage) {
  struct TCase {
    std::function<void()> Throw;
    std::string Shown;
    bool CallDoneAlways;
  };
  const std::vector<TCase> cases = {
      {[] { throw std::runtime_error("Query failed: table gone"); }, "Query failed: table gone", false},
      {[] { throw std::runtime_error("Query failed: table gone"); }, "Query failed: table gone", true},
      // A failure is never taken for success, whatever it carries.
      {[] { throw std::runtime_error(""); }, "Unknown error", false},
      {[] { throw 42; }, "Unknown error", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Shown + (c.CallDoneAlways ? " (always)" : ""));
    auto log = std::make_shared<TWindowLog>();
    int done = 0;
    Start(
        log, [&c](TBackgroundHandle&) { c.Throw(); }, [&done](const auto&) { ++done; }, c.CallDoneAlways);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log->Errors, std::vector<std::string>{c.Shown});
    EXPECT_EQ(log->GiveBacks, std::vector<bool>{false});
    EXPECT_EQ(done, c.CallDoneAlways ? 1 : 0);
  }
}

// Abort gives the window back at once, on the test thread. The error thrown later by the worker is
// then dropped.
TEST_F(BackgroundTask, AbortGivesTheWindowBackAtOnceAndDiscardsTheEnd) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    auto log = std::make_shared<TWindowLog>();
    TGate started;
    int done = 0;
    std::shared_ptr<TBackgroundHandle> doneHandle;
    auto handle = Start(
        log,
        [&started](TBackgroundHandle& h) {
          started.Open();
          while (!h.Aborted) std::this_thread::sleep_for(1ms);
          throw std::runtime_error("stopped");
        },
        [&](const std::shared_ptr<TBackgroundHandle>& h) {
          ++done;
          doneHandle = h;
        },
        always);
    started.Wait();
    handle->Abort();
    EXPECT_TRUE(handle->Aborted && handle->DiscardResults);
    EXPECT_EQ(log->GiveBacks, std::vector<bool>{true});  // before the worker has ended
    // The second Abort neither adds a give-back nor runs anything again.
    handle->Abort();                                     // a second click changes nothing
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(log->Errors.empty());
    EXPECT_EQ(log->GiveBacks, std::vector<bool>{true});
    EXPECT_EQ(done, always ? 1 : 0);
    if (always) {
      EXPECT_EQ(doneHandle, handle);
    }
  }
}

// The window is marked gone before the worker throws. So even with CallDoneAlways true, it gets no
// give-back, no error and no completion.
TEST_F(BackgroundTask, AGoneWindowGetsNothing) {
  auto log = std::make_shared<TWindowLog>();
  TGate gate;
  int done = 0;
  Start(
      log,
      [&gate](TBackgroundHandle&) {
        gate.Wait();
        throw std::runtime_error("late");
      },
      [&done](const auto&) { ++done; }, true);
  log->Alive = false;
  gate.Open();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(log->GiveBacks.empty());
  EXPECT_TRUE(log->Errors.empty());
  EXPECT_EQ(done, 0);
}

TEST_F(BackgroundTask, TwoTasksRunAtOnceAndEachEndsItsOwn) {
  auto log1 = std::make_shared<TWindowLog>(), log2 = std::make_shared<TWindowLog>();
  std::atomic<int> arrived{0};
  // Each task increments the shared counter and then spins until it reads 2.
  auto meet = [&arrived](TBackgroundHandle&) {
    ++arrived;
    // Neither returns before the other has started: both run at the same time.
    while (arrived < 2) std::this_thread::sleep_for(1ms);
  };
  std::vector<std::shared_ptr<TBackgroundHandle>> ended;
  auto onDone = [&ended](const std::shared_ptr<TBackgroundHandle>& h) { ended.push_back(h); };
  auto h1 = Start(log1, meet, onDone);
  auto h2 = Start(log2, meet, onDone);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(ended.size(), 2u);
  // The completions may come in either order; each handle must appear exactly once.
  EXPECT_TRUE((ended[0] == h1 && ended[1] == h2) || (ended[0] == h2 && ended[1] == h1));
  EXPECT_EQ(log1->GiveBacks, std::vector<bool>{false});
  EXPECT_EQ(log2->GiveBacks, std::vector<bool>{false});
}

TEST_F(BackgroundTask, WorkerHasAFourMebibyteStack) {
  size_t stack = 0;
  Start(
      nullptr,
      [&stack](TBackgroundHandle&) {
        pthread_attr_t attr;
        // pthread_getattr_np is a GNU extension that reports the attributes of the running thread,
        // including its stack size.
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        // Deep enough to overflow a small default stack.
        volatile char buffer[3 * 1024 * 1024];
        buffer[0] = 1;
        buffer[sizeof buffer - 1] = buffer[0];
      },
      nullptr);
  ASSERT_TRUE(WaitIdle());
  // The stack must hold at least 4194304 bytes, that is 4 × 1024 × 1024.
  EXPECT_GE(stack, size_t(4194304));
}

TEST_F(BackgroundTask, StoppedDeliveryReleasesAPendingCallAndWaitsForWorkers) {
  auto log = std::make_shared<TWindowLog>();
  int done = 0;
  Start(log, [](TBackgroundHandle&) {}, [&done](const auto&) { ++done; }, true);
  // The worker now blocks in its completion call, which the UI thread has not run.
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  while (FUI.Pending() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(FUI.Pending(), 1u);

  // StopDelivery and then AbortAll release the queued call without running it, so the completion
  // count stays 0 and the window gets nothing.
  FRegistry.StopDelivery();
  FRegistry.AbortAll();
  EXPECT_TRUE(FRegistry.WaitForWorkers(kWaitBound, [this] { FUI.Pump(); }));
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(log->GiveBacks.empty());
  EXPECT_TRUE(log->Errors.empty());
}

// A worker that never checks the flag keeps WaitForWorkers waiting until its timeout.
TEST_F(BackgroundTask, WaitingForAStuckWorkerEndsAtTheTimeout) {
  TGate started, gate;
  std::atomic<bool> sawAbort{false};
  int done = 0;
  Start(
      std::make_shared<TWindowLog>(),
      [&](TBackgroundHandle& h) {
        started.Open();
        gate.Wait();  // a statement the server never answers
        sawAbort = h.Aborted.load();
      },
      [&done](const auto&) { ++done; }, true);
  started.Wait();
  FRegistry.StopDelivery();
  FRegistry.AbortAll();
  // After 100ms the wait gives up and the worker is still counted as running.
  EXPECT_FALSE(FRegistry.WaitForWorkers(100ms, [this] { FUI.Pump(); }));
  EXPECT_EQ(FRegistry.RunningCount(), 1u);
  gate.Open();
  EXPECT_TRUE(FRegistry.WaitForWorkers(kWaitBound, [this] { FUI.Pump(); }));
  // AbortAll had set the flag, and the worker reads it once the gate lets it go on.
  EXPECT_TRUE(sawAbort);
  EXPECT_EQ(done, 0);
}

// ---- What an abort stops besides the flag

TEST_F(BackgroundTask, AbortRunsWhatTheTaskRegisteredOnceAndNothingThatWasRemoved) {
  auto log = std::make_shared<TWindowLog>();
  TGate registered, aborted;
  std::atomic<int> kept{0}, removed{0}, late{0};
  std::atomic<bool> lateRanOnWorker{false};
  auto handle = Start(log, [&](TBackgroundHandle& h) {
    // OnAbort returns a ticket, and RemoveOnAbort with that ticket drops the stop before any abort
    // can run it.
    h.OnAbort([&] { ++kept; });
    h.RemoveOnAbort(h.OnAbort([&] { ++removed; }));
    registered.Open();
    aborted.Wait();
    // Registered after the abort: runs at once, here.
    const auto worker = std::this_thread::get_id();
    // Registered after the abort, so it runs at once on the worker, which the thread id captured
    // just above proves.
    h.OnAbort([&, worker] {
      ++late;
      lateRanOnWorker = std::this_thread::get_id() == worker;
    });
  }, nullptr);
  registered.Wait();
  // Abort runs the kept stop on this thread, and only once, however often it is called.
  handle->Abort();
  EXPECT_EQ(kept.load(), 1);  // on the aborting thread, before Abort returns
  handle->Abort();
  EXPECT_EQ(kept.load(), 1);
  aborted.Open();
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(removed.load(), 0);
  EXPECT_EQ(late.load(), 1);
  EXPECT_TRUE(lateRanOnWorker);
}

// The stop sleeps 200ms after starting. The worker calls RemoveOnAbort during that time, and the
// call must not return before the stop has ended.
TEST_F(BackgroundTask, RemovingAStopWaitsUntilItsRunHasEnded) {
  // What a stop points to may go once RemoveOnAbort has returned, even while another
  // thread aborts at that moment.
  auto log = std::make_shared<TWindowLog>();
  std::atomic<bool> stopStarted{false}, stopEnded{false}, endedBeforeRemoved{false};
  TGate registered;
  auto handle = Start(log, [&](TBackgroundHandle& h) {
    const uint64_t ticket = h.OnAbort([&] {
      stopStarted = true;
      std::this_thread::sleep_for(200ms);
      stopEnded = true;
    });
    registered.Open();
    while (!stopStarted) std::this_thread::sleep_for(1ms);
    h.RemoveOnAbort(ticket);
    endedBeforeRemoved = stopEnded.load();
  }, nullptr);
  registered.Wait();
  // Abort runs the stop on this extra thread, while the worker, having seen stopStarted, removes
  // it.
  std::thread aborter([&] { handle->Abort(); });
  aborter.join();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(endedBeforeRemoved);
}

// Current gives the handle only on the task's own worker. A thread the task starts sees null, and
// so does the test thread.
TEST_F(BackgroundTask, CurrentIsTheTaskOwnHandleOnItsThreadOnly) {
  auto log = std::make_shared<TWindowLog>();
  std::shared_ptr<TBackgroundHandle> seen, seenElsewhere = std::make_shared<TBackgroundHandle>();
  auto handle = Start(log, [&](TBackgroundHandle&) {
    seen = TBackgroundHandle::Current();
    std::thread other([&] { seenElsewhere = TBackgroundHandle::Current(); });
    other.join();
  }, nullptr);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(seen, handle);
  EXPECT_EQ(seenElsewhere, nullptr);
  EXPECT_EQ(TBackgroundHandle::Current(), nullptr);
}

TEST_F(BackgroundTask, ATaskEndedByACancelledStatementShowsNothing) {
  // A statement that a cancel stopped ends the task as an abort does, though nothing
  // aborted the handle: the window comes back, no error, no completion unless asked for.
  for (bool always : {false, true}) {
    SCOPED_TRACE(always);
    auto log = std::make_shared<TWindowLog>();
    int done = 0;
    // EDBCancelled is thrown without Abort ever being called, so the give-back is the ordinary
    // one.
    Start(log, [](TBackgroundHandle&) { throw EDBCancelled(); }, [&done](const auto&) { ++done; }, always);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(log->Errors.empty());
    EXPECT_EQ(log->GiveBacks, std::vector<bool>{false});
    EXPECT_EQ(done, always ? 1 : 0);
  }
}
