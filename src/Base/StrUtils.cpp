/*
 * ASCII-only case helpers, UTF-8 validation, escaping and cutting, strict number parsing and
 * general number formatting. Utf8SeqLen is the one decoder: validation, sanitising, escaping,
 * truncation and the length counts all step through text with it and treat a 0 as one bad byte.
 * ParseNumber checks the number grammar itself before from_chars does the conversion.
 * FormatGeneralNumber lays out digits split from to_chars scientific output, and
 * GeneralNumberValue predicts what that text reads back as, formatting and parsing only when it
 * must.
 */
#include "Base/StrUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace StrUtils {

// Only 'A'..'Z' and 'a'..'z' change; bytes of multi-byte UTF-8 are 0x80 or more and stay as they
// are, so the case functions never break a sequence.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - ('a' - 'A')) : c; }

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  // ASCII folding never changes length, so texts of different sizes differ.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

size_t FindText(std::string_view h, std::string_view n, size_t from) {
  // An empty needle matches at from itself, or nowhere when from is past the end.
  if (n.empty()) return from <= h.size() ? from : std::string_view::npos;
  if (h.size() < n.size()) return std::string_view::npos;
  for (size_t i = from; i + n.size() <= h.size(); ++i)
    if (SameText(h.substr(i, n.size()), n)) return i;
  return std::string_view::npos;
}

// Bytes of multi-byte UTF-8 are 0x80 or more and never blank, so trimming never cuts into a
// character.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// Every separator starts a new piece: "" gives one empty string, "a,,b" gives "a", "", "b", and
// "a," ends with an empty piece.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> r;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      r.emplace_back(s.substr(start));
      return r;
    }
    r.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position, so the text comes back unchanged.
  if (from.empty()) return std::string(s);
  std::string r;
  r.reserve(s.size());
  size_t pos = 0;
  for (;;) {
    // Matches are replaced left to right without overlap: replacing "aa" in "aaa" gives the
    // replacement followed by "a".
    size_t p = s.find(from, pos);
    if (p == std::string_view::npos) break;
    r.append(s.substr(pos, p - pos));
    r.append(to);
    pos = p + from.size();
  }
  r.append(s.substr(pos));
  return r;
}

// substr clamps to the size, so a prefix longer than s compares unequal.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

size_t Utf8SeqLen(std::string_view s, size_t i) {
  // i must lie inside s. A continuation byte 0x80..0xBF or a byte from 0xF8 up as lead gives 0.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused as overlong; ED A0 80
  // decodes to the surrogate 0xD800 and F4 90 80 80 to 0x110000, both refused on the next line.
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  // Example: U+20AC needs three bytes, E2 82 AC.
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string SanitizeUtf8(std::string_view s) {
  // Valid text is copied whole without the per-byte rebuild.
  if (IsValidUtf8(s)) return std::string(s);
  std::string r;
  r.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    // Each invalid byte becomes one U+FFFD and decoding resumes at the next byte, so a cut-off E2
    // 82 at the end gives two replacement characters.
    if (n == 0) {
      r.append("\xEF\xBF\xBD");
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

bool IsControlCodePoint(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string ShowableText(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    // The code point, for the one- and two-byte forms that can be control characters.
    const auto c0 = static_cast<unsigned char>(s[i]);
    // Three- and four-byte characters get 0x100, which is no control code point, so they are
    // copied; the C1 controls U+0080..U+009F are all two-byte forms.
    const uint32_t cp = n == 1 ? c0 : n == 2 ? ((c0 & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu) : 0x100;
    if (n == 0 || IsControlCodePoint(cp)) {
      // An invalid sequence escapes one byte and moves on one; a control character escapes all its
      // bytes, so U+0085 becomes \xC2\x85 and a tab \x09.
      for (size_t k = 0; k < std::max<size_t>(n, 1); ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        r += "\\x";
        r += kHex[b >> 4];
        r += kHex[b & 15];
      }
      i += std::max<size_t>(n, 1);
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

std::string QuotedText(std::string_view s, size_t maxChars) {
  // Characters are counted before escaping, so escapes never count against maxChars.
  const std::string_view kept = Utf8TruncateChars(s, maxChars);
  std::string r;
  for (size_t i = 0; i < kept.size();) {
    const size_t n = Utf8SeqLen(kept, i);
    uint32_t cp = 0;
    // The direction characters tested below lie in U+061C..U+2069, all two- or three-byte forms,
    // so only those lengths are decoded; cp stays 0 for the rest.
    if (n == 2 || n == 3) {
      const auto b = [&](size_t k) { return uint32_t(static_cast<unsigned char>(kept[i + k])); };
      cp = n == 2 ? ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu) : ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    }
    if (cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      static const char kHex[] = "0123456789ABCDEF";
      r += "\\u{";
      for (int shift = 12; shift >= 0; shift -= 4) r += kHex[(cp >> shift) & 15];
      r += '}';
    } else {
      r += ShowableText(kept.substr(i, std::max<size_t>(n, 1)));
    }
    i += std::max<size_t>(n, 1);
  }
  if (kept.size() < s.size()) r += "\u2026";
  return r;
}

std::string_view Utf8TruncateBytes(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t cut = maxBytes;
  // Step back over continuation bytes to the start of the character that straddles the cut.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++count) {
    size_t n = Utf8SeqLen(s, i);
    // An invalid byte steps one and counts as one character, as in Utf8TruncateChars.
    i += n ? n : 1;
  }
  return count;
}

std::string_view Utf8TruncateChars(std::string_view s, size_t maxChars) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < maxChars) {
    size_t n = Utf8SeqLen(s, i);
    i += n ? n : 1;
    ++count;
  }
  return s.substr(0, i);
}

size_t Utf16Length(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    // Four-byte sequences are exactly the code points above U+FFFF, which UTF-16 stores as a
    // surrogate pair.
    count += n == 4 ? 2 : 1;
    i += n ? n : 1;
  }
  return count;
}

std::string_view Utf16TruncateUnits(std::string_view s, size_t maxUnits) {
  size_t i = 0, count = 0;
  while (i < s.size()) {
    size_t n = Utf8SeqLen(s, i);
    const size_t units = n == 4 ? 2 : 1;
    // A character that would overshoot is left out whole, so a pair is never split: with maxUnits
    // 1, a leading U+1F600 gives an empty prefix.
    if (count + units > maxUnits) break;
    count += units;
    i += n ? n : 1;
  }
  return s.substr(0, i);
}

std::optional<double> ParseNumber(std::string_view s) {
  // Examples of the grammar checked below: " -1.5e3 ", ".5" and "5." read as numbers; ".", "1e"
  // and "1e3x" do not.
  s = TrimView(s);
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intDigits = 0, fracDigits = 0;
  while (i < n && s[i] >= '0' && s[i] <= '9') { ++i; ++intDigits; }
  if (i < n && s[i] == '.') {
    ++i;
    while (i < n && s[i] >= '0' && s[i] <= '9') { ++i; ++fracDigits; }
  }
  if (intDigits == 0 && fracDigits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') { ++i; ++expDigits; }
    if (expDigits == 0) return std::nullopt;
  }
  if (i != n) return std::nullopt;
  std::string_view body = s;
  // from_chars does not accept a leading '+', so it is dropped once the grammar has passed.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow or underflow: from_chars leaves v untouched; pick the limit.
    bool neg = !body.empty() && body[0] == '-';
    // A negative exponent means underflow and reads as a signed zero; other out-of-range text lies
    // past the largest double and reads as no number. The exponent digits were checked above, so
    // the index after 'e' lies inside body.
    bool tiny = body.find_first_of("eE") != std::string_view::npos &&
                body[body.find_first_of("eE") + 1] == '-';
    if (tiny) return neg ? -0.0 : 0.0;
    return std::nullopt;
  }
  if (res.ec != std::errc() || res.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

bool IsNumber(std::string_view s) { return ParseNumber(s).has_value(); }

std::optional<int64_t> ParseInt(std::string_view s) {
  s = TrimView(s);
  // from_chars takes '-' but not '+'. Values outside int64_t fail as out of range.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v);
  if (res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

TDecimalDigits DecimalDigits15(double v) {
  TDecimalDigits d;
  char buf[64];
  // Precision 14 in scientific form gives 15 significant digits: 1234.5 prints as
  // 1.23450000000000e+03, giving Digits "12345" and Exp 3 once trailing zeros go.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
  std::string_view sci(buf, size_t(res.ptr - buf));
  d.Neg = sci[0] == '-';
  if (d.Neg) sci.remove_prefix(1);
  const size_t ePos = sci.find('e');
  for (char c : sci.substr(0, ePos))
    if (c != '.') d.Digits.push_back(c);
  std::string_view es = sci.substr(ePos + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), d.Exp);
  while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
  return d;
}

std::string FixedNotation(const TDecimalDigits& d) {
  std::string out = d.Neg ? "-" : "";
  // A negative Exp puts zeros between the point and the digits: "125" with Exp -3 gives 0.00125.
  // An Exp at or past the last digit pads with zeros; otherwise the point goes after Exp + 1
  // digits, so "12345" with Exp 3 gives 1234.5.
  if (d.Exp < 0) {
    out += "0.";
    out.append(size_t(-d.Exp - 1), '0');
    out += d.Digits;
  } else if (size_t(d.Exp) + 1 >= d.Digits.size()) {
    out += d.Digits;
    out.append(size_t(d.Exp) + 1 - d.Digits.size(), '0');
  } else {
    out.append(d.Digits, 0, size_t(d.Exp) + 1).append(".").append(d.Digits, size_t(d.Exp) + 1);
  }
  return out;
}

namespace {

// Lays out the significant digits (no trailing zeros, the first non-zero) with the
// decimal exponent of the first as general number text.
size_t LayOutGeneral(bool neg, const char* digits, size_t n, int exp, char* out) {
  char* p = out;
  if (neg) *p++ = '-';
  // Examples: "15" with exp -2 gives 0.015, with exp 0 gives 1.5, with exp 1 gives 15, and with
  // exp -7 gives 1.5E-7.
  if (exp >= -4 && exp <= 14) {
    if (exp < 0) {
      *p++ = '0';
      *p++ = '.';
      for (int k = -1; k > exp; --k) *p++ = '0';
      std::memcpy(p, digits, n);
      p += n;
    } else if (size_t(exp) + 1 >= n) {
      std::memcpy(p, digits, n);
      p += n;
      for (size_t k = n; k < size_t(exp) + 1; ++k) *p++ = '0';
    } else {
      std::memcpy(p, digits, size_t(exp) + 1);
      p += exp + 1;
      *p++ = '.';
      std::memcpy(p, digits + exp + 1, n - size_t(exp) - 1);
      p += n - size_t(exp) - 1;
    }
    return size_t(p - out);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    std::memcpy(p, digits + 1, n - 1);
    p += n - 1;
  }
  *p++ = 'E';
  // The exponent carries a sign only when negative, as in 1E15 or 1E-5.
  p = std::to_chars(p, out + KGeneralNumberMax, exp).ptr;
  return size_t(p - out);
}

// Digits and exponent of to_chars scientific text ("-1.25e-07"); trailing zeros go.
size_t SplitScientific(const char* sci, const char* end, bool& neg, char* digits, int& exp) {
  const char* p = sci;
  neg = *p == '-';
  if (neg) ++p;
  size_t n = 0;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  // Scientific to_chars output holds an exponent, so the loop above stops on 'e'.
  ++p;  // 'e'
  if (p < end && *p == '+') ++p;
  std::from_chars(p, end, exp);
  while (n > 1 && digits[n - 1] == '0') --n;
  return n;
}

}  // namespace

size_t FormatGeneralNumber(double v, char* out) {
  if (!std::isfinite(v)) return 0;
  const double a = std::fabs(v);
  // Negative zero compares equal to zero and gives "0" too.
  if (v == 0) {
    out[0] = '0';
    return 1;
  }
  // Whole numbers below 10^15 have at most 15 digits: they stand as they are.
  if (a < 1e15 && a == std::trunc(a)) return size_t(std::to_chars(out, out + KGeneralNumberMax, (long long)v).ptr - out);
  char sci[48], digits[24];
  bool neg = false;
  int exp = 0;
  // 25 is above 15, so the 15-digit rounding below runs whenever the shortest text is not taken.
  size_t n = 25;
  // A shortest round-trip text of at most 15 digits is the 15-digit rounding itself:
  // every decimal of 15 digits survives the trip through a double and back. That
  // holds for normal doubles only; subnormals carry fewer digits.
  if (a >= std::numeric_limits<double>::min()) {
    char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    // The length check keeps the digits inside the 24-char buffer; a shortest text of 23 chars or
    // more has at least 16 digits, so it would take the 15-digit path anyway.
    if (end - sci <= 22) n = SplitScientific(sci, end, neg, digits, exp);
  }
  if (n > 15) {
    char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14).ptr;
    n = SplitScientific(sci, end, neg, digits, exp);
  }
  if (n == 1 && digits[0] == '0') {
    out[0] = '0';
    return 1;
  }
  return LayOutGeneral(neg, digits, n, exp, out);
}

std::optional<double> GeneralNumberValue(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v == 0) return 0.0;
  const double a = std::fabs(v);
  // Whole numbers below 10^15 read back exactly, as in FormatGeneralNumber.
  if (a < 1e15 && a == std::trunc(a)) return v;
  // A normal double whose shortest text has at most 15 digits is its own general
  // number text's number.
  if (a >= std::numeric_limits<double>::min()) {
    char sci[48];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    size_t digits = 0;
    // Counts the mantissa digits only; the exponent digits come after 'e'.
    for (const char* p = sci; p < end && *p != 'e'; ++p) digits += *p >= '0' && *p <= '9';
    if (digits <= 15) return v;
  }
  char buf[KGeneralNumberMax];
  // Otherwise the text is made and read back, which yields nothing where ParseNumber rejects it.
  return ParseNumber(std::string_view(buf, FormatGeneralNumber(v, buf)));
}

std::string FormatGeneralNumber(double v) {
  char buf[KGeneralNumberMax];
  return std::string(buf, FormatGeneralNumber(v, buf));
}

std::string FormatRoundTrip(double v) {
  if (!std::isfinite(v)) return "";
  if (v == 0) return "0";
  char buf[64];
  // Plain to_chars gives the shortest text that reads back to v.
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr - buf);
}

std::string IntToStr(int64_t v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr - buf);
}

double RoundTo(double v, int decimals) {
  if (!std::isfinite(v)) return v;
  double factor = std::pow(10.0, -decimals);
  // Example: RoundTo(2.5, 0) has factor 1 and gives 2; RoundTo(123.0, -1) has factor 10, rounds
  // 12.3 to 12 and gives 120.
  double r = std::nearbyint(v / factor);  // default rounding mode: half to even
  return r * factor;
}

}  // namespace StrUtils
