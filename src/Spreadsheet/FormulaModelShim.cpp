/*
 * Converts between A1-style cell or range text and 0-based row and column indices, and maps error
 * codes to their text. A part written without "$" sets its relative flag bit; the range functions
 * reuse the single-cell ones and move the second cell's bits to rfRelRow2 and rfRelCol2.
 */
#include "Spreadsheet/FormulaModelShim.h"

bool ParseCellString(std::string_view s, uint32_t& row, uint32_t& col, TsRelFlags& flags) {
  row = col = 0;
  flags = 0;
  if (s.empty()) return false;
  size_t i = 0;
  bool absCol = s[0] == '$';
  if (absCol) ++i;
  uint32_t c = 0;
  while (i < s.size()) {
    char ch = s[i];
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
    if (ch >= 'A' && ch <= 'Z') {
      // Letters count in bijective base 26 (A is 1, Z 26, AA 27); the check after each letter
      // stops a long column before it can overflow.
      c = c * 26 + uint32_t(ch - 'A' + 1);
      if (c > 65534) return false;
      ++i;
    } else if ((ch >= '0' && ch <= '9') || ch == '$') {
      break;
    } else {
      return false;
    }
  }
  if (!absCol) AddRelFlag(flags, rfRelCol);
  if (i >= s.size()) return false;
  bool absRow = s[i] == '$';
  if (absRow) {
    ++i;
    if (i >= s.size()) return false;
  }
  uint32_t r = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') { row = col = 0; flags = 0; return false; }
    r = r * 10 + uint32_t(s[i] - '0');
  }
  // Example: "$B3" gives c 2 and r 3, so col 1 and row 2, with only rfRelRow set.
  col = c - 1;
  row = r - 1;
  if (!absRow) AddRelFlag(flags, rfRelRow);
  return true;
}

bool ParseCellRangeString(std::string_view s, uint32_t& r1, uint32_t& c1, uint32_t& r2, uint32_t& c2,
                          TsRelFlags& flags) {
  size_t p = s.find(':');
  if (p == std::string_view::npos) return false;
  TsRelFlags f2;
  // The second cell is read first; if it fails, the call returns before r1, c1 and flags are
  // touched.
  if (!ParseCellString(s.substr(p + 1), r2, c2, f2)) return false;
  bool ok = ParseCellString(s.substr(0, p), r1, c1, flags);
  if (HasRelFlag(f2, rfRelRow)) AddRelFlag(flags, rfRelRow2);
  if (HasRelFlag(f2, rfRelCol)) AddRelFlag(flags, rfRelCol2);
  return ok;
}

static std::string GetColString(uint32_t col) {
  std::string r;
  uint64_t n = uint64_t(col) + 1;
  // Subtracting one before each digit makes the letters bijective: col 0 gives A, col 25 Z, col 26
  // AA, col 701 ZZ.
  while (n > 0) {
    n -= 1;
    r.insert(r.begin(), char('A' + n % 26));
    n /= 26;
  }
  return r;
}

std::string GetCellString(uint32_t row, uint32_t col, TsRelFlags flags) {
  std::string r;
  if (!HasRelFlag(flags, rfRelCol)) r += '$';
  r += GetColString(col);
  if (!HasRelFlag(flags, rfRelRow)) r += '$';
  r += std::to_string(uint32_t(row + 1));
  return r;
}

std::string GetCellRangeString(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, TsRelFlags flags,
                               bool compact) {
  if (compact && r1 == r2 && c1 == c2) return GetCellString(r1, c1, flags);
  TsRelFlags f2 = 0;
  if (HasRelFlag(flags, rfRelRow2)) AddRelFlag(f2, rfRelRow);
  if (HasRelFlag(flags, rfRelCol2)) AddRelFlag(f2, rfRelCol);
  return GetCellString(r1, c1, flags) + ":" + GetCellString(r2, c2, f2);
}

std::string GetErrorValueStr(TsErrorValue e) {
  // Indexed by enum value, so the entries follow TsErrorValue's order; errOK gives empty text and
  // values outside the enum the fallback.
  static const char* const T[] = {"", "#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A", "#FORMULA?"};
  return (e >= errOK && e <= errFormulaNotSupported) ? T[e] : "#UNKNOWN ERROR";
}
