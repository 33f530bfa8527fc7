/*
 * Checks the number formatting used for report phrases: rounding to a digit count with ties to
 * even, the general 15-significant-digit text, arithmetic on number texts, and fixed phrases built
 * around a signed value. Texts that are no number pass through unchanged, so each phrase or
 * operation only rewrites values it can parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "Core/Formatters.h"

namespace {

TEST(Formatters, FmtTbNum) {
  struct Case { double v; int digits; const char* text; };
  // Ties round to even (2.5 to 2, 3.5 to 4, 0.125 to 0.12), trailing zeros are dropped, negative
  // zero prints as 0, and -1 digits selects the general text.
  const Case cases[] = {
      {120, 0, "120"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {3.0, 1, "3"}, {12.345, 1, "12.3"},
      {-0.4, 0, "0"}, {0.125, 2, "0.12"}, {1e15, -1, "1E15"}, {1e-5, -1, "1E-5"}, {1.0 / 3, -1, "0.333333333333333"},
      {0.1 + 0.2, -1, "0.3"}, {1234.5, 3, "1234.5"}, {-2.5, 0, "-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FmtTbNum(c.v, c.digits), c.text) << c.v << " " << c.digits;
  }
  // 1e308 with 2 digits is a 1 followed by 308 zeros, which makes 309 characters.
  EXPECT_EQ(FmtTbNum(1e308, 2).size(), 309u);  // huge values stay whole, no overflow
  EXPECT_EQ(FormatRoundedNumber(-0.0001, 2), "0");
}

TEST(Formatters, NumberText) {
  struct Case { double v; int maxDecimals; const char* text; };
  // The text is always fixed, never scientific, rounded to 15 significant digits and to at most
  // maxDecimals decimals. So 9999.999999999999 becomes 10000, and 1e-11 is below ten decimals, so
  // it becomes 0.
  const Case cases[] = {
      {0.1 + 0.2, 10, "0.3"},
      {98766267.6099999994, 10, "98766267.61"},  // a binary sum of cents
      {9007199254740993.0, 10, "9007199254740990"},  // 2^53 + 1: 15 digits, fixed
      {-1234.5, 10, "-1234.5"},
      {1e20, 10, "100000000000000000000"},
      {1.23456789012345678e25, 10, "12345678901234600000000000"},
      {0.00001, 10, "0.00001"},
      {0.00000000001, 10, "0"},
      {0.12345678905, 10, "0.1234567891"},
      {9999.999999999999, 10, "10000"},
      {12.5, 10, "12.5"}, {120, 10, "120"}, {-0.0, 10, "0"}, {-1e-12, 10, "0"},
      {0.1, 20, "0.1"}, {2.5, 0, "2"},  // ties to even, as every rounding of the chain language
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberText(c.v, c.maxDecimals), c.text) << c.v;
  // An infinite value gives empty text.
  EXPECT_EQ(FormatNumberText(1.0 / 0.0), "");
  EXPECT_EQ(FormatRoundedNumber(0.1, 20), "0.1");  // no binary digits past the 15th
}

TEST(Formatters, TbAndXsPhrases) {
  // Each phrase is chosen by the parsed value. A value close enough to zero ("0.05" here, "-0.099"
  // for FormatXS_BFD) gets the level phrase. Others get the rise or fall phrase with the magnitude
  // rounded to the digit count, so "-2.25" at one digit ties to even as 2.2.
  EXPECT_EQ(FormatTB_BFB("12.345", 1), "同比增长12.3%");
  EXPECT_EQ(FormatTB_BFB("-5", -1), "同比下降5%");
  EXPECT_EQ(FormatTB_BFB("0.05", -1), "与上年同期持平");
  EXPECT_EQ(FormatTB_BFB("0.4", 0), "同比增长0%");  // thresholds before rounding
  EXPECT_EQ(FormatTB_BFB(" n/a ", 1), " n/a ");
  EXPECT_EQ(FormatTB_BFB("", 1), "");
  EXPECT_EQ(FormatTB_BFD("0.1", -1), "比上年同期提高0.1个百分点");
  EXPECT_EQ(FormatTB_BFD("-2.25", 1), "比上年同期下降2.2个百分点");
  EXPECT_EQ(FormatTB_BFD("0", 1), "与上年同期持平");
  // Thousands separators are removed before parsing.
  EXPECT_EQ(FormatTB_ZJS("1,200", 0), "同比增收1200");
  EXPECT_EQ(FormatTB_ZJS("-30", -1), "同比减收30");
  EXPECT_EQ(FormatTB_ZJS("0.09", -1), "与上年同期持平");
  EXPECT_EQ(FormatXS_BFD("-0.1", -1), "低于序时进度0.1个百分点");
  EXPECT_EQ(FormatXS_BFD("3", -1), "高出序时进度3个百分点");
  EXPECT_EQ(FormatXS_BFD("-0.099", -1), "与序时进度持平");
}

TEST(Formatters, Arithmetic) {
  EXPECT_EQ(FormatDiv("10", 4), "2.5");
  // A number divided by zero is the division's error text; a text that is no number stays.
  EXPECT_EQ(FormatDiv("10", 0), "#DIV/0!");
  EXPECT_EQ(FormatDiv("1,000", 0), "#DIV/0!");
  EXPECT_EQ(FormatDiv("abc", 0), "abc");
  EXPECT_EQ(FormatDiv("", 0), "");
  EXPECT_EQ(FormatAdd("0.1", 0.2), "0.3");
  EXPECT_EQ(FormatSubtract("1,000", 1), "999");
  EXPECT_EQ(FormatMulti("0.1", 3), "0.3");
  EXPECT_EQ(FormatMulti("1e300", 1e300), "1e300");  // not finite: unchanged
  EXPECT_EQ(FormatMulti("-0", 5), "0");
  EXPECT_EQ(FormatAdd("abc", 1), "abc");
  // Spaces around the number are accepted.
  EXPECT_EQ(FormatAdd(" 1 ", 1), "2");
}

// Arithmetic writes the general number text: 15 significant digits, scientific
// notation for very large and very small values.
TEST(Formatters, ArithmeticWritesTheGeneralNumberText) {
  struct Case { const char* Op; const char* Value; double Operand; const char* Text; };
  const Case cases[] = {
      {"DIV", "1", 3, "0.333333333333333"},   {"DIV", "2", 3, "0.666666666666667"},
      {"DIV", "-2", 3, "-0.666666666666667"}, {"MULTI", "3", 1e15, "3E15"},
      {"MULTI", "1.5", 1e20, "1.5E20"},       {"DIV", "1", 1e8, "1E-8"},
      {"ADD", "123456789012", 0.5, "123456789012.5"},
      {"SUBTRACT", "0.3", 0.1, "0.2"},        {"MULTI", "98766267.61", 1, "98766267.61"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Op) + " " + c.Value);
    const std::string op = c.Op;
    // Dispatches on the case's operation name. Anything other than ADD, SUBTRACT or MULTI goes to
    // FormatDiv.
    const std::string r = op == "ADD"        ? FormatAdd(c.Value, c.Operand)
                          : op == "SUBTRACT" ? FormatSubtract(c.Value, c.Operand)
                          : op == "MULTI"    ? FormatMulti(c.Value, c.Operand)
                                             : FormatDiv(c.Value, c.Operand);
    EXPECT_EQ(r, c.Text);
  }
  EXPECT_EQ(FormatWC_BH("0.3333333333333333"), "比上年同期前进0.333333333333333位");
  EXPECT_EQ(FormatTB_BFB("66.66666666666667", -1), "同比增长66.6666666666667%");
  // The -1 digit count gives the 15-digit general text, while a fixed count rounds.
  EXPECT_EQ(FormatTB_BFB("66.66666666666667", 2), "同比增长66.67%");
}

TEST(Formatters, RankPhrases) {
  struct Case { const char* v; const char* bh; const char* text2; const char* int1; const char* int2; };
  // A whole 1 or 2 names the other two of the top three. Any value above 2 gives the same text as
  // 3. Any other value, 1.5 and 0 included, gives empty text for all three.
  const Case cases[] = {
      {"1", "比上年同期前进1位", "第2位和第3位", "2", "3"},
      {"2", "比上年同期前进2位", "第1位和第3位", "1", "3"},
      {"3", "比上年同期前进3位", "前两位", "1", "2"},
      {"5", "比上年同期前进5位", "前两位", "1", "2"},
      {"2.5", "比上年同期前进2.5位", "前两位", "1", "2"},
      {"1.5", "比上年同期前进1.5位", "", "", ""},
      {"0", "与上年同期一致", "", "", ""},
      {"-3", "比上年同期下降3位", "", "", ""},
      {"word", "word", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatWC_BH(c.v), c.bh) << c.v;
    EXPECT_EQ(FormatWC_TEXT2(c.v), c.text2) << c.v;
    EXPECT_EQ(FormatWC_INT1(c.v), c.int1) << c.v;
    EXPECT_EQ(FormatWC_INT2(c.v), c.int2) << c.v;
  }
}

}  // namespace
