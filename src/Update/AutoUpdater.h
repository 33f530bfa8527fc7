#pragma once
// The update client: asks the update web service for a newer release, downloads the
// installer and its detached signature over HTTPS, and starts the installer once its
// signature checks out. Plain C++; the UI reaches it through the two worker threads
// below, which report back through a poster that the UI supplies.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <pthread.h>
#include <string>
#include <string_view>

#include "Base/Language.h"

// The program's own version, compared with the service's answer.
inline constexpr const char* kProgramVersion = "1.2.0.0";

// config.ini [Settings]: UpdateHost, UpdatePublisher, UpdateCAFile.
struct TUpdateSettings {
  std::string Host = "https://update.calvendrix.org";  // scheme and host of the service
  std::string Publisher = "Calvendrix";  // subject organisation an installer's signer must carry
  // An extra trust anchor (PEM) added to the system store, for the connections and the
  // signature alike; it never replaces the store and never turns verification off.
  std::string CAFile;
  // Hosts reached without the system's proxy (libcurl's no-proxy list); empty leaves
  // libcurl's own configuration alone. Not read from config.ini.
  std::string NoProxy;
};
// Missing keys keep the defaults above.
TUpdateSettings LoadUpdateSettings(const std::string& AConfigIni);

// The service's answer; all texts UTF-8.
struct TUpdateInfo {
  std::string Product;
  std::string CurrentVersion;
  std::string ReleaseDate;
  std::string ReleaseNotes;
  std::string DownloadUrl;
  bool HasUpdate = false;
};

// Percent 0..100 of a download. Called on the thread that downloads.
using TDownloadProgressProc = std::function<void(int APercent)>;

// "zh" for Chinese, else "en".
std::string GetLangCode(TLanguage ALang);
// AHost + "/api/calvendrix/version?locale=" + ALocale.
std::string BuildVersionUrl(const std::string& AHost, const std::string& ALocale);
// DownloadUrl as it stands when it begins with "http", else below AHost; then
// "?locale=" (or "&locale=" when it already holds a "?") + ALocale.
std::string BuildDownloadUrl(const TUpdateInfo& AUpdateInfo, const std::string& ALocale, const std::string& AHost);
// The signature's address: ".p7s" after the path of ADownloadUrl, before any query.
std::string SignatureUrlOf(const std::string& ADownloadUrl);
// True for a version text that may become part of a file name: [A-Za-z0-9._-]{1,64}
// without "..".
bool IsSafeVersionText(std::string_view AVersion);
// A fresh private folder (0700) under the system temporary folder, and in it the name
// "Calvendrix_setup_" + ALocale + "_" + AVersion + ".run" (not yet created). Empty
// when the locale or version text is not safe or the folder cannot be made.
std::string BuildDownloadTarget(const std::string& ALocale, const std::string& AVersion);
// Deletes a download target, its signature beside it and the private folder.
void RemoveDownloadTarget(const std::string& ATarget);
// 1 when ARemote is newer, -1 when older, 0 when equal: the first three parts, each by
// the value of its leading digits (any length), one leading "v" or "V" ignored.
int32_t CompareVersions(std::string_view ARemote, std::string_view ALocal);
// Replaces "\uXXXX" escapes (and surrogate pairs) by their UTF-8 bytes; a lone
// surrogate is written in its 3-byte form. Everything else is copied as it stands.
std::string UnescapeJsonUnicode(std::string_view S);

// GET over HTTPS (certificate and host checked, https-only redirects). True with the
// body, whatever the status; false when the connection or a read fails, when AStop is
// raised, or when the body passes AMaxBytes.
bool HttpGet(const std::string& URL, std::string& Response, const TUpdateSettings& ASettings,
             const std::atomic<bool>* AStop = nullptr, size_t AMaxBytes = size_t(1) << 20);
// The error of a check whose request got no answer (no network, no server, a refused
// certificate): the dialogs say in the window's language that the server was not reached.
inline constexpr const char* kUpdateHttpError = "HTTP error";
// Asks the service; false with AError (kUpdateHttpError, "Empty response", the parser's
// message, "Invalid JSON", the "error" member's text) or true with AInfo.
bool CheckForUpdate(const std::string& ALocale, std::unique_ptr<TUpdateInfo>& AInfo, std::string& AError,
                    const TUpdateSettings& ASettings, const std::atomic<bool>* AStop = nullptr);
// Downloads URL (https only) into TargetFile, which must not exist yet. A failed
// connection or read, a status other than 2xx, a body shorter than its length or a
// raised AStop is a failure, and so is a body longer than AMaxBytes; the partial file
// is then deleted.
bool DownloadFileEx(const std::string& URL, const std::string& TargetFile, const TDownloadProgressProc& AProgress,
                    const TUpdateSettings& ASettings, const std::atomic<bool>* AStop = nullptr,
                    uint64_t AMaxBytes = std::numeric_limits<uint64_t>::max());
// Verifies ExeFile against the detached signature ExeFile + ".p7s" and the publisher
// setting, makes it executable and starts it on its own (argv: the file alone). A file
// that fails is deleted with its folder; AError then says why.
bool LaunchInstaller(const std::string& ExeFile, const TUpdateSettings& ASettings, std::string& AError);

// Runs a call later on the UI thread, in the order posted. The UI supplies it; it may
// drop calls whose receiver is gone.
using TPostToUI = std::function<void(std::function<void()>)>;

// A POSIX thread with a 4 MiB stack, created suspended. Terminate raises the stop flag
// that the network calls watch; the owner joins with WaitFor (derived destructors do).
class TUpdateWorker {
 public:
  TUpdateWorker() = default;
  TUpdateWorker(const TUpdateWorker&) = delete;
  TUpdateWorker& operator=(const TUpdateWorker&) = delete;
  virtual ~TUpdateWorker();
  void Start();
  void Terminate() { FStop.store(true); }
  void WaitFor();

 protected:
  virtual void Execute() = 0;
  std::atomic<bool> FStop{false};

 private:
  static void* ThreadMain(void* ASelf);
  pthread_t FHandle{};
  bool FStarted = false;
  bool FJoined = false;
};

// Runs CheckForUpdate and posts its completion (FOnComplete with the thread) to the UI.
// Owned by whoever started it; Info and Error are read in the completion call.
class TUpdateCheckThread final : public TUpdateWorker {
 public:
  using TNotify = std::function<void(TUpdateCheckThread* ASender)>;
  TUpdateCheckThread(std::string ALocale, TUpdateSettings ASettings, TNotify AOnComplete, TPostToUI APost);
  ~TUpdateCheckThread() override;
  TUpdateInfo* Info() const { return FInfo.get(); }
  std::unique_ptr<TUpdateInfo> TakeInfo() { return std::move(FInfo); }
  const std::string& Error() const { return FError; }

 protected:
  void Execute() override;

 private:
  std::string FLocale;
  TUpdateSettings FSettings;
  std::unique_ptr<TUpdateInfo> FInfo;
  std::string FError;
  TNotify FOnComplete;
  TPostToUI FPost;
};

// Downloads the installer and its signature into a target from BuildDownloadTarget and
// posts progress (coalesced: at most one call pending) and completion to the UI. The
// owner frees it after the completion call; freeing it earlier stops the download.
class TDownloadThread final : public TUpdateWorker {
 public:
  using TNotify = std::function<void(TDownloadThread* ASender)>;
  TDownloadThread(std::string AURL, std::string ASignatureURL, std::string ATarget, TUpdateSettings ASettings,
                  TDownloadProgressProc AProgressUI, TNotify AOnComplete, TPostToUI APost);
  ~TDownloadThread() override;
  bool Success() const { return FSuccess; }
  const std::string& Error() const { return FError; }
  const std::string& Target() const { return FTarget; }

 protected:
  void Execute() override;

 private:
  void InternalProgress(int APercent);

  std::string FURL;
  std::string FSignatureURL;
  std::string FTarget;
  TUpdateSettings FSettings;
  TDownloadProgressProc FProgressUI;
  TNotify FOnComplete;
  TPostToUI FPost;
  bool FSuccess = false;
  std::string FError;
  std::atomic<int> FPercent{0};
  std::atomic<bool> FProgressPending{false};
};
