#include "Spreadsheet/FormulaRefShifter.h"

#include <algorithm>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

constexpr uint64_t MaxRefRow = 0x7FFFFFFF;  // 1-based; a larger number is no reference
constexpr uint64_t MaxRefCol = 16384;       // 1-based, column XFD
// Where a copied formula's column stops growing (ZZZ), as far as letters go.
constexpr int64_t MaxOffsetCol = 18278;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// One side of a reference: "$A$1", "A1", "$A" (a column) or "$1" (a row).
struct TRefPart {
  enum TKind { None, Cell, Column, WholeRow } Kind = None;
  bool AbsCol = false, AbsRow = false;
  uint64_t Col = 0, Row = 0;        // 1-based; 0 when absent
  std::string_view Letters, Digits;  // as written
  std::string_view Text;             // the whole part as written
};

TRefPart ReadPart(std::string_view w) {
  TRefPart p;
  size_t i = 0;
  if (i < w.size() && w[i] == '$') {
    p.AbsCol = true;
    ++i;
  }
  size_t ls = i;
  while (i < w.size() && IsAlpha(w[i]) && i - ls <= 3) {
    p.Col = p.Col * 26 + uint64_t(StrUtils::AsciiUpper(w[i]) - 'A' + 1);
    ++i;
  }
  const size_t letters = i - ls;
  if (letters > 3 || p.Col > MaxRefCol) return {};
  p.Letters = w.substr(ls, letters);
  if (letters == 0) {
    // A row alone: its "$" was read as a column mark.
    p.AbsRow = p.AbsCol;
    p.AbsCol = false;
  } else if (i < w.size() && w[i] == '$') {
    p.AbsRow = true;
    ++i;
  }
  size_t ds = i;
  while (i < w.size() && IsDigit(w[i]) && i - ds <= 10) {
    p.Row = p.Row * 10 + uint64_t(w[i] - '0');
    ++i;
  }
  const size_t digits = i - ds;
  if (i != w.size() || digits > 10) return {};
  if (digits > 0 && (p.Row < 1 || p.Row > MaxRefRow)) return {};
  p.Digits = w.substr(ds, digits);
  p.Text = w;
  if (letters > 0 && digits > 0) p.Kind = TRefPart::Cell;
  else if (letters > 0 && !p.AbsRow) p.Kind = TRefPart::Column;
  else if (digits > 0) p.Kind = TRefPart::WholeRow;
  return p;
}

struct TRefToken {
  enum TKind {
    tkChar,      // one character that means nothing here: an operator, a blank, a stray quote
    tkString,    // "..." ("" inside stands for one quote)
    tkBrackets,  // [...]: a workbook number or a table's columns
    tkError,     // #REF!, #N/A
    tkPrefix,    // Sheet1!, 'My Sheet'!, Sheet1:Sheet3!
    tkName,      // a function, table or defined name, a number
    tkRef,       // A1, $A$1:B2, A:A, 1:1
  } Kind = tkChar;
  std::string_view Text;
  bool Malformed = false;   // a string or brackets never closed, a quote that opens no sheet name
  std::string Sheet;        // tkPrefix: the sheet's name, unquoted
  bool MultiSheet = false;  // tkPrefix: a range of sheets
  TRefPart First, Second;   // tkRef; Second.Kind is None for a single part
};

// Cuts formula text into the tokens above, left to right.
class TRefScanner {
 public:
  explicit TRefScanner(std::string_view AFormula) : F(AFormula) {}

  bool Next(TRefToken& T) {
    if (I >= F.size()) return false;
    T = TRefToken();
    const size_t start = I;
    const char c = F[I];
    if (c == '"') {
      T.Kind = TRefToken::tkString;
      T.Malformed = !SkipQuoted('"');
    } else if (c == '\'') {
      Quoted(T);
    } else if (c == '[') {
      T.Kind = TRefToken::tkBrackets;
      T.Malformed = !SkipBrackets();
    } else if (c == '#') {
      T.Kind = TRefToken::tkError;
      ++I;
      while (I < F.size() && (IsAlpha(F[I]) || IsDigit(F[I]) || F[I] == '/' || F[I] == '!' || F[I] == '?')) ++I;
    } else if (IsWordChar(c)) {
      Word(T);
    } else {
      ++I;
    }
    T.Text = F.substr(start, I - start);
    return true;
  }

 private:
  size_t WordEnd(size_t from) const {
    while (from < F.size() && IsWordChar(F[from])) ++from;
    return from;
  }
  char At(size_t i) const { return i < F.size() ? F[i] : '\0'; }

  // Past the closing quote; false (at the end of the text) when there is none.
  bool SkipQuoted(char q) {
    ++I;
    while (I < F.size()) {
      if (F[I++] != q) continue;
      if (At(I) != q) return true;
      ++I;
    }
    return false;
  }

  bool SkipBrackets() {
    int depth = 0;
    while (I < F.size()) {
      char c = F[I++];
      if (c == '[') ++depth;
      else if (c == ']' && --depth == 0) return true;
      else if (c == '\'' && I < F.size()) ++I;  // an escaped character in a table reference
    }
    return false;
  }

  // 'My Sheet'! is a prefix; any other quote is a character of its own.
  void Quoted(TRefToken& T) {
    const size_t start = I;
    if (SkipQuoted('\'') && At(I) == '!') {
      T.Kind = TRefToken::tkPrefix;
      for (size_t k = start + 1; k + 1 < I; ++k) {
        T.Sheet += F[k];
        if (F[k] == '\'') ++k;
      }
      ++I;
      return;
    }
    T.Malformed = true;
    I = start + 1;
  }

  void Word(TRefToken& T) {
    const size_t start = I;
    const size_t end = WordEnd(I);
    const char next = At(end);
    if (next == '!') {  // Sheet1!A1
      T.Kind = TRefToken::tkPrefix;
      T.Sheet = std::string(F.substr(start, end - start));
      I = end + 1;
      return;
    }
    if (next == ':') {  // Sheet1:Sheet3!A1 reaches several sheets
      size_t e2 = WordEnd(end + 1);
      if (e2 > end + 1 && At(e2) == '!') {
        T.Kind = TRefToken::tkPrefix;
        T.Sheet = std::string(F.substr(start, e2 - start));
        T.MultiSheet = true;
        I = e2 + 1;
        return;
      }
    }
    T.Kind = TRefToken::tkName;
    I = end;
    if (next == '(' || next == '[') return;  // a function name or a table
    TRefPart p1 = ReadPart(F.substr(start, end - start));
    if (p1.Kind == TRefPart::None) return;
    TRefPart p2;
    if (next == ':') {
      size_t e2 = WordEnd(end + 1);
      p2 = ReadPart(F.substr(end + 1, e2 - end - 1));
      if (p2.Kind == p1.Kind && At(e2) != '(' && At(e2) != '!') I = e2;
      else p2 = {};
    }
    if (p1.Kind != TRefPart::Cell && p2.Kind == TRefPart::None) return;  // "A" or "1" alone
    if (At(I) == '(' || At(I) == '[') return;
    T.Kind = TRefToken::tkRef;
    T.First = p1;
    T.Second = p2;
  }

  std::string_view F;
  size_t I = 0;
};

// ----------------------------------------------------------------- insertion

// Appends the part moved by an insertion; false when it moves past the largest address.
bool ShiftForInsertion(TRefPart p, bool ARows, uint32_t AIndex, uint32_t ACount, std::string& AOut) {
  bool changed = false;
  const uint64_t idx1 = uint64_t(AIndex) + 1;
  if (ARows && p.Row != 0 && p.Row >= idx1) {
    p.Row += ACount;
    changed = true;
    if (p.Row > MaxRefRow) return false;
  }
  if (!ARows && p.Col != 0 && p.Col >= idx1) {
    p.Col += ACount;
    changed = true;
    if (p.Col > MaxRefCol) return false;
  }
  if (!changed) {
    AOut += p.Text;
    return true;
  }
  if (p.Col != 0) {
    if (p.AbsCol) AOut += '$';
    AOut += GetColString(uint32_t(p.Col - 1));
  }
  if (p.Row != 0) {
    if (p.AbsRow) AOut += '$';
    AOut += std::to_string(p.Row);
  }
  return true;
}

// ----------------------------------------------------------------- copy offset

void AppendOffsetPart(const TRefPart& p, int64_t ARowDelta, int64_t AColDelta, std::string& AOut) {
  if (p.AbsCol) {
    AOut += '$';
    AOut += p.Letters;
  } else {
    int64_t col = std::clamp<int64_t>(int64_t(p.Col) + AColDelta, 1, MaxOffsetCol);
    AOut += GetColString(uint32_t(col - 1));
  }
  if (p.AbsRow) {
    AOut += '$';
    AOut += p.Digits;
  } else {
    AOut += StrUtils::IntToStr(std::max<int64_t>(int64_t(p.Row) + ARowDelta, 1));
  }
}

}  // namespace

std::optional<std::string> ShiftFormulaReferences(std::string_view formula, std::string_view sheetName,
                                                  bool shiftRows, uint32_t index, uint32_t count) {
  if (count == 0) return std::string(formula);
  std::string out;
  out.reserve(formula.size() + 8);
  TRefScanner scan(formula);
  TRefToken t;
  bool external = false;  // brackets just before: the next sheet name is another workbook's
  bool foreign = false;   // the reference right after a prefix of another sheet
  while (scan.Next(t)) {
    const bool afterForeignPrefix = foreign;
    foreign = false;
    if (t.Malformed) return std::nullopt;
    switch (t.Kind) {
      case TRefToken::tkBrackets:
        external = true;
        out += t.Text;
        continue;
      case TRefToken::tkPrefix:
        foreign = external || t.MultiSheet || !StrUtils::SameText(t.Sheet, sheetName);
        out += t.Text;
        break;
      case TRefToken::tkRef: {
        if (afterForeignPrefix) {
          out += t.Text;
          break;
        }
        std::string moved;
        bool ok = ShiftForInsertion(t.First, shiftRows, index, count, moved);
        if (ok && t.Second.Kind != TRefPart::None) {
          moved += ':';
          ok = ShiftForInsertion(t.Second, shiftRows, index, count, moved);
        }
        out += ok ? moved : "#REF!";
        break;
      }
      default:
        out += t.Text;
        if (t.Kind == TRefToken::tkChar && t.Text == " ") continue;
    }
    external = false;
  }
  return out;
}

std::string OffsetFormulaReferences(std::string_view AFormula, int64_t ARowDelta, int64_t AColDelta) {
  std::string out;
  out.reserve(AFormula.size() + 8);
  TRefScanner scan(AFormula);
  TRefToken t;
  while (scan.Next(t)) {
    if (t.Kind != TRefToken::tkRef || t.First.Kind != TRefPart::Cell) {
      out += t.Text;
      continue;
    }
    AppendOffsetPart(t.First, ARowDelta, AColDelta, out);
    if (t.Second.Kind != TRefPart::None) {
      out += ':';
      AppendOffsetPart(t.Second, ARowDelta, AColDelta, out);
    }
  }
  return out;
}
