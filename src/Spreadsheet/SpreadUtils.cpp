/*
 * Converts between the text forms that spreadsheet files use and the model's values. A1-style cell
 * and range addresses become 0-based indices and back, and error codes become their display texts.
 * File extensions map to formats, hyperlinks split into target and bookmark, lengths with units
 * become points, and colour names or hex codes become colours. Colours are held with red in the
 * low byte, and TintedColor runs RGBToHLS and HLSToRGB, which use a 0 to 255 scale for all three
 * parts. FloatToFraction picks a continued-fraction convergent, and the remaining routines reset
 * records or compare them.
 */
#include "Spreadsheet/SpreadUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/StrUtils.h"

namespace {

// ASCII letters only; any other byte, including a UTF-8 letter, ends the column part.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Reads an optional '$', the column letters, an optional '$' and the row digits, in that order; a
// '$' makes its part absolute by leaving out that part's relative flag. Columns are bijective base
// 26: "AB" gives 1*26+2 = 28, so ACellCol is 27, and "$B$3" gives row 2, column 1 and no flags.
// The outputs are assigned only on success, so a failed parse leaves 0, 0 and no flags.
bool ParseCellString(std::string_view AStr, uint32_t& ACellRow, uint32_t& ACellCol,
                     TsRelFlags& AFlags) {
  ACellRow = 0;
  ACellCol = 0;
  AFlags = {};
  if (AStr.empty()) return false;
  size_t i = 0;
  bool absCol = AStr[0] == '$';
  if (absCol) i = 1;
  uint64_t col = 0;
  size_t letters = 0;
  for (; i < AStr.size() && IsLetter(AStr[i]); ++i, ++letters) {
    col = col * 26 + uint64_t(StrUtils::AsciiUpper(AStr[i]) - 'A' + 1);
    // Stops at once when the 1-based column passes 65534, so a long run of letters cannot grow the
    // value without bound.
    if (col > 65534) return false;
  }
  // After the letters only a digit or the row's '$' may follow, so "A-1" fails here.
  if (i < AStr.size() && !StrUtils::IsAsciiDigit(AStr[i]) && AStr[i] != '$') return false;
  // An address without column letters would give column -1: refused.
  if (letters == 0) return false;
  TsRelFlags flags;
  if (!absCol) flags.Include(rfRelCol);
  // Letters with nothing after them, such as "AB", have no row and fail.
  if (i >= AStr.size()) return false;
  bool absRow = AStr[i] == '$';
  if (absRow) {
    ++i;
    // A '$' with no digits after it fails.
    if (i >= AStr.size()) return false;
  }
  uint64_t row = 0;
  for (; i < AStr.size(); ++i) {
    if (!StrUtils::IsAsciiDigit(AStr[i])) return false;
    row = row * 10 + uint64_t(AStr[i] - '0');
    // Digits that push the row past 0x7FFFFFFF fail instead of wrapping, so row - 1 always fits
    // the uint32_t output.
    if (row > 0x7FFFFFFF) return false;
  }
  // Row number 0 would give row -1: refused.
  if (row == 0) return false;
  if (!absRow) flags.Include(rfRelRow);
  ACellRow = uint32_t(row - 1);
  ACellCol = uint32_t(col - 1);
  AFlags = flags;
  return true;
}

// The same parse, with the relative flags thrown away.
bool ParseCellString(std::string_view AStr, uint32_t& ACellRow, uint32_t& ACellCol) {
  TsRelFlags flags;
  return ParseCellString(AStr, ACellRow, ACellCol, flags);
}

// Splits at the first ':' only, so in "A1:B2:C3" the last corner's text is "B2:C3", which fails.
// The last corner is parsed first, and nothing more happens if it fails. If only the first corner
// fails, the last corner's outputs are already written and false is returned. Example: "A1:$C$5"
// gives 0,0 and 4,2 with rfRelRow and rfRelCol set and rfRelRow2 and rfRelCol2 clear.
bool ParseCellRangeString(std::string_view AStr, uint32_t& AFirstCellRow, uint32_t& AFirstCellCol,
                          uint32_t& ALastCellRow, uint32_t& ALastCellCol, TsRelFlags& AFlags) {
  AFlags = {};
  size_t p = AStr.find(':');
  if (p == std::string_view::npos) return false;
  TsRelFlags lastFlags;
  if (!ParseCellString(AStr.substr(p + 1), ALastCellRow, ALastCellCol, lastFlags)) return false;
  bool ok = ParseCellString(AStr.substr(0, p), AFirstCellRow, AFirstCellCol, AFlags);
  // The second corner's flags move into the ...2 bits so that both corners fit in one flag set;
  // GetCellRangeString maps them back.
  if (lastFlags.Has(rfRelRow)) AFlags.Include(rfRelRow2);
  if (lastFlags.Has(rfRelCol)) AFlags.Include(rfRelCol2);
  return ok;
}

bool ParseCellRangeString(std::string_view AStr, uint32_t& AFirstCellRow, uint32_t& AFirstCellCol,
                          uint32_t& ALastCellRow, uint32_t& ALastCellCol) {
  TsRelFlags flags;
  return ParseCellRangeString(AStr, AFirstCellRow, AFirstCellCol, ALastCellRow, ALastCellCol, flags);
}

// Bijective base 26 has no zero digit, so the index is made 1-based and each step subtracts one
// before dividing. Index 27 gives n = 28, remainder 1 ('B'), then n = 1, remainder 0 ('A'), so the
// result is "AB". Letters are prepended because the lowest digit comes out first.
std::string GetColString(uint32_t AColIndex) {
  std::string r;
  uint64_t n = uint64_t(AColIndex) + 1;
  while (n > 0) {
    uint64_t rem = (n - 1) % 26;
    r.insert(r.begin(), char('A' + rem));
    n = (n - 1) / 26;
  }
  return r;
}

// A '$' goes before each part whose relative flag is absent. With the default rfAllRel, row 2
// column 1 gives "B3"; with no flags it gives "$B$3". The row is printed 1-based.
std::string GetCellString(uint32_t ARow, uint32_t ACol, TsRelFlags AFlags) {
  std::string r;
  if (!AFlags.Has(rfRelCol)) r += '$';
  r += GetColString(ACol);
  if (!AFlags.Has(rfRelRow)) r += '$';
  r += StrUtils::IntToStr(int64_t(ARow) + 1);
  return r;
}

std::string GetCellRangeString(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2,
                               TsRelFlags AFlags, bool Compact) {
  // With Compact, a one-cell range collapses to a single address written with the first corner's
  // flags.
  if (Compact && ARow1 == ARow2 && ACol1 == ACol2) return GetCellString(ARow1, ACol1, AFlags);
  TsRelFlags second;
  // The ...2 bits become plain relative bits so that GetCellString can read them for the second
  // corner.
  if (AFlags.Has(rfRelRow2)) second.Include(rfRelRow);
  if (AFlags.Has(rfRelCol2)) second.Include(rfRelCol);
  return GetCellString(ARow1, ACol1, AFlags) + ":" + GetCellString(ARow2, ACol2, second);
}

std::string GetErrorValueStr(TsErrorValue AErrorValue) {
  switch (AErrorValue) {
    case errOK: return "";
    case errEmptyIntersection: return "#NULL!";
    case errDivideByZero: return "#DIV/0!";
    case errWrongType: return "#VALUE!";
    case errIllegalRef: return "#REF!";
    case errWrongName: return "#NAME?";
    case errOverflow: return "#NUM!";
    case errArgError: return "#N/A";
    case errFormulaNotSupported: return "#FORMULA?";
  }
  // Reached only for a value that no case names.
  return "#UNKNOWN ERROR";
}

// The extension is everything from the last '.', lowercased, so "Book.XLSX" gives sfOOXML. A name
// whose last '.' comes before its last '/' has no extension and fails. SheetType is written only
// on an exact match in the table.
bool GetFormatFromFileName(std::string_view AFileName, TsSpreadsheetFormat& SheetType) {
  size_t dot = AFileName.find_last_of('.');
  size_t slash = AFileName.find_last_of('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string ext = StrUtils::LowerCase(AFileName.substr(dot));
  static const std::pair<const char*, TsSpreadsheetFormat> kFormats[] = {
      {".xls", sfExcel8},
      {".xlsx", sfOOXML},
      {".ods", sfOpenDocument},
      {".csv", sfCSV},
      {".wikitable_pipes", sfWikiTable_Pipes},
      {".wikitable_wikimedia", sfWikiTable_WikiMedia}};
  for (const auto& [e, f] : kFormats)
    if (ext == e) {
      SheetType = f;
      return true;
    }
  return false;
}

void SplitHyperlink(std::string_view AValue, std::string& ATarget, std::string& ABookmark) {
  // Only the first '#' splits: "doc.ods#Sheet1.A1#x" gives target "doc.ods" and bookmark
  // "Sheet1.A1#x". With no '#' the whole value is the target and the bookmark is empty.
  size_t p = AValue.find('#');
  if (p == std::string_view::npos) {
    ATarget = std::string(AValue);
    ABookmark.clear();
  } else {
    ATarget = std::string(AValue.substr(0, p));
    ABookmark = std::string(AValue.substr(p + 1));
  }
}

// When the last character is a letter, the last two characters are the unit and the rest must
// parse as the number; otherwise all of AValue is the number and DefaultUnits applies. "2.54cm"
// gives 2.54 * 72 / 2.54 = 72 points. "12px" rounds to 12 pixels and gives 12 / 96 * 72 = 9
// points. An empty unit counts as points.
double HTMLLengthStrToPts(std::string_view AValue, std::string_view DefaultUnits) {
  std::string units;
  std::string_view num = AValue;
  if (AValue.size() >= 2 && IsLetter(AValue.back())) {
    units = StrUtils::LowerCase(AValue.substr(AValue.size() - 2));
    num = AValue.substr(0, AValue.size() - 2);
  } else {
    units = StrUtils::LowerCase(DefaultUnits);
  }
  auto x = StrUtils::ParseNumber(num);
  // An unparsable number raises, and the message includes the input.
  if (!x) throw ESpreadsheetError("No valid number or units (" + std::string(AValue) + ")");
  if (units == "pt" || units.empty()) return *x;
  if (units == "in") return *x * 72;
  if (units == "cm") return *x * 72 / 2.54;
  if (units == "mm") return *x * 72 / 25.4;
  if (units == "px") return std::nearbyint(*x) / ScreenPixelsPerInch * 72;
  // Any other two-letter unit raises as well.
  throw ESpreadsheetError("Unknown length units");
}

// Swaps the outer bytes of a 0xRRGGBB value, putting red in the low byte: 0x112233 becomes
// 0x332211.
TsColor LongRGBToExcelPhysical(uint32_t RGB) {
  uint32_t r = (RGB >> 16) & 0xFF, g = (RGB >> 8) & 0xFF, b = RGB & 0xFF;
  return r | (g << 8) | (b << 16);
}

// A '#' form must be all hex digits and fit in 32 bits; it is read as 0xRRGGBB and then
// byte-swapped, so "#FF0000" gives 0x0000FF, while "#" alone raises. Names are compared without
// ASCII case, and their table values are already in the swapped order.
TsColor HTMLColorStrToColor(std::string_view AValue) {
  if (AValue.empty()) return scNotDefined;
  if (AValue[0] == '#') {
    std::string_view hex = AValue.substr(1);
    uint64_t v = 0;
    auto res = std::from_chars(hex.data(), hex.data() + hex.size(), v, 16);
    if (hex.empty() || res.ec != std::errc() || res.ptr != hex.data() + hex.size() || v > 0xFFFFFFFFull)
      throw ESpreadsheetError("\"" + std::string(AValue) + "\" is not a valid hexadecimal colour");
    return LongRGBToExcelPhysical(uint32_t(v));
  }
  static const std::pair<const char*, TsColor> kNames[] = {
      {"red", 0x0000FF},    {"cyan", 0xFFFF00},  {"blue", 0xFF0000},  {"purple", 0x800080},
      {"yellow", 0x00FFFF}, {"lime", 0x00FF00},  {"white", 0xFFFFFF}, {"black", 0},
      {"gray", 0x808080},   {"grey", 0x808080},  {"silver", 0xC0C0C0}, {"maroon", 0x000080},
      {"green", 0x008000},  {"olive", 0x008080}};
  std::string name = StrUtils::LowerCase(AValue);
  for (const auto& [n, c] : kNames)
    if (name == n) return c;
  return scNotDefined;  // names outside the list have no colour
}

// Writes the low byte first, which undoes the swap: 0x0000FF gives "#FF0000", or "00FF0000" in the
// Excel dialect. The high byte is dropped.
std::string ColorToHTMLColorStr(TsColor AValue, bool AExcelDialect) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string r = AExcelDialect ? "00" : "#";
  for (int shift : {0, 8, 16}) {
    unsigned b = (AValue >> shift) & 0xFF;
    r += kHex[b >> 4];
    r += kHex[b & 15];
  }
  return r;
}

// Hue, lightness and saturation all run from 0 to 255, with 43 hue steps per sixth of the circle
// and 85 per third. Pure red (255,0,0) gives lightness (255+0+1)/2 = 128, saturation 255*255/255 =
// 255 and hue 0. A grey gives hue 0 and saturation 0.
void RGBToHLS(uint8_t R, uint8_t G, uint8_t B, uint8_t& H, uint8_t& L, uint8_t& S) {
  int r = R, g = G, b = B;
  int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  int l = (mx + mn + 1) / 2;
  L = uint8_t(l);
  if (mx == mn) {
    H = 0;
    S = 0;
    return;
  }
  int d = mx - mn;
  // In the dark half the divisor is the sum of the extremes; in the light half it is that sum's
  // distance from 510.
  S = uint8_t(d * 255 / (l <= 128 ? (mx + mn) : (510 - mx - mn)));
  int h;
  if (r == mx) h = ((mx - b) - (mx - g)) * 43 / d;
  else if (g == mx) h = ((mx - r) - (mx - b)) * 43 / d + 85;
  else h = ((mx - g) - (mx - r)) * 43 / d + 170;
  H = uint8_t(h);
}

namespace {

// Maps a hue on the 0 to 255 circle to one channel between m1 and m2. The channel rises over the
// first 43 steps, stays at m2 up to 127, falls until 169, and is m1 after that. A hue up to one
// turn outside the circle is brought back by adding or subtracting 255.
uint8_t HueToByte(int m1, int m2, int hue) {
  if (hue > 255) hue -= 255;
  else if (hue < 0) hue += 255;
  int v;
  if (hue < 43) v = m1 + (m2 - m1) * hue / 43;
  else if (hue <= 127) v = m2;
  else if (hue <= 169) v = m1 + (m2 - m1) * (170 - hue) / 43;
  else v = m1;
  return uint8_t(v);
}

}  // namespace

// Reverses RGBToHLS on the same scale; the red, green and blue channels read the hue shifted by
// +85, 0 and -85. Example: hue 0, lightness 128, saturation 255 give m = 128, m2 = 255 and m1 = 0.
// Red then reads hue 85 (255), green reads hue 0 (0), and blue reads hue -85, wrapped to 170 (0),
// giving (255,0,0).
void HLSToRGB(uint8_t H, uint8_t L, uint8_t S, uint8_t& R, uint8_t& G, uint8_t& B) {
  if (S == 0) {
    R = G = B = L;
    return;
  }
  int l = L, s = S, h = H;
  int m = l * s / 255;
  int m1, m2;
  if (l < 128) {
    m2 = l + m;
    m1 = 2 * l - m2;
  } else {
    m2 = l + s - m;
    m1 = 2 * l - m2 - 1;
  }
  R = HueToByte(m1, m2, h + 85);
  G = HueToByte(m1, m2, h);
  B = HueToByte(m1, m2, h - 85);
}

// Changes only the lightness and keeps hue and saturation. A negative tint scales the lightness
// toward 0; a positive tint moves it toward 255 by that share. Lightness 128 with tint 0.5 becomes
// 128 * 0.5 + 127.5 = 191.5, which rounds to 192. A zero tint, or any colour with a nonzero high
// byte, comes back unchanged.
TsColor TintedColor(TsColor AColor, double tint) {
  if (tint == 0 || (AColor & 0xFF000000) != 0) return AColor;
  uint8_t h, l, s;
  RGBToHLS(uint8_t(AColor & 0xFF), uint8_t((AColor >> 8) & 0xFF), uint8_t((AColor >> 16) & 0xFF), h, l, s);
  double lum = l;
  if (tint < 0) lum = lum * (1 + tint);
  else lum = lum * (1 - tint) + 255 * tint;
  lum = std::min(255.0, std::max(0.0, std::nearbyint(lum)));
  uint8_t r, g, b;
  HLSToRGB(h, uint8_t(lum), s, r, g, b);
  // Reassembled with red in the low byte, the same order in which the channels were read.
  return TsColor(r) + TsColor(g) * 256 + TsColor(b) * 65536;
}

// Walks the continued fraction of AValue and keeps each convergent while its denominator stays
// below AMaxDenominator and its error does not grow. For pi with a limit of 100 it keeps 3/1, then
// 22/7; the next convergent, 333/106, has a denominator of 106, so 22/7 is returned. For 0.5 it
// keeps 0/1, then 1/2, which leaves no remainder, and the huge next term stops the loop.
void FloatToFraction(double AValue, int64_t AMaxDenominator, int64_t& ANumerator,
                     int64_t& ADenominator) {
  const double kLimit = 9223372036854775808.0;  // 2^63
  if (!(std::fabs(AValue) < kLimit)) throw ESpreadsheetError("Range error");
  // A limit below 1 is treated as 1.
  if (AMaxDenominator < 1) AMaxDenominator = 1;
  // A value nearer to 0 than half a step of the finest allowed fraction gives 0 over
  // AMaxDenominator; with a limit of 100, 0.004 gives 0/100.
  if (std::fabs(AValue) < float(0.5f / float(AMaxDenominator))) {
    ANumerator = 0;
    ADenominator = AMaxDenominator;
    return;
  }
  // Convergent recurrences start from h(-1) = 1, h(-2) = 0, k(-1) = 0, k(-2) = 1.
  double num = 1, prevNum = 0, den = 0, prevDen = 1;
  double keptNum = 0, keptDen = 1;
  bool kept = false;
  double remainder = AValue;
  double a = std::floor(remainder);
  double lastError = 1e308;
  for (;;) {
    double n = a * num + prevNum, d = a * den + prevDen;
    double error = n / d - AValue;
    if (std::fabs(d) >= double(AMaxDenominator) || std::fabs(error) > lastError) break;
    prevNum = num;
    prevDen = den;
    num = n;
    den = d;
    keptNum = n;
    keptDen = d;
    kept = true;
    double diff = remainder - a;
    // A remainder of nearly zero means the expansion has ended; the huge term makes the range test
    // below stop the loop.
    double recip = std::fabs(diff) < 1e-30 ? 1e30 : 1 / diff;
    double nextA = std::floor(recip);
    // Stops before the next convergent or term could leave the int64_t range.
    if (std::fabs(nextA * num + prevNum) > kLimit || std::fabs(nextA * den + prevDen) > kLimit ||
        std::fabs(recip) > kLimit)
      break;
    remainder = recip;
    a = nextA;
    lastError = std::fabs(error);
  }
  // This happens when AMaxDenominator is 1, because even the first convergent fails the
  // denominator test; the nearest integer is used instead.
  if (!kept) {
    keptNum = std::nearbyint(AValue);
    keptDen = 1;
  }
  ANumerator = int64_t(keptNum);
  ADenominator = int64_t(keptDen);
}

void InitCell(TCell& ACell) { ACell = TCell(); }

void InitCell(uint32_t ARow, uint32_t ACol, TCell& ACell) {
  ACell = TCell();
  ACell.Row = ARow;
  ACell.Col = ACol;
}

void InitFormatRecord(TsCellFormat& AValue) { AValue = TsCellFormat(); }

void InitPageLayout(TsPageLayout& APageLayout) { APageLayout = TsPageLayout(); }

// A null cell counts as having no formula.
bool HasFormula(const TCell* ACell) { return ACell && !ACell->FormulaValue.empty(); }

// A null format, a format without uffBorder, and a format with an empty border set all count as
// borderless, and two borderless formats match. Otherwise both must have equal borders, border
// styles and border XML.
bool SameCellBorders(const TsCellFormat* AFormat1, const TsCellFormat* AFormat2) {
  auto noBorder = [](const TsCellFormat* f) {
    return !f || !f->UsedFormattingFields.Has(uffBorder) || f->Border.Empty();
  };
  bool n1 = noBorder(AFormat1), n2 = noBorder(AFormat2);
  if (n1 && n2) return true;
  if (n1 != n2) return false;
  return AFormat1->Border == AFormat2->Border && AFormat1->BorderStyles == AFormat2->BorderStyles &&
         AFormat1->BorderXml == AFormat2->BorderXml;
}
