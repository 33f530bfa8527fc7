/*
 * Escapes text for XML in four forms that share one pass, AppendForm: element text, attribute
 * values, the workbook string form with _xHHHH_ escapes, and a clean form that only replaces
 * characters. Each Append, Escape or Clean function just picks a form. DecodeXString and Unescape
 * are the reading side; Unescape accepts only character references that CharRef finds allowed by
 * IsXmlChar.
 */
#include "Base/XmlText.h"

#include <cstdint>

#include "Base/StrUtils.h"

namespace XmlText {

namespace {

constexpr std::string_view kBox = "\xE2\x8E\x95";          // U+2395
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

enum class TForm { Text, Attr, XString, Clean };

bool IsControl(unsigned char c) { return c < 32 && c != '\t' && c != '\n' && c != '\r'; }

// U+FFFE and U+FFFF: valid UTF-8, but no XML character.
bool IsNonCharacter(std::string_view s, size_t i, size_t n) {
  return n == 3 && (unsigned char)s[i] == 0xEF && (unsigned char)s[i + 1] == 0xBF &&
         ((unsigned char)s[i + 2] == 0xBE || (unsigned char)s[i + 2] == 0xBF);
}

// "_xHHHH_" at position i: the code unit, or -1.
int XEscapeAt(std::string_view s, size_t i) {
  // Needs seven characters from i: "_x0041_" gives 0x41, while "_x00G1_" or a string cut short
  // gives -1.
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = StrUtils::HexDigitValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void AppendXEscape(std::string& AOut, unsigned AUnit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AOut += "_x";
  // Shifts of 12, 8, 4 and 0 give four upper-case hex digits, so 0x1F is written as "_x001F_".
  for (int shift = 12; shift >= 0; shift -= 4) AOut += kHex[(AUnit >> shift) & 15];
  AOut += '_';
}

bool AppendForm(std::string& AOut, std::string_view AText, TForm AForm) {
  const bool xstring = AForm == TForm::XString;
  bool replaced = false;
  AOut.reserve(AOut.size() + AText.size() + 8);
  for (size_t i = 0; i < AText.size();) {
    const unsigned char c = (unsigned char)AText[i];
    if (c < 0x80) {
      ++i;
      // In the XString form a control character keeps its value as an escape and counts as no
      // replacement; the other forms, Clean included, write U+2395 instead.
      if (IsControl(c)) {
        if (xstring) {
          AppendXEscape(AOut, c);
        } else {
          AOut += kBox;
          replaced = true;
        }
        continue;
      }
      if (AForm == TForm::Clean) {
        AOut += char(c);
        continue;
      }
      switch (c) {
        case '&': AOut += "&amp;"; break;
        case '<': AOut += "&lt;"; break;
        case '>': AOut += "&gt;"; break;
        case '"': AOut += "&quot;"; break;
        case '\'': AOut += AForm == TForm::Attr ? "&apos;" : "'"; break;
        case '_':
          // i already points past the '_', so i - 1 tests whether a literal _xHHHH_ starts here:
          // "_x0041_" becomes "_x005F_x0041_", which DecodeXString reads back as "_x0041_".
          AOut += xstring && XEscapeAt(AText, i - 1) >= 0 ? "_x005F_" : "_";
          break;
        default: AOut += char(c);
      }
      continue;
    }
    const size_t n = StrUtils::Utf8SeqLen(AText, i);
    // A byte that starts no valid sequence becomes U+FFFD in every form, and only that one byte is
    // skipped, so the next byte is judged afresh.
    if (n == 0) {
      AOut += kReplacement;
      replaced = true;
      ++i;
    } else if (IsNonCharacter(AText, i, n)) {
      if (xstring) {
        AppendXEscape(AOut, (unsigned char)AText[i + 2] == 0xBE ? 0xFFFE : 0xFFFF);
      } else {
        AOut += kBox;
        replaced = true;
      }
      i += n;
    } else {
      AOut.append(AText.substr(i, n));
      i += n;
    }
  }
  // True only if U+2395 or U+FFFD was written, never for entities or _xHHHH_ escapes.
  return replaced;
}

// A character XML 1.0 allows, as a character reference may name it.
bool IsXmlChar(uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The code point of "#37" or "#x25" (the name between "&" and ";"), or none.
std::optional<uint32_t> CharRef(std::string_view AName) {
  if (AName.size() < 2 || AName[0] != '#') return std::nullopt;
  const bool hex = AName[1] == 'x';
  std::string_view digits = AName.substr(hex ? 2 : 1);
  // At most eight digits keep the value within uint32_t before the range check; "#x" alone is
  // refused, and only a lower-case 'x' selects hex, so "#X25" fails as decimal.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t cp = 0;
  for (char d : digits) {
    int v = hex ? StrUtils::HexDigitValue(d) : (d >= '0' && d <= '9' ? d - '0' : -1);
    if (v < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + uint32_t(v);
  }
  // References to characters XML forbids, such as "#0" or "#xFFFE", give none.
  if (!IsXmlChar(cp)) return std::nullopt;
  return cp;
}

}  // namespace

bool AppendText(std::string& AOut, std::string_view AText) { return AppendForm(AOut, AText, TForm::Text); }

std::string EscapeText(std::string_view AText) {
  std::string s;
  AppendForm(s, AText, TForm::Text);
  return s;
}

bool AppendAttr(std::string& AOut, std::string_view AText) { return AppendForm(AOut, AText, TForm::Attr); }

std::string EscapeAttr(std::string_view AText) {
  std::string s;
  AppendForm(s, AText, TForm::Attr);
  return s;
}

bool AppendXString(std::string& AOut, std::string_view AText) { return AppendForm(AOut, AText, TForm::XString); }

std::string Clean(std::string_view AText) {
  std::string s;
  AppendForm(s, AText, TForm::Clean);
  return s;
}

std::string DecodeXString(std::string_view AText) {
  if (AText.find("_x") == std::string_view::npos) return std::string(AText);
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    int v = XEscapeAt(AText, i);
    // Surrogate halves cannot stand alone in UTF-8; they stay as written.
    if (v >= 0 && !(v >= 0xD800 && v <= 0xDFFF)) {
      StrUtils::AppendUtf8(out, uint32_t(v));
      // A decoded escape consumes seven characters; otherwise one byte is copied, so "_xD800_"
      // passes through unchanged.
      i += 7;
    } else {
      out += AText[i++];
    }
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view AText) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    if (AText[i] != '&') {
      out += AText[i++];
      continue;
    }
    // The name runs to the first ';' after the '&': "a&lt;b" gives "a<b", while "a & b" (no ';'
    // after it) or "&nbsp;" makes the whole result none.
    const size_t semi = AText.find(';', i + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view name = AText.substr(i + 1, semi - i - 1);
    bool found = false;
    for (const auto& [n, ch] : kNamed)
      if (name == n) {
        out += ch;
        found = true;
        break;
      }
    if (!found) {
      std::optional<uint32_t> cp = CharRef(name);
      if (!cp) return std::nullopt;
      StrUtils::AppendUtf8(out, *cp);
    }
    i = semi + 1;
  }
  return out;
}

}  // namespace XmlText
