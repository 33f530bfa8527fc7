/*
 * Provides calendar arithmetic, a strict parser for date and time texts, and a formatter for the
 * template pattern language. Parsing reads fixed fields left to right and refuses anything left
 * over. Formatting walks the pattern once: it copies quoted text and non-specifier characters,
 * groups runs of one specifier letter, and appends padded numbers or English month and day names.
 * The composite specifiers ddddd, t and c call the formatter one level deeper on fixed patterns,
 * where they themselves do nothing.
 */
#include "Base/DateUtils.h"

#include <chrono>
#include <ctime>

#include "Base/StrUtils.h"

namespace DateUtils {

namespace {

const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Reads 1..maxDigits digits at pos; -1 when none.
int ReadDigits(std::string_view s, size_t& pos, int maxDigits) {
  // Stops after maxDigits even when more digits follow, so "12345" read with 4 gives 1234 and
  // leaves pos on the 5.
  int v = 0, n = 0;
  while (pos < s.size() && n < maxDigits && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  return n == 0 ? -1 : v;
}

// Pads with zeros after the sign, so -5 at width 2 gives "-05"; width 0 means no padding. The
// value is widened before negation, so the most negative int is handled.
void AppendInt(std::string& out, int v, int width) {
  std::string digits = StrUtils::IntToStr(v < 0 ? -int64_t(v) : v);
  if (v < 0) out.push_back('-');
  for (int i = int(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

bool MatchNoCase(std::string_view s, size_t pos, std::string_view word) {
  return pos + word.size() <= s.size() && StrUtils::SameText(s.substr(pos, word.size()), word);
}

// Text inside single or double quotes is skipped, so a quoted "am/pm" does not switch the hours to
// a 12-hour clock.
bool PatternWantsClock12(std::string_view p) {
  char quote = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    char c = p[i];
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') quote = c;
    else if (MatchNoCase(p, i, "am/pm") || MatchNoCase(p, i, "a/p") || MatchNoCase(p, i, "ampm"))
      return true;
  }
  return false;
}

void FormatInto(std::string& out, std::string_view p, const TDateTimeParts& dt, int depth);

}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Gives 0 for a month outside 1..12, which makes ParseDateTime's day check fail.
int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return (m == 2 && IsLeapYear(y)) ? 29 : kDays[m - 1];
}

// Counts from years that start in March, so the leap day falls at a year's end; 146097 is the
// number of days in 400 Gregorian years. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306,
// doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + doe - 719468;
}

int DayOfWeek(int y, int m, int d) {
  int64_t w = (DaysFromCivil(y, m, d) + 4) % 7;  // 1970-01-01 was a Thursday; 0 = Sunday
  if (w < 0) w += 7;
  return int(w) + 1;
}

std::optional<TDateTimeParts> ParseDateTime(std::string_view text) {
  std::string_view s = StrUtils::TrimView(text);
  TDateTimeParts dt;
  size_t pos = 0;
  size_t start = pos;
  dt.Year = ReadDigits(s, pos, 4);
  // The year must have exactly four digits: ReadDigits stops at four, and fewer fail the length
  // check.
  if (dt.Year < 0 || pos - start != 4) return std::nullopt;
  if (pos >= s.size() || (s[pos] != '-' && s[pos] != '/' && s[pos] != '.')) return std::nullopt;
  const char sep = s[pos++];
  dt.Month = ReadDigits(s, pos, 2);
  // The second separator must match the first, so "2024-01/05" is refused.
  if (pos >= s.size() || s[pos] != sep) return std::nullopt;
  ++pos;
  dt.Day = ReadDigits(s, pos, 2);
  // A missing month or day reads as -1 and fails here.
  if (dt.Month < 1 || dt.Month > 12 || dt.Day < 1 || dt.Day > DaysInMonth(dt.Year, dt.Month)) return std::nullopt;
  if (pos == s.size()) return dt;
  if (s[pos] != ' ' && s[pos] != 'T') return std::nullopt;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) ++pos;
  dt.Hour = ReadDigits(s, pos, 2);
  if (dt.Hour < 0 || dt.Hour > 23 || pos >= s.size() || s[pos] != ':') return std::nullopt;
  ++pos;
  dt.Minute = ReadDigits(s, pos, 2);
  if (dt.Minute < 0 || dt.Minute > 59) return std::nullopt;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    dt.Second = ReadDigits(s, pos, 2);
    if (dt.Second < 0 || dt.Second > 59) return std::nullopt;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      size_t fracStart = pos;
      int ms = ReadDigits(s, pos, 3);
      if (ms < 0) return std::nullopt;
      // Scales the fraction to milliseconds: ".5" gives 500 and ".12" gives 120. Digits after the
      // third are ignored, not rounded.
      for (size_t n = pos - fracStart; n < 3; ++n) ms *= 10;
      dt.MSec = ms;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;  // finer digits dropped
    }
  }
  if (pos != s.size()) return std::nullopt;
  return dt;
}

namespace {

void FormatInto(std::string& out, std::string_view p, const TDateTimeParts& dt, int depth) {
  // Worked out per call. The fixed patterns of ddddd, t and c are formatted in a nested call that
  // has no am/pm, so their hours use the 24-hour clock.
  const bool clock12 = PatternWantsClock12(p);
  char lastSpec = 0;  // the last specifier letter, for the minute-after-hour rule
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\'' || c == '"') {
      size_t close = p.find(c, i + 1);
      if (close == std::string_view::npos) close = p.size();
      out.append(p.substr(i + 1, close - i - 1));
      i = close < p.size() ? close + 1 : close;
      continue;
    }
    if (c == 'a' || c == 'A') {
      const bool pm = dt.Hour >= 12;
      if (MatchNoCase(p, i, "am/pm")) {
        // Copies the pattern's own letters, so "am/pm" gives "pm" and "AM/PM" gives "PM".
        std::string_view w = pm ? p.substr(i + 3, 2) : p.substr(i, 2);
        out.append(w);
        i += 5;
        continue;
      }
      if (MatchNoCase(p, i, "a/p")) {
        out.push_back(pm ? p[i + 2] : p[i]);
        i += 3;
        continue;
      }
      if (MatchNoCase(p, i, "ampm")) {
        out.append(pm ? "PM" : "AM");
        i += 4;
        continue;
      }
      out.push_back(c);
      ++i;
      continue;
    }
    const char u = StrUtils::AsciiUpper(c);
    if (u != 'Y' && u != 'M' && u != 'D' && u != 'H' && u != 'N' && u != 'S' && u != 'Z' && u != 'T' && u != 'C') {
      out.push_back(c);
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < p.size() && StrUtils::AsciiUpper(p[i + count]) == u) ++count;
    i += count;
    switch (u) {
      case 'Y':
        if (count <= 2) AppendInt(out, dt.Year % 100, 2);
        else AppendInt(out, dt.Year, 4);
        break;
      case 'M':
        // lastSpec changes only at specifier letters, so in "hh:mm" the colon does not break the
        // minute rule. Three or more m after an hour still give a month name.
        if (lastSpec == 'H' && count <= 2) {
          AppendInt(out, dt.Minute, count == 1 ? 0 : 2);
        } else if (count == 1) {
          AppendInt(out, dt.Month, 0);
        } else if (count == 2) {
          AppendInt(out, dt.Month, 2);
        } else {
          const int m = (dt.Month >= 1 && dt.Month <= 12) ? dt.Month - 1 : 0;
          out.append(count == 3 ? kShortMonths[m] : kLongMonths[m]);
        }
        break;
      case 'D':
        if (count <= 2) {
          AppendInt(out, dt.Day, count == 1 ? 0 : 2);
        } else if (count <= 4) {
          const int w = DayOfWeek(dt.Year, dt.Month, dt.Day) - 1;
          out.append(count == 3 ? kShortDays[w] : kLongDays[w]);
        } else if (depth == 0) {
          FormatInto(out, "yyyy-mm-dd", dt, depth + 1);
        }
        break;
      case 'H': {
        int h = dt.Hour;
        if (clock12) {
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendInt(out, h, count == 1 ? 0 : 2);
        break;
      }
      case 'N':
        AppendInt(out, dt.Minute, count == 1 ? 0 : 2);
        break;
      case 'S':
        AppendInt(out, dt.Second, count == 1 ? 0 : 2);
        break;
      case 'Z':
        AppendInt(out, dt.MSec, count >= 3 ? 3 : 0);
        break;
      case 'T':
        if (depth == 0) FormatInto(out, count == 1 ? "hh:nn" : "hh:nn:ss", dt, depth + 1);
        break;
      case 'C':
        if (depth == 0) {
          FormatInto(out, "yyyy-mm-dd", dt, depth + 1);
          // The time is added only when some part of it is not zero.
          if (dt.Hour || dt.Minute || dt.Second || dt.MSec) {
            out.push_back(' ');
            FormatInto(out, "hh:nn:ss", dt, depth + 1);
          }
        }
        break;
    }
    lastSpec = u;
  }
}

}  // namespace

std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& dt) {
  std::string out;
  out.reserve(pattern.size() + 8);
  FormatInto(out, pattern, dt, 0);
  return out;
}

TDateTimeParts Now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t t = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  TDateTimeParts dt;
  dt.Year = tm.tm_year + 1900;
  dt.Month = tm.tm_mon + 1;
  dt.Day = tm.tm_mday;
  dt.Hour = tm.tm_hour;
  dt.Minute = tm.tm_min;
  // A leap second of 60 is clamped, so the value stays in the 0..59 range that ParseDateTime
  // accepts.
  dt.Second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  dt.MSec = int(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return dt;
}

}  // namespace DateUtils
