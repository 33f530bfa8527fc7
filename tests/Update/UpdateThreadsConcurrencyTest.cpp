// The check and download workers: what they post to the UI and how they end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Base/FileUtils.h"
#include "Update/AutoUpdater.h"
#include "UpdateTestServer.h"

namespace {


// Only the version and download URL are filled in; the tests need nothing else from the release.
TUpdateInfo Release(const std::string& ADownloadUrl) {
  TUpdateInfo info;
  info.CurrentVersion = "1.3.0.0";
  info.DownloadUrl = ADownloadUrl;
  return info;
}

// The signature URL is derived from the installer URL, and both are resolved against the default
// settings' host. The progress and completion callbacks capture APercents and ACompleted by
// reference, so both must outlive the thread.
std::unique_ptr<TDownloadThread> MakeDownload(const TUpdateInfo& AInfo, std::vector<int>& APercents,
                                              TDownloadThread*& ACompleted, TCallQueue& AQueue) {
  TUpdateInfo signature = AInfo;
  signature.DownloadUrl = SignatureUrlOf(AInfo.DownloadUrl);
  const TUpdateSettings settings = Server().Settings();
  return std::make_unique<TDownloadThread>(
      BuildDownloadUrl(AInfo, "en", settings.Host), BuildDownloadUrl(signature, "en", settings.Host),
      BuildDownloadTarget("en", AInfo.CurrentVersion), settings, [&APercents](int p) { APercents.push_back(p); },
      [&ACompleted](TDownloadThread* ASender) { ACompleted = ASender; }, AQueue.Poster());
}

}  // namespace

TEST(UpdateThreads, CheckThreadPostsItsCompletion) {
  // "thread-missing" is never put, so its check gets no version file; the expected error prefix
  // there is a JSON parse error.
  Server().PutVersion("thread-newer", R"({"current_version":"1.3.0.0","download_url":"/dl/x.run"})");
  Server().PutVersion("thread-error-number", R"({"error":5})");
  struct TCase {
    const char* Scenario;
    std::string Error;
    bool HasInfo;
  };
  for (const TCase& c : {TCase{"thread-newer", "", true}, TCase{"thread-error-number", "Unknown error", false},
                         TCase{"thread-missing", "[json.exception.parse_error", false}}) {
    SCOPED_TRACE(c.Scenario);
    TCallQueue queue;
    TUpdateCheckThread* completed = nullptr;
    TUpdateCheckThread thread("en", Server().Settings(c.Scenario),
                              [&completed](TUpdateCheckThread* ASender) { completed = ASender; }, queue.Poster());
    thread.Start();
    thread.WaitFor();
    // The completion callback reaches the test only through the queue, so it is still unset after
    // WaitFor and set by the single Pump.
    EXPECT_EQ(completed, nullptr);  // only through the queue
    ASSERT_EQ(queue.Pump(), 1u);
    EXPECT_EQ(completed, &thread);
    // rfind with position 0 is a starts-with test; the empty prefix of the first case accepts any
    // error text, including none.
    EXPECT_EQ(thread.Error().rfind(c.Error, 0), 0u) << thread.Error();
    EXPECT_EQ(thread.Info() != nullptr, c.HasInfo);
  }
}

TEST(UpdateThreads, DownloadProgressIsCoalescedAndBothFilesArrive) {
  const std::string file = Server().Put("/dl/threads/setup.run", std::string(300000, 'x'));
  Server().Sign(file, TSigner::Publisher);
  TCallQueue queue;
  std::vector<int> percents;
  TDownloadThread* completed = nullptr;
  auto thread = MakeDownload(Release("/dl/threads/setup.run"), percents, completed, queue);
  thread->Start();
  thread->WaitFor();
  // Nobody pumped meanwhile: one progress call waits, with the latest percent, then
  // the completion.
  EXPECT_EQ(queue.Pending(), 2u);
  queue.Pump();
  // Progress was coalesced into one pending call carrying only the latest value, 100.
  EXPECT_EQ(percents, std::vector<int>{100});
  ASSERT_EQ(completed, thread.get());
  EXPECT_TRUE(thread->Success()) << thread->Error();
  // Both the installer and its signature must arrive byte for byte.
  EXPECT_EQ(FileUtils::ReadFile(thread->Target()), FileUtils::ReadFile(file));
  EXPECT_EQ(FileUtils::ReadFile(thread->Target() + ".p7s"), FileUtils::ReadFile(file + ".p7s"));
  // Removes the download folder so later tests start clean.
  RemoveDownloadTarget(thread->Target());
}

TEST(UpdateThreads, FailedDownloadRemovesItsFolder) {
  struct TCase {
    const char* Name;
    std::string Url;
  };
  // nosig.run exists without a .p7s, so the installer arrives but the signature fetch fails;
  // missing.run fails on the first file.
  Server().Put("/dl/threads/nosig.run", "#!/bin/sh\n");
  for (const TCase& c : {TCase{"installer missing", "/dl/threads/missing.run"},
                         TCase{"signature missing", "/dl/threads/nosig.run"}}) {
    SCOPED_TRACE(c.Name);
    TCallQueue queue;
    std::vector<int> percents;
    TDownloadThread* completed = nullptr;
    auto thread = MakeDownload(Release(c.Url), percents, completed, queue);
    thread->Start();
    thread->WaitFor();
    queue.Pump();
    ASSERT_EQ(completed, thread.get());
    EXPECT_FALSE(thread->Success());
    EXPECT_EQ(thread->Error(), "Download failed");
    // In both cases the target's parent folder must be gone, not just the file.
    EXPECT_FALSE(FileUtils::DirectoryExists(std::filesystem::path(thread->Target()).parent_path().string()));
  }
}

TEST(UpdateThreads, FreeingARunningDownloadStopsItAndDeletesThePartialFile) {
  TCallQueue queue;
  std::vector<int> percents;
  TDownloadThread* completed = nullptr;
  // The first posted call, awaited for up to 10 s (1000 polls of 10 ms), shows that the slow
  // download is under way before the thread is freed.
  auto thread = MakeDownload(Release(Server().Url("/special/slow")), percents, completed, queue);
  // The target path is read now because the thread object is destroyed before the checks.
  const std::string target = thread->Target();
  thread->Start();
  for (int i = 0; i < 1000 && queue.Pending() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(queue.Pending(), 0u) << "the download never started";
  thread.reset();  // raises the stop flag and joins
  EXPECT_FALSE(FileUtils::FileExists(target));
  EXPECT_FALSE(FileUtils::DirectoryExists(std::filesystem::path(target).parent_path().string()));
  // A stopped download posts no completion; the calls still queued belong to a freed
  // thread, and their receiver drops them, as the UI's does.
}
