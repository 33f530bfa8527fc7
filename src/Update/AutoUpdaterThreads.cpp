// The two workers of the update client.
#include "Update/AutoUpdater.h"

#include <system_error>

// The base only joins. Derived destructors raise the stop flag first, and they must join before
// their own members, which Execute uses, are destroyed.
TUpdateWorker::~TUpdateWorker() { WaitFor(); }

// A repeated call does nothing. When pthread_create fails this throws std::system_error and
// FStarted stays false, so WaitFor then returns at once.
void TUpdateWorker::Start() {
  if (FStarted) return;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t(4) << 20);
  const int rc = pthread_create(&FHandle, &attr, &TUpdateWorker::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "Cannot start the update thread");
  FStarted = true;
}

// FJoined keeps a second call, such as the base destructor after a derived one, from joining the
// thread twice.
void TUpdateWorker::WaitFor() {
  if (!FStarted || FJoined) return;
  pthread_join(FHandle, nullptr);
  FJoined = true;
}

// A static trampoline for pthread_create that dispatches to the derived Execute.
void* TUpdateWorker::ThreadMain(void* ASelf) {
  static_cast<TUpdateWorker*>(ASelf)->Execute();
  return nullptr;
}

TUpdateCheckThread::TUpdateCheckThread(std::string ALocale, TUpdateSettings ASettings, TNotify AOnComplete,
                                       TPostToUI APost)
    : FLocale(std::move(ALocale)),
      FSettings(std::move(ASettings)),
      FOnComplete(std::move(AOnComplete)),
      FPost(std::move(APost)) {}

// Raising the stop flag makes the progress callback abort a running transfer; the join then comes
// before the members go.
TUpdateCheckThread::~TUpdateCheckThread() {
  Terminate();
  WaitFor();
}

void TUpdateCheckThread::Execute() {
  // Whatever happens, the completion comes, so the UI is never left waiting.
  try {
    FError.clear();
    // CheckForUpdate can fail with an empty AError, for example when the "error" member is not a
    // string, so a text is supplied.
    if (!CheckForUpdate(FLocale, FInfo, FError, FSettings, &FStop) && FError.empty()) FError = "Unknown error";
  } catch (...) {
    FInfo.reset();
    FError = "Unknown error";
  }
  // No completion is posted after a stop. The posted call holds this, so the object must outlive
  // that call unless the poster drops it.
  if (FPost && FOnComplete && !FStop.load()) FPost([this] { FOnComplete(this); });
}

TDownloadThread::TDownloadThread(std::string AURL, std::string ASignatureURL, std::string ATarget,
                                 TUpdateSettings ASettings, TDownloadProgressProc AProgressUI, TNotify AOnComplete,
                                 TPostToUI APost)
    : FURL(std::move(AURL)),
      FSignatureURL(std::move(ASignatureURL)),
      FTarget(std::move(ATarget)),
      FSettings(std::move(ASettings)),
      FProgressUI(std::move(AProgressUI)),
      FOnComplete(std::move(AOnComplete)),
      FPost(std::move(APost)) {}

TDownloadThread::~TDownloadThread() {
  Terminate();
  WaitFor();
}

void TDownloadThread::Execute() {
  constexpr uint64_t kMaxSignatureSize = uint64_t(1) << 20;
  try {
    // The signature is fetched only after the installer succeeded, capped at 1 MiB and without
    // progress reports; the installer has no size cap.
    FSuccess = !FTarget.empty() &&
               DownloadFileEx(FURL, FTarget, [this](int APercent) { InternalProgress(APercent); }, FSettings, &FStop) &&
               DownloadFileEx(FSignatureURL, FTarget + ".p7s", {}, FSettings, &FStop, kMaxSignatureSize);
  } catch (...) {
    FSuccess = false;
  }
  if (!FSuccess) {
    FError = "Download failed";
    // With an empty target RemoveDownloadTarget returns at once.
    RemoveDownloadTarget(FTarget);
  }
  if (FPost && FOnComplete && !FStop.load()) FPost([this] { FOnComplete(this); });
}

// exchange(true) lets only the first report since the last delivery post a call. Example: 10, 11
// and 12 arrive before the UI runs, so one call shows 12. The flag is cleared before the percent
// is read, so a percent stored later posts again.
void TDownloadThread::InternalProgress(int APercent) {
  FPercent.store(APercent);
  // One call on its way is enough: it shows the latest percent when it arrives.
  if (FProgressUI && FPost && !FProgressPending.exchange(true))
    FPost([this] {
      FProgressPending.store(false);
      FProgressUI(FPercent.load());
    });
}
