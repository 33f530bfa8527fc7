/*
 * Runs a task on a detached worker thread and hands its end back to the UI thread. Start registers
 * the worker with a registry and creates the thread. ThreadMain then runs Execute, which makes the
 * handle current for the thread, runs the task, catches what it throws and delivers the end
 * through a synchronous UI-thread call to DoSyncDone. The handle holds atomic abort flags and a
 * ticketed list of stop callbacks, which MarkAborted runs once under FStopsLock. The registry
 * keeps the running workers so that shut-down can abort them and wait until ThreadMain removes
 * their entries.
 */
#include "Core/BackgroundTask.h"

#include <algorithm>
#include <pthread.h>
#include <system_error>

#include "Base/Errors.h"

namespace {
// The handle of the task this thread runs.
thread_local std::weak_ptr<TBackgroundHandle> CurrentTask;
}  // namespace

TBackgroundHandle::TBackgroundHandle(std::unique_ptr<IBackgroundWindow> AWindow) : FWindow(std::move(AWindow)) {}

// The flags are set before the lock so the task sees Aborted at once. FStopped makes a second
// abort, such as AbortAll followed by Abort, set the flags again without rerunning the stops.
void TBackgroundHandle::MarkAborted() {
  Aborted = true;
  DiscardResults = true;
  FTerminated = true;
  std::lock_guard<std::mutex> lock(FStopsLock);
  if (FStopped) return;
  FStopped = true;
  for (const auto& stop : FStops) stop.second();
}

// A stop added after the abort runs immediately under the lock, yet still gets a ticket, so its
// later RemoveOnAbort finds nothing and does nothing.
uint64_t TBackgroundHandle::OnAbort(std::function<void()> AStop) {
  std::lock_guard<std::mutex> lock(FStopsLock);
  const uint64_t ticket = FNextStop++;
  if (FStopped) AStop();
  else FStops.emplace_back(ticket, std::move(AStop));
  return ticket;
}

// The stops run while FStopsLock is held, so taking it here waits for a running stop to finish. An
// unknown ticket changes nothing.
void TBackgroundHandle::RemoveOnAbort(uint64_t ATicket) {
  std::function<void()> removed;  // let go outside the lock
  std::lock_guard<std::mutex> lock(FStopsLock);
  for (auto it = FStops.begin(); it != FStops.end(); ++it)
    if (it->first == ATicket) {
      removed = std::move(it->second);
      FStops.erase(it);
      break;
    }
}

std::shared_ptr<TBackgroundHandle> TBackgroundHandle::Current() { return CurrentTask.lock(); }

// Saving the previous handle lets scopes nest: the destructor restores the outer handle instead of
// clearing it.
TBackgroundHandle::TCurrentScope::TCurrentScope(const std::shared_ptr<TBackgroundHandle>& AHandle)
    : FPrevious(CurrentTask) {
  CurrentTask = AHandle;
}

TBackgroundHandle::TCurrentScope::~TCurrentScope() { CurrentTask = FPrevious; }

// FGivenBack needs no lock because it is touched only on the UI thread. An absent or dead window
// still counts as given back.
void TBackgroundHandle::GiveBackOnce(bool AOnAbort) {
  if (FGivenBack) return;
  FGivenBack = true;
  if (FWindow && FWindow->Alive()) FWindow->GiveBack(AOnAbort);
}

// Because Abort gives back with AOnAbort true first, the completion's later GiveBackOnce(false)
// does nothing.
void TBackgroundHandle::Abort() {
  MarkAborted();
  GiveBackOnce(true);
}

// ----------------------------------------------------------------- worker

TBackgroundThread::TBackgroundThread(std::shared_ptr<TBackgroundHandle> AHandle, TBackgroundTask ATask,
                                     TBackgroundDone AOnDone, IUIThreadCall& AUIThread,
                                     TBackgroundRegistry& ARegistry)
    : FHandle(std::move(AHandle)),
      FTask(std::move(ATask)),
      FOnDone(std::move(AOnDone)),
      FUIThread(AUIThread),
      FRegistry(ARegistry) {}

void TBackgroundThread::Start(std::shared_ptr<TBackgroundHandle> AHandle, TBackgroundTask ATask,
                              TBackgroundDone AOnDone, IUIThreadCall& AUIThread, TBackgroundRegistry& ARegistry) {
  std::unique_ptr<TBackgroundThread> thread(
      new TBackgroundThread(std::move(AHandle), std::move(ATask), std::move(AOnDone), AUIThread, ARegistry));
  // The ticket is set before the thread exists because ThreadMain reads FTicket. WaitForWorkers
  // also counts the worker from here on.
  thread->FTicket = ARegistry.Add(thread->FHandle);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, StackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t id;
  int rc = pthread_create(&id, &attr, &TBackgroundThread::ThreadMain, thread.get());
  pthread_attr_destroy(&attr);
  // On failure the unique_ptr frees the worker and its registry entry is removed before throwing.
  if (rc != 0) {
    ARegistry.Remove(thread->FTicket);
    throw std::system_error(rc, std::generic_category(), "Cannot start a background task");
  }
  thread.release();  // the worker frees itself
}

void* TBackgroundThread::ThreadMain(void* AThis) {
  auto* self = static_cast<TBackgroundThread*>(AThis);
  self->Execute();
  // The registry and the ticket are copied out because the worker's fields are gone after delete.
  TBackgroundRegistry& registry = self->FRegistry;
  const uint64_t ticket = self->FTicket;
  delete self;
  registry.Remove(ticket);  // last: shut-down may end the process once this is done
  return nullptr;
}

void TBackgroundThread::Execute() {
  // A handle aborted before the worker reaches this point skips the task but still goes through
  // delivery. There DiscardResults allows only a CallDoneAlways completion.
  if (!FHandle->FTerminated) {
    TBackgroundHandle::TCurrentScope current(FHandle);
    try {
      FTask(*FHandle);
    } catch (const EDBCancelled&) {
      // A statement stopped by the abort (or by another cancel): the work was given up,
      // nothing failed.
      FCancelled = true;
    } catch (const std::exception& e) {
      FFailed = true;
      FErrorMsg = e.what();
      FError = std::current_exception();
    } catch (...) {
      FFailed = true;
    }
    // A failure is never reported as success, whatever its message.
    if (FFailed && FErrorMsg.empty()) FErrorMsg = "Unknown error";
  }
  // The task and its captures are freed here, on the worker, before delivery.
  FTask = nullptr;
  // With delivery stopped, FOnDone, FError and FHandle are released by the delete in ThreadMain,
  // on the worker.
  if (FRegistry.DeliveryStopped()) return;
  FUIThread.CallSync([this] {
    // The check is repeated because StopDelivery may run between the outer check and the UI thread
    // executing this call.
    if (!FRegistry.DeliveryStopped()) DoSyncDone();
    // What the window lent the task is let go on the UI thread.
    FOnDone = nullptr;
    FError = nullptr;
    FHandle.reset();
  });
}

void TBackgroundThread::DoSyncDone() {
  std::shared_ptr<TBackgroundHandle> handle = FHandle;
  IBackgroundWindow* window = handle->FWindow.get();
  if (window && !window->Alive()) return;  // the window is gone: nothing to give back or tell
  if (handle->DiscardResults) {
    if (handle->CallDoneAlways && FOnDone) FOnDone(handle);
    return;
  }
  handle->GiveBackOnce(false);
  // For example, a task that throws std::runtime_error("x") shows "x". A thrown non-std value
  // shows "Unknown error", and then the completion runs only with CallDoneAlways.
  if (FFailed && window) window->ShowFailure(FErrorMsg, FError);
  // A cancelled task has no result: as after an error, though none is shown.
  if (FOnDone && ((!FFailed && !FCancelled) || handle->CallDoneAlways)) FOnDone(handle);
}

// A weak pointer keeps the click procedure from holding the handle, and with it the window, alive.
std::function<void()> TBackgroundThread::HandleAbortClick(std::weak_ptr<TBackgroundHandle> AHandle) {
  return [handle = std::move(AHandle)] {
    if (std::shared_ptr<TBackgroundHandle> h = handle.lock()) h->Abort();
  };
}

// ----------------------------------------------------------------- registry

TBackgroundRegistry& TBackgroundRegistry::Default() {
  // Never destroyed: a worker left running at exit still reports to it.
  static TBackgroundRegistry* registry = new TBackgroundRegistry();
  return *registry;
}

uint64_t TBackgroundRegistry::Add(const std::shared_ptr<TBackgroundHandle>& AHandle) {
  std::lock_guard<std::mutex> lock(FLock);
  const uint64_t ticket = FNextTicket++;
  FRunning.push_back({ticket, AHandle});
  return ticket;
}

void TBackgroundRegistry::Remove(uint64_t ATicket) {
  std::lock_guard<std::mutex> lock(FLock);
  FRunning.erase(std::remove_if(FRunning.begin(), FRunning.end(), [&](const TEntry& e) { return e.Ticket == ATicket; }),
                 FRunning.end());
  FChanged.notify_all();
}

void TBackgroundRegistry::StopDelivery() { FStopped = true; }

// The handles are copied under FLock and marked after it is released, so the stop callbacks never
// run while FLock is held. Expired handles are skipped.
void TBackgroundRegistry::AbortAll() {
  std::vector<std::shared_ptr<TBackgroundHandle>> handles;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (const TEntry& e : FRunning)
      if (std::shared_ptr<TBackgroundHandle> h = e.Handle.lock()) handles.push_back(std::move(h));
  }
  for (const auto& h : handles) h->MarkAborted();
}

bool TBackgroundRegistry::WaitForWorkers(std::chrono::milliseconds ATimeout, const std::function<void()>& APump) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + ATimeout;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      if (FRunning.empty()) return true;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return false;
      // Each wait lasts at most 10 ms, so APump runs often. A worker blocked in CallSync reaches
      // Remove only after the pump delivers its call.
      FChanged.wait_for(lock, std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(10)));
      if (FRunning.empty()) return true;
    }
    if (APump) APump();
  }
}

size_t TBackgroundRegistry::RunningCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRunning.size();
}

std::shared_ptr<TBackgroundHandle> StartBackgroundTask(std::shared_ptr<TBackgroundHandle> AHandle,
                                                       TBackgroundTask ATask, TBackgroundDone AOnDone,
                                                       IUIThreadCall& AUIThread, TBackgroundRegistry& ARegistry) {
  // A null handle is replaced by one with no window, so the task runs with nothing to lock or to
  // show errors in.
  if (!AHandle) AHandle = std::make_shared<TBackgroundHandle>();
  TBackgroundThread::Start(AHandle, std::move(ATask), std::move(AOnDone), AUIThread, ARegistry);
  return AHandle;
}
