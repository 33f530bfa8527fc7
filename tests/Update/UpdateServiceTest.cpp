// The version check and the download against the loopback HTTPS service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sys/resource.h>

#include "Base/FileUtils.h"
#include "TestUtil.h"
#include "UpdateTestServer.h"
#include "Update/AutoUpdater.h"

namespace {


// Looks through the request lines the test server recorded for one starting with APrefix; the
// checks below treat lines starting with PLAIN as requests made over plain HTTP.
bool Seen(const std::string& APrefix) {
  const auto lines = Server().Requests();
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(APrefix, 0) == 0; });
}

// ru_maxrss is the peak resident size, in KiB on Linux; a peak never falls, so a difference shows
// only growth of the peak.
long MaxRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A download target in a private folder, removed with the folder at the end.
struct TTarget {
  // Each TTarget gets a new private folder, and the destructor removes it even when an assertion
  // ends the test early.
  std::string Path = BuildDownloadTarget("en", "1.3.0.0");
  ~TTarget() { RemoveDownloadTarget(Path); }
};

}  // namespace

TEST(UpdateService, CheckAnswers) {
  struct TCase {
    const char* Scenario;
    std::string Body;
    int Status;
    bool Ok;
    std::string Error;  // a prefix
    bool HasUpdate;
  };
  const TCase cases[] = {
      {"same", R"({"product":"Calvendrix","current_version":"1.2.0.0","download_url":"/dl/x.run"})", 200, true, "", false},
      {"older", R"({"current_version":"v1.1.9"})", 200, true, "", false},
      {"error-text", R"({"error":"maintenance"})", 503, false, "maintenance", false},
      {"error-number", R"({"error":5})", 200, false, "", false},
      {"not-json", "{not json", 200, false, "[json.exception.parse_error", false},
      {"not-object", "[1,2,3]", 200, false, "Invalid JSON", false},
      {"empty", "", 200, false, "Empty response", false},
      {"bad-utf8", "{\"release_notes\":\"\xff\"}", 200, false, "[json.exception.parse_error", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Scenario);
    Server().PutVersion(c.Scenario, c.Body, c.Status);
    std::unique_ptr<TUpdateInfo> info;
    std::string error;
    EXPECT_EQ(CheckForUpdate("en", info, error, Server().Settings(c.Scenario)), c.Ok);
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    // An empty prefix matches any message, so these cases also check the whole message.
    if (c.Error.empty()) {
      EXPECT_EQ(error, "");
    }
    // The info object is set exactly when the check succeeds.
    EXPECT_EQ(info != nullptr, c.Ok);
    if (info) {
      EXPECT_EQ(info->HasUpdate, c.HasUpdate);
    }
  }
}

TEST(UpdateService, NewerVersionWithEscapedNotes) {
  // The parser decodes the escapes: an escaped quote stays inside its string.
  Server().PutVersion("newer", R"({"product":"Calvendrix","current_version":"1.3.0.0","release_date":"2026-05-01",)"
                               R"("release_notes":"\u4e2d\u6587 \ud83d\ude00 \u0022new\u0022 \\ end",)"
                               R"("download_url":"/dl/setup.run","extra":[1]})");
  // Cleared so that the single request of this check can be compared exactly at the end.
  Server().ClearRequests();
  std::unique_ptr<TUpdateInfo> info;
  std::string error;
  ASSERT_TRUE(CheckForUpdate("zh", info, error, Server().Settings("newer"))) << error;
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->HasUpdate);
  EXPECT_EQ(info->Product, "Calvendrix");
  EXPECT_EQ(info->CurrentVersion, "1.3.0.0");
  EXPECT_EQ(info->ReleaseDate, "2026-05-01");
  EXPECT_EQ(info->ReleaseNotes, "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \"new\" \\ end");
  EXPECT_EQ(info->DownloadUrl, "/dl/setup.run");
  // Exactly one request goes out: the scenario prefix, the version path and the locale passed to
  // the check, with the updater's user agent. The unknown extra field did not fail the parse.
  EXPECT_EQ(Server().Requests(), std::vector<std::string>{"GET /newer/api/calvendrix/version?locale=zh CalvendrixUpdater/1.0"});
}

TEST(UpdateService, FailedRequestsAreHttpErrors) {
  struct TCase {
    const char* Name;
    TUpdateSettings Settings;
  };
  TUpdateSettings noAnchor = Server().Settings("same");
  noAnchor.CAFile.clear();  // the test CA is not in the system store: verification is on
  TUpdateSettings badAnchor = Server().Settings("same");
  // An unreadable CA file must fail the same way as a missing one.
  badAnchor.CAFile = "/nonexistent/ca.pem";
  TUpdateSettings closedPort = Server().Settings();
  closedPort.Host = "https://127.0.0.1:1";
  TUpdateSettings plainHost = Server().Settings();
  plainHost.Host = Server().PlainUrl("/same");
  TUpdateSettings huge = Server().Settings("special/huge-version");
  // The scenario itself answers correctly, so the trust-anchor cases fail on the connection and
  // not on the answer.
  Server().PutVersion("same", R"({"current_version":"1.2.0.0"})");
  const TCase cases[] = {{"no trust anchor", noAnchor},
                         {"unreadable trust anchor", badAnchor},
                         {"closed port", closedPort},
                         {"plain http host", plainHost},
                         {"answer over 1 MiB", huge}};
  Server().ClearRequests();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TUpdateInfo> info;
    std::string error;
    EXPECT_FALSE(CheckForUpdate("en", info, error, c.Settings));
    // Every transport failure, whatever its cause, gives the same message.
    EXPECT_EQ(error, "HTTP error");
    EXPECT_FALSE(info);
  }
  EXPECT_FALSE(Seen("PLAIN")) << "nothing may go out over plain HTTP";
}

TEST(UpdateService, DownloadOf100MiBRisesTo100WithFlatMemory) {
  TTarget target;
  std::vector<int> percents;
  const long rssBefore = MaxRssKiB();
  // Progress arrives through the callback as whole percents.
  ASSERT_TRUE(DownloadFileEx(Server().Url("/special/big"), target.Path,
                             [&](int APercent) { percents.push_back(APercent); }, Server().Settings()));
  if (!KUnderSanitizer) {  // AddressSanitizer keeps freed buffers back, so its peak grows anyway
    // The peak may rise by less than 32 MiB while 100 MiB pass through.
    EXPECT_LT(MaxRssKiB() - rssBefore, 32 * 1024) << "the body must go to the file, not to memory";
  }
  // 100u << 20 is 104857600 bytes, the full 100 MiB.
  EXPECT_EQ(std::filesystem::file_size(target.Path), 100u << 20);
  // More than 100 calls, never decreasing, ending at 100 and passing 25, 50, 75 and 99, so
  // progress is reported all along and not only at the end.
  ASSERT_GT(percents.size(), 100u);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_GE(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  for (int p : {25, 50, 75, 99})
    EXPECT_NE(std::find(percents.begin(), percents.end(), p), percents.end()) << p;
}

TEST(UpdateService, FailedDownloadsLeaveNoFile) {
  Server().Put("/dl/present.run", "#!/bin/sh\n");
  Server().Put("/dl/gone.run", "gone", 410);
  struct TCase {
    const char* Name;
    std::string Url;
  };
  // The cases are a missing file, an error status that still has a body, a body cut short of its
  // announced length, a redirect to http, and http URLs with the scheme in either case.
  const TCase cases[] = {
      {"404", Server().Url("/dl/missing.run")},
      {"error status with a body", Server().Url("/dl/gone.run")},
      {"shorter than its length", Server().Url("/special/short")},
      {"redirect to http", Server().Url("/special/redirect-http")},
      {"http url", Server().PlainUrl("/dl/present.run")},
      {"HTTP url", "HTTP://127.0.0.1:1/x"},
  };
  Server().ClearRequests();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTarget target;
    EXPECT_FALSE(DownloadFileEx(c.Url, target.Path, {}, Server().Settings()));
    // A failed download must not leave a partial file at the target.
    EXPECT_FALSE(FileUtils::FileExists(target.Path));
  }
  // The https request that led to the redirect was made, and the redirect to http was not
  // followed.
  EXPECT_TRUE(Seen("GET /special/redirect-http "));
  EXPECT_FALSE(Seen("PLAIN")) << "no request may fall back to plain HTTP";
}

TEST(UpdateService, DownloadStopsWhenAsked) {
  TTarget target;
  std::atomic<bool> stop{false};
  int calls = 0;
  // The callback asks to stop on its first call, so the download must end with false after exactly
  // that one call and leave no file.
  EXPECT_FALSE(DownloadFileEx(Server().Url("/special/slow"), target.Path,
                              [&](int) {
                                ++calls;
                                stop.store(true);
                              },
                              Server().Settings(), &stop));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(FileUtils::FileExists(target.Path));
}

TEST(UpdateService, DownloadNeverReplacesAnExistingFile) {
  TTarget target;
  FileUtils::WriteFileAtomic(target.Path, "mine");
  Server().Put("/dl/small.run", "theirs");
  // A target that already exists makes the download fail, and its content stays as it was.
  EXPECT_FALSE(DownloadFileEx(Server().Url("/dl/small.run"), target.Path, {}, Server().Settings()));
  EXPECT_EQ(FileUtils::ReadFile(target.Path), "mine");
}
