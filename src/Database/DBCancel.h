#pragma once
// The cancel of one connection's work. Its owner thread opens the connection and runs
// its statements; Cancel may come from any other thread at any moment: before a
// statement starts, while it runs, after it ended, while the connection closes.
//
// A cancel is final: from then on every connect and statement of the connection ends
// with EDBCancelled, so the work it belonged to stops at its next call instead of
// starting something new. What runs at that moment is stopped by the statement's
// interrupt (sqlite3_interrupt, SQLCancel, a cancel request to the server, ...), which
// runs on a thread of the cancel's own, never on the cancelling thread: the UI thread
// that aborts never waits for a server.
//
// An interrupt that reaches a client library just before the call it should stop has
// started is lost in several libraries, so it is repeated every InterruptInterval for
// as long as the statement runs. The owner's end of the statement waits until no
// interrupt is running, so that the statement's handles may go right after.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class TDBCancel {
 public:
  static constexpr std::chrono::milliseconds InterruptInterval{200};

  TDBCancel() = default;
  ~TDBCancel();
  TDBCancel(const TDBCancel&) = delete;
  TDBCancel& operator=(const TDBCancel&) = delete;

  // Any thread: marks the work cancelled and starts interrupting the statement that
  // runs, if one does. Returns at once.
  void Cancel();
  bool Cancelled() const { return FCancelled.load(); }
  // Raises EDBCancelled once cancelled.
  void Check() const;

  // One statement (or other blocking call) of the owner thread, from construction to
  // destruction. AInterrupt stops it from another thread; it must not wait for the
  // server longer than a few seconds. Raises EDBCancelled when cancelled already.
  class TRun {
   public:
    TRun(TDBCancel& ACancel, std::function<void()> AInterrupt);
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

   private:
    TDBCancel& FCancel;
  };

 private:
  void InterruptLoop();
  // Ends the run: no interrupt is running or starts once this returns.
  void EndRun();

  std::atomic<bool> FCancelled{false};
  std::mutex FLock;
  std::condition_variable FRunEnded;
  bool FRunning = false;                 // guarded by FLock
  std::function<void()> FInterrupt;      // the running statement's; guarded by FLock
  std::thread FInterrupter;              // guarded by FLock; joined by the owner
};
