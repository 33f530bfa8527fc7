#include "Spreadsheet/ExcelValueTyping.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Base/DateUtils.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/NumFormat.h"

namespace {

std::optional<int> ReadSmallInt(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// 1 January 1900, the first day a workbook shows: its day 1. The days before it have
// no date in the file (31 December 1899 would show as a 29 February 1900 that never was).
constexpr double kFirstShownDay = 2;

// Days from 30 December 1899 of a proleptic Gregorian date.
double DaysFromCivil(int y, int m, int d) { return double(DateUtils::DaysFromCivil(y, m, d) + 25569); }

}  // namespace

std::optional<double> ReadCellNumber(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && StrUtils::IsBlank(v[i])) ++i;
  v.remove_prefix(i);
  if (v.empty() || StrUtils::IsBlank(v.back())) return std::nullopt;
  std::optional<double> d = StrUtils::ParseNumber(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  // A code keeps its form: a leading "+", or a zero before another digit of the
  // whole part ("007", "-0012.50"; "0.5" and "0" are numbers).
  if (v[0] == '+') return std::nullopt;
  // A code with an exponent letter ("1e5", "2E3") is text: a number typed with one is
  // rare in data, a product code so written is not.
  if (v.find_first_of("eE") != std::string_view::npos) return std::nullopt;
  const size_t sign = v[0] == '-' ? 1 : 0;
  if (v.size() > sign + 1 && v[sign] == '0' && v[sign + 1] >= '0' && v[sign + 1] <= '9') return std::nullopt;
  // Significant digits of the mantissa, counted without copying: the integer part's
  // leading zeros never count; below 1 the fraction's leading zeros do not either; the
  // fraction's trailing zeros do not.
  size_t p = (v[0] == '+' || v[0] == '-') ? 1 : 0;
  size_t count = 0, intDigits = 0, firstNonZero = std::string_view::npos, lastNonZero = 0;
  bool inFraction = false;
  for (; p < v.size(); ++p) {
    if (v[p] == '.') {
      inFraction = true;
      continue;
    }
    if (count == 0 && v[p] == '0' && !inFraction) continue;
    if (v[p] != '0') {
      if (firstNonZero == std::string_view::npos) firstNonZero = count;
      lastNonZero = count;
    }
    ++count;
    if (!inFraction) ++intDigits;
  }
  if (firstNonZero == std::string_view::npos) return d;
  // Below the smallest normal double a value loses digits, down to 0 for "1e-400".
  if (std::fabs(*d) < std::numeric_limits<double>::min()) return std::nullopt;
  const size_t significant = intDigits == 0 ? lastNonZero + 1 - firstNonZero : std::max(lastNonZero + 1, intDigits);
  if (significant > 15) return std::nullopt;
  return d;
}

std::optional<double> ReadPlainNumber(std::string_view v) {
  size_t i = !v.empty() && v[0] == '-' ? 1 : 0;
  const size_t intStart = i;
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
  const size_t intDigits = i - intStart;
  if (intDigits == 0 || (intDigits > 1 && v[intStart] == '0')) return std::nullopt;
  if (i < v.size()) {
    if (v[i] != '.' || i + 1 == v.size() || v.back() == '0') return std::nullopt;
    for (++i; i < v.size(); ++i)
      if (v[i] < '0' || v[i] > '9') return std::nullopt;
  }
  if (v == "-0") return std::nullopt;
  return ReadCellNumber(v);
}

std::optional<double> ReadComputedNumber(std::string_view v) {
  if (std::optional<double> d = ReadCellNumber(v)) return d;
  if (v.find_first_of("eE") == std::string_view::npos) return std::nullopt;
  std::optional<double> d = StrUtils::ParseNumber(v);
  return d && std::isfinite(*d) ? d : std::nullopt;
}

namespace {

// The pieces of S between ASep, as many as AOut holds; the count of all pieces (more
// than AOut's size when S has more). Values are typed per cell: no allocation.
template <size_t N>
size_t SplitInto(std::string_view S, char ASep, std::array<std::string_view, N>& AOut) {
  size_t n = 0;
  for (;;) {
    const size_t at = S.find(ASep);
    if (n < N) AOut[n] = S.substr(0, at);
    ++n;
    if (at == std::string_view::npos) return n;
    S.remove_prefix(at + 1);
  }
}

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The milliseconds of a fraction of a second (".5", ".999999"), cut, not rounded; none
// for what is no fraction.
std::optional<int> ReadMilliseconds(std::string_view AFraction) {
  if (AFraction.size() < 2 || AFraction.size() > 10 || AFraction[0] != '.' || !IsDigits(AFraction.substr(1)))
    return std::nullopt;
  int ms = 0, scale = 100;
  for (char c : AFraction.substr(1, 3)) {
    ms += (c - '0') * scale;
    scale /= 10;
  }
  return ms;
}

// A zone offset as a database writes it after a time: "Z", or "+" / "-" and hh, hh:mm
// or hh:mm:ss.
bool IsZoneOffset(std::string_view z) {
  if (z == "Z") return true;
  if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return false;
  z.remove_prefix(1);
  for (size_t k = 0; k < z.size(); ++k)
    if (k % 3 == 2 ? z[k] != ':' : !StrUtils::IsAsciiDigit(z[k])) return false;
  return z.size() % 3 == 2;
}

// "[h]h:nn[:ss[.fraction]]" with at most AMaxHours, as days; AZone allows a zone
// offset after it.
std::optional<double> ReadClockTime(std::string_view tp, int AMaxHours, bool AZone) {
  const size_t colon = tp.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::optional<int> h = ReadSmallInt(tp.substr(0, colon), 4);
  if (!h || *h > AMaxHours || colon > 2 + (AMaxHours > 99 ? 2 : 0)) return std::nullopt;
  tp.remove_prefix(colon + 1);
  std::optional<int> mi = ReadSmallInt(tp.substr(0, 2), 2);
  if (!mi || *mi > 59 || tp.size() < 2) return std::nullopt;
  tp.remove_prefix(2);
  int s = 0, ms = 0;
  if (!tp.empty() && tp[0] == ':') {
    std::optional<int> sec = ReadSmallInt(tp.substr(1, 2), 2);
    if (!sec || *sec > 59 || tp.size() < 3) return std::nullopt;
    s = *sec;
    tp.remove_prefix(3);
    if (!tp.empty() && tp[0] == '.') {
      size_t end = 1;
      while (end < tp.size() && StrUtils::IsAsciiDigit(tp[end])) ++end;
      std::optional<int> m = ReadMilliseconds(tp.substr(0, end));
      if (!m) return std::nullopt;
      ms = *m;
      tp.remove_prefix(end);
    }
  }
  if (!tp.empty() && !(AZone && IsZoneOffset(tp))) return std::nullopt;
  return ((int64_t(*h) * 3600 + *mi * 60 + s) * 1000 + ms) / 86400000.0;
}

// "yyyy-mm-dd" with an optional " " or "T" and "hh:nn[:ss[.fraction]]" (AZone: and a
// zone offset).
std::optional<double> ReadIsoDateTime(std::string_view t, bool& AHasTime, bool AZone = false) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  std::optional<int> y = ReadSmallInt(t.substr(0, 4), 4), m = ReadSmallInt(t.substr(5, 2), 2),
                     d = ReadSmallInt(t.substr(8, 2), 2);
  if (!y || !m || !d || *y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > DateUtils::DaysInMonth(*y, *m))
    return std::nullopt;
  double result = DaysFromCivil(*y, *m, *d);
  AHasTime = t.size() > 10;
  if (!AHasTime) return result;
  if (t[10] != ' ' && t[10] != 'T') return std::nullopt;
  std::string_view tp = t.substr(11);
  // Two-digit hours and minutes: "7:05" after a date is no ISO time.
  if (tp.size() < 5 || tp[2] != ':') return std::nullopt;
  std::optional<double> time = ReadClockTime(tp, 23, AZone);
  if (!time) return std::nullopt;
  return result + *time;
}

}  // namespace

std::optional<TTypedValue> ReadTypedText(TTypedValue::TKind AKind, std::string_view AText) {
  const std::string_view t = StrUtils::TrimView(AText);
  switch (AKind) {
    case TTypedValue::tvNumber: {
      std::optional<double> d = StrUtils::ParseNumber(t);
      if (!d || !std::isfinite(*d)) return std::nullopt;
      // Below the smallest normal double a value loses its digits ("1e-400" reads as 0).
      const std::string_view mantissa = t.substr(0, t.find_first_of("eE"));
      if (std::fabs(*d) < std::numeric_limits<double>::min() && mantissa.find_first_of("123456789") != std::string_view::npos)
        return std::nullopt;
      return TTypedValue::Number(*d == 0 ? 0.0 : *d);
    }
    case TTypedValue::tvDate:
    case TTypedValue::tvDateTime: {
      bool hasTime = false;
      std::optional<double> d = ReadIsoDateTime(t, hasTime, true);
      if (!d || *d < kFirstShownDay) return std::nullopt;
      return TTypedValue{hasTime ? TTypedValue::tvDateTime : TTypedValue::tvDate, *d};
    }
    case TTypedValue::tvTime: {
      // No more hours than a duration of a database takes (838 in MySQL).
      std::optional<double> d = ReadClockTime(t, 9999, true);
      if (!d) return std::nullopt;
      return TTypedValue{TTypedValue::tvTime, *d};
    }
    case TTypedValue::tvBoolean: {
      for (std::string_view yes : {"t", "true", "1"})
        if (StrUtils::SameText(t, yes)) return TTypedValue{TTypedValue::tvBoolean, 1};
      for (std::string_view no : {"f", "false", "0"})
        if (StrUtils::SameText(t, no)) return TTypedValue{TTypedValue::tvBoolean, 0};
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool IsTextFormat(const TsNumFormatParams* AParams) {
  if (!AParams) return false;
  // The built-in text format, read by its id alone.
  if (AParams->ID == 49 && AParams->FormatCode.empty()) return true;
  if (AParams->Sections.size() != 1) return false;
  for (const TsNumFormatElement& e : AParams->Sections[0].Elements)
    if (e.Token == nftTextFormat) return true;
  return false;
}

std::optional<double> ReadCellDateTime(std::string_view v, const TFormatSettings& fs, bool* AHasTime) {
  std::string_view t = StrUtils::TrimView(v);
  bool hasTime = false;
  if (std::optional<double> iso = ReadIsoDateTime(t, hasTime)) {
    if (*iso < kFirstShownDay) return std::nullopt;
    if (AHasTime) *AHasTime = hasTime;
    return iso;
  }
  // Most texts hold no date separator at all: they are done with before anything else.
  if (t.empty() || fs.DateSeparator.size() != 1 || t.find(fs.DateSeparator[0]) == std::string_view::npos)
    return std::nullopt;
  std::array<char, 3> order{};
  size_t orderSize = 0;
  for (char c : fs.ShortDateFormat) {
    char u = StrUtils::AsciiLower(c);
    if ((u == 'y' || u == 'm' || u == 'd') && std::find(order.begin(), order.begin() + orderSize, u) == order.begin() + orderSize)
      order[orderSize++] = u;  // each of the three once: never more than three
  }
  if (orderSize != 3) return std::nullopt;
  std::string_view datePart = t, timePart;
  size_t sp = t.find(' ');
  if (sp != std::string_view::npos) {
    datePart = t.substr(0, sp);
    timePart = StrUtils::TrimView(t.substr(sp + 1));
  }
  std::array<std::string_view, 3> parts;
  if (SplitInto(datePart, fs.DateSeparator[0], parts) != 3) return std::nullopt;
  int y = -1, m = -1, d = -1;
  for (size_t k = 0; k < 3; ++k) {
    std::optional<int> n = ReadSmallInt(parts[k], order[k] == 'y' ? 4 : 2);
    if (!n) return std::nullopt;
    if (order[k] == 'y') y = parts[k].size() <= 2 ? *n + (*n < 50 ? 2000 : 1900) : *n;
    else if (order[k] == 'm') m = *n;
    else d = *n;
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DateUtils::DaysInMonth(y, m)) return std::nullopt;
  double result = DaysFromCivil(y, m, d);
  if (result < kFirstShownDay) return std::nullopt;
  if (AHasTime) *AHasTime = !timePart.empty();
  if (timePart.empty()) return result;
  // h:mm[:ss] with an optional AM/PM designator.
  int pm = -1;
  for (const std::string* des : {&fs.TimeAMString, &fs.TimePMString}) {
    if (!des->empty() && timePart.size() > des->size() &&
        StrUtils::SameText(timePart.substr(timePart.size() - des->size()), *des)) {
      pm = des == &fs.TimePMString;
      timePart = StrUtils::TrimView(timePart.substr(0, timePart.size() - des->size()));
      break;
    }
  }
  if (fs.TimeSeparator.size() != 1) return std::nullopt;
  std::array<std::string_view, 3> tp;
  const size_t tpCount = SplitInto(timePart, fs.TimeSeparator[0], tp);
  if (tpCount < 2 || tpCount > 3) return std::nullopt;
  std::optional<int> h = ReadSmallInt(tp[0], 2), mi = ReadSmallInt(tp[1], 2);
  std::optional<int> s = tpCount == 3 ? ReadSmallInt(tp[2], 2) : std::optional<int>(0);
  if (!h || !mi || !s || *mi > 59 || *s > 59) return std::nullopt;
  int hour = *h;
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (pm ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  return result + (hour * 3600 + *mi * 60 + *s) / 86400.0;
}
