#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "Base/StrUtils.h"

using namespace StrUtils;

TEST(StrUtils, GeneralNumberText) {
  struct Case { double v; const char* text; };
  const Case cases[] = {
      {0, "0"}, {-0.0, "0"}, {1, "1"}, {-2.5, "-2.5"}, {0.1 + 0.2, "0.3"},
      {0.0001, "0.0001"}, {0.00001, "1E-5"}, {1.5e-7, "1.5E-7"},
      {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {-2.5e20, "-2.5E20"},
      {1.0 / 3, "0.333333333333333"}, {100, "100"}, {1234.5678, "1234.5678"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGeneralNumber(c.v), c.text) << c.v;
  EXPECT_EQ(FormatGeneralNumber(NAN), "");
  EXPECT_EQ(FormatGeneralNumber(INFINITY), "");
}

TEST(StrUtils, ParseNumberGrammar) {
  EXPECT_EQ(ParseNumber(" 12 ").value(), 12);
  EXPECT_EQ(ParseNumber("-.5").value(), -0.5);
  EXPECT_EQ(ParseNumber("+3.").value(), 3);
  EXPECT_EQ(ParseNumber("1e3").value(), 1000);
  EXPECT_EQ(ParseNumber("2.5E-1").value(), 0.25);
  for (const char* bad : {"", " ", ".", "1,000", "1 000", "0x10", "inf", "nan", "1e", "e5", "--1", "1.2.3", "12a"})
    EXPECT_FALSE(ParseNumber(bad).has_value()) << bad;
}

TEST(StrUtils, NumbersIgnoreTheCLocale) {
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no comma locale here";
  EXPECT_EQ(FormatGeneralNumber(1.5), "1.5");
  EXPECT_EQ(ParseNumber("1.5").value(), 1.5);
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(StrUtils, RoundToHalvesToEven) {
  EXPECT_EQ(RoundTo(2.5, 0), 2);
  EXPECT_EQ(RoundTo(3.5, 0), 4);
  EXPECT_EQ(RoundTo(-0.4, 0), 0);
  EXPECT_DOUBLE_EQ(RoundTo(1.2345, 2), 1.23);
  EXPECT_EQ(RoundTo(1250, -2), 1200);
}

TEST(StrUtils, Utf8CutsAtWholeCharacters) {
  std::string s = "ab中文";  // 2 + 3 + 3 bytes
  EXPECT_EQ(Utf8TruncateBytes(s, 4), "ab");
  EXPECT_EQ(Utf8TruncateBytes(s, 5), "ab中");
  EXPECT_EQ(Utf8TruncateBytes(s, 100), s);
  EXPECT_EQ(Utf8TruncateChars(s, 3), "ab中");
  EXPECT_EQ(Utf8Length(s), 4u);
  EXPECT_EQ(SanitizeUtf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));  // overlong
}

TEST(StrUtils, AsciiCaseOnly) {
  EXPECT_TRUE(SameText("Report.Failed", "report.failed"));
  EXPECT_FALSE(SameText("É", "é"));
  EXPECT_EQ(FindText("Hello World", "WORLD"), 6u);
}
