// The HTTPS side of the update client: one way of opening a request for the version
// check, the installer and its signature.
#include "Update/AutoUpdater.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "Base/StrUtils.h"
#include "Update/CodeSignature.h"

namespace {

constexpr long kChunkSize = 16384;
constexpr const char* kUserAgent = "CalvendrixUpdater/1.0";

struct TCurlDeleter {
  void operator()(CURL* ACurl) const noexcept { curl_easy_cleanup(ACurl); }
};
using TCurlPtr = std::unique_ptr<CURL, TCurlDeleter>;

// The extra trust anchor joins the store libcurl has already filled from the system;
// CURLOPT_CAINFO would replace that store instead.
CURLcode AddCAFileToContext(CURL*, void* ASslCtx, void* AFile) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ASslCtx));
  return AddTrustAnchorFile(store, *static_cast<const std::string*>(AFile)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// libcurl calls this often, also while no data arrives, so a raised stop flag ends
// the transfer promptly.
int StopCallback(void* AStop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* stop = static_cast<const std::atomic<bool>*>(AStop);
  return stop && stop->load() ? 1 : 0;
}

// A handle set up as every request of the update client is: HTTPS only (redirects
// too), certificate and host checked, the system's proxy configuration, timeouts
// against a stalled server. Null when libcurl refuses any of it.
TCurlPtr OpenRequest(const std::string& AURL, const TUpdateSettings& ASettings, const std::atomic<bool>* AStop) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  TCurlPtr curl(curl_easy_init());
  if (!curl) return nullptr;
  CURL* h = curl.get();
  bool ok = curl_easy_setopt(h, CURLOPT_URL, AURL.c_str()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kChunkSize) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, StopCallback) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(AStop)) == CURLE_OK;
  if (ok && !ASettings.NoProxy.empty()) ok = curl_easy_setopt(h, CURLOPT_NOPROXY, ASettings.NoProxy.c_str()) == CURLE_OK;
  if (ok && !ASettings.CAFile.empty()) {
    ok = curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, AddCAFileToContext) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&ASettings.CAFile)) == CURLE_OK;
  }
  return ok ? std::move(curl) : nullptr;
}

struct TMemorySink {
  std::string* Out;
  size_t MaxBytes;
};

size_t WriteToMemory(char* AData, size_t ASize, size_t ACount, void* ASink) {
  auto* sink = static_cast<TMemorySink*>(ASink);
  const size_t n = ASize * ACount;
  if (sink->Out->size() + n > sink->MaxBytes) return 0;  // a write error ends the transfer
  sink->Out->append(AData, n);
  return n;
}

struct TFileSink {
  CURL* Handle;
  int Fd;
  const TDownloadProgressProc* Progress;
  const std::atomic<bool>* Stop;
  uint64_t MaxBytes;
  bool Started = false;
  uint64_t Done = 0;
  uint64_t Total = 0;
};

bool IsSuccessStatus(CURL* AHandle) {
  long code = 0;
  curl_easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &code);
  return code >= 200 && code < 300;
}

bool WriteAll(int AFd, const char* AData, size_t ASize) {
  while (ASize > 0) {
    ssize_t n = ::write(AFd, AData, ASize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    AData += n;
    ASize -= size_t(n);
  }
  return true;
}

size_t WriteToFile(char* AData, size_t ASize, size_t ACount, void* ASink) {
  auto* sink = static_cast<TFileSink*>(ASink);
  const size_t n = ASize * ACount;
  if (!sink->Started) {
    // An error page is not the installer: stop before its body is written.
    sink->Started = true;
    if (!IsSuccessStatus(sink->Handle)) return 0;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->Handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    sink->Total = length > 0 ? uint64_t(length) : 0;
  }
  if ((sink->Stop && sink->Stop->load()) || sink->Done + n > sink->MaxBytes) return 0;
  if (!WriteAll(sink->Fd, AData, n)) return 0;
  sink->Done += n;
  if (*sink->Progress && sink->Total != 0)
    (*sink->Progress)(int(std::min<uint64_t>(100, sink->Done * 100 / sink->Total)));
  return n;
}

}  // namespace

bool HttpGet(const std::string& URL, std::string& Response, const TUpdateSettings& ASettings,
             const std::atomic<bool>* AStop, size_t AMaxBytes) {
  Response.clear();
  TCurlPtr curl = OpenRequest(URL, ASettings, AStop);
  if (!curl) return false;
  TMemorySink sink{&Response, AMaxBytes};
  if (curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToMemory) != CURLE_OK ||
      curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink) != CURLE_OK)
    return false;
  if (curl_easy_perform(curl.get()) != CURLE_OK) {
    Response.clear();
    return false;
  }
  return true;
}

bool DownloadFileEx(const std::string& URL, const std::string& TargetFile, const TDownloadProgressProc& AProgress,
                    const TUpdateSettings& ASettings, const std::atomic<bool>* AStop, uint64_t AMaxBytes) {
  if (!StrUtils::StartsWith(StrUtils::LowerCase(URL), "https://") || TargetFile.empty()) return false;
  TCurlPtr curl = OpenRequest(URL, ASettings, AStop);
  if (!curl) return false;
  const int fd = ::open(TargetFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  TFileSink sink{curl.get(), fd, &AProgress, AStop, AMaxBytes};
  bool ok = curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK &&
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
            curl_easy_perform(curl.get()) == CURLE_OK;
  // An empty body never reaches the write callback, so the status is checked here too.
  ok = ok && IsSuccessStatus(curl.get()) && (sink.Total == 0 || sink.Done == sink.Total);
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(TargetFile.c_str());
    return false;
  }
  if (AProgress) AProgress(100);
  return true;
}
