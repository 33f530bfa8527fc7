/*
 * Checks the StrUtils helpers: general number text, with 15 significant digits, fixed layout from
 * 1E-4 to below 1E15 and E layout otherwise, is compared with a slow reference over chosen,
 * boundary and random doubles; ParseNumber's strict grammar; indifference to the C locale;
 * rounding of halves to even; cutting UTF-8; ASCII-only case folding; and escaping of quoted text.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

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
  // Only 15 significant digits are kept, so 0.1 + 0.2 shows as 0.3 and 1/3 as fifteen threes.
  for (const auto& c : cases) EXPECT_EQ(FormatGeneralNumber(c.v), c.text) << c.v;
  // Values that are not finite give empty text.
  EXPECT_EQ(FormatGeneralNumber(NAN), "");
  EXPECT_EQ(FormatGeneralNumber(INFINITY), "");
}

namespace {

// General number text as it was first built: 15-digit rounding through a
// std::string of digits, then fixed or "E" layout. The fast text must match it.
std::string ReferenceGeneralNumber(double v) {
  if (!std::isfinite(v)) return "";
  if (v == 0) return "0";
  char buf[64];
  // Fourteen digits after the point are 15 significant digits, rounded once by to_chars; 0.1 + 0.2
  // gives "3.00000000000000e-01".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  std::string_view sci(buf, size_t(res.ptr - buf));
  const bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  const size_t ePos = sci.find('e');
  std::string digits;
  // Drops the point, so digits holds the significant digits alone.
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits.push_back(c);
  std::string_view es = sci.substr(ePos + 1);
  // from_chars takes a leading minus but not a plus, so the plus of a positive exponent goes
  // first.
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  int exp = 0;
  std::from_chars(es.data(), es.data() + es.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  if (digits == "0") return "0";
  std::string out = neg ? "-" : "";
  // Exponents -4 to 14 take fixed layout: 0.0001 stays "0.0001", while 0.00001 becomes "1E-5" and
  // 1e15 "1E15".
  if (exp >= -4 && exp <= 14) {
    if (exp < 0) {
      out += "0.";
      // For 0.015 the exponent is -2, so "0." is followed by one zero and then the digits "15".
      out.append(size_t(-exp - 1), '0');
      out += digits;
    } else if (size_t(exp) + 1 >= digits.size()) {
      // Whole numbers: 100 has digits "1" and exponent 2, padded with two zeros.
      out += digits;
      out.append(size_t(exp) + 1 - digits.size(), '0');
    } else {
      // For 1234.5678 the digits are "12345678" and the exponent 3, so the point goes after four
      // digits.
      out.append(digits, 0, size_t(exp) + 1).append(".").append(digits, size_t(exp) + 1);
    }
    return out;
  }
  // E layout has one digit, the rest after a point, then E and the exponent with no plus or
  // padding: -2.5e20 gives "-2.5E20".
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  return out + "E" + std::to_string(exp);
}

// Turns a bit pattern into a double, so random bits reach every exponent, subnormals, infinities
// and NaNs.
double FromBits(uint64_t ABits) {
  double d;
  std::memcpy(&d, &ABits, sizeof d);
  return d;
}

}  // namespace

// The allocation-free text (whole numbers, shortest round trip, 15-digit rounding)
// must give the very text of the plain 15-digit rounding for every double, and the
// number of that text must be what GeneralNumberValue gives.
TEST(StrUtils, GeneralNumberTextMatchesPlainRounding) {
  const double lim = std::numeric_limits<double>::max(), tiny = std::numeric_limits<double>::min();
  std::vector<double> values = {
      1, -1, 0.5, 0.1, 0.2, 0.3, 0.1 + 0.2, 1.0 / 3, 2.0 / 3, 1e-4, 9.99999999999999e-5, 1e-5, 0.000123456789012345,
      1e14, 99999999999999.9, 999999999999999.0, 999999999999999.4, 999999999999999.5, 1e15, 1e15 + 1,
      -999999999999999.0, 1e16, 1e17, 9007199254740992.0, 9007199254740993.0, 123456789012345.6,
      12345678901234.56, 0.999999999999999, 0.9999999999999999, 9.999999999999995, 9.9999999999999995,
      99.99999999999999, 1.00000000000001, 1.000000000000001, 45000.586909722222, 45000.5, 1.5e300, -2.5e-300,
      lim, -lim, tiny, -tiny, tiny / 2, tiny / 3, std::numeric_limits<double>::denorm_min(), 5e-324, 1e-310,
      4.35, 2.675, 1.005, 0.015, 1e22, 1e23, 5e-5, 0.00005, 123.456, -0.0001, 1e300 * 10, 3.0e-5, 299792458.0,
      0.30000000000000004, 1e-7, 1.7976931348623157e308, 2.2250738585072014e-308, 2.225073858507201e-308};
  // Each power of ten gets multiples and their neighbours one step either side, where 15-digit
  // rounding carries into the next power of ten.
  for (int e = -320; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double f : {1.0, 1.5, 9.99999999999999, 9.999999999999999, 0.9999999999999999})
      values.push_back(p * f), values.push_back(-p * f), values.push_back(std::nextafter(p * f, 0.0)),
          values.push_back(std::nextafter(p * f, lim));
  }
  std::mt19937_64 rng(20240315);
  for (int i = 0; i < 300000; ++i) values.push_back(FromBits(rng()));  // every exponent, subnormals too
  std::uniform_int_distribution<long long> whole(-2000000000000000LL, 2000000000000000LL);
  std::uniform_int_distribution<int> scale(0, 18);
  for (int i = 0; i < 300000; ++i) {
    // Decimals as reports hold them: amounts, prices, rates.
    const long long m = whole(rng) >> scale(rng);
    values.push_back(double(m) / std::pow(10.0, scale(rng)));
    values.push_back(double(m));
  }
  std::uniform_real_distribution<double> days(0, 80000);
  for (int i = 0; i < 100000; ++i) values.push_back(days(rng));  // date-times with fractions of a day
  for (double v : values) {
    const std::string want = ReferenceGeneralNumber(v);
    // hexfloat prints the failing double exactly.
    ASSERT_EQ(FormatGeneralNumber(v), want) << std::hexfloat << v;
    char buf[KGeneralNumberMax];
    // The buffer form, using caller memory of KGeneralNumberMax bytes, must give the same text as
    // the allocating form.
    ASSERT_EQ(std::string(buf, FormatGeneralNumber(v, buf)), want) << std::hexfloat << v;
    // The number that text reads back as, without the text.
    const std::optional<double> back = ParseNumber(want), got = GeneralNumberValue(v);
    ASSERT_EQ(got.has_value(), back.has_value()) << std::hexfloat << v;
    if (got) {
      // memcmp compares bits, so GeneralNumberValue(-0.0) must give +0, as ParseNumber("0") does.
      ASSERT_TRUE(std::memcmp(&*got, &*back, sizeof *got) == 0) << std::hexfloat << v << " gives " << *got;
    }
  }
}

TEST(StrUtils, ParseNumberGrammar) {
  EXPECT_EQ(ParseNumber(" 12 ").value(), 12);
  EXPECT_EQ(ParseNumber("-.5").value(), -0.5);
  EXPECT_EQ(ParseNumber("+3.").value(), 3);
  EXPECT_EQ(ParseNumber("1e3").value(), 1000);
  EXPECT_EQ(ParseNumber("2.5E-1").value(), 0.25);
  // Hex, infinities, NaN, digit separators, a bare exponent and trailing letters are refused;
  // digits may be missing on one side of the point, but not on both.
  for (const char* bad : {"", " ", ".", "1,000", "1 000", "0x10", "inf", "nan", "1e", "e5", "--1", "1.2.3", "12a"})
    EXPECT_FALSE(ParseNumber(bad).has_value()) << bad;
}

TEST(StrUtils, NumbersIgnoreTheCLocale) {
  // A null name only queries the locale; the result is copied because the next setlocale call may
  // overwrite it.
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  // The test is skipped where that comma-decimal locale is not installed.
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
  // A negative digit count rounds left of the point: 1250 lies halfway between hundreds and goes
  // to the even 1200.
  EXPECT_EQ(RoundTo(1250, -2), 1200);
}

TEST(StrUtils, Utf8CutsAtWholeCharacters) {
  std::string s = "ab中文";  // 2 + 3 + 3 bytes
  // Four bytes would split 中, so the cut backs off to "ab".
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
  // Only ASCII letters fold, so an accented pair stays different.
  EXPECT_FALSE(SameText("É", "é"));
  // FindText gives the byte offset of the first match that ignores case.
  EXPECT_EQ(FindText("Hello World", "WORLD"), 6u);
}

// Text of a file quoted in a message: controls and bad bytes as for ShowableText,
// direction-changing characters written out, and cut with "…" after its length.
TEST(StrUtils, QuotedTextShowsDirectionCharactersAndIsCut) {
  const struct {
    std::string In;
    // Max counts characters, not bytes: "报表报表" cut at 2 keeps two characters and adds the
    // ellipsis.
    size_t Max;
    std::string Out;
  } cases[] = {
      {"plain", 200, "plain"},
      {"a\xE2\x80\xAE" "cba", 200, "a\\u{202E}cba"},                       // U+202E, right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9\xD8\x9C", 200, "\\u{2066}x\\u{2069}\\u{061C}"},  // isolates, Arabic mark
      {"\xE2\x80\x8F" "m", 200, "\\u{200F}m"},
      {"tab\t", 200, "tab\\x09"},
      {"报表报表", 2, "报表\u2026"},
      {std::string(1000095, 'x'), 200, std::string(200, 'x') + "\u2026"},
      {"\xC2\xA0nbsp", 200, "\xC2\xA0nbsp"},
  };
  // Only 40 bytes of the expected text go into a failure message, since one case is a million
  // bytes long.
  for (const auto& c : cases) EXPECT_EQ(QuotedText(c.In, c.Max), c.Out) << c.Out.substr(0, 40);
}

// Control bytes, C1 controls and bytes that are not valid UTF-8 are written as \xHH, one per byte,
// while valid non-ASCII text passes through unchanged.
TEST(StrUtils, ShowableTextWritesControlsAndBadBytesAsHex) {
  const struct {
    std::string_view In, Out;
  } cases[] = {
      {"月报.txt", "月报.txt"},
      {std::string_view("a\0b", 3), "a\\x00b"},
      {"tab\there\x7F", "tab\\x09here\\x7F"},
      {"c1 \xC2\x85 end", "c1 \\xC2\\x85 end"},  // U+0085, a C1 control
      {"caf\xE9.xlsx", "caf\\xE9.xlsx"},
      {"cut \xE6\x9C", "cut \\xE6\\x9C"},
      {"\xC2\xA0nbsp", "\xC2\xA0nbsp"},  // U+00A0 is no control
  };
  for (const auto& c : cases) EXPECT_EQ(ShowableText(c.In), c.Out) << c.Out;
}
