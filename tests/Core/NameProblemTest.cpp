#include <gtest/gtest.h>

#include "Core/NameProblem.h"
#include "Base/NameText.h"
#include "Base/StrUtils.h"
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

// Where a kind folds letter case, a name that reads as one in use with case aside is
// refused too; one that is the same name by the kind's comparison is not (the caller's
// question or refusal decides it), and a kind that does not fold keeps case twins apart.
TEST_F(TNameProblemTest, WhereTheKindFoldsCaseALookAlikeOfAnotherCaseIsRefused) {
  const std::string caseAside =
      "The name \"%s\" reads as \"%s\", which exists already: letter case aside, they differ only in characters that "
      "do not show (%s).";
  const auto said = [&](const std::string& AName, const std::string& ATheirs, const std::string& AChars) {
    std::string s = caseAside;
    for (const std::string& v : {AName, ATheirs, AChars}) s.replace(s.find("%s"), 2, v);
    return s;
  };
  struct TCase {
    const char* Kind;
    TNameKey Key;
    const char* Name;
    std::string Expected;
  } cases[] = {
      {"unicode", &NameText::Key, "A\u200bB.xlsx", said("A\u200bB.xlsx", "ab.xlsx", "U+200B")},
      {"unicode", &NameText::Key, "a\u00adB.xlsx", said("a\u00adB.xlsx", "ab.xlsx", "U+00AD")},
      {"unicode", &NameText::Key, "\u00c9t\u200b\u00c9.txt", said("\u00c9t\u200b\u00c9.txt", "\u00e9t\u00e9.txt", "U+200B")},
      {"unicode", &NameText::Key, "\u00c9t\u200be.txt", ""},  // e is no é
      {"unicode", &NameText::Key, "AB.XLSX", ""},  // one file with ab.xlsx: the import replaces it
      {"unicode", &NameText::Key, "a\u200bb.xlsx",
       "The name \"a\u200bb.xlsx\" reads the same as \"ab.xlsx\", which exists already: they differ only in characters "
       "that do not show (U+200B)."},
      {"ascii", &StrUtils::LowerCase, "A\u200bB.xlsx", said("A\u200bB.xlsx", "ab.xlsx", "U+200B")},
      {"ascii", &StrUtils::LowerCase, "Ab.XLSX", ""},
      {"exact", nullptr, "A\u200bB.xlsx", ""},
      {"exact", nullptr, "AB.xlsx", ""},
  };
  const std::vector<std::string> inUse = {"ab.xlsx", "\u00e9t\u00e9.txt"};
  for (const TCase& c : cases) EXPECT_EQ(NameProblem(c.Name, inUse, c.Key), c.Expected) << c.Kind << " " << c.Name;

  // Many names at once, as an import checks them: the first that reads so is named.
  TNameLookAlikes names(&NameText::Key);
  names.Add("AB.TXT");
  EXPECT_EQ(names.ReadsAs("a\u200bb.txt"), "AB.TXT");
  EXPECT_EQ(names.ReadsAs("ab.txt"), "");
}
