#pragma once
// Small text and number helpers shared by the core. Everything here works on UTF-8
// in std::string, folds case for ASCII only and never depends on the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace StrUtils {

char AsciiLower(char c);
char AsciiUpper(char c);
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
// ASCII case-insensitive search; npos when absent.
size_t FindText(std::string_view haystack, std::string_view needle, size_t from = 0);

bool IsBlank(char c);  // space, tab, CR, LF and the other control characters up to blank
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// A letter of a name: an ASCII letter or any byte of a multi-byte UTF-8 character.
inline bool IsLetterOrNonAscii(char c) { return IsAsciiLetter(c) || static_cast<unsigned char>(c) >= 0x80; }
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
std::vector<std::string> Split(std::string_view s, char sep);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// UTF-8 helpers.
// Length of the valid UTF-8 sequence starting at s[i] (1 to 4), or 0 when it is invalid
// (overlong, a surrogate, beyond U+10FFFF or cut short).
size_t Utf8SeqLen(std::string_view s, size_t i);
// Appends the code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t cp);
bool IsValidUtf8(std::string_view s);
// Invalid sequences become U+FFFD; valid text comes back unchanged.
std::string SanitizeUtf8(std::string_view s);
// True for a control character: U+0000..U+001F, U+007F and U+0080..U+009F.
bool IsControlCodePoint(uint32_t cp);
// The text with every byte of an invalid sequence and every control character written
// as "\xNN" (each byte), so that a name from outside can be shown in a message as it is.
std::string ShowableText(std::string_view s);
// Text from a file quoted in a message: ShowableText, with the characters that change
// the direction of the text around them (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) written as "\u{XXXX}" too, and cut after maxChars characters with
// "…" in place of the rest.
std::string QuotedText(std::string_view s, size_t maxChars = 200);
// The longest prefix of at most maxBytes bytes that ends on a whole character.
std::string_view Utf8TruncateBytes(std::string_view s, size_t maxBytes);
size_t Utf8Length(std::string_view s);  // code points (invalid bytes count one each)
// The longest prefix holding at most maxChars code points.
std::string_view Utf8TruncateChars(std::string_view s, size_t maxChars);
// UTF-16 code units, as spreadsheets count a text: two for a character beyond U+FFFF,
// one for any other (and for each invalid byte).
size_t Utf16Length(std::string_view s);
// The longest prefix of whole characters holding at most maxUnits UTF-16 code units.
std::string_view Utf16TruncateUnits(std::string_view s, size_t maxUnits);
// 0..15 for an ASCII hexadecimal digit, else -1.
int HexDigitValue(char c);

// Numbers. A text "reads as a number" when, after trimming blanks, it is an optional
// sign, digits with an optional fraction (or a fraction alone) and an optional
// exponent. No thousands separators, hex, inf or nan.
std::optional<double> ParseNumber(std::string_view s);
bool IsNumber(std::string_view s);
std::optional<int64_t> ParseInt(std::string_view s);  // optional sign and digits only

// A finite, non-zero v as 15 significant digits (trailing zeros removed) and the
// decimal exponent of the first: Digits[0].Digits[1..] x 10^Exp.
struct TDecimalDigits {
  bool Neg = false;
  std::string Digits;
  int Exp = 0;
};
TDecimalDigits DecimalDigits15(double v);
// The digits in plain decimal notation, without an exponent.
std::string FixedNotation(const TDecimalDigits& d);

// General number text: at most 15 significant digits, no trailing zeros or point;
// fixed notation for decimal exponents -4..14, else mantissa + "E" + exponent
// ("1E-5", "1.5E-7", "1E15"). Negative zero gives "0". Non-finite values give "".
std::string FormatGeneralNumber(double v);
// The same text into out, which holds at least KGeneralNumberMax chars; its length
// comes back (0 for a non-finite value). Allocates nothing, for writers that put out
// millions of numbers.
constexpr size_t KGeneralNumberMax = 32;
size_t FormatGeneralNumber(double v, char* out);
// The number the general number text of v reads back as (ParseNumber of it), without
// making the text when v is that number already: v itself when its shortest text has
// at most 15 digits, else v rounded to 15 significant digits; negative zero gives
// zero. Nothing where the text reads as no number: non-finite values (no text), and
// texts past the largest double or below the smallest normal one.
std::optional<double> GeneralNumberValue(double v);
// Shortest text that reads back to the same double ("0.1", "1e+20" style avoided:
// uses general number rules with 17 digits when needed).
std::string FormatRoundTrip(double v);
std::string IntToStr(int64_t v);

// Round to n decimals: divide by 10^-n, round half to even, multiply back.
double RoundTo(double v, int decimals);

}  // namespace StrUtils
