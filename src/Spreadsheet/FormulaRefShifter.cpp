#include "Spreadsheet/FormulaRefShifter.h"

#include <algorithm>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

constexpr uint64_t MaxRefRow = 0x7FFFFFFF;  // 1-based; a larger number is no reference
constexpr uint64_t MaxRefCol = 16384;       // 1-based, column XFD
// Where a copied formula's column stops growing (ZZZ), as far as letters go.
constexpr int64_t MaxOffsetCol = 18278;

bool IsWordChar(char c) {
  return StrUtils::IsAsciiLetter(c) || StrUtils::IsAsciiDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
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
  while (i < w.size() && StrUtils::IsAsciiLetter(w[i]) && i - ls <= 3) {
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
  while (i < w.size() && StrUtils::IsAsciiDigit(w[i]) && i - ds <= 10) {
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
      while (I < F.size() && (StrUtils::IsAsciiLetter(F[I]) || StrUtils::IsAsciiDigit(F[I]) || F[I] == '/' || F[I] == '!' || F[I] == '?')) ++I;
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

// The part's coordinate along the insertion (1-based row or column; 0 when the part
// has none, as a whole column has no row).
uint64_t& Along(TRefPart& p, bool ARows) { return ARows ? p.Row : p.Col; }

void AppendPart(const TRefPart& p, bool AChanged, std::string& AOut) {
  if (!AChanged) {
    AOut += p.Text;
    return;
  }
  if (p.Col != 0) {
    if (p.AbsCol) AOut += '$';
    AOut += GetColString(uint32_t(p.Col - 1));
  }
  if (p.Row != 0) {
    if (p.AbsRow) AOut += '$';
    AOut += std::to_string(p.Row);
  }
}

// Appends the reference (one part, or two joined by ":") as the insertion leaves it.
void ShiftRef(TRefPart a, TRefPart b, bool AArea, const TRefInsertion& AIns, std::string& AOut, bool* AOffSheet) {
  const uint64_t limit = AIns.Rows ? SheetRowCount : SheetColCount;
  const uint64_t first = uint64_t(AIns.Index) + 1;  // 1-based: the first one that moves
  bool range = b.Kind != TRefPart::None;
  const uint64_t ca = Along(a, AIns.Rows);
  // A one-cell area on the template row is the range of that cell.
  if (!range && AArea && AIns.Grow && a.Kind == TRefPart::Cell && ca == AIns.Index) {
    b = a;
    range = true;
  }
  const uint64_t cb = range ? Along(b, AIns.Rows) : 0;
  // Nothing along the insertion's direction (A:A for rows), or already off the sheet
  // as written: nothing to move.
  if ((ca == 0 && cb == 0) || ca > limit || cb > limit) {
    AppendPart(a, false, AOut);
    if (range) {
      AOut += ':';
      AppendPart(b, false, AOut);
    }
    return;
  }
  uint64_t na = ca, nb = cb;
  if (ca >= first) na += AIns.Count;
  if (cb >= first) nb += AIns.Count;
  if (range && AIns.Grow && ca != 0 && cb != 0 && std::max(ca, cb) == AIns.Index) {
    if (cb >= ca) nb += AIns.Count;
    else na += AIns.Count;
  }
  if (!range) {
    if (na > limit) {
      if (AOffSheet) *AOffSheet = true;
      AOut += "#REF!";
      return;
    }
  } else {
    uint64_t& hi = nb >= na ? nb : na;
    const uint64_t lo = nb >= na ? na : nb;
    const uint64_t wasHi = nb >= na ? cb : ca;
    if (lo > limit) {
      if (AOffSheet) *AOffSheet = true;
      AOut += "#REF!";
      return;
    }
    if (hi > limit) {
      if (wasHi < limit && AOffSheet) *AOffSheet = true;
      hi = limit;
    }
  }
  Along(a, AIns.Rows) = na;
  AppendPart(a, na != ca, AOut);
  if (range) {
    AOut += ':';
    Along(b, AIns.Rows) = nb;
    // A one-cell area that grew is written as the range it now is.
    AppendPart(b, nb != cb, AOut);
  }
}

std::optional<std::string> ShiftReferences(std::string_view AText, std::string_view AOwnSheet,
                                           const TRefInsertion& AIns, bool AArea, bool* AOffSheet) {
  if (AIns.Count == 0) return std::string(AText);
  const bool ownMoves = StrUtils::SameText(AOwnSheet, AIns.Sheet);
  std::string out;
  out.reserve(AText.size() + 8);
  TRefScanner scan(AText);
  TRefToken t;
  bool external = false;  // brackets just before: the next sheet name is another workbook's
  bool prefixed = false;  // the token right after a sheet prefix
  bool moves = false;     // that prefix names the sheet of the insertion
  while (scan.Next(t)) {
    const bool afterPrefix = prefixed;
    prefixed = false;
    if (t.Malformed) return std::nullopt;
    switch (t.Kind) {
      case TRefToken::tkBrackets:
        external = true;
        out += t.Text;
        continue;
      case TRefToken::tkPrefix:
        prefixed = true;
        moves = !external && !t.MultiSheet && StrUtils::SameText(t.Sheet, AIns.Sheet);
        out += t.Text;
        break;
      case TRefToken::tkRef:
        if (afterPrefix ? moves : ownMoves) ShiftRef(t.First, t.Second, AArea, AIns, out, AOffSheet);
        else out += t.Text;
        break;
      default:
        out += t.Text;
        if (t.Kind == TRefToken::tkChar && t.Text == " ") continue;
    }
    external = false;
  }
  return out;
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

std::optional<std::string> ShiftFormulaReferences(std::string_view AFormula, std::string_view AOwnSheet,
                                                  const TRefInsertion& AIns) {
  return ShiftReferences(AFormula, AOwnSheet, AIns, false, nullptr);
}

std::optional<std::string> ShiftAreaReferences(std::string_view AAreas, std::string_view AOwnSheet,
                                               const TRefInsertion& AIns, bool* AOffSheet) {
  return ShiftReferences(AAreas, AOwnSheet, AIns, true, AOffSheet);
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
