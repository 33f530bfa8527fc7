/*
 * Turns a number-format code into sections of tokens, then classifies each section as a built-in
 * format wherever the regenerated code matches one. The constructor runs Parse, which dispatches
 * on the current character to scanner methods. Each scanner reads FCode at FCurrent, advances it,
 * and appends elements through AddElement to the section at FCurrSection; a ';' opens the next
 * section. CheckSection then derives each section's kind flags, decimals, fraction and currency
 * data, and compares the code against built format strings. Any error sets FStatus, which stops
 * the scanning loops, and Parse then resets every section's kind and format to general.
 */
#include "Spreadsheet/NumFormatParser.h"

#include <charconv>
#include <cmath>

#include "Base/StrUtils.h"

namespace {

// True only for the three integer-digit tokens; the '/' case uses it to find the run that becomes
// the numerator.
bool IsIntDigitToken(TsNumFormatToken T) {
  return T == nftIntOptDigit || T == nftIntZeroDigit || T == nftIntSpaceDigit;
}

// nftMilliseconds is not listed, so the forward scan in FixMonthMinuteToken steps over it rather
// than stopping there.
bool IsDateTimeToken(TsNumFormatToken T) {
  return T == nftYear || T == nftMonth || T == nftDay || T == nftHour || T == nftMinute || T == nftSecond;
}

// Length of the UTF-8 sequence starting with this byte (1 for stray bytes).
size_t Utf8SeqLen(unsigned char c) {
  // Lead bytes F0..F4 start four-byte sequences, while F5..FF and the bytes 80..C1 count as one
  // byte, so TakeChar always advances by at least one.
  if (c >= 0xF0 && c <= 0xF4) return 4;
  // For example, 0xE2 gives 3 and 0xF8 gives 1.
  if (c >= 0xE0) return c <= 0xEF ? 3 : 1;
  if (c >= 0xC2) return 2;
  return 1;
}

}  // namespace

// All parsing happens here, so Status and Sections are final as soon as the object exists.
TsNumFormatParser::TsNumFormatParser(const std::string& AFormatString, const TFormatSettings& AFormatSettings)
    : FCode(AFormatString), FFormatSettings(AFormatSettings) {
  Parse();
}

// Regenerated from every parsed section, not from one section.
std::string TsNumFormatParser::FormatString() const { return NumFormatSectionsToString(FSections); }

// Parse clears every kind after an error, so this gives false for a faulty code.
bool TsNumFormatParser::IsDateTimeFormat() const {
  for (const auto& s : FSections)
    if (s.Kind.Has(nfkDate) || s.Kind.Has(nfkTime)) return true;
  return false;
}

// Returns '\0' past the end, which lets the run-counting loops stop there without their own bounds
// checks.
char TsNumFormatParser::Peek(size_t AOffset) const {
  size_t i = FCurrent + AOffset;
  return i < FCode.size() ? FCode[i] : '\0';
}

// AddElement always writes to FSections[FCurrSection], so NewSection must keep that index current.
void TsNumFormatParser::AddElement(TsNumFormatToken AToken, std::string AText, int32_t AInt, double AFloat) {
  TsNumFormatElement e;
  e.Token = AToken;
  e.TextValue = std::move(AText);
  e.IntValue = AInt;
  e.FloatValue = AFloat;
  FSections[FCurrSection].Elements.push_back(std::move(e));
}

void TsNumFormatParser::NewSection() {
  FSections.emplace_back();
  FCurrSection = FSections.size() - 1;
}

// The current section is searched on each call, so a decimal separator anywhere earlier in it
// makes the following digits decimals.
bool TsNumFormatParser::InDecimals() const {
  for (const auto& e : FSections[FCurrSection].Elements)
    if (e.Token == nftDecSep) return true;
  return false;
}

// In the same way, any earlier '/' in the section makes the following digits part of the
// denominator.
bool TsNumFormatParser::AfterFraction() const {
  for (const auto& e : FSections[FCurrSection].Elements)
    if (e.Token == nftFracSymbol) return true;
  return false;
}

// One section exists from the start, so AddElement can write before any ';' is seen.
void TsNumFormatParser::Parse() {
  FSections.assign(1, TsNumFormatSection());
  FCurrSection = 0;
  // An empty code becomes a single General element.
  if (FCode.empty()) {
    AddElement(nftGeneral);
  } else {
    // Only characters that may open a section are handled here; everything else goes to
    // ScanGeneralPart, which returns after a ';' with the next section already open.
    while (!AtEnd() && FStatus == psOK) {
      char c = Peek();
      switch (c) {
        case '"': ScanQuotedText(); break;
        case ':': AddElement(nftDateTimeSep, ":"); ++FCurrent; break;
        // For example, "0;-0" yields two sections.
        case ';': NewSection(); ++FCurrent; break;
        case 'G': case 'g': ScanGeneral(); break;
        case '[': ScanBrackets(); break;
        default: ScanGeneralPart();
      }
    }
  }
  // Checking stops at the first section that sets an error.
  for (size_t i = 0; i < FSections.size() && FStatus == psOK; ++i) CheckSection(i);
  // When the second section is red currency, plain currency sections are promoted to red as well.
  if (FStatus == psOK && FSections.size() >= 2 && FSections[1].NumFormat == nfCurrencyRed)
    for (auto& s : FSections)
      if (s.NumFormat == nfCurrency) s.NumFormat = nfCurrencyRed;
  // The kinds and formats are reset here, but the elements read before the fault are kept.
  if (FStatus != psOK)
    for (auto& s : FSections) {
      s.Kind = {};
      s.NumFormat = nfGeneral;
    }
  // The empty code stays General whatever CheckSection set.
  if (FCode.empty()) FSections[0].NumFormat = nfGeneral;
}

void TsNumFormatParser::ScanGeneralPart() {
  while (!AtEnd() && FStatus == psOK) {
    char c = Peek();
    switch (c) {
      case ' ': AddElement(nftSpace, " "); ++FCurrent; break;
      case '"': ScanQuotedText(); break;
      // ScanNumber continues across '%', signs, 'E' and digits until it meets a character it does
      // not handle.
      case '#': case ',': case '-': case '.': case '0': case '?': ScanNumber(); break;
      case '(': case ')': AddElement(nftSignBracket, std::string(1, c)); ++FCurrent; break;
      // These three characters take the next UTF-8 sequence as their argument, stored as
      // nftRepeat, nftText or nftEmptyCharWidth respectively.
      case '*':
      case '\\':
      case '_': {
        ++FCurrent;
        AddElement(c == '*' ? nftRepeat : c == '\\' ? nftText : nftEmptyCharWidth, TakeChar());
        break;
      }
      case '@': AddElement(nftTextFormat, "@"); ++FCurrent; break;
      case 'A': case 'a': ScanAMPM(); break;
      case 'D': case 'H': case 'M': case 'N': case 'S': case 'Y':
      case 'd': case 'h': case 'm': case 'n': case 's': case 'y': ScanDateTime(); break;
      case 'G': case 'g': ScanGeneral(); break;
      case '[': ScanBrackets(); break;
      // Returns so that Parse's switch sees the first character of the new section.
      case ';': NewSection(); ++FCurrent; return;
      // Any other character is literal text, taken one UTF-8 sequence at a time so that multi-byte
      // symbols stay whole.
      default: AddElement(nftText, TakeChar());
    }
  }
}

// Skips the opener and returns the text up to the next AClose, with FCurrent left after it; for
// example, '"abc"' gives "abc". When no closer follows, it sets AStatus and leaves FCurrent just
// past the opener.
bool TsNumFormatParser::TakeUntil(char AClose, int AStatus, std::string& AText) {
  ++FCurrent;  // the opening character
  size_t close = FCode.find(AClose, FCurrent);
  if (close == std::string::npos) {
    FStatus = AStatus;
    return false;
  }
  AText = FCode.substr(FCurrent, close - FCurrent);
  FCurrent = close + 1;
  return true;
}

// Returns one UTF-8 sequence, or empty at the end; substr clips a sequence cut short by the end of
// the string.
std::string TsNumFormatParser::TakeChar() {
  if (AtEnd()) return "";
  std::string c = FCode.substr(FCurrent, Utf8SeqLen(static_cast<unsigned char>(Peek())));
  FCurrent += c.size();
  return c;
}

// Quoted text becomes a currency symbol only when the settings have a currency string and
// CurrencyRegistered accepts the text; otherwise it is literal.
void TsNumFormatParser::ScanQuotedText() {
  std::string text;
  if (!TakeUntil('"', psErrQuoteExpected, text)) return;
  if (!FFormatSettings.CurrencyString.empty() && !text.empty() && CurrencyRegistered(text))
    AddElement(nftCurrSymbol, text);
  else
    AddElement(nftText, text);
}

// Matches "General" case-insensitively, and the length check keeps substr in range. Any other word
// starting with G, such as "Gen", is an error.
void TsNumFormatParser::ScanGeneral() {
  if (FCode.size() - FCurrent >= 7 && StrUtils::SameText(std::string_view(FCode).substr(FCurrent, 7), "General")) {
    AddElement(nftGeneral);
    FCurrent += 7;
  } else {
    FStatus = psErrGeneralExpected;
  }
}

// Chooses integer, decimal or denominator tokens from what the current section already holds. It
// returns at the first character it does not handle and leaves that character for the caller.
void TsNumFormatParser::ScanNumber() {
  // Counts repeats of ch from FCurrent; the '\0' from Peek ends the run at the end of the code.
  auto runOf = [&](char ch) {
    size_t n = 0;
    while (Peek(n) == ch) ++n;
    return n;
  };
  while (!AtEnd() && FStatus == psOK) {
    char c = Peek();
    switch (c) {
      case '#': {
        size_t run = runOf('#');
        // A single '#' and ',' followed by '#'s then '0's, three in all, is a grouped integer. For
        // example, "#,##0" gives k=2 and z=1, producing nftIntTh with IntValue 1 and advancing 5
        // characters.
        if (run == 1 && Peek(1) == ',' && !InDecimals() && !AfterFraction()) {
          size_t k = 0;
          while (Peek(2 + k) == '#') ++k;
          size_t z = 0;
          while (Peek(2 + k + z) == '0') ++z;
          if (k <= 3 && k + z == 3) {
            AddElement(nftIntTh, ",", int32_t(z));
            FCurrent += 2 + k + z;
            // Commas straight after the group scale the value; for example, "#,##0," adds
            // nftFactor 1.
            size_t commas = runOf(',');
            if (commas > 0) {
              AddElement(nftFactor, ",", int32_t(commas));
              FCurrent += commas;
            }
          } else {
            // Otherwise, as in "#,0.00" (k=0, z=1), the "#," is dropped and the rest is read again
            // as digits.
            FCurrent += 2;  // "#," gives no element
          }
          break;
        }
        // After '/' the run is denominator digits, after '.' it is decimal places, and otherwise
        // it is integer digits; IntValue holds the run length.
        TsNumFormatToken t = AfterFraction() ? nftFracDenomOptDigit : InDecimals() ? nftOptDecs : nftIntOptDigit;
        AddElement(t, "", int32_t(run));
        FCurrent += run;
        break;
      }
      case '0': {
        // For example, "0.00" gives nftIntZeroDigit 1, nftDecSep, then nftZeroDecs 2.
        size_t run = runOf('0');
        TsNumFormatToken t = AfterFraction() ? nftFracDenomZeroDigit : InDecimals() ? nftZeroDecs : nftIntZeroDigit;
        AddElement(t, "", int32_t(run));
        FCurrent += run;
        // Commas straight after zeros form a scaling factor; for example, "0,," gives nftFactor 2.
        size_t commas = runOf(',');
        if (commas > 0) {
          AddElement(nftFactor, ",", int32_t(commas));
          FCurrent += commas;
        }
        break;
      }
      case '?': {
        size_t run = runOf('?');
        TsNumFormatToken t =
            AfterFraction() ? nftFracDenomSpaceDigit : InDecimals() ? nftSpaceDecs : nftIntSpaceDigit;
        AddElement(t, "", int32_t(run));
        FCurrent += run;
        break;
      }
      // A comma not taken by the grouped-integer pattern is a plain thousands separator.
      case ',': AddElement(nftThSep, ","); ++FCurrent; break;
      case '.': AddElement(nftDecSep, "."); ++FCurrent; break;
      case '%': AddElement(nftPercent, "%"); ++FCurrent; break;
      case '+': case '-': AddElement(nftSign, std::string(1, c)); ++FCurrent; break;
      // The nearest earlier integer-digit run is retagged as the numerator. In "# ?/?", the '?'
      // becomes nftFracNumSpaceDigit, the '#' stays an integer digit, and the '?' after '/'
      // becomes a denominator digit.
      case '/': {
        auto& els = FSections[FCurrSection].Elements;
        for (size_t i = els.size(); i-- > 0;)
          if (IsIntDigitToken(els[i].Token)) {
            els[i].Token = els[i].Token == nftIntOptDigit    ? nftFracNumOptDigit
                           : els[i].Token == nftIntZeroDigit ? nftFracNumZeroDigit
                                                             : nftFracNumSpaceDigit;
            break;
          }
        AddElement(nftFracSymbol, "/");
        ++FCurrent;
        break;
      }
      case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
        // After '/', a literal number is a fixed denominator; for example, "# ?/16" gives
        // nftFracDenom 16. from_chars leaves v at 0 when the number does not fit int32_t.
        // Elsewhere, a digit 1-9 is literal text.
        if (AfterFraction()) {
          size_t n = 0;
          while (Peek(n) >= '0' && Peek(n) <= '9') ++n;
          int32_t v = 0;
          std::from_chars(FCode.data() + FCurrent, FCode.data() + FCurrent + n, v);
          AddElement(nftFracDenom, "", v);
          FCurrent += n;
        } else {
          AddElement(nftText, std::string(1, c));
          ++FCurrent;
        }
        break;
      // For example, "E+00" gives nftExpChar, nftExpSign '+' and nftExpDigits 2; CheckSection
      // rejects a second exponent letter.
      case 'E': case 'e': {
        AddElement(nftExpChar, std::string(1, c));
        ++FCurrent;
        if (Peek() == '+' || Peek() == '-') {
          AddElement(nftExpSign, std::string(1, Peek()));
          ++FCurrent;
        }
        size_t run = runOf('0');
        if (run > 0) {
          AddElement(nftExpDigits, "", int32_t(run));
          FCurrent += run;
        }
        break;
      }
      case 'G': case 'g': ScanGeneral(); break;
      // An unhandled character ends the number without being consumed.
      default: return;
    }
  }
}

// Each run of one letter, in either case, becomes one element with its length in IntValue; for
// example, "yyyy" gives nftYear 4.
void TsNumFormatParser::ScanDateTime() {
  while (!AtEnd() && FStatus == psOK) {
    char c = Peek();
    char u = StrUtils::AsciiUpper(c);
    if (u == 'Y' || u == 'D' || u == 'H' || u == 'S' || u == 'M' || u == 'N') {
      size_t n = 0;
      while (StrUtils::AsciiUpper(Peek(n)) == u) ++n;
      // Both 'M' and 'N' become nftMonthMinute and keep their letter until FixMonthMinuteToken
      // decides from the neighbouring elements.
      TsNumFormatToken t = u == 'Y' ? nftYear : u == 'D' ? nftDay : u == 'H' ? nftHour : u == 'S' ? nftSecond
                                                                                               : nftMonthMinute;
      AddElement(t, t == nftMonthMinute ? std::string(1, c) : std::string(), int32_t(n));
      FCurrent += n;
    } else if (c == ',' || c == '-') {
      AddElement(nftText, std::string(1, c));
      ++FCurrent;
    } else if (c == '.') {
      char next = Peek(1);
      if (next == '0' || next == 'z' || next == 'Z') {
        AddElement(nftDecSep, ".");
        ++FCurrent;
        size_t n = 0;
        while (Peek(n) == next) ++n;
        AddElement(nftMilliseconds, "", int32_t(n));
        FCurrent += n;
      } else {
        AddElement(nftDateTimeSep, ".");
        ++FCurrent;
      }
    } else if (c == '/' || c == ':') {
      AddElement(nftDateTimeSep, std::string(1, c));
      ++FCurrent;
    } else if (c == 'A' || c == 'a') {
      ScanAMPM();
    } else if (c == '[') {
      ScanBrackets();
    } else if (c == '\\') {
      ++FCurrent;
      AddElement(nftEscaped, TakeChar());
    } else {
      // Any other character ends the date-time run and goes back to the caller.
      return;
    }
  }
}

// Takes the run of characters from "AMPamp/", such as "AM/PM" or "a/p", as one element. The
// opening 'A' or 'a' is itself in that set, so at least one character is always consumed.
void TsNumFormatParser::ScanAMPM() {
  size_t n = 0;
  while (std::string_view("AMPamp/").find(Peek(n)) != std::string_view::npos && Peek(n) != '\0') ++n;
  AddElement(nftAMPM, FCode.substr(FCurrent, n));
  FCurrent += n;
  auto& els = FSections[FCurrSection].Elements;
  // Only the closest hour element before the AM/PM gets TextValue "AM"; an hour after it is left
  // unchanged.
  for (size_t i = els.size(); i-- > 0;)
    if (els[i].Token == nftHour) {
      els[i].TextValue = "AM";
      break;
    }
}

// Handles currency-and-country, condition, elapsed-time, colour-name and indexed-colour brackets.
// An empty or unrecognised bracket sets psErrNoValidBracket.
void TsNumFormatParser::ScanBrackets() {
  std::string content;
  if (!TakeUntil(']', psErrNoValidBracket, content)) return;
  if (content.empty()) {
    FStatus = psErrNoValidBracket;
    return;
  }
  char first = content[0];
  // "[$X-12]" gives nftCurrSymbol "X" and nftCountry "X12". Without a dash only the symbol is
  // added, and with an empty symbol only the country is added.
  if (first == '$') {
    size_t dash = content.find('-', 1);
    std::string symbol = content.substr(1, dash == std::string::npos ? std::string::npos : dash - 1);
    if (!symbol.empty()) AddElement(nftCurrSymbol, symbol);
    if (dash != std::string::npos) AddElement(nftCountry, symbol + content.substr(dash + 1));
    return;
  }
  // A condition such as "[>=100]" gives nftCompareOp ">=" with 100 in FloatValue; anything left
  // after the number makes the bracket invalid.
  if (first == '<' || first == '=' || first == '>') {
    size_t i = 1;
    // A second operator character makes two-character operators such as "<=" or "<>".
    if (i < content.size() && (content[i] == '<' || content[i] == '=' || content[i] == '>')) ++i;
    std::string op = content.substr(0, i);
    while (i < content.size() && content[i] == ' ') ++i;
    size_t start = i;
    while (i < content.size() && std::string_view("+-.0123456789").find(content[i]) != std::string_view::npos) ++i;
    std::string number = content.substr(start, i - start);
    while (i < content.size() && content[i] == ' ') ++i;
    auto value = StrUtils::ParseNumber(number);
    if (i != content.size() || !value) {
      FStatus = psErrNoValidBracket;
      return;
    }
    AddElement(nftCompareOp, op, 0, *value);
    return;
  }
  char u = StrUtils::AsciiUpper(first);
  // A bracket holding only repeats of H, M, N or S is an elapsed unit stored with a negative
  // count; for example, "[hh]" gives nftHour -2, and "[m]" gives nftMinute directly.
  if (u == 'H' || u == 'M' || u == 'N' || u == 'S') {
    size_t n = 0;
    while (n < content.size() && StrUtils::AsciiUpper(content[n]) == u) ++n;
    if (n == content.size()) {
      TsNumFormatToken t = u == 'H' ? nftHour : u == 'S' ? nftSecond : nftMinute;
      AddElement(t, "", -int32_t(n));
      return;
    }
  }
  // Names are matched case-insensitively, but the element keeps the original bracket text.
  std::string name = StrUtils::LowerCase(content);
  static const std::pair<const char*, int32_t> kColors[] = {
      {"red", 255},        {"black", 0},     {"blue", 16711680}, {"white", 16777215},
      {"green", 65280},    {"yellow", 65535}, {"cyan", 16776960}, {"magenta", 16711935}};
  for (const auto& [n, v] : kColors)
    if (name == n) {
      AddElement(nftColor, content, v);
      return;
    }
  // "[Color 10]" gives a colour element with IntValue 10; a part that is not an integer sets
  // psErrNoValidColorIndex.
  if (StrUtils::StartsWith(name, "color")) {
    auto idx = StrUtils::ParseInt(StrUtils::Trim(name.substr(5)));
    if (!idx) {
      FStatus = psErrNoValidColorIndex;
      return;
    }
    AddElement(nftColor, content, int32_t(*idx));
    return;
  }
  FStatus = psErrNoValidBracket;
}

// An element is month if a year or day follows it, and minute if a second follows. Any other date
// or time token, or another M/N, ends the forward search undecided. The backward search then looks
// for the nearest year, day or month (month) or hour or minute (minute), stopping at a second. For
// example, "hh:mm" gives minute, "mm:ss" gives minute, and "m/d/yyyy" gives month.
void TsNumFormatParser::FixMonthMinuteToken(TsNumFormatSection& ASection) {
  auto& els = ASection.Elements;
  for (size_t i = 0; i < els.size(); ++i) {
    if (els[i].Token != nftMonthMinute) continue;
    TsNumFormatToken decided = nftMonthMinute;
    for (size_t j = i + 1; j < els.size() && decided == nftMonthMinute; ++j) {
      TsNumFormatToken t = els[j].Token;
      if (t == nftYear || t == nftDay) decided = nftMonth;
      else if (t == nftSecond) decided = nftMinute;
      else if (IsDateTimeToken(t) || t == nftMonthMinute) break;  // nearest after decides nothing else
    }
    if (decided == nftMonthMinute)
      for (size_t j = i; j-- > 0;) {
        TsNumFormatToken t = els[j].Token;
        if (t == nftYear || t == nftDay || t == nftMonth) { decided = nftMonth; break; }
        if (t == nftHour || t == nftMinute) { decided = nftMinute; break; }
        if (t == nftSecond) break;
      }
    // With no deciding neighbour, as in a lone "mm", the element becomes month and the section is
    // marked as a date.
    if (decided == nftMonthMinute) {
      decided = nftMonth;
      ASection.Kind.Include(nfkDate);
    }
    els[i].Token = decided;
    // The 'm' or 'n' letter kept during scanning is dropped once the token is decided.
    els[i].TextValue.clear();
  }
}

// Recomputes one section's flags from scratch, rejects invalid combinations with an early return
// and a status, and otherwise sets NumFormat.
void TsNumFormatParser::CheckSection(size_t AIndex) {
  TsNumFormatSection& s = FSections[AIndex];
  s.Kind = {};
  // A single section holding only "General" is general with no further checks.
  if (FSections.size() == 1 && s.Elements.size() == 1 && s.Elements[0].Token == nftGeneral) {
    s.NumFormat = nfGeneral;
    return;
  }
  bool hasMonthMinute = false;
  for (const auto& e : s.Elements)
    if (e.Token == nftMonthMinute) hasMonthMinute = true;
  // Deciding first lets the loop below count month as a date and minute as a time.
  if (hasMonthMinute) FixMonthMinuteToken(s);

  bool fraction = false, exp = false, currency = false;
  // Holds the last integer run length, or 1 after a grouped integer, and becomes FracInt at '/'.
  // For example, "# ?/?" gives FracInt 1, because the '?' before '/' was already retagged as the
  // numerator.
  int32_t lastIntCount = 0;
  for (auto& e : s.Elements) {
    switch (e.Token) {
      case nftYear: case nftMonth: case nftDay: s.Kind.Include(nfkDate); break;
      case nftHour: case nftMinute: case nftSecond: case nftMilliseconds:
        s.Kind.Include(nfkTime);
        if (e.IntValue < 0) s.Kind.Include(nfkTimeInterval);
        break;
      case nftIntTh: s.Kind.Include(nfkHasThSep); lastIntCount = 1; break;
      case nftIntOptDigit: case nftIntZeroDigit: case nftIntSpaceDigit: lastIntCount = e.IntValue; break;
      // Only '0' decimal runs set Decimals, capped at 255 to fit uint8_t.
      case nftZeroDecs: s.Decimals = uint8_t(std::min(e.IntValue, 255)); break;
      case nftExpChar:
        if (exp) { FStatus = psErrMultipleExpChars; return; }
        exp = true;
        s.Kind.Include(nfkExp);
        break;
      case nftPercent: s.Kind.Include(nfkPercent); break;
      case nftFactor:
        // Each comma divides by a thousand, so a factor count of 2 gives 1e-6.
        e.FloatValue = std::pow(10.0, -3.0 * e.IntValue);
        s.Factor = e.FloatValue;
        s.Kind.Include(nfkHasFactor);
        break;
      case nftFracSymbol:
        if (fraction) { FStatus = psErrMultipleFracSymbols; return; }
        fraction = true;
        s.Kind.Include(nfkFraction);
        s.FracInt = lastIntCount;
        break;
      case nftFracNumZeroDigit: case nftFracNumSpaceDigit: s.FracNumerator = e.IntValue; break;
      case nftFracDenomZeroDigit: case nftFracDenomSpaceDigit: s.FracDenominator = e.IntValue; break;
      case nftFracDenom: s.FracDenominator = -e.IntValue; break;
      case nftCurrSymbol:
        if (currency) { FStatus = psErrMultipleCurrSymbols; return; }
        currency = true;
        s.Kind.Include(nfkCurrency);
        s.CurrencySymbol = e.TextValue;
        break;
      case nftColor: s.Kind.Include(nfkHasColor); s.Color = uint32_t(e.IntValue); break;
      default: break;
    }
  }
  bool dateTime = s.Kind.Has(nfkDate) || s.Kind.Has(nfkTime);
  // A date or time section cannot also hold a percent, an exponent, a currency symbol or a
  // fraction.
  if (dateTime && (s.Kind.Has(nfkPercent) || s.Kind.Has(nfkExp) || s.Kind.Has(nfkCurrency) ||
                   s.Kind.Has(nfkFraction))) {
    FStatus = psErrNoValidDateTimeFormat;
    return;
  }
  s.NumFormat = nfCustom;
  // The comparisons below use the code regenerated from all sections.
  const std::string code = FormatString();
  if (dateTime || hasMonthMinute) {
    if (s.Kind.Has(nfkTimeInterval)) {
      s.NumFormat = nfTimeInterval;
      return;
    }
    // Tries each format from nfShortDateTime to nfTimeInterval, first as built and then with '/'
    // and ':' replaced by the settings' separators and 'n' by 'm'. The two AM formats keep '/' as
    // it is. The first match wins, and no match leaves nfCustom.
    for (int nf = nfShortDateTime; nf <= nfTimeInterval; ++nf) {
      std::string built = BuildDateTimeFormatString(TsNumberFormat(nf), FFormatSettings);
      if (built.empty()) continue;
      bool eq = StrUtils::SameText(code, built);
      if (!eq) {
        std::string local = built;
        if (nf != nfShortTimeAM && nf != nfLongTimeAM)
          local = StrUtils::ReplaceAll(local, "/", FFormatSettings.DateSeparator);
        local = StrUtils::ReplaceAll(local, ":", FFormatSettings.TimeSeparator);
        local = StrUtils::ReplaceAll(local, "n", "m");
        eq = StrUtils::SameText(code, local);
      }
      if (eq) {
        s.NumFormat = TsNumberFormat(nf);
        return;
      }
    }
    return;
  }
  // This is nfFraction only when the code equals the fraction string built from the integer flag
  // and the numerator and denominator values.
  if (s.Kind.Has(nfkFraction) &&
      code == BuildFractionFormatString(s.FracInt > 0, s.FracNumerator, s.FracDenominator)) {
    s.NumFormat = nfFraction;
  } else {
    // Otherwise the first of these formats whose built string, using the section's Decimals,
    // equals the code is chosen.
    for (TsNumberFormat nf : {nfFixed, nfFixedTh, nfExp, nfPercentage})
      if (code == BuildNumberFormatString(nf, FFormatSettings, s.Decimals)) {
        s.NumFormat = nf;
        break;
      }
  }
  // An unmatched currency section becomes currency, or red currency when its colour is 255, the
  // value "[red]" produces.
  if (s.NumFormat == nfCustom && s.Kind.Has(nfkCurrency)) s.NumFormat = s.Color == 255 ? nfCurrencyRed : nfCurrency;
}
