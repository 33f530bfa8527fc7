/*
 * Turns a number and its parsed number format into the text a cell shows. ConvertFloatToStr picks
 * a section by the value's sign, takes the absolute value scaled for percent or a factor, and
 * hands it to a TRenderer. The renderer walks the section's elements left to right: placeholder
 * runs become a plain number, a scientific mantissa and exponent or a fraction, and other elements
 * add literal text, settings separators or date and time parts split once per call. When a value
 * cannot be shown under the section, the general text is used instead.
 */
#include "Spreadsheet/NumDisplayText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

// Dates past 31 December 9999 have no calendar text.
constexpr double kMaxDateTime = 2958466.0;

std::string General(double AValue, const TFormatSettings& AFs) {
  std::string s = StrUtils::FormatGeneralNumber(AValue);
  // The general text is built with "." and only then given the settings' separator.
  if (AFs.DecimalSeparator != ".") s = StrUtils::ReplaceAll(s, ".", AFs.DecimalSeparator);
  return s;
}

std::string Pad(int64_t AValue, int AWidth) {
  std::string s = StrUtils::IntToStr(AValue);
  if (int(s.size()) < AWidth) s.insert(0, size_t(AWidth) - s.size(), '0');
  return s;
}

// A non-negative finite value rounded half away from zero to ADecimals places, as
// decimal digits of the integer part and exactly ADecimals fraction digits. Works
// from the value's 15 significant digits, so 0.1 never shows binary noise.
void RoundedDigits(double AValue, int ADecimals, std::string& AInt, std::string& AFrac) {
  AInt = "0";
  AFrac.assign(size_t(ADecimals), '0');
  if (AValue == 0) return;
  char buf[64];
  // Fourteen places after the point in scientific form give the 15 significant digits, followed by
  // the exponent.
  auto res = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific, 14);
  std::string_view sci(buf, size_t(res.ptr - buf));
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = sci.substr(e + 1);
  if (!es.empty() && es[0] == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);
  // digits d1 d2 ... with the point after exp + 1 of them.
  int pointPos = exp + 1;
  int keep = pointPos + ADecimals;  // digits kept from the left
  // The value lies below the last kept place by more than a digit, as 0.0004 with 2 decimals
  // (exponent -4, keep -1), so the zeros set above stand.
  if (keep < 0) return;
  if (keep < int(digits.size())) {
    // Half away from zero: 0.125 with 2 decimals has digits 125…, exponent -1 and keep 2; the
    // third digit 5 rounds 12 up to 13, giving 0.13.
    bool up = digits[size_t(keep)] >= '5';
    digits.resize(size_t(keep));
    if (up) {
      int i = keep - 1;
      while (i >= 0 && digits[size_t(i)] == '9') digits[size_t(i--)] = '0';
      if (i >= 0) ++digits[size_t(i)];
      else {
        // Nines carried past the first digit: 9.996 with 2 decimals becomes 999, then 000, a 1
        // goes in front and the point moves right, giving 10.00.
        digits.insert(digits.begin(), '1');
        ++pointPos;
      }
    }
  } else {
    digits.append(size_t(keep) - digits.size(), '0');
  }
  // Now digits holds pointPos + ADecimals digits (pointPos may be <= 0).
  if (pointPos <= 0) {
    AInt = "0";
    // Zeros for a negative pointPos come between the point and the digits: 0.006 with 2 decimals
    // rounds to digit 1 with pointPos -1, giving fraction 01.
    AFrac = std::string(size_t(-pointPos), '0') + digits;
    AFrac.resize(size_t(ADecimals), '0');
  } else {
    AInt = digits.substr(0, size_t(pointPos));
    AFrac = digits.substr(size_t(pointPos));
    size_t nz = AInt.find_first_not_of('0');
    AInt = nz == std::string::npos ? "0" : AInt.substr(nz);
  }
}

bool IsIntElement(TsNumFormatToken T) {
  return T == nftIntOptDigit || T == nftIntZeroDigit || T == nftIntSpaceDigit || T == nftIntTh;
}
bool IsDecElement(TsNumFormatToken T) { return T == nftZeroDecs || T == nftOptDecs || T == nftSpaceDecs; }
bool IsNumElement(TsNumFormatToken T) {
  return T == nftFracNumOptDigit || T == nftFracNumSpaceDigit || T == nftFracNumZeroDigit;
}
bool IsDenomElement(TsNumFormatToken T) {
  return T == nftFracDenomOptDigit || T == nftFracDenomSpaceDigit || T == nftFracDenomZeroDigit ||
         T == nftFracDenom;
}

char PlaceholderChar(TsNumFormatToken T) {
  switch (T) {
    case nftIntZeroDigit: case nftZeroDecs: case nftFracNumZeroDigit: case nftFracDenomZeroDigit: return '0';
    case nftIntSpaceDigit: case nftSpaceDecs: case nftFracNumSpaceDigit: case nftFracDenomSpaceDigit: return '?';
    default: return '#';
  }
}

// The placeholder pattern of integer-like elements ("#,##0" counts as "###0").
std::string Pattern(const std::vector<TsNumFormatElement>& AEls, size_t AFrom, size_t ATo, bool* AThousands) {
  std::string p;
  for (size_t i = AFrom; i < ATo; ++i) {
    const auto& e = AEls[i];
    if (e.Token == nftIntTh) {
      // A grouped run counts as four positions, IntValue of them "0" and the rest "#", so one zero
      // gives ###0; any group element sets *AThousands.
      p += std::string(size_t(4 - std::clamp(e.IntValue, 0, 3)), '#') + std::string(size_t(std::clamp(e.IntValue, 0, 3)), '0');
      if (AThousands) *AThousands = true;
    } else if (e.Token == nftThSep) {
      if (AThousands) *AThousands = true;
    } else if (e.Token == nftFracDenom) {
      p += StrUtils::IntToStr(e.IntValue);
    } else {
      p += std::string(size_t(std::max(e.IntValue, 0)), PlaceholderChar(e.Token));
    }
  }
  return p;
}

// Integer digits laid out by placeholders: "0" pads with zeros, "?" with blanks; an
// integer part of exactly "0" is dropped when the first placeholder is "#" or "?".
std::string LayoutInt(std::string ADigits, const std::string& APattern, bool AThousands,
                      const TFormatSettings& AFs) {
  // Example: 0.5 under #.00 has integer digits 0 and pattern #, so the integer part is empty and
  // the whole text reads .50.
  if (ADigits == "0" && !APattern.empty() && (APattern[0] == '#' || APattern[0] == '?')) ADigits.clear();
  if (ADigits == "0" && APattern.empty()) ADigits.clear();
  std::string out = ADigits;
  // Positions to the left of the digits, counted from the right of the pattern.
  for (size_t i = ADigits.size(); i < APattern.size(); ++i) {
    char p = APattern[APattern.size() - 1 - i];
    if (p == '0') out.insert(out.begin(), '0');
    else if (p == '?') out.insert(out.begin(), ' ');
  }
  if (AThousands) {
    size_t firstDigit = out.find_first_not_of(' ');
    if (firstDigit != std::string::npos) {
      std::string lead = out.substr(0, firstDigit), num = out.substr(firstDigit);
      std::string grouped;
      for (size_t i = 0; i < num.size(); ++i) {
        // A separator goes before each digit with a multiple of three digits after it: 1234567
        // gives 1,234,567; leading blanks stay outside the grouping.
        if (i > 0 && (num.size() - i) % 3 == 0) grouped += AFs.ThousandSeparator;
        grouped += num[i];
      }
      out = lead + grouped;
    }
  }
  return out;
}

struct TDateParts {
  int64_t Days = 0;
  // The defaults are day 0, 30 December 1899, a Saturday (6 with Sunday first); D keeps them for
  // sections without a date or time.
  int Year = 1899, Month = 12, Day = 30, WeekDay = 6;
  int Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

// AUnitMs: the smallest time unit shown (1000 for seconds, 10 for hundredths), to
// which the time of day is rounded, as 12:34:56.789 shows 12:34:57 under hh:mm:ss.
TDateParts SplitDateTime(double AValue, int64_t AUnitMs) {
  TDateParts p;
  double days = std::floor(AValue);
  int64_t ms = int64_t(std::llround((AValue - days) * 86400000.0));
  if (AUnitMs > 1) ms = (ms + AUnitMs / 2) / AUnitMs * AUnitMs;
  p.Days = int64_t(days);
  // Rounding can reach 24:00:00, which becomes midnight of the next day.
  if (ms >= 86400000) {
    ++p.Days;
    ms -= 86400000;
  }
  p.Hour = int(ms / 3600000);
  p.Minute = int(ms / 60000 % 60);
  p.Second = int(ms / 1000 % 60);
  p.MSec = int(ms % 1000);
  // Civil date from days since 1970-01-01 (day 0 here is 1899-12-30).
  int64_t z = p.Days - 25569 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  p.Day = int(doy - (153 * mp + 2) / 5 + 1);
  p.Month = int(mp < 10 ? mp + 3 : mp - 9);
  p.Year = int(y + (p.Month <= 2 ? 1 : 0));
  // Day 0 is a Saturday, index 6; the added 7 keeps days before day 0 non-negative.
  p.WeekDay = int(((p.Days + 6) % 7 + 7) % 7);
  return p;
}

// Renders one format section for a non-negative value into Out; the minus comes in separately so
// Sign can write it once, before the first number.
class TRenderer {
 public:
  TRenderer(const TsNumFormatSection& ASection, double AValue, bool ANegSign, const TFormatSettings& AFs)
      : S(ASection), Els(ASection.Elements), V(AValue), NegSign(ANegSign), Fs(AFs) {}

  // False when the value cannot be shown under this section (the caller falls back
  // to the general text).
  bool Render(std::string& AOut) {
    if (S.Kind.Has(nfkDate) || S.Kind.Has(nfkTime)) {
      if (V >= kMaxDateTime) return false;
      // Time sections round to whole seconds, date-only sections keep milliseconds; a milliseconds
      // element narrows the unit to 100, 10 or 1 ms for one, two or three digits.
      int64_t unit = S.Kind.Has(nfkTime) ? 1000 : 1;
      for (const auto& e : Els)
        if (e.Token == nftMilliseconds) unit = e.IntValue >= 3 ? 1 : e.IntValue == 2 ? 10 : 100;
      D = SplitDateTime(V, unit);
    }
    size_t i = 0;
    while (i < Els.size()) {
      const auto& e = Els[i];
      // A decimal point followed by decimal placeholders also opens a number, as in .00; in a time
      // section that point belongs to fractional seconds instead.
      if (IsIntElement(e.Token) || (e.Token == nftDecSep && NextIsDecimal(i) && !S.Kind.Has(nfkTime))) {
        if (!NumberPart(i)) return false;
        continue;
      }
      // Numerator placeholders start a fraction only when a / comes before any decimal point or
      // exponent; otherwise Element handles them.
      if (IsNumElement(e.Token) && FractionAhead(i)) {
        if (!Fraction(i, i)) return false;
        continue;
      }
      Element(e);
      ++i;
    }
    AOut = Out;
    return true;
  }

 private:
  bool NextIsDecimal(size_t I) const { return I + 1 < Els.size() && IsDecElement(Els[I + 1].Token); }

  bool FractionAhead(size_t I) const {
    for (size_t j = I; j < Els.size(); ++j) {
      if (Els[j].Token == nftFracSymbol) return true;
      if (Els[j].Token == nftDecSep || Els[j].Token == nftExpChar) return false;
    }
    return false;
  }

  void Sign() {
    if (NegSign && !SignDone) Out += "-";
    SignDone = true;
  }

  bool NumberPart(size_t& I) {
    size_t intStart = I, intEnd = I;
    // Group separators join the integer run only when another integer placeholder follows them.
    while (intEnd < Els.size() &&
           (IsIntElement(Els[intEnd].Token) ||
            (Els[intEnd].Token == nftThSep && intEnd + 1 < Els.size() && IsIntElement(Els[intEnd + 1].Token))))
      ++intEnd;
    // A fraction after the integer digits: the whole part of a mixed fraction.
    for (size_t j = intEnd; j < Els.size(); ++j) {
      // Numerator placeholders after the integer run, before any point or exponent, make a mixed
      // fraction whose whole part starts at I.
      if (IsNumElement(Els[j].Token)) return Fraction(I, j) && true;
      if (Els[j].Token == nftDecSep || Els[j].Token == nftExpChar || IsIntElement(Els[j].Token)) break;
    }
    size_t j = intEnd;
    size_t decStart = j, decEnd = j;
    bool hasPoint = false;
    if (j < Els.size() && Els[j].Token == nftDecSep) {
      hasPoint = true;
      decStart = j + 1;
      decEnd = decStart;
      while (decEnd < Els.size() && IsDecElement(Els[decEnd].Token)) ++decEnd;
    }
    size_t after = hasPoint ? decEnd : intEnd;
    bool thousands = false;
    std::string intPattern = Pattern(Els, intStart, intEnd, &thousands);
    std::string decPattern = hasPoint ? Pattern(Els, decStart, decEnd, nullptr) : "";
    int decimals = int(decPattern.size());
    if (after < Els.size() && Els[after].Token == nftExpChar) {
      Scientific(intPattern, decimals, after);
      I = after;
      return true;
    }
    // Percent or factor scaling can push a finite value to infinity, which has no digits.
    if (!std::isfinite(V)) return false;
    std::string intDigits, fracDigits;
    RoundedDigits(V, decimals, intDigits, fracDigits);
    Sign();
    Out += LayoutInt(intDigits, intPattern, thousands, Fs);
    // Trailing zeros go down to the "0" placeholders; "?" pads with blanks.
    std::string frac = fracDigits;
    // From the right, zeros under # are removed and under ? become blanks, stopping at a 0
    // placeholder or a non-zero digit: 1.5 under 0.0# gives fraction 50, then 5.
    for (size_t k = frac.size(); k-- > 0;) {
      char p = decPattern[k];
      if (p == '0' || frac[k] != '0') break;
      if (p == '?') frac[k] = ' ';
      else frac.erase(k, 1);
    }
    // With every fraction digit removed no separator is written, so 2 under 0.## shows 2.
    if (!frac.empty()) Out += Fs.DecimalSeparator + frac;
    I = after;
    return true;
  }

  // Mantissa with one integer digit, the decimals of the code, "E", the sign and
  // the exponent padded to the exponent placeholders.
  void Scientific(const std::string& AIntPattern, int ADecimals, size_t& AAt) {
    std::string expText = Els[AAt].TextValue.empty() ? "E" : Els[AAt].TextValue;
    size_t k = AAt + 1;
    bool plus = false;
    if (k < Els.size() && Els[k].Token == nftExpSign) {
      plus = Els[k].TextValue == "+";
      ++k;
    }
    int expDigits = 1;
    if (k < Els.size() && Els[k].Token == nftExpDigits) {
      expDigits = std::max(1, Els[k].IntValue);
      ++k;
    }
    int exponent = 0;
    double m = V;
    if (V != 0 && std::isfinite(V)) {
      // The exponent comes from log10, then the mantissa is rounded to see whether it keeps one
      // integer digit: 9.996 with 2 decimals gives 10.00, so the exponent becomes 1 and the
      // mantissa 1.00.
      exponent = int(std::floor(std::log10(V)));
      m = V / std::pow(10.0, exponent);
      // Rounding may carry the mantissa to 10.
      std::string ip, fp;
      RoundedDigits(m, ADecimals, ip, fp);
      if (ip.size() > 1) {
        ++exponent;
        m = V / std::pow(10.0, exponent);
      } else if (ip == "0") {
        --exponent;
        m = V / std::pow(10.0, exponent);
      }
    }
    std::string ip, fp;
    // Zero keeps exponent 0 and mantissa 0.
    RoundedDigits(std::isfinite(m) ? m : 0, ADecimals, ip, fp);
    Sign();
    // Only the last integer placeholder is laid out, so the mantissa keeps a single integer digit.
    Out += LayoutInt(ip, AIntPattern.empty() ? "0" : AIntPattern.substr(AIntPattern.size() - 1), false, Fs);
    if (ADecimals > 0) Out += Fs.DecimalSeparator + fp;
    Out += expText;
    // A negative exponent shows its minus; a + sign element adds + to the rest.
    if (exponent < 0) Out += "-";
    else if (plus) Out += "+";
    Out += Pad(exponent < 0 ? -exponent : exponent, expDigits);
    AAt = k;
  }

  // Whole part elements [AWholeStart, ANumStart) (maybe none), then numerator,
  // "/", denominator, with the texts between kept.
  bool Fraction(size_t& I, size_t ANumStart) {
    size_t wholeEnd = I;
    while (wholeEnd < ANumStart && (IsIntElement(Els[wholeEnd].Token) || Els[wholeEnd].Token == nftThSep)) ++wholeEnd;
    // The whole part is the integer placeholders and group separators before the numerator; with
    // none, all of the value goes into the fraction.
    bool mixed = wholeEnd > I;
    size_t numEnd = ANumStart;
    while (numEnd < Els.size() && IsNumElement(Els[numEnd].Token)) ++numEnd;
    size_t slash = numEnd;
    while (slash < Els.size() && Els[slash].Token != nftFracSymbol) ++slash;
    size_t denStart = slash + 1;
    while (denStart < Els.size() && !IsDenomElement(Els[denStart].Token)) ++denStart;
    size_t denEnd = denStart;
    while (denEnd < Els.size() && IsDenomElement(Els[denEnd].Token)) ++denEnd;
    // Without a / element the section cannot be shown as a fraction.
    if (slash >= Els.size()) return false;

    double whole = 0, rem = V;
    if (mixed) {
      whole = std::floor(V);
      rem = V - whole;
    }
    int64_t num = 0, den = 1;
    bool fixed = denStart < Els.size() && Els[denStart].Token == nftFracDenom;
    // A written denominator is kept and the numerator rounded to it: 0.3 over 16 gives 4.8, so
    // 5/16.
    if (fixed) {
      den = std::max<int64_t>(1, Els[denStart].IntValue);
      double n = std::nearbyint(rem * double(den));
      if (!std::isfinite(n) || std::fabs(n) > 9e18) return false;
      num = int64_t(n);
      // A numerator reaching the denominator carries into the whole part: 1.97 over 16 gives
      // 15.52, rounded to 16, so whole 2 and numerator 0.
      if (mixed && num >= den) {
        whole += double(num / den);
        num %= den;
      }
    } else {
      std::string dp = Pattern(Els, denStart, denEnd, nullptr);
      int places = std::clamp(int(dp.size()), 1, 9);
      int64_t maxDen = 1;
      for (int k = 0; k < places; ++k) maxDen *= 10;
      try {
        FloatToFraction(rem, maxDen, num, den);
      } catch (const ESpreadsheetError&) {
        return false;  // too large for a fraction: general text
      }
      if (mixed && den > 0 && num >= den) {
        whole += double(num / den);
        num %= den;
      }
    }
    if (!std::isfinite(whole)) return false;
    // Literal elements between the parts go through a separate renderer with no sign, so they
    // cannot write the minus.
    auto texts = [&](size_t a, size_t b) {
      std::string t;
      for (size_t k = a; k < b; ++k) {
        TRenderer sub(S, V, false, Fs);
        sub.Element(Els[k]);
        t += sub.Out;
      }
      return t;
    };
    std::string wholeText;
    if (mixed) {
      std::string wd, fd;
      RoundedDigits(whole, 0, wd, fd);
      bool th = false;
      std::string wp = Pattern(Els, I, wholeEnd, &th);
      wholeText = LayoutInt(wd, wp, th, Fs);
    }
    std::string t1 = texts(wholeEnd, ANumStart), t2 = texts(numEnd, slash), t3 = texts(slash + 1, denStart);
    std::string numText = LayoutInt(StrUtils::IntToStr(num), Pattern(Els, ANumStart, numEnd, nullptr), false, Fs);
    std::string denText =
        fixed ? StrUtils::IntToStr(den) : LayoutInt(StrUtils::IntToStr(den), Pattern(Els, denStart, denEnd, nullptr), false, Fs);
    std::string frac;
    // Only a zero numerator whose layout is empty (#) or blanks (?) drops or blanks the fraction.
    if (num == 0 && StrUtils::Trim(numText).empty()) {
      if (numText.empty()) {
        frac.clear();  // "#": the fraction and the texts around it go
        t1.clear();
      } else {
        // "?": blanks as wide as the whole fraction.
        frac = numText + t2 + std::string(1 + StrUtils::Utf8Length(t3) + StrUtils::Utf8Length(denText), ' ');
      }
    } else {
      frac = numText + t2 + "/" + t3 + denText;
    }
    // An empty whole part (zero under #) takes the text before the numerator with it.
    if (mixed && wholeText.empty()) t1.clear();
    // Nothing else shown: zero under # #/# prints 0 rather than empty text.
    if (StrUtils::Trim(frac).empty() && wholeText.empty()) wholeText = "0";
    Sign();
    Out += wholeText + t1 + frac;
    I = denEnd;
    return true;
  }

  void Element(const TsNumFormatElement& E) {
    switch (E.Token) {
      case nftText: case nftSign: case nftSignBracket: case nftPercent: case nftCurrSymbol: case nftSpace:
      case nftEscaped:
        Out += E.TextValue;
        break;
      case nftThSep: Out += Fs.ThousandSeparator; break;
      case nftDecSep: Out += Fs.DecimalSeparator; break;
      case nftYear:
        // One or two y give the last two digits of the year; codes other than 1, 2 and 4 print
        // nothing.
        if (E.IntValue == 1 || E.IntValue == 2) Out += Pad(((D.Year % 100) + 100) % 100, 2);
        else if (E.IntValue == 4) Out += Pad(D.Year, 4);
        break;
      // Three and four m give the short and long names, indexed from January; D.Month is 1..12
      // from SplitDateTime.
      case nftMonth:
        if (E.IntValue == 1) Out += StrUtils::IntToStr(D.Month);
        else if (E.IntValue == 2) Out += Pad(D.Month, 2);
        else if (E.IntValue == 3) Out += Fs.ShortMonthNames[size_t(D.Month - 1)];
        else if (E.IntValue == 4) Out += Fs.LongMonthNames[size_t(D.Month - 1)];
        break;
      case nftDay:
        if (E.IntValue == 1) Out += StrUtils::IntToStr(D.Day);
        else if (E.IntValue == 2) Out += Pad(D.Day, 2);
        else if (E.IntValue == 3) Out += Fs.ShortDayNames[size_t(D.WeekDay)];
        else if (E.IntValue == 4) Out += Fs.LongDayNames[size_t(D.WeekDay)];
        break;
      case nftHour:
        // A negative IntValue is an elapsed hour with whole days counted in, at least -IntValue
        // digits wide: 1.5 days with width 2 gives 36.
        if (E.IntValue < 0) Out += Pad(D.Days * 24 + D.Hour, -E.IntValue);
        else {
          int h = D.Hour;
          // Hour text AM means a 12-hour clock: hours 0 and 12 show as 12, 13 as 1.
          if (E.TextValue == "AM") h = h % 12 == 0 ? 12 : h % 12;
          Out += Pad(h, E.IntValue >= 2 ? 2 : 1);
        }
        break;
      case nftMinute:
        // Elapsed minutes and seconds count the hours of the day too.
        if (E.IntValue < 0) Out += Pad((D.Days * 24 + D.Hour) * 60 + D.Minute, -E.IntValue);
        else Out += Pad(D.Minute, E.IntValue >= 2 ? 2 : 1);
        break;
      case nftSecond:
        if (E.IntValue < 0) Out += Pad(((D.Days * 24 + D.Hour) * 60 + D.Minute) * 60 + D.Second, -E.IntValue);
        else Out += Pad(D.Second, E.IntValue >= 2 ? 2 : 1);
        break;
      case nftMilliseconds:
        if (E.IntValue == 1) Out += StrUtils::IntToStr(D.MSec / 100);
        else if (E.IntValue == 2) Out += Pad(D.MSec / 10, 2);
        else if (E.IntValue >= 3) Out += Pad(D.MSec, 3);
        break;
      case nftAMPM: {
        bool am = D.Hour < 12;
        // The ampm marker, in any case, takes the settings' strings; other markers split at the
        // slash into AM and PM text, and one without a slash prints AM or PM.
        if (StrUtils::LowerCase(E.TextValue) == "ampm") {
          Out += am ? Fs.TimeAMString : Fs.TimePMString;
        } else {
          size_t slash = E.TextValue.find('/');
          if (slash == std::string::npos) Out += am ? "AM" : "PM";
          else Out += am ? E.TextValue.substr(0, slash) : E.TextValue.substr(slash + 1);
        }
        break;
      }
      case nftDateTimeSep:
        if (E.TextValue == "/") Out += Fs.DateSeparator;
        else if (E.TextValue == ":") Out += Fs.TimeSeparator;
        else Out += E.TextValue;
        break;
      case nftEmptyCharWidth: Out += ' '; break;
      case nftGeneral:
        // V is already absolute and scaled, so the minus comes only from Sign.
        Sign();
        Out += General(V, Fs);
        break;
      default: break;  // colours, country codes, conditions, repeat characters, "@"
    }
  }

  // References into the caller's section: the renderer must not outlive it.
  const TsNumFormatSection& S;
  const std::vector<TsNumFormatElement>& Els;
  double V;
  bool NegSign;
  const TFormatSettings& Fs;
  TDateParts D;
  std::string Out;
  bool SignDone = false;
};

}  // namespace

std::string ConvertFloatToStr(double AValue, const TsNumFormatParams* AParams,
                              const TFormatSettings& AFormatSettings) {
  if (std::isnan(AValue)) return "";
  // A code the parser could not read shows the general text rather than fragments.
  if (!AParams || AParams->Sections.empty() || AParams->Status != 0) return General(AValue, AFormatSettings);
  const TsNumFormatSections& secs = AParams->Sections;
  size_t idx = 0;
  // Negative values take the second section when there is one, zero the third when there are three
  // or more; anything else takes the first.
  if (AValue < 0 && secs.size() >= 2) idx = 1;
  else if (AValue == 0 && secs.size() >= 3) idx = 2;
  const TsNumFormatSection& s = secs[idx];
  bool neg = AValue < 0;
  double v = std::fabs(AValue);
  if (!std::isfinite(v)) return General(AValue, AFormatSettings);
  if (s.Kind.Has(nfkPercent)) v *= 100;
  if (s.Kind.Has(nfkHasFactor)) v *= s.Factor;
  // Only the first section gets a minus from the renderer.
  TRenderer r(s, v, neg && idx == 0, AFormatSettings);
  std::string out;
  // A failed render shows the general text of the original, unscaled value.
  if (!r.Render(out)) return General(AValue, AFormatSettings);
  return out;
}
