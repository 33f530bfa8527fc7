#pragma once
// Long work on a worker thread while the window that started it stays responsive but
// locked. StartBackgroundTask runs a task on a detached POSIX thread with a 4 MiB
// stack, keeps what it throws and hands the end of the task to the UI thread through a
// synchronous call: there the window is given back and the error shown or the
// completion called. The window side (locking controls, the Abort button, the error
// dialog) is an IBackgroundWindow, which the widget layer provides.
//
// Abort stops the work itself too: what the task registers with OnAbort (the data-source
// manager registers the cancel of every connection it lends to the task) runs at the
// abort, so a statement that runs for minutes ends with it instead of running on.
//
// Threading. StartBackgroundTask, TBackgroundHandle::Abort, the completion and every
// IBackgroundWindow call run on the UI thread. The task runs on the worker and touches
// no window; it reads its handle's flags, which are atomic, and writes its results into
// an object of its own that the completion reads after the synchronous call. OnAbort
// and RemoveOnAbort may be called on any thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TBackgroundHandle;

// The task: runs on the worker with its own handle, known before the thread starts.
using TBackgroundTask = std::function<void(TBackgroundHandle&)>;
// The completion: runs on the UI thread with the handle of the task that ended.
using TBackgroundDone = std::function<void(const std::shared_ptr<TBackgroundHandle>&)>;

// The synchronous call into the UI thread: runs AProc there and returns once it has
// run. Made only from workers, never on the UI thread itself.
class IUIThreadCall {
 public:
  virtual ~IUIThreadCall() = default;
  virtual void CallSync(const std::function<void()>& AProc) = 0;
};

// The window side of a task. UI thread only.
class IBackgroundWindow {
 public:
  virtual ~IBackgroundWindow() = default;
  // False once the window is gone: the task's end then does nothing at all.
  virtual bool Alive() const = 0;
  // Gives the window back: the Abort button restored (on an abort only while it still
  // shows the abort caption) and every locked control back to its own earlier state.
  virtual void GiveBack(bool AOnAbort) = 0;
  virtual void ShowError(const std::string& AMsg) = 0;
  // The task's error with the exception itself, for a window that words some errors in
  // its own language from their fields; by default the message.
  virtual void ShowFailure(const std::string& AMsg, const std::exception_ptr& AError) {
    (void)AError;
    ShowError(AMsg);
  }
};

class TBackgroundRegistry;

class TBackgroundHandle {
 public:
  explicit TBackgroundHandle(std::unique_ptr<IBackgroundWindow> AWindow = nullptr);
  TBackgroundHandle(const TBackgroundHandle&) = delete;
  TBackgroundHandle& operator=(const TBackgroundHandle&) = delete;

  // Set by Abort; the task polls it at its own points.
  std::atomic<bool> Aborted{false};
  // Set by Abort: the task's end gives nothing back and reports nothing.
  std::atomic<bool> DiscardResults{false};
  // The completion is also called after an error or an abort.
  std::atomic<bool> CallDoneAlways{false};

  // UI thread: marks the task aborted, stops what the task registered (OnAbort) and
  // gives the window back at once. The task itself ends at its next check or when its
  // statement, cancelled, returns; a task that has not started yet is skipped.
  void Abort();
  IBackgroundWindow* Window() const { return FWindow.get(); }

  // Any thread: AStop runs once when the task is aborted, on the aborting thread (at
  // once, here, when it is aborted already); it must return quickly and never wait
  // for a server. The ticket removes it: once RemoveOnAbort has returned, AStop is
  // neither running nor called any more, so what it points to may go.
  uint64_t OnAbort(std::function<void()> AStop);
  void RemoveOnAbort(uint64_t ATicket);

  // The handle of the task that runs on this thread; empty on any other thread.
  static std::shared_ptr<TBackgroundHandle> Current();
  // Makes AHandle the current one of this thread for its lifetime (the worker does
  // this around its task; tests stand in for one).
  class TCurrentScope {
   public:
    explicit TCurrentScope(const std::shared_ptr<TBackgroundHandle>& AHandle);
    ~TCurrentScope();
    TCurrentScope(const TCurrentScope&) = delete;
    TCurrentScope& operator=(const TCurrentScope&) = delete;

   private:
    std::weak_ptr<TBackgroundHandle> FPrevious;
  };

 private:
  friend class TBackgroundThread;
  friend class TBackgroundRegistry;
  // The flags of an abort, without touching the window (any thread).
  void MarkAborted();
  // The window back once: by the completion or by Abort, whichever comes first.
  void GiveBackOnce(bool AOnAbort);

  std::unique_ptr<IBackgroundWindow> FWindow;
  std::atomic<bool> FTerminated{false};  // the thread has been asked to stop
  bool FGivenBack = false;               // UI thread only

  // What an abort stops, by ticket. The stops run under FStopsLock, so that
  // RemoveOnAbort waits for one that runs.
  std::mutex FStopsLock;
  std::vector<std::pair<uint64_t, std::function<void()>>> FStops;
  uint64_t FNextStop = 1;
  bool FStopped = false;  // the stops have run; guarded by FStopsLock
};

// The worker of one task. It frees itself when it has finished.
class TBackgroundThread {
 public:
  static constexpr size_t StackSize = 4194304;

  // Creates and starts the worker (throws std::system_error when no thread can be made).
  static void Start(std::shared_ptr<TBackgroundHandle> AHandle, TBackgroundTask ATask, TBackgroundDone AOnDone,
                    IUIThreadCall& AUIThread, TBackgroundRegistry& ARegistry);
  // The click procedure of an Abort button: Abort on the handle while it lives.
  static std::function<void()> HandleAbortClick(std::weak_ptr<TBackgroundHandle> AHandle);

 private:
  TBackgroundThread(std::shared_ptr<TBackgroundHandle> AHandle, TBackgroundTask ATask, TBackgroundDone AOnDone,
                    IUIThreadCall& AUIThread, TBackgroundRegistry& ARegistry);
  static void* ThreadMain(void* AThis);
  // Worker: the task (unless aborted first), then the synchronous DoSyncDone.
  void Execute();
  // UI thread: window back, then the error or the completion.
  void DoSyncDone();

  std::shared_ptr<TBackgroundHandle> FHandle;
  TBackgroundTask FTask;
  TBackgroundDone FOnDone;
  IUIThreadCall& FUIThread;
  TBackgroundRegistry& FRegistry;
  uint64_t FTicket = 0;
  bool FFailed = false;
  bool FCancelled = false;  // the task ended with a cancelled statement: no failure
  std::string FErrorMsg;
  // The exception itself, freed on the UI thread with the rest of the task's end.
  std::exception_ptr FError;
};

// Every running worker, so that shut-down can stop delivery, abort the tasks and wait
// for the workers before the managers they use go.
class TBackgroundRegistry {
 public:
  TBackgroundRegistry() = default;
  TBackgroundRegistry(const TBackgroundRegistry&) = delete;
  TBackgroundRegistry& operator=(const TBackgroundRegistry&) = delete;
  // The process-wide registry that RunInBG uses.
  static TBackgroundRegistry& Default();

  // From now on no task's end reaches a window or a completion: a pending synchronous
  // call returns at once, doing nothing. UI thread.
  void StopDelivery();
  bool DeliveryStopped() const { return FStopped.load(); }
  // Sets the abort flags of every running task (no window is touched).
  void AbortAll();
  // Waits until no worker runs or the timeout has passed, calling APump between short
  // waits (the UI thread delivers pending calls there). True when none runs.
  bool WaitForWorkers(std::chrono::milliseconds ATimeout, const std::function<void()>& APump = {});
  size_t RunningCount() const;

 private:
  friend class TBackgroundThread;
  uint64_t Add(const std::shared_ptr<TBackgroundHandle>& AHandle);
  void Remove(uint64_t ATicket);

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  struct TEntry {
    uint64_t Ticket;
    std::weak_ptr<TBackgroundHandle> Handle;
  };
  std::vector<TEntry> FRunning;
  uint64_t FNextTicket = 1;
  std::atomic<bool> FStopped{false};
};

// Starts ATask on a new worker with AHandle and returns AHandle. AOnDone runs on the
// UI thread when the task has ended: after success; after an error or an abort only
// with CallDoneAlways. A task's error is shown through the handle's window.
std::shared_ptr<TBackgroundHandle> StartBackgroundTask(std::shared_ptr<TBackgroundHandle> AHandle,
                                                       TBackgroundTask ATask, TBackgroundDone AOnDone,
                                                       IUIThreadCall& AUIThread,
                                                       TBackgroundRegistry& ARegistry = TBackgroundRegistry::Default());
