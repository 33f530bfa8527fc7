#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "Base/FileUtils.h"
#include "TestUtil.h"
#include "Update/AutoUpdater.h"

TEST(AutoUpdater, CompareVersionsByDigitRuns) {
  struct TCase {
    const char* Remote;
    const char* Local;
    int Expected;
  };
  // The cases require that one leading v or V is dropped and that parts compare as numbers of any
  // length. Leading zeros count for nothing, and a longer run of significant digits is larger, so
  // 29 nines lose to a 30-digit number. Missing or empty parts count as 0 (1..3 beats 1.0.2 on 3
  // against 2), and letters after a part's digits are ignored, so 3rc1 equals 3.
  const TCase cases[] = {
      {"v1.10", "1.9.5", 1},
      {"1.2", "1.2.0.0", 0},
      {"2.0.0.0beta", "1.2.0.0", 1},
      {"", "1.2.0.0", -1},
      {"1.2.0.9", "1.2.0.0", 0},  // a fourth part is never looked at
      {"V1.3", "1.2.9", 1},
      {"1.2.0", "1.10.0", -1},
      {"3rc1", "3", 0},
      {"3rc1", "2.99", 1},
      {"1.2.000000000000000000000000000003", "1.2.2", 1},
      {"1.123456789012345678901234567890", "1.123456789012345678901234567889", 1},
      {"1.99999999999999999999999999999", "1.123456789012345678901234567890", -1},
      {"vv1", "0", 0},  // only one "v" goes; "v1" has no leading digits
      {"1..3", "1.0.2", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Remote) + " vs " + c.Local);
    EXPECT_EQ(CompareVersions(c.Remote, c.Local), c.Expected);
    // Swapping the arguments must negate the result, so every case also checks that the comparison
    // is consistent in both orders.
    EXPECT_EQ(CompareVersions(c.Local, c.Remote), -c.Expected);
  }
}

TEST(AutoUpdater, BuildDownloadUrlPlacesHostAndLocale) {
  const std::string host = "https://update.example.org";
  struct TCase {
    const char* DownloadUrl;
    const char* Expected;
  };
  // A relative URL is joined to the host with exactly one slash, and an absolute one keeps its own
  // host. The locale is added after ?, or after & when a query is already there. An empty URL
  // gives the host root.
  const TCase cases[] = {
      {"/dl/setup.exe", "https://update.example.org/dl/setup.exe?locale=en"},
      {"dl/setup.exe?x=1", "https://update.example.org/dl/setup.exe?x=1&locale=en"},
      {"https://cdn.example.net/setup.exe", "https://cdn.example.net/setup.exe?locale=en"},
      {"https://cdn.example.net/get?file=setup", "https://cdn.example.net/get?file=setup&locale=en"},
      {"http://plain.example.net/setup.exe", "http://plain.example.net/setup.exe?locale=en"},  // refused on download
      {"", "https://update.example.org/?locale=en"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.DownloadUrl);
    TUpdateInfo info;
    info.DownloadUrl = c.DownloadUrl;
    EXPECT_EQ(BuildDownloadUrl(info, "en", host), c.Expected);
  }
  // The version query goes to a fixed path under the host, with the locale as its only parameter.
  EXPECT_EQ(BuildVersionUrl(host, "zh"), "https://update.example.org/api/calvendrix/version?locale=zh");
}

TEST(AutoUpdater, SignatureUrlKeepsTheSuffixOutOfTheQuery) {
  // The .p7s suffix goes onto the path, before any query or fragment, so the server still receives
  // the same parameters.
  EXPECT_EQ(SignatureUrlOf("/dl/setup.run"), "/dl/setup.run.p7s");
  EXPECT_EQ(SignatureUrlOf("dl/setup.run?x=1"), "dl/setup.run.p7s?x=1");
  EXPECT_EQ(SignatureUrlOf("https://cdn.example.net/setup.run#top"), "https://cdn.example.net/setup.run.p7s#top");
  TUpdateInfo info;
  info.DownloadUrl = SignatureUrlOf("/dl/setup.run");
  // A signature URL goes through BuildDownloadUrl like the installer's own URL, so the locale
  // lands after .p7s.
  EXPECT_EQ(BuildDownloadUrl(info, "zh", "https://h"), "https://h/dl/setup.run.p7s?locale=zh");
}

TEST(AutoUpdater, UnescapeJsonUnicode) {
  struct TCase {
    const char* In;
    std::string Expected;
  };
  const TCase cases[] = {
      {R"(\u4e2d\u6587)", "\xE4\xB8\xAD\xE6\x96\x87"},
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(a\ud83dz)", "a\xED\xA0\xBDz"},                  // a lone high surrogate: 3-byte form
      {R"(\ude00)", "\xED\xB8\x80"},                       // a lone low surrogate
      {R"(\ud83d\u0041)", "\xED\xA0\xBD" "A"},             // high surrogate, then no low one
      {R"(\u0041\u00e9\u20ac)", "A\xC3\xA9\xE2\x82\xAC"},  // 1, 2 and 3 bytes
      {R"(\u0022quoted\u0022)", "\"quoted\""},             // anywhere in the text, quotes too
      {R"(\u12)", R"(\u12)"},                              // fewer than five characters follow
      {R"(\u12G4)", R"(\u12G4)"},                          // not hexadecimal
      {R"(\n\\ plain)", R"(\n\\ plain)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(UnescapeJsonUnicode(c.In), c.Expected);
  }
}

TEST(AutoUpdater, VersionTextRuleForFileNames) {
  // Accepted: letters, digits, dots, underscores and hyphens, up to 64 characters.
  for (const std::string& ok : {std::string("1.3.0.0"), std::string("2.0.0.0beta"), std::string("1.3_rc-2"),
                               std::string(64, '9')})
    EXPECT_TRUE(IsSafeVersionText(ok)) << ok;
  // Refused: empty or 65 characters, a double dot, slashes of either kind, whitespace including a
  // newline, and non-ASCII text.
  for (const std::string& bad : {std::string(), std::string(65, '1'), std::string("1..3"), std::string("../x"),
                                std::string("1/2"), std::string("1 2"), std::string("1.3\n"), std::string("版本1"),
                                std::string("a\\b")})
    EXPECT_FALSE(IsSafeVersionText(bad)) << bad;
}

TEST(AutoUpdater, DownloadTargetIsInAFreshPrivateFolder) {
  // Two calls with the same arguments must give different paths, each in a fresh folder directly
  // under the system temporary folder.
  const std::string a = BuildDownloadTarget("en", "1.3.0.0");
  const std::string b = BuildDownloadTarget("en", "1.3.0.0");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_NE(a, b);
  const std::filesystem::path path(a);
  EXPECT_EQ(path.filename(), "Calvendrix_setup_en_1.3.0.0.run");
  EXPECT_EQ(path.parent_path().parent_path(), std::filesystem::temp_directory_path());
  // lstat instead of stat, so a symbolic link in the folder's place would fail S_ISDIR; the folder
  // must be the owner's alone (0700).
  struct stat st;
  ASSERT_EQ(::lstat(path.parent_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(FileUtils::FileExists(a));  // the download creates it

  // Removing each target removes its folder as well.
  RemoveDownloadTarget(a);
  RemoveDownloadTarget(b);
  EXPECT_FALSE(FileUtils::DirectoryExists(path.parent_path().string()));
  // Version or language text that fails the rule, here by containing .., gives an empty string
  // instead of a path.
  EXPECT_EQ(BuildDownloadTarget("en", "../../etc/x"), "");
  EXPECT_EQ(BuildDownloadTarget("en/..", "1.3"), "");
}

TEST(AutoUpdater, SettingsComeFromConfigIni) {
  TTempDir dir;
  // With no config.ini in the folder, the defaults apply: an https host, a non-empty publisher and
  // no CA file.
  const TUpdateSettings defaults = LoadUpdateSettings(dir.File("config.ini"));
  EXPECT_TRUE(defaults.Host.rfind("https://", 0) == 0) << defaults.Host;
  EXPECT_FALSE(defaults.Publisher.empty());
  EXPECT_EQ(defaults.CAFile, "");

  // Keys match regardless of case (updatepublisher), and a key that is not given, NoProxy here,
  // reads as empty.
  dir.Write("config.ini",
            "[Settings]\nLanguage=EN\nUpdateHost=https://updates.example.org\nupdatepublisher=Example Ltd\n"
            "UpdateCAFile=/etc/example/ca.pem\n");
  const TUpdateSettings s = LoadUpdateSettings(dir.File("config.ini"));
  EXPECT_EQ(s.Host, "https://updates.example.org");
  EXPECT_EQ(s.Publisher, "Example Ltd");
  EXPECT_EQ(s.CAFile, "/etc/example/ca.pem");
  EXPECT_EQ(s.NoProxy, "");
  EXPECT_EQ(GetLangCode(langZH), "zh");
  EXPECT_EQ(GetLangCode(langEN), "en");
}
