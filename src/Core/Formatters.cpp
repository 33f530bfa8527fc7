#include "Core/Formatters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "Base/StrUtils.h"

namespace {
// More decimals than a double can carry only adds noise; the cap keeps the buffers bounded.
constexpr int32_t kMaxDigits = 100;

// Trailing zeros and a trailing point go only from a fractional part; "-0" is "0".
size_t TrimmedLength(const char* b, size_t n) {
  if (std::find(b, b + n, '.') == b + n) return n;
  while (n > 0 && b[n - 1] == '0') --n;
  if (n > 0 && b[n - 1] == '.') --n;
  return n;
}
}  // namespace

std::optional<double> ReadFormatterNumber(std::string_view value) {
  std::string t = StrUtils::Trim(value);
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  return StrUtils::ParseNumber(t);
}

std::string FormatNumberText(double v, int32_t maxDecimals) {
  if (!std::isfinite(v)) return "";
  if (v == 0) return "0";
  maxDecimals = std::clamp(maxDecimals, 0, kMaxDigits);
  // 15 significant digits: d.dddddddddddddde±x.
  const StrUtils::TDecimalDigits d = StrUtils::DecimalDigits15(v);
  if (14 - d.Exp > maxDecimals) {
    // The 15th digit lies past the last decimal kept, so the text holds at most 15
    // digits: the value itself rounded to that many decimals.
    char fixed[256];
    auto r = std::to_chars(fixed, fixed + sizeof fixed, v, std::chars_format::fixed, maxDecimals);
    std::string s(fixed, TrimmedLength(fixed, size_t(r.ptr - fixed)));
    return s == "-0" ? "0" : s;
  }
  return StrUtils::FixedNotation(d);
}

std::string FormatRoundedNumber(double v, int32_t digits) {
  if (!std::isfinite(v)) return "";
  digits = std::clamp(digits, 0, kMaxDigits);
  double r = StrUtils::RoundTo(v, digits);
  if (!std::isfinite(r)) r = v;
  return FormatNumberText(r, digits);
}

std::string FmtTbNum(double v, int32_t digits) {
  return digits < 0 ? StrUtils::FormatGeneralNumber(v) : FormatRoundedNumber(v, digits);
}

namespace {

std::string Phrase(std::string_view value, int32_t digits, const char* up, const char* down,
                   const char* suffix, const char* flat) {
  auto x = ReadFormatterNumber(value);
  if (!x) return std::string(value);
  if (*x >= 0.1) return up + FmtTbNum(*x, digits) + suffix;
  if (*x <= -0.1) return down + FmtTbNum(-*x, digits) + suffix;
  return flat;
}

std::string Arith(std::string_view value, const std::function<double(double)>& op) {
  auto x = ReadFormatterNumber(value);
  if (!x) return std::string(value);
  double r = op(*x);
  if (!std::isfinite(r)) return std::string(value);
  return StrUtils::FormatGeneralNumber(r);
}

}  // namespace

std::string FormatTB_BFB(std::string_view value, int32_t digits) {
  return Phrase(value, digits, "同比增长", "同比下降", "%", "与上年同期持平");
}
std::string FormatTB_BFD(std::string_view value, int32_t digits) {
  return Phrase(value, digits, "比上年同期提高", "比上年同期下降", "个百分点", "与上年同期持平");
}
std::string FormatTB_ZJS(std::string_view value, int32_t digits) {
  return Phrase(value, digits, "同比增收", "同比减收", "", "与上年同期持平");
}
std::string FormatXS_BFD(std::string_view value, int32_t digits) {
  return Phrase(value, digits, "高出序时进度", "低于序时进度", "个百分点", "与序时进度持平");
}

std::string FormatAdd(std::string_view value, double operand) {
  return Arith(value, [operand](double x) { return x + operand; });
}
std::string FormatSubtract(std::string_view value, double operand) {
  return Arith(value, [operand](double x) { return x - operand; });
}
std::string FormatMulti(std::string_view value, double operand) {
  return Arith(value, [operand](double x) { return x * operand; });
}
std::string FormatDiv(std::string_view value, double operand) {
  // A number divided by zero is the error a formula shows; other text stays as it is.
  if (operand == 0) return ReadFormatterNumber(value) ? "#DIV/0!" : std::string(value);
  return Arith(value, [operand](double x) { return x / operand; });
}

std::string FormatWC_BH(std::string_view value) {
  auto x = ReadFormatterNumber(value);
  if (!x) return std::string(value);
  if (*x > 0) return "比上年同期前进" + StrUtils::FormatGeneralNumber(*x) + "位";
  if (*x < 0) return "比上年同期下降" + StrUtils::FormatGeneralNumber(-*x) + "位";
  return "与上年同期一致";
}

namespace {
// Rank phrases: rank above 2, rank 1, rank 2; anything else gives empty text.
std::string Rank(std::string_view value, const char* above2, const char* one, const char* two) {
  auto x = ReadFormatterNumber(value);
  if (!x) return "";
  if (*x > 2) return above2;
  if (*x == 1) return one;
  if (*x == 2) return two;
  return "";
}
}  // namespace

std::string FormatWC_TEXT2(std::string_view value) { return Rank(value, "前两位", "第2位和第3位", "第1位和第3位"); }
std::string FormatWC_INT1(std::string_view value) { return Rank(value, "1", "2", "1"); }
std::string FormatWC_INT2(std::string_view value) { return Rank(value, "2", "3", "3"); }
