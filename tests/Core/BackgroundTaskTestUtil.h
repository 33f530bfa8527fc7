#pragma once
// Shared by the background task tests of the core and of the forms.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Core/BackgroundTask.h"
#include "Database/CancelTestUtil.h"

namespace BackgroundTest {

// Runs AWork on a thread of its own as the task ATask (TBackgroundHandle::Current),
// aborts the task ADelay in, as the UI thread's Abort does, and waits for the work to
// end, for at most CancelTest::kEndBound (past it the test fails and the program ends).
inline void RunAsTaskAndAbort(const std::shared_ptr<TBackgroundHandle>& ATask, const std::function<void()>& AWork,
                              std::chrono::steady_clock::duration ADelay) {
  CancelTest::RunAndStop(
      [&] {
        TBackgroundHandle::TCurrentScope current(ATask);
        AWork();
      },
      [&] { ATask->Abort(); }, ADelay);
}

// A gate a task waits at until the test opens it.
class TGate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FOpen; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
};


// The test thread plays the UI thread: workers queue their synchronous calls here and
// wait until the test runs them.
class TTestUILoop : public IUIThreadCall {
 public:
  void CallSync(const std::function<void()>& AProc) override {
    std::unique_lock<std::mutex> lock(FLock);
    TCall call{&AProc};
    FQueue.push_back(&call);
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return call.Done; });
  }
  // Runs the waiting calls until APred holds; false when the time runs out first.
  bool RunUntil(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = kWaitBound) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    for (;;) {
      Pump();
      if (APred()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait_for(lock, std::chrono::milliseconds(2), [&] { return !FQueue.empty(); });
    }
  }
  void Pump() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FQueue.empty()) {
      TCall* call = FQueue.front();
      FQueue.pop_front();
      lock.unlock();
      (*call->Proc)();
      lock.lock();
      call->Done = true;
      FChanged.notify_all();
    }
  }
  size_t Pending() {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.size();
  }

 private:
  struct TCall {
    const std::function<void()>* Proc;
    bool Done = false;
  };
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TCall*> FQueue;
};

}  // namespace BackgroundTest
