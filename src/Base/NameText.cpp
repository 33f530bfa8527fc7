/*
 * Unicode rules for names read in a list, built on ICU and on StrUtils::Utf8SeqLen for UTF-8
 * validity. CodePointAt decodes one character and is how Trim, Visible and the code point lists
 * step through text; a zero length from it marks invalid bytes, where each function stops or gives
 * the text back. Key and Visible convert to UTF-16 for ICU and back through the two helpers below,
 * and fall back to the input on any ICU failure. InvisibleChars and DifferingChars return code
 * point lists that CodePointList turns into text.
 */
#include "Base/NameText.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Base/StrUtils.h"

namespace NameText {

namespace {

// UTF-8 to UTF-16 and back through ICU; false when ICU refuses.
bool Utf8ToIcu(std::string_view AText, std::vector<UChar>& AOut) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strFromUTF8(nullptr, 0, &len, AText.data(), int32_t(AText.size()), &err);
  // The preflight with no buffer reports the needed length as U_BUFFER_OVERFLOW_ERROR, which is
  // expected here; only other failures end the conversion.
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  // One extra unit leaves room for the terminator ICU writes; the resize below drops it again.
  AOut.assign(size_t(len) + 1, 0);
  err = U_ZERO_ERROR;
  u_strFromUTF8(AOut.data(), len + 1, &len, AText.data(), int32_t(AText.size()), &err);
  AOut.resize(size_t(len));
  return U_SUCCESS(err);
}

bool IcuToUtf8(const std::vector<UChar>& AText, std::string& AOut) {
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, AText.data(), int32_t(AText.size()), &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return false;
  // Same two-pass sizing as Utf8ToIcu, counted in bytes.
  AOut.assign(size_t(len) + 1, '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(AOut.data(), len + 1, &len, AText.data(), int32_t(AText.size()), &err);
  AOut.resize(size_t(len));
  return U_SUCCESS(err);
}

}  // namespace

uint32_t CodePointAt(std::string_view AText, size_t i, size_t& ALen) {
  // Overlong forms, surrogates and cut-off sequences give ALen 0. The lead byte keeps 7, 5, 4 or 3
  // bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
  ALen = StrUtils::Utf8SeqLen(AText, i);
  if (ALen == 0) return 0;
  const auto first = static_cast<unsigned char>(AText[i]);
  uint32_t c = ALen == 1 ? first : first & (0x3F >> (ALen - 1));
  for (size_t k = 1; k < ALen; ++k) c = (c << 6) | (static_cast<unsigned char>(AText[i + k]) & 0x3F);
  return c;
}

bool IsInvisible(uint32_t ACodePoint) {
  // White space is excluded so that a character with both properties counts as blank, not
  // invisible.
  const auto c = UChar32(ACodePoint);
  // U+2800 is a letter of its script, yet it prints as a blank everywhere.
  return ACodePoint == 0x2800 ||
         (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
}

bool IsBlankOrInvisible(uint32_t ACodePoint) {
  return u_hasBinaryProperty(UChar32(ACodePoint), UCHAR_WHITE_SPACE) || IsInvisible(ACodePoint);
}

bool IsNoncharacter(uint32_t ACodePoint) {
  // The mask test matches the last two code points of each plane, e.g. 0x1FFFE and 0x1FFFF as well
  // as U+FFFE and U+FFFF.
  return (ACodePoint >= 0xFDD0 && ACodePoint <= 0xFDEF) || (ACodePoint & 0xFFFE) == 0xFFFE;
}

std::string Trim(std::string_view AText) {
  // An invalid sequence stops the skip, so its bytes are kept.
  size_t begin = 0;
  while (begin < AText.size()) {
    size_t len;
    const uint32_t c = CodePointAt(AText, begin, len);
    if (len == 0 || !IsBlankOrInvisible(c)) break;
    begin += len;
  }
  // From the front, remembering where the last visible character ended.
  size_t end = begin;
  for (size_t i = begin; i < AText.size();) {
    size_t len;
    const uint32_t c = CodePointAt(AText, i, len);
    if (len == 0) {
      end = AText.size();
      break;
    }
    i += len;
    if (!IsBlankOrInvisible(c)) end = i;
  }
  return std::string(AText.substr(begin, end - begin));
}

std::string Key(std::string_view AText) {
  // Invalid UTF-8 and any ICU failure give the text back unchanged, so such names match only byte
  // for byte.
  if (!StrUtils::IsValidUtf8(AText)) return std::string(AText);
  std::vector<UChar> text;
  if (!Utf8ToIcu(AText, text)) return std::string(AText);
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return std::string(AText);
  // The buffer is three times the input plus one; a result that does not fit is an ICU failure and
  // returns the input.
  std::vector<UChar> normal(text.size() * 3 + 1);
  int32_t len = unorm2_normalize(nfc, text.data(), int32_t(text.size()), normal.data(), int32_t(normal.size()), &err);
  if (U_FAILURE(err)) return std::string(AText);
  normal.resize(size_t(len));
  // Folding may lengthen the text (ß to ss): three times is more than any folding needs.
  std::vector<UChar> folded(normal.size() * 3 + 1);
  err = U_ZERO_ERROR;
  len = u_strFoldCase(folded.data(), int32_t(folded.size()), normal.data(), int32_t(normal.size()), U_FOLD_CASE_DEFAULT,
                      &err);
  if (U_FAILURE(err)) return std::string(AText);
  folded.resize(size_t(len));
  // Folding can undo a composition (a folded capital with a mark): normalised again.
  std::vector<UChar> out(folded.size() * 3 + 1);
  err = U_ZERO_ERROR;
  len = unorm2_normalize(nfc, folded.data(), int32_t(folded.size()), out.data(), int32_t(out.size()), &err);
  if (U_FAILURE(err)) return std::string(AText);
  out.resize(size_t(len));
  std::string r;
  // Example: "Straße" and "STRASSE" both give "strasse".
  return IcuToUtf8(out, r) ? r : std::string(AText);
}

namespace {

// The NFC step of Key without folding, with the same fallback to the input.
std::string Nfc(const std::string& AText) {
  std::vector<UChar> text;
  if (!Utf8ToIcu(AText, text)) return AText;
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&err);
  if (U_FAILURE(err)) return AText;
  std::vector<UChar> out(text.size() * 3 + 1);
  const int32_t len = unorm2_normalize(nfc, text.data(), int32_t(text.size()), out.data(), int32_t(out.size()), &err);
  if (U_FAILURE(err)) return AText;
  out.resize(size_t(len));
  std::string r;
  return IcuToUtf8(out, r) ? r : AText;
}

// The code points of a valid UTF-8 text, in order.
std::vector<uint32_t> CodePoints(std::string_view AText) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < AText.size();) {
    size_t len;
    const uint32_t c = CodePointAt(AText, i, len);
    if (len == 0) break;
    out.push_back(c);
    i += len;
  }
  return out;
}

// A linear scan that keeps first-seen order.
void AddOnce(std::vector<uint32_t>& AList, uint32_t ACodePoint) {
  for (uint32_t c : AList)
    if (c == ACodePoint) return;
  AList.push_back(ACodePoint);
}

}  // namespace

std::string Visible(std::string_view AText) {
  if (!StrUtils::IsValidUtf8(AText)) return std::string(AText);
  std::string out;
  bool blank = false;
  for (size_t i = 0; i < AText.size();) {
    size_t len;
    const uint32_t c = CodePointAt(AText, i, len);
    const std::string_view bytes = AText.substr(i, len);
    i += len;
    if (IsInvisible(c)) continue;
    // Only white space reaches here, as invisibles were skipped above.
    if (IsBlankOrInvisible(c)) {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += bytes;
  }
  return Nfc(out);
}

std::vector<uint32_t> InvisibleChars(std::string_view AText) {
  std::vector<uint32_t> out;
  // Invalid UTF-8 gives an empty list.
  if (!StrUtils::IsValidUtf8(AText)) return out;
  for (uint32_t c : CodePoints(AText))
    if (IsInvisible(c)) AddOnce(out, c);
  return out;
}

std::vector<uint32_t> DifferingChars(std::string_view A, std::string_view B) {
  std::vector<uint32_t> out;
  if (!StrUtils::IsValidUtf8(A) || !StrUtils::IsValidUtf8(B)) return out;
  const std::vector<uint32_t> a = CodePoints(A), b = CodePoints(B);
  // Counted: "a\u200B\u200Bb" and "a\u200Bb" differ by one U+200B.
  auto count = [](const std::vector<uint32_t>& AList, uint32_t c) { return std::count(AList.begin(), AList.end(), c); };
  // Each code point is counted in both texts, quadratic in their length; the first pass adds A's
  // in A's order, the second those of B that A lacks or holds a different number of times.
  for (uint32_t c : a)
    if (count(a, c) != count(b, c)) AddOnce(out, c);
  for (uint32_t c : b)
    if (count(a, c) != count(b, c)) AddOnce(out, c);
  return out;
}

std::string CodePointList(const std::vector<uint32_t>& ACodePoints) {
  std::string out;
  for (uint32_t c : ACodePoints) {
    char code[16];
    // %04X pads to at least four digits: 0x41 gives U+0041, 0x1F600 gives U+1F600.
    std::snprintf(code, sizeof code, "U+%04X", unsigned(c));
    out += (out.empty() ? "" : ", ") + std::string(code);
  }
  return out;
}

}  // namespace NameText
