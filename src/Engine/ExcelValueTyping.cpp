/*
 * Decides whether a cell's text is a number or a date serial. ReadCellNumber skips leading blanks,
 * refuses trailing ones, leaves the parsing to StrUtils::ParseNumber, and then counts the
 * mantissa's significant digits so that more than 15 are refused. ReadCellDateTime takes the day,
 * month and year order from the first y, m and d letters of the short date format, splits the date
 * on the one-character date separator, and adds an optional time as a fraction of a day.
 * ReadSmallInt is the digit reader both date and time parts use.
 */
#include "Engine/ExcelValueTyping.h"

#include <cmath>
#include <string>
#include <vector>

#include "Base/DateUtils.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/FormatSettings.h"

namespace {

// Only ASCII digits, no sign and no blank are accepted; the callers' caps of 2 or 4 digits keep v
// far from overflow.
std::optional<int> ReadSmallInt(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Days from 30 December 1899 of a proleptic Gregorian date.
double DaysFromCivil(int y, int m, int d) { return double(DateUtils::DaysFromCivil(y, m, d) + 25569); }

}  // namespace

std::optional<double> ReadCellNumber(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && StrUtils::IsBlank(v[i])) ++i;
  v.remove_prefix(i);
  // Leading blanks are skipped, but a trailing blank makes the text no number.
  if (v.empty() || StrUtils::IsBlank(v.back())) return std::nullopt;
  std::optional<double> d = StrUtils::ParseNumber(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  size_t p = (v[0] == '+' || v[0] == '-') ? 1 : 0;
  std::string digits;
  bool inFraction = false;
  size_t intDigits = 0;
  for (; p < v.size() && v[p] != 'e' && v[p] != 'E'; ++p) {
    if (v[p] == '.') {
      inFraction = true;
      continue;
    }
    // For "007.50", digits collects "750" with intDigits 1; the loop stops at an exponent, so the
    // exponent's digits are never counted.
    if (digits.empty() && v[p] == '0' && !inFraction) continue;  // leading zeros of the integer part
    digits += v[p];
    if (!inFraction) ++intDigits;
  }
  // Leading zeros of a fraction below 1 and trailing zeros of the fraction carry no digit.
  size_t first = digits.find_first_not_of('0');
  // A value with no nonzero digit, such as "0.000", has nothing to count and is a number.
  if (first == std::string::npos) return d;
  // For "0.00123", digits is "00123" with intDigits 0, and this leaves "123". For "1000", the
  // zeros are integer digits and all four stay.
  if (intDigits == 0) digits.erase(0, first);
  while (digits.size() > intDigits && digits.back() == '0') digits.pop_back();
  if (digits.size() > 15) return std::nullopt;
  return d;
}

std::optional<double> ReadCellDateTime(std::string_view v, const TFormatSettings& fs) {
  std::string_view t = StrUtils::TrimView(v);
  if (t.empty() || fs.DateSeparator.empty()) return std::nullopt;
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char u = StrUtils::AsciiLower(c);
    if ((u == 'y' || u == 'm' || u == 'd') && order.find(u) == std::string::npos) order += u;
  }
  // A format must name year, month and day: "dd/MM/yyyy" gives "dmy", while a format lacking one
  // of them types no date.
  if (order.size() != 3) return std::nullopt;
  std::string_view datePart = t, timePart;
  size_t sp = t.find(' ');
  if (sp != std::string_view::npos) {
    datePart = t.substr(0, sp);
    timePart = StrUtils::TrimView(t.substr(sp + 1));
  }
  std::vector<std::string> parts = StrUtils::Split(datePart, fs.DateSeparator[0]);
  if (fs.DateSeparator.size() != 1 || parts.size() != 3) return std::nullopt;
  int y = -1, m = -1, d = -1;
  for (size_t k = 0; k < 3; ++k) {
    std::optional<int> n = ReadSmallInt(parts[k], order[k] == 'y' ? 4 : 2);
    if (!n) return std::nullopt;
    // A year of one or two digits is put into a century: 49 gives 2049, 50 gives 1950.
    if (order[k] == 'y') y = parts[k].size() <= 2 ? *n + (*n < 50 ? 2000 : 1900) : *n;
    else if (order[k] == 'm') m = *n;
    else d = *n;
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DateUtils::DaysInMonth(y, m)) return std::nullopt;
  double result = DaysFromCivil(y, m, d);
  if (timePart.empty()) return result;
  // h:mm[:ss] with an optional AM/PM designator.
  int pm = -1;
  for (const std::string* des : {&fs.TimeAMString, &fs.TimePMString}) {
    if (!des->empty() && timePart.size() > des->size() &&
        StrUtils::SameText(timePart.substr(timePart.size() - des->size()), *des)) {
      // pm is 1 for the PM designator and 0 for AM; the match ignores case and needs at least one
      // character before the designator.
      pm = des == &fs.TimePMString;
      timePart = StrUtils::TrimView(timePart.substr(0, timePart.size() - des->size()));
      break;
    }
  }
  if (fs.TimeSeparator.size() != 1) return std::nullopt;
  std::vector<std::string> tp = StrUtils::Split(timePart, fs.TimeSeparator[0]);
  if (tp.size() < 2 || tp.size() > 3) return std::nullopt;
  std::optional<int> h = ReadSmallInt(tp[0], 2), mi = ReadSmallInt(tp[1], 2);
  std::optional<int> s = tp.size() == 3 ? ReadSmallInt(tp[2], 2) : std::optional<int>(0);
  if (!h || !mi || !s || *mi > 59 || *s > 59) return std::nullopt;
  int hour = *h;
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    // 12 AM becomes hour 0, 12 PM stays 12, and 3 PM becomes 15.
    hour = hour % 12 + (pm ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  // 13:30:00 adds 48600 / 86400 = 0.5625 of a day.
  return result + (hour * 3600 + *mi * 60 + *s) / 86400.0;
}
