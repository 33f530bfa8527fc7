#include <gtest/gtest.h>

#include "Core/NameProblem.h"
#include "Core/Translator.h"
#include "TestUtil.h"

namespace {

struct TNameProblemTest : ::testing::Test {
  TNameProblemTest() {
    Dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
    SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
  }
  // The other tests of this program run without a translator.
  ~TNameProblemTest() override { SetTranslator(nullptr); }
  TTempDir Dir;
};

}  // namespace

// Every name the user can type that reads as nothing, or as a name in use, is refused
// with what makes it so; names that read differently stay allowed.
TEST_F(TNameProblemTest, NamesThatReadAsNothingOrAsAnotherAreRefusedNamingTheCharacter) {
  const std::vector<std::string> inUse = {"ab", "sales report", "caf\u00e9", "Orders"};
  struct TCase {
    const char* Name;
    std::string Expected;
  } cases[] = {
      {"", "The name is empty."},
      {"   ", "The name is empty."},
      {"\u3000\u00a0", "The name is empty."},
      {"\u200b", "The name holds only invisible characters (U+200B): it would show as blank."},
      {"\u2800", "The name holds only invisible characters (U+2800): it would show as blank."},
      {" \ufeff\u200b\u2800 ", "The name holds only invisible characters (U+FEFF, U+200B, U+2800): it would show as blank."},
      {"a\u200bb",
       "The name \"a\u200bb\" reads the same as \"ab\", which exists already: they differ only in characters that do not "
       "show (U+200B)."},
      {"ab\u200b",
       "The name \"ab\u200b\" reads the same as \"ab\", which exists already: they differ only in characters that do not "
       "show (U+200B)."},
      {"\u3000ab",
       "The name \"\u3000ab\" reads the same as \"ab\", which exists already: they differ only in characters that do not "
       "show (U+3000)."},
      {"sales\u00a0report",
       "The name \"sales\u00a0report\" reads the same as \"sales report\", which exists already: they differ only in "
       "characters that do not show (U+00A0, U+0020)."},
      {"sales  report",
       "The name \"sales  report\" reads the same as \"sales report\", which exists already: they differ only in "
       "characters that do not show (U+0020)."},
      {"cafe\u0301",
       "The name \"cafe\u0301\" reads the same as \"caf\u00e9\", which exists already: they differ only in characters "
       "that do not show (U+0065, U+0301, U+00E9)."},
      // Names of their own, or the same name (the callers' own rule decides that).
      {"ab", ""},
      {" ab ", ""},
      {"a b", ""},
      {"orders", ""},
      {"a\u200bc", ""},
      {"\u2800x", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(NameProblem(c.Name, inUse), c.Expected) << c.Name;
}

// The check works on what the user reads in the window's language too.
TEST_F(TNameProblemTest, TheReasonIsInTheWindowsLanguage) {
  Dir.Write("config.ini", "[Settings]\nLanguage=ZH\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", Dir.File("config.ini")));
  EXPECT_EQ(NameProblem("\u200b", {}), "名称只包含不可见字符（U+200B），显示出来是空白。");
  EXPECT_EQ(NameProblem("", {}), "名称为空。");
}
