/*
 * Tests TTranslator and FormatText. A fixture writes English and Chinese language files into a
 * temporary lang folder, and each test writes or removes config.ini before Make builds a
 * translator from the two paths, because the language is chosen at construction. Lookups fall back
 * to the key whenever no text is found, and registrations are checked through RegisteredCount.
 */
#include <gtest/gtest.h>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"
#include "TestUtil.h"

namespace {
// The English file contains a duplicated key and non-string values, so the tests can check which
// member wins and how numbers and objects are shown.
const char* kEn = R"({"app.title": "Calvendrix", "report.failed": "Report failed",
  "dup": "first", "dup": "second", "fmt": "%s of %d done", "num": 5, "obj": {"a": 1}})";

struct TLangFixture : ::testing::Test {
  TTempDir Dir;
  TLangFixture() {
    Dir.Write("lang/en.json", kEn);
    Dir.Write("lang/zh.json", R"({"app.title": "中文标题"})");
  }
  TTranslator Make() const { return TTranslator(Dir.File("lang"), Dir.File("config.ini")); }
};
}  // namespace

TEST_F(TLangFixture, LanguageChoiceFromConfigIni) {
  struct Case { const char* ini; TLanguage lang; };
  const Case cases[] = {
      {nullptr, langZH},                                  // no file: Chinese
      {"[Settings]\nLanguage=ZH\n", langZH},
      {"[Settings]\nLanguage=zh\n", langEN},              // exact, case-sensitive value
      {"[settings]\nlanguage=ZH\n", langZH},              // section and key ignore case
      {"[Settings]\nLanguage=EN\n", langEN},
      {"[Settings]\n", langEN},                           // missing key reads as EN
      {"[Other]\nLanguage=ZH\n", langEN},
  };
  for (const auto& c : cases) {
    // Each case starts without config.ini, so a file written for the previous case cannot carry
    // over.
    std::remove(Dir.File("config.ini").c_str());
    if (c.ini) Dir.Write("config.ini", c.ini);
    TTranslator t = Make();
    EXPECT_EQ(t.GetLanguage(), c.lang) << (c.ini ? c.ini : "(no file)");
    EXPECT_EQ(t.T("app.title"), c.lang == langZH ? "中文标题" : "Calvendrix");
  }
}

TEST_F(TLangFixture, LookupsAndFormatting) {
  Dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
  TTranslator t = Make();
  EXPECT_EQ(t.T("report.failed"), "Report failed");
  EXPECT_EQ(t.T("Report.Failed"), "Report failed");  // keys ignore case
  EXPECT_EQ(t.T("no.such.key"), "no.such.key");
  EXPECT_EQ(t.T("dup"), "second");                   // the later member wins
  EXPECT_EQ(t.T("num"), "5");
  EXPECT_EQ(t.T("obj"), "obj");                      // no text: shows the key
  // TF fills %s with the text argument and %d with the number: "3" and 7 give "3 of 7 done".
  EXPECT_EQ(t.TF("fmt", {"3", 7}), "3 of 7 done");
  EXPECT_EQ(t.TF("absent.key", {"x"}), "absent.key");
}

TEST(FormatText, Specifiers) {
  struct Case { const char* fmt; std::vector<TFormatArg> args; const char* out; };
  // %n:s picks an argument by zero-based index; an index past the end, an unknown specifier or a
  // lone % at the end is copied through unchanged, and %d also accepts a text argument.
  const std::vector<Case> cases = {
      {"%s and %s", {"a", "b"}, "a and b"},
      {"%s and %s", {"a"}, "a and %s"},           // missing argument: kept, no crash
      {"%s", {}, "%s"},
      {"%d%%", {42}, "42%"},
      {"%d", {"12"}, "12"},
      {"%1:s %0:s", {"x", "y"}, "y x"},
      {"%s", {"a", "surplus"}, "a"},
      {"100%", {}, "100%"},
      {"%q %s", {"v"}, "%q v"},
      {"%5:s", {"a"}, "%5:s"},
      {"%", {"a"}, "%"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.fmt, c.args), c.out) << c.fmt;
}

TEST_F(TLangFixture, InvalidJsonNamesTheFile) {
  Dir.Write("lang/zh.json", "{ not json");
  try {
    Make();
    FAIL() << "expected an error";
  } catch (const EConfigError& e) {
    // The error message names the full path of the file that failed to parse.
    EXPECT_TRUE(StrUtils::StartsWith(e.what(), "Language file " + Dir.File("lang/zh.json") + " is not valid JSON: "))
        << e.what();
  }
}

TEST_F(TLangFixture, MissingLanguageFileShowsKeys) {
  std::remove(Dir.File("lang/zh.json").c_str());
  TTranslator t = Make();
  EXPECT_EQ(t.T("app.title"), "app.title");
}

TEST_F(TLangFixture, NonObjectFileStoresNothing) {
  // A JSON array parses but holds no keys, so lookups show the key itself.
  Dir.Write("lang/zh.json", R"(["app.title", "x"])");
  EXPECT_EQ(Make().T("app.title"), "app.title");
}

TEST_F(TLangFixture, UnregisterRemovesOnlyTheFirstRegistration) {
  TTranslator t = Make();
  int a = 0, b = 0;
  t.Register(&a, [] {});
  t.Register(&b, [] {});
  // &a is now registered twice; each Unregister removes one entry, taking the count from 3 to 2 to
  // 1, and the third call finds nothing left to remove.
  t.Register(&a, [] {});
  t.Unregister(&a);
  EXPECT_EQ(t.RegisteredCount(), 2);
  t.Unregister(&a);
  t.Unregister(&a);  // nothing left for it: no change
  EXPECT_EQ(t.RegisteredCount(), 1);
}
