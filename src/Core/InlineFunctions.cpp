/*
 * Defines the built-in inline functions and the result callbacks behind IFERROR and IFNA. Every
 * built-in takes its arguments as texts and returns text. A missing required argument mostly gives
 * empty text, and a date or number that does not parse usually comes back unchanged. The helpers
 * read an integer argument with a default, pad text on the left by repeating a pad text, and take
 * the year, month or day from a date.
 */
#include "Core/InlineFunctions.h"

#include <algorithm>
#include <cmath>

#include "Base/DateUtils.h"
#include "Base/StrUtils.h"
#include "Core/InlineFuncRegistry.h"
#include "Spreadsheet/ExprNodes.h"

namespace {

using StrUtils::ParseInt;

// A missing or non-integer argument gives def. Example: PADZERO("7","x") reads the length as 0 and
// returns "7".
int64_t IntArg(const TFuncArgs& a, size_t i, int64_t def) {
  if (i >= a.size()) return def;
  return ParseInt(a[i]).value_or(def);
}

// Only a one-character month is padded: "3" becomes "03", "" becomes "0", and "123" stays as it
// is.
std::string PadMonth(const std::string& m) { return m.size() < 2 ? "0" + m : m; }

// The length is capped at kMaxPadLength. The pad is always repeated whole, so a pad longer than
// one byte can overshoot the target: for text "7", length 4 and pad "ab", 3 bytes are missing, 2
// copies are taken, and the result is "abab7".
std::string PadLeftWith(const std::string& text, int64_t length, std::string_view pad) {
  length = std::min(length, kMaxPadLength);
  if (pad.empty() || length <= int64_t(text.size())) return text;
  const size_t missing = size_t(length) - text.size();
  const size_t times = (missing + pad.size() - 1) / pad.size();
  std::string r;
  r.reserve(times * pad.size() + text.size());
  for (size_t i = 0; i < times; ++i) r.append(pad);
  r += text;
  return r;
}

// YEAR, MONTH, DAY: of the argument's date, of today without one; a text that is no
// date comes back as it is.
std::string DatePart(const TFuncArgs& a, int TDateTimeParts::*field) {
  TDateTimeParts dt;
  if (a.empty()) {
    dt = DateUtils::Now();
  } else {
    auto parsed = DateUtils::ParseDateTime(a[0]);
    if (!parsed) return a[0];
    dt = *parsed;
  }
  // The member pointer chooses which part is written, so one helper serves YEAR, MONTH and DAY.
  return StrUtils::IntToStr(dt.*field);
}

// ASCII letters, digits and every byte of 128 or above count as word bytes, so each byte of a
// multi-byte UTF-8 character stays inside an item.
bool IsWordByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c >= 128;
}

const char* const kDefaultDatePattern = "yyyy-mm-dd hh:nn:ss";

}  // namespace

void RegisterBuiltinInlineFunctions(TFuncRegistry& r) {
  r.RegisterFunc("YYYYMM", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    // The year is used as given: YYYYMM("2024","3") gives "202403".
    return a[0] + PadMonth(a[1]);
  });
  r.RegisterFunc("YYYY_MM", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    return a[0] + "-" + PadMonth(a[1]);
  });
  r.RegisterFunc("FORMATDATE", [](const TFuncArgs& a) -> std::string {
    if (a.empty()) return "";
    // With a single argument the text comes back unformatted. An empty pattern falls back to "c".
    if (a.size() == 1) return a[0];
    auto dt = DateUtils::ParseDateTime(a[0]);
    if (!dt) return a[0];
    return DateUtils::FormatDateTime(a[1].empty() ? std::string_view("c") : std::string_view(a[1]), *dt);
  });
  r.RegisterFunc("NOW", [](const TFuncArgs& a) -> std::string {
    // The default pattern is used when there is no argument or the argument is empty.
    const std::string_view pattern = (a.empty() || a[0].empty()) ? kDefaultDatePattern : std::string_view(a[0]);
    return DateUtils::FormatDateTime(pattern, DateUtils::Now());
  });
  r.RegisterFunc("PADZERO", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    // A missing or unreadable length defaults to 0, which returns the text unchanged.
    return PadLeftWith(a[0], IntArg(a, 1, 0), "0");
  });
  r.RegisterFunc("UPPER", [](const TFuncArgs& a) -> std::string {
    return a.empty() ? "" : StrUtils::UpperCase(a[0]);
  });
  r.RegisterFunc("LOWER", [](const TFuncArgs& a) -> std::string {
    return a.empty() ? "" : StrUtils::LowerCase(a[0]);
  });
  r.RegisterFunc("TRIM", [](const TFuncArgs& a) -> std::string {
    return a.empty() ? "" : StrUtils::Trim(a[0]);
  });
  r.RegisterFunc("LEN", [](const TFuncArgs& a) -> std::string {
    // This counts the string's bytes, so a multi-byte character counts as more than one.
    return a.empty() ? "0" : StrUtils::IntToStr(int64_t(a[0].size()));
  });
  r.RegisterFunc("SUBSTR", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    const std::string& s = a[0];
    // The start is 1-based and raised to at least 1. Example: SUBSTR("abcdef","3","2") gives b = 2
    // and e = 4, so the result is "cd".
    int64_t start = std::max<int64_t>(IntArg(a, 1, 1), 1);
    if (start > int64_t(s.size())) return "";
    size_t b = size_t(start - 1);
    size_t e = s.size();
    if (a.size() >= 3) {
      if (auto count = ParseInt(a[2])) {
        // A count of zero or less gives empty text. A count that reaches past the end keeps the
        // rest. A count that does not parse as an integer is ignored.
        if (*count <= 0) e = b;
        else if (uint64_t(*count) < s.size() - b) e = b + size_t(*count);
      }
    }
    // Never hand out half a character: a partial one at either end is dropped.
    while (b < e && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) ++b;
    if (b >= e) return "";
    return std::string(StrUtils::Utf8TruncateBytes(std::string_view(s).substr(b), e - b));
  });
  r.RegisterFunc("CONCAT", [](const TFuncArgs& a) -> std::string {
    std::string r;
    for (const auto& s : a) r += s;
    return r;
  });
  r.RegisterFunc("IF", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    auto n = StrUtils::ParseNumber(a[0]);
    // The condition holds only for a parsed number other than zero; text that does not parse as a
    // number counts as false.
    const bool holds = n && *n != 0;
    if (a.size() >= 3) return holds ? a[1] : a[2];
    return holds ? a[1] : "";
  });
  r.RegisterFunc("YEAR", [](const TFuncArgs& a) { return DatePart(a, &TDateTimeParts::Year); });
  r.RegisterFunc("MONTH", [](const TFuncArgs& a) { return DatePart(a, &TDateTimeParts::Month); });
  r.RegisterFunc("DAY", [](const TFuncArgs& a) { return DatePart(a, &TDateTimeParts::Day); });
  r.RegisterFunc("REPLACE", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 3) return "";
    return StrUtils::ReplaceAll(a[0], a[1], a[2]);
  });
  r.RegisterFunc("ABS", [](const TFuncArgs& a) -> std::string {
    if (a.empty()) return "";
    auto n = StrUtils::ParseNumber(a[0]);
    if (!n) return a[0];
    return StrUtils::FormatGeneralNumber(std::fabs(*n));
  });
  r.RegisterFunc("STR", [](const TFuncArgs& a) -> std::string { return a.empty() ? "" : a[0]; });
  r.RegisterFunc("MONTHRANGETEXT", [](const TFuncArgs& a) -> std::string {
    if (a.empty()) return "";
    // The month is clamped to 1 through 12, and a month that is no integer reads as 1.
    const int64_t month = std::clamp<int64_t>(IntArg(a, 0, 1), 1, 12);
    const std::string sep = a.size() >= 2 ? a[1] : "-";
    // Month 1 returns a fixed text alone. The separator "至" gets its own prefix; any other
    // separator gives "1", then the separator, then the month, as in "1-5".
    if (month == 1) return "元";
    const std::string m = StrUtils::IntToStr(month);
    if (sep == "至") return "元至" + m;
    return "1" + sep + m;
  });
  r.RegisterFunc("PADLEFT", [](const TFuncArgs& a) -> std::string {
    if (a.size() < 2) return "";
    // Only the first character of the pad text is used; a missing or empty pad uses "0".
    std::string_view pad = (a.size() >= 3 && !a[2].empty()) ? StrUtils::Utf8TruncateChars(a[2], 1) : "0";
    return PadLeftWith(a[0], IntArg(a, 1, 0), pad);
  });
  r.RegisterFunc("LISTVALUES", [](const TFuncArgs& a) -> std::string {
    std::string r;
    bool first = true;
    for (const auto& arg : a) {
      // Each argument is split at commas and each item becomes a single-quoted literal with its
      // quotes doubled. Example: "a,b'c" gives 'a','b''c'.
      for (const auto& item : StrUtils::Split(arg, ',')) {
        if (!first) r.push_back(',');
        first = false;
        r.push_back('\'');
        r += StrUtils::ReplaceAll(item, "'", "''");
        r.push_back('\'');
      }
    }
    return r;
  });
  r.RegisterFunc("VALUELIST", [](const TFuncArgs& a) -> std::string {
    if (a.empty()) return "";
    std::string r;
    const std::string& s = a[0];
    size_t i = 0;
    // Runs of non-word bytes separate the items: "a; b ,c" gives "a,b,c".
    while (i < s.size()) {
      while (i < s.size() && !IsWordByte(static_cast<unsigned char>(s[i]))) ++i;
      size_t b = i;
      while (i < s.size() && IsWordByte(static_cast<unsigned char>(s[i]))) ++i;
      if (i > b) {
        if (!r.empty()) r.push_back(',');
        r.append(s, b, i - b);
      }
    }
    return r;
  });
}

namespace {

// The first argument's result, or the second's when the first is an error that counts.
void FirstUnlessError(TsExpressionResult& AResult, const std::vector<TsExpressionResult>& AArgs, bool AOnlyNA) {
  // With fewer than two arguments the result is a fresh value marked as a string.
  if (AArgs.size() < 2) {
    AResult = TsExpressionResult();
    AResult.ResultType = rtString;
    return;
  }
  const TsExpressionResult& first = AArgs[0];
  // IFNA falls back to the second argument only for errArgError, while IFERROR falls back for any
  // error result.
  const bool error = first.ResultType == rtError && (!AOnlyNA || first.ResError == errArgError);
  AResult = error ? AArgs[1] : first;
}

}  // namespace

void IfErrorResult(TsExpressionResult& AResult, const std::vector<TsExpressionResult>& AArgs) {
  FirstUnlessError(AResult, AArgs, false);
}

void IfNaResult(TsExpressionResult& AResult, const std::vector<TsExpressionResult>& AArgs) {
  FirstUnlessError(AResult, AArgs, true);
}
