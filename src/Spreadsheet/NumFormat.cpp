/*
 * Turns format settings into standard format codes, keeps a workbook's list of parsed codes
 * indexed by their text, writes code text back from parsed sections, compares sections, and holds
 * a mutex-guarded process-wide list of currency symbols. AddFormat parses an unseen code with
 * TsNumFormatParser and appends it; FByCode maps each code text to the indices of the entries
 * carrying it, and Delete rebuilds that map because later indices shift. NumFormatSectionsToString
 * writes one element at a time through ElementToString and gives the code of entries built from
 * sections. The builders call one another, and AddBuiltinBiffFormats fills the built-in table from
 * the currency and date/time builders.
 */
#include "Spreadsheet/NumFormat.h"

#include <algorithm>
#include <mutex>

#include "Base/StrUtils.h"
#include "Spreadsheet/NumFormatParser.h"

// ---- Currency registry

namespace {

// The symbols sit in a vector behind a mutex, and both RegisterCurrency and CurrencyRegistered
// take Lock before touching them.
struct TsCurrencyRegistry {
  std::mutex Lock;
  std::vector<std::string> Symbols{"USD", "$"};
};

TsCurrencyRegistry& Currencies() {
  // A function-local static is constructed on first use, and C++11 makes that construction
  // thread-safe, so the registry exists whenever either function is first called.
  static TsCurrencyRegistry r;
  return r;
}

// Day, month and year letters in either case; the date-code rewriting uses this to tell letter
// runs from separators.
bool IsDateLetter(char c) {
  char u = StrUtils::AsciiUpper(c);
  return u == 'D' || u == 'M' || u == 'Y';
}

// A zero or negative count gives an empty string, so a negative IntValue never reaches the size
// constructor as a huge size_t.
std::string Repeat(char c, int n) { return n > 0 ? std::string(size_t(n), c) : std::string(); }

}  // namespace

void RegisterCurrency(const std::string& ACurrencySymbol) {
  // An empty symbol is ignored, and a symbol equal to a registered one apart from case is not
  // added again, so "usd" leaves the list unchanged.
  if (ACurrencySymbol.empty()) return;
  auto& reg = Currencies();
  std::lock_guard<std::mutex> g(reg.Lock);
  for (const auto& s : reg.Symbols)
    if (StrUtils::SameText(s, ACurrencySymbol)) return;
  reg.Symbols.push_back(ACurrencySymbol);
}

// Linear scan under the lock, ignoring case, so "usd" matches the initial "USD".
bool CurrencyRegistered(const std::string& ACurrencySymbol) {
  auto& reg = Currencies();
  std::lock_guard<std::mutex> g(reg.Lock);
  for (const auto& s : reg.Symbols)
    if (StrUtils::SameText(s, ACurrencySymbol)) return true;
  return false;
}

// ---- Regeneration and equality

namespace {

// Values with a case are written as a bracketed name; any other value becomes "[Color" plus its
// decimal value, e.g. 128 gives "[Color128]".
std::string ColorName(uint32_t AColor) {
  switch (AColor) {
    case 0: return "[black]";
    case 255: return "[red]";
    case 65280: return "[green]";
    case 65535: return "[yellow]";
    case 16711680: return "[blue]";
    case 16711935: return "[magenta]";
    case 16776960: return "[cyan]";
    case 16777215: return "[white]";
  }
  return "[Color" + StrUtils::IntToStr(AColor) + "]";
}

// Writes one parsed element back as code text. Counts in IntValue become runs of the placeholder
// letter, e.g. nftMonth with 3 gives "MMM"; elements with no text form give an empty string.
std::string ElementToString(const TsNumFormatElement& E) {
  switch (E.Token) {
    case nftGeneral: return "General";
    case nftText: return E.TextValue.empty() ? "" : "\"" + E.TextValue + "\"";
    case nftYear: return Repeat('Y', E.IntValue);
    case nftMonth: return Repeat('M', E.IntValue);
    case nftDay: return Repeat('D', E.IntValue);
    case nftHour:
    case nftMinute:
    case nftSecond: {
      char c = E.Token == nftHour ? 'h' : E.Token == nftMinute ? 'm' : 's';
      // A negative count marks an elapsed-time field: hours with -1 give "[h]", hours with 2 give
      // "hh".
      return E.IntValue < 0 ? "[" + Repeat(c, -E.IntValue) + "]" : Repeat(c, E.IntValue);
    }
    case nftMilliseconds: return Repeat('0', E.IntValue);
    case nftIntOptDigit:
    case nftOptDecs:
    case nftFracNumOptDigit:
    case nftFracDenomOptDigit: return Repeat('#', E.IntValue);
    case nftIntZeroDigit:
    case nftZeroDecs:
    case nftExpDigits:
    case nftFracNumZeroDigit:
    case nftFracDenomZeroDigit: return Repeat('0', E.IntValue);
    case nftIntSpaceDigit:
    case nftSpaceDecs:
    case nftFracNumSpaceDigit:
    case nftFracDenomSpaceDigit: return Repeat('?', E.IntValue);
    // IntValue counts the zero placeholders at the end of the group: 1 gives "#,##0"; values
    // outside 0..3 give nothing.
    case nftIntTh:
      switch (E.IntValue) {
        case 0: return "#,###";
        case 1: return "#,##0";
        case 2: return "#,#00";
        case 3: return "#,000";
      }
      return "";
    case nftPercent: return "%";
    case nftFactor: {
      std::string s;
      // The factor text is repeated IntValue times, e.g. "," with 2 gives ",,".
      for (int i = 0; i < E.IntValue; ++i) s += E.TextValue;
      return s;
    }
    case nftFracSymbol: return "/";
    case nftFracDenom: return StrUtils::IntToStr(E.IntValue);
    case nftCurrSymbol: return E.TextValue.empty() ? "" : "[$" + E.TextValue + "]";
    case nftColor: return ColorName(uint32_t(E.IntValue));
    case nftSpace: return " ";
    case nftEscaped: return "\\" + E.TextValue;
    case nftRepeat: return "*" + E.TextValue;
    case nftTextFormat: return E.TextValue;
    case nftMonthMinute:
    case nftCountry:
    case nftCompareOp:
    case nftCompareValue:
    case nftEmptyCharWidth: return "";
    default: return E.TextValue;
  }
}

// Tokens whose meaning lies in TextValue; NumFormatSectionsEqual compares them by text and ignores
// their IntValue.
bool TextCompared(TsNumFormatToken T) {
  switch (T) {
    case nftText: case nftThSep: case nftDecSep: case nftAMPM: case nftDateTimeSep: case nftSign:
    case nftSignBracket: case nftExpChar: case nftExpSign: case nftPercent: case nftFracSymbol:
    case nftCurrSymbol: case nftCountry: case nftSpace: case nftEscaped: case nftRepeat:
    case nftEmptyCharWidth: case nftTextFormat:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Sections are joined with ';', each being the concatenation of its elements' text; an empty list
// gives an empty string.
std::string NumFormatSectionsToString(const TsNumFormatSections& ASections) {
  std::string r;
  for (size_t i = 0; i < ASections.size(); ++i) {
    if (i > 0) r += ';';
    for (const auto& e : ASections[i].Elements) r += ElementToString(e);
  }
  return r;
}

// Compares section by section: first the element count and the summary fields listed below, then
// each element's token and, by token, its text, float or integer value. Kind and Factor take no
// part in the comparison.
bool NumFormatSectionsEqual(const TsNumFormatSections& A, const TsNumFormatSections& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    const auto& a = A[i];
    const auto& b = B[i];
    if (a.Elements.size() != b.Elements.size() || a.NumFormat != b.NumFormat || a.Decimals != b.Decimals ||
        a.FracInt != b.FracInt || a.FracNumerator != b.FracNumerator || a.FracDenominator != b.FracDenominator ||
        a.CurrencySymbol != b.CurrencySymbol || a.Color != b.Color)
      return false;
    for (size_t j = 0; j < a.Elements.size(); ++j) {
      const auto& ea = a.Elements[j];
      const auto& eb = b.Elements[j];
      if (ea.Token != eb.Token) return false;
      if (TextCompared(ea.Token)) {
        if (ea.TextValue != eb.TextValue) return false;
      } else if (ea.Token == nftCompareOp || ea.Token == nftCompareValue) {
        if (ea.FloatValue != eb.FloatValue) return false;
      } else if (ea.Token != nftGeneral && ea.Token != nftFracDenom) {
        if (ea.IntValue != eb.IntValue) return false;
      }
    }
  }
  return true;
}

std::string TsNumFormatParams::NumFormatStr() const { return NumFormatSectionsToString(Sections); }

bool TsNumFormatParams::SectionsEqualTo(const TsNumFormatSections& ASections) const {
  return NumFormatSectionsEqual(Sections, ASections);
}

// Only the first section's kinds decide; null params or no sections count as not date/time.
bool IsDateTimeFormat(const TsNumFormatParams* AParams) {
  if (!AParams || AParams->Sections.empty()) return false;
  const auto& k = AParams->Sections[0].Kind;
  return k.Has(nfkDate) || k.Has(nfkTime);
}

bool IsTimeIntervalFormat(const TsNumFormatParams* AParams) {
  return AParams && !AParams->Sections.empty() && AParams->Sections[0].Kind.Has(nfkTimeInterval);
}

// A range check on the enum, so every TsNumberFormat value declared from nfShortDateTime through
// nfTimeInterval counts as date/time.
bool IsDateTimeFormat(TsNumberFormat AFormat) { return AFormat >= nfShortDateTime && AFormat <= nfTimeInterval; }

bool IsCurrencyFormat(TsNumberFormat AFormat) { return AFormat == nfCurrency || AFormat == nfCurrencyRed; }

// ---- The list

TsNumFormatList::TsNumFormatList(const TFormatSettings& AFormatSettings, bool AOwnsData)
    : FFormatSettings(AFormatSettings), FOwnsData(AOwnsData) {}

// Exact, case-sensitive text lookup; the front of each index vector is the lowest index carrying
// that text, or -1 when there is none.
int TsNumFormatList::FindByCode(const std::string& AFormatStr) const {
  auto it = FByCode.find(AFormatStr);
  return it == FByCode.end() ? -1 : it->second.front();
}

int TsNumFormatList::Append(std::unique_ptr<TsNumFormatParams> AParams) {
  // The index is recorded before the push, so it equals the position the entry then takes.
  FByCode[AParams->FormatCode].push_back(int(FItems.size()));
  FItems.push_back(std::move(AParams));
  return int(FItems.size()) - 1;
}

int TsNumFormatList::AddFormat(const std::string& AFormatStr) { return AddFormat(AFormatStr, -1); }

int TsNumFormatList::AddFormat(const std::string& AFormatStr, int32_t AID) {
  // An entry with the same text is reused when either id is below 0 or the ids match, and an entry
  // without an id takes AID. So the same text read with ids 5 and 7 gives two entries.
  if (auto it = FByCode.find(AFormatStr); it != FByCode.end())
    for (int i : it->second) {
      TsNumFormatParams& p = *FItems[size_t(i)];
      if (AID < 0 || p.ID < 0 || p.ID == AID) {
        if (p.ID < 0) p.ID = AID;
        return i;
      }
    }
  // A code the parser stops on is still stored, with its Status, so its text survives.
  TsNumFormatParser parser(AFormatStr, FFormatSettings);
  auto p = std::make_unique<TsNumFormatParams>();
  p->Sections = parser.Sections();
  p->FormatCode = AFormatStr;
  p->ID = AID;
  p->Status = parser.Status();
  return Append(std::move(p));
}

// Matches on parsed content, not text, so sections equal under NumFormatSectionsEqual reuse an
// entry whatever its code; a new entry keeps ID -1.
int TsNumFormatList::AddFormat(const TsNumFormatSections& ASections) {
  int i = Find(ASections);
  if (i >= 0) return i;
  auto p = std::make_unique<TsNumFormatParams>();
  p->Sections = ASections;
  p->FormatCode = NumFormatSectionsToString(ASections);
  return Append(std::move(p));
}

// Linear in the list length, comparing every entry's sections until one matches.
int TsNumFormatList::Find(const TsNumFormatSections& ASections) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->SectionsEqualTo(ASections)) return int(i);
  return -1;
}

// The pointer does not own the entry; the list's unique_ptr does, and Delete or Clear destroys it.
TsNumFormatParams* TsNumFormatList::Items(int AIndex) const {
  if (AIndex < 0 || size_t(AIndex) >= FItems.size()) return nullptr;
  return FItems[size_t(AIndex)].get();
}

void TsNumFormatList::Delete(int AIndex) {
  // Out-of-range indices are ignored.
  if (AIndex < 0 || size_t(AIndex) >= FItems.size()) return;
  FItems.erase(FItems.begin() + AIndex);
  // The indices after it move down: the index is made anew.
  FByCode.clear();
  // Rebuilt in index order, so each vector stays ascending and FindByCode still returns the lowest
  // index.
  for (size_t i = 0; i < FItems.size(); ++i) FByCode[FItems[i]->FormatCode].push_back(int(i));
}

// ---- Builders

std::string StripAMPM(const std::string& ATimeFormatString) {
  std::string r;
  size_t i = 0;
  const std::string& s = ATimeFormatString;
  // Each 'A' or 'a' is dropped along with the run of '/', 'M', 'P', 'm', 'p' after it; "h:nn
  // AM/PM" becomes "h:nn " and, after trimming, "h:nn".
  while (i < s.size()) {
    if (s[i] == 'A' || s[i] == 'a') {
      ++i;
      while (i < s.size() && std::string_view("/MPmp").find(s[i]) != std::string_view::npos) ++i;
    } else {
      r += s[i++];
    }
  }
  // The blank that stood before the AM/PM part is no part of the time.
  return StrUtils::Trim(r);
}

std::string AddAMPM(const std::string& ATimeFormatString, const TFormatSettings& AFormatSettings) {
  // Empty settings strings fall back to AM and PM.
  std::string am = AFormatSettings.TimeAMString.empty() ? "AM" : AFormatSettings.TimeAMString;
  std::string pm = AFormatSettings.TimePMString.empty() ? "PM" : AFormatSettings.TimePMString;
  // Other AM/PM strings than the letters themselves ("上午"/"下午") would read back
  // as literal text; "AMPM" stands for the settings' strings instead.
  if (!(StrUtils::SameText(am, "AM") && StrUtils::SameText(pm, "PM"))) return StripAMPM(ATimeFormatString) + " AMPM";
  // Any AM/PM part already present is stripped first so it is not doubled: "h:nn" gives "h:nn
  // AM/PM".
  return StripAMPM(ATimeFormatString) + " " + am + "/" + pm;
}

std::string AddIntervalBrackets(const std::string& AFormatString) {
  // Brackets the first field so it counts elapsed time: "h:nn:ss" gives "[h]:nn:ss" and "h" gives
  // "[h]"; a code already starting with '[' is returned unchanged.
  if (!AFormatString.empty() && AFormatString[0] == '[') return AFormatString;
  size_t p = AFormatString.find(':');
  if (p == std::string::npos) return "[" + AFormatString + "]";
  return "[" + AFormatString.substr(0, p) + "]" + AFormatString.substr(p);
}

namespace {

// Every run of M or Y in either case becomes AMonthLen or AYearLen copies of the run's first
// letter, keeping its case; other characters are copied. Lengths 3 and 4 turn "d/M/yy" into
// "d/MMM/yyyy".
std::string RewriteDateRuns(const std::string& ADateFormat, int AMonthLen, int AYearLen) {
  std::string r;
  size_t i = 0;
  while (i < ADateFormat.size()) {
    char c = ADateFormat[i];
    char u = StrUtils::AsciiUpper(c);
    if (u == 'M' || u == 'Y') {
      size_t j = i;
      while (j < ADateFormat.size() && StrUtils::AsciiUpper(ADateFormat[j]) == u) ++j;
      r += Repeat(c, u == 'M' ? AMonthLen : AYearLen);
      i = j;
    } else {
      r += c;
      ++i;
    }
  }
  return r;
}

// Day-month and month-year codes from the short date format. A dropped letter run
// takes the separator after it along, so "M/d/yy" gives "M/yy", not "M//yy".
std::string DayMonthOrMonthYear(const std::string& AShortDate, char ADrop) {
  std::string s;
  for (size_t i = 0; i < AShortDate.size();) {
    if (StrUtils::AsciiUpper(AShortDate[i]) == ADrop) {
      while (i < AShortDate.size() && StrUtils::AsciiUpper(AShortDate[i]) == ADrop) ++i;
      // The separator after the dropped run is skipped when the run opens the text or follows a
      // separator, so "yyyy-MM-dd" without years gives "MM-dd"; a run right after another letter
      // keeps the following separator.
      bool separatorBefore = s.empty() || !IsDateLetter(s.back());
      if (i < AShortDate.size() && !IsDateLetter(AShortDate[i]) && separatorBefore) ++i;
      continue;
    }
    s += AShortDate[i++];
  }
  // Separators left at either end are trimmed, e.g. the trailing '/' of "M/d/" once the year is
  // dropped.
  size_t b = 0, e = s.size();
  while (b < e && !IsDateLetter(s[b])) ++b;
  while (e > b && !IsDateLetter(s[e - 1])) --e;
  s = s.substr(b, e - b);
  // Only the first month run is padded to three letters with its own character: "M/yy" becomes
  // "MMM/yy"; longer runs stay as they are.
  for (size_t i = 0; i < s.size(); ++i)
    if (StrUtils::AsciiUpper(s[i]) == 'M') {
      size_t j = i;
      while (j < s.size() && s[j] == s[i]) ++j;
      if (j - i < 3) s.insert(j, 3 - (j - i), s[i]);
      break;
    }
  return s;
}

}  // namespace

// Two-letter months and years: "d/MMMM/yyyy" gives "d/MM/yy".
std::string MakeShortDateFormat(const std::string& ADateFormat) { return RewriteDateRuns(ADateFormat, 2, 2); }

std::string MakeLongDateFormat(const std::string& ADateFormat) { return RewriteDateRuns(ADateFormat, 3, 4); }

// Each format maps to a code from the settings; AFormatString matters only for nfTimeInterval, and
// any other format gives an empty string.
std::string BuildDateTimeFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                      const std::string& AFormatString) {
  const TFormatSettings& fs = AFormatSettings;
  auto withAMPM = [&](const std::string& t) {
    // A time code already holding 'a' or 'A' is taken as carrying its AM/PM part and kept as it
    // is.
    bool hasA = t.find_first_of("aA") != std::string::npos;
    return hasA ? t : AddAMPM(t, fs);
  };
  switch (ANumberFormat) {
    case nfShortDateTime: return fs.ShortDateFormat + " " + fs.ShortTimeFormat;
    case nfShortDate: return fs.ShortDateFormat;
    case nfLongDate: return fs.LongDateFormat;
    // The 24-hour variants drop any AM/PM part of the settings' time code.
    case nfShortTime: return StripAMPM(fs.ShortTimeFormat);
    case nfLongTime: return StripAMPM(fs.LongTimeFormat);
    case nfShortTimeAM: return withAMPM(fs.ShortTimeFormat);
    case nfLongTimeAM: return withAMPM(fs.LongTimeFormat);
    case nfDayMonth: return DayMonthOrMonthYear(fs.ShortDateFormat, 'Y');
    case nfMonthYear: return DayMonthOrMonthYear(fs.ShortDateFormat, 'D');
    case nfTimeInterval: return AFormatString.empty() ? "[h]:nn:ss" : AddIntervalBrackets(AFormatString);
    default: return "";
  }
}

std::string BuildCurrencyFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                      int ADecimals, int APosCurrFormat, int ANegCurrFormat,
                                      const std::string& ACurrencySymbol) {
  // %0 is the number and %1 the quoted symbol; pattern numbers are clamped below, so an
  // out-of-range number picks the nearest end of each table.
  static const char* const kPos[] = {"%1%0", "%0%1", "%1 %0", "%0 %1"};
  static const char* const kNeg[] = {"(%1%0)", "-%1%0", "%1-%0", "%1%0-", "(%0%1)", "-%0%1",
                                     "%0-%1", "%0%1-", "-%0 %1", "-%1 %0", "%0 %1-", "%1 %0-",
                                     "%1 -%0", "%0- %1", "(%1 %0)", "(%0 %1)"};
  if (APosCurrFormat < 0) APosCurrFormat = AFormatSettings.CurrencyFormat;
  if (ANegCurrFormat < 0) ANegCurrFormat = AFormatSettings.NegCurrFormat;
  if (ADecimals < 0) ADecimals = AFormatSettings.CurrencyDecimals;
  APosCurrFormat = std::clamp(APosCurrFormat, 0, 3);
  ANegCurrFormat = std::clamp(ANegCurrFormat, 0, 15);
  // Decimals of 0 or less give no decimal part; 2 gives "#,##0.00".
  std::string decs = ADecimals > 0 ? "." + Repeat('0', ADecimals) : "";
  std::string number = "#,##0" + decs;
  std::string symbol = ACurrencySymbol == "?" ? AFormatSettings.CurrencyString : ACurrencySymbol;
  bool red = ANumberFormat == nfCurrencyRed;
  if (!symbol.empty()) {
    std::string quoted = "\"" + symbol + "\"";
    auto fill = [&](const char* pattern, const std::string& num) {
      std::string s = pattern;
      s = StrUtils::ReplaceAll(s, "%0", num);
      return StrUtils::ReplaceAll(s, "%1", quoted);
    };
    // Three sections: positive, negative (with [red] for nfCurrencyRed) and zero, where the zero
    // section fills the positive pattern with "0" plus decimals. Symbol "$", 2 decimals and
    // patterns 0 and 1 give "$"#,##0.00;-"$"#,##0.00;"$"0.00.
    return fill(kPos[APosCurrFormat], number) + ";" + (red ? "[red]" : "") + fill(kNeg[ANegCurrFormat], number) +
           ";" + fill(kPos[APosCurrFormat], "0" + decs);
  }
  std::string neg;
  // Without a symbol only the sign style is kept: parentheses for 0, 14 and 15, a minus after the
  // number for 3, 4, 7, 10, 11 and 13, and a leading minus otherwise.
  switch (ANegCurrFormat) {
    case 0: case 14: case 15: neg = "(" + number + ")"; break;
    case 3: case 4: case 7: case 10: case 11: case 13: neg = number + "-"; break;
    default: neg = "-" + number;
  }
  return number + (red ? ";[red]" : ";") + neg + ";0" + decs;
}

std::string BuildNumberFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                    int ADecimals) {
  // Negative decimals take the settings' currency decimals for every format here, not only the
  // currency ones.
  if (ADecimals < 0) ADecimals = AFormatSettings.CurrencyDecimals;
  std::string d = ADecimals > 0 ? "." + Repeat('0', ADecimals) : "";
  switch (ANumberFormat) {
    case nfGeneral: return "";
    case nfFixed: return "0" + d;
    case nfFixedTh: return "#,##0" + d;
    case nfExp: return "0" + d + "E+00";
    case nfPercentage: return "0" + d + "%";
    case nfFraction:
      if (ADecimals == 0) return "# \?\?/\?\?";
      return "# " + Repeat('?', ADecimals) + "/" + Repeat('?', ADecimals);
    case nfCurrency:
    case nfCurrencyRed:
      return BuildCurrencyFormatString(ANumberFormat, AFormatSettings, ADecimals, -1, -1, "?");
    default:
      // Date/time formats raise ESpreadsheetError; other formats without a case give an empty
      // string.
      if (IsDateTimeFormat(ANumberFormat))
        throw ESpreadsheetError(
            "BuildNumberFormatString: Use BuildDateTimeFormatSstring to create a format string for date/time "
            "values.");
      return "";
  }
}

std::string BuildFractionFormatString(bool AMixedFraction, int ANumeratorDigits, int ADenominatorDigits) {
  std::string s = Repeat('?', ANumeratorDigits) + "/" +
                  (ADenominatorDigits >= 0 ? Repeat('?', ADenominatorDigits) : StrUtils::IntToStr(-ADenominatorDigits));
  return AMixedFraction ? "# " + s : s;
}

void AddBuiltinBiffFormats(std::vector<std::string>& AList, const TFormatSettings& AFormatSettings,
                           int ALastIndex) {
  const TFormatSettings& fs = AFormatSettings;
  // While filling, the list spans at least indices 0..48, so every fixed assignment below is in
  // range; indices without a code hold empty strings.
  AList.assign(size_t(std::max(ALastIndex + 1, 49)), std::string());
  AList[1] = "0";
  AList[2] = "0.00";
  AList[3] = "#,##0";
  AList[4] = "#,##0.00";
  // Indices 5 to 8 use the settings' symbol and patterns with 0 or 2 decimals, and 6 and 8 show
  // negatives in red.
  AList[5] = BuildCurrencyFormatString(nfCurrency, fs, 0, -1, -1, "?");
  AList[6] = BuildCurrencyFormatString(nfCurrencyRed, fs, 0, -1, -1, "?");
  AList[7] = BuildCurrencyFormatString(nfCurrency, fs, 2, -1, -1, "?");
  AList[8] = BuildCurrencyFormatString(nfCurrencyRed, fs, 2, -1, -1, "?");
  AList[9] = "0%";
  AList[10] = "0.00%";
  AList[11] = "0.00E+00";
  AList[12] = "# ?/?";
  AList[13] = "# \?\?/\?\?";
  // Indices 14 to 22 follow the settings' date and time codes.
  AList[14] = BuildDateTimeFormatString(nfShortDate, fs);
  AList[15] = BuildDateTimeFormatString(nfLongDate, fs);
  AList[16] = BuildDateTimeFormatString(nfDayMonth, fs);
  AList[17] = BuildDateTimeFormatString(nfMonthYear, fs);
  AList[18] = BuildDateTimeFormatString(nfShortTimeAM, fs);
  AList[19] = BuildDateTimeFormatString(nfLongTimeAM, fs);
  AList[20] = BuildDateTimeFormatString(nfShortTime, fs);
  AList[21] = BuildDateTimeFormatString(nfLongTime, fs);
  AList[22] = BuildDateTimeFormatString(nfShortDateTime, fs);
  AList[37] = "_(#,##0_);(#,##0)";
  AList[38] = "_(#,##0_);[Red](#,##0)";
  AList[39] = "_(#,##0.00_);(#,##0.00)";
  AList[40] = "_(#,##0.00_);[Red](#,##0.00)";
  AList[42] = "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)";
  AList[44] = "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)";
  // 41 and 43: the codes of 42 and 44 with the quoted currency string after the "_("
  // that opens each of the first three sections.
  auto withCurrency = [&](const std::string& code) {
    // With currency string "$" the section "_(* #,##0_)" becomes "_("$"* #,##0_)"; the fourth
    // section is left alone.
    std::vector<std::string> parts = StrUtils::Split(code, ';');
    for (size_t i = 0; i < parts.size() && i < 3; ++i)
      if (StrUtils::StartsWith(parts[i], "_(")) parts[i].insert(2, "\"" + fs.CurrencyString + "\"");
    std::string r;
    for (size_t i = 0; i < parts.size(); ++i) r += (i ? ";" : "") + parts[i];
    return r;
  };
  AList[41] = withCurrency(AList[42]);
  AList[43] = withCurrency(AList[44]);
  AList[45] = "nn:ss";
  AList[46] = "[h]:nn:ss";
  AList[47] = "nn:ss.z";
  AList[48] = "##0.0E+00";
  // Trimmed back to ALastIndex + 1 codes, so a small ALastIndex keeps only the first entries and a
  // negative one leaves the list empty.
  if (ALastIndex + 1 < int(AList.size())) AList.resize(size_t(std::max(ALastIndex + 1, 0)));
}
