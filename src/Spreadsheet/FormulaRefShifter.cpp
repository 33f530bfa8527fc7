#include "Spreadsheet/FormulaRefShifter.h"

#include "Base/StrUtils.h"

namespace {

constexpr uint64_t MaxRefRow = 0x7FFFFFFF;  // 1-based; a larger number is no reference
constexpr uint64_t MaxRefCol = 16384;       // 1-based, column XFD

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsWordChar(char c) {
  return IsAlpha(c) || IsDigit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string ColLetters(uint64_t col1) {  // 1-based
  std::string r;
  while (col1 > 0) {
    --col1;
    r.insert(r.begin(), char('A' + col1 % 26));
    col1 /= 26;
  }
  return r;
}

// One side of a reference: "$A$1", "A1", "$A" (a column) or "$1" (a row).
struct TRefPart {
  enum TKind { None, Cell, Column, WholeRow } Kind = None;
  bool AbsCol = false, AbsRow = false;
  uint64_t Col = 0, Row = 0;  // 1-based; 0 when absent
};

TRefPart ReadPart(std::string_view w) {
  TRefPart p;
  size_t i = 0;
  if (i < w.size() && w[i] == '$') {
    p.AbsCol = true;
    ++i;
  }
  size_t letters = 0;
  while (i < w.size() && IsAlpha(w[i]) && letters <= 3) {
    p.Col = p.Col * 26 + uint64_t(StrUtils::AsciiUpper(w[i]) - 'A' + 1);
    ++i;
    ++letters;
  }
  if (letters > 3 || p.Col > MaxRefCol) return {};
  if (letters == 0) {
    // A row alone: its "$" was read as a column mark.
    p.AbsRow = p.AbsCol;
    p.AbsCol = false;
  } else if (i < w.size() && w[i] == '$') {
    p.AbsRow = true;
    ++i;
  }
  size_t digits = 0;
  while (i < w.size() && IsDigit(w[i]) && digits <= 10) {
    p.Row = p.Row * 10 + uint64_t(w[i] - '0');
    ++i;
    ++digits;
  }
  if (i != w.size() || digits > 10) return {};
  if (digits > 0 && (p.Row < 1 || p.Row > MaxRefRow)) return {};
  if (letters > 0 && digits > 0) p.Kind = TRefPart::Cell;
  else if (letters > 0 && !p.AbsRow) p.Kind = TRefPart::Column;
  else if (digits > 0) p.Kind = TRefPart::WholeRow;
  return p;
}

class TShifter {
 public:
  TShifter(std::string_view f, std::string_view sheet, bool rows, uint32_t index, uint32_t count)
      : F(f), Sheet(sheet), Rows(rows), Index(index), Count(count) {}

  std::optional<std::string> Run() {
    Out.reserve(F.size() + 8);
    bool foreignNext = false;  // the next qualified reference belongs to another workbook
    while (I < F.size()) {
      char c = F[I];
      if (c == '"') {
        if (!CopyQuoted('"')) return std::nullopt;
      } else if (c == '\'') {
        size_t start = I;
        if (!CopyQuoted('\'')) return std::nullopt;
        if (I >= F.size() || F[I] != '!') return std::nullopt;
        std::string name = Unquote(F.substr(start + 1, I - start - 2));
        Out += '!';
        ++I;
        Reference(foreignNext || !StrUtils::SameText(name, Sheet));
        foreignNext = false;
      } else if (c == '[') {
        if (!CopyBrackets()) return std::nullopt;
        foreignNext = true;
      } else if (c == '#') {
        Out += c;
        ++I;
        while (I < F.size() && (IsAlpha(F[I]) || IsDigit(F[I]) || F[I] == '/' || F[I] == '!' || F[I] == '?')) Out += F[I++];
        foreignNext = false;
      } else if (IsWordChar(c)) {
        Word(foreignNext);
        foreignNext = false;
      } else {
        Out += c;
        ++I;
        if (c != ' ') foreignNext = false;
      }
    }
    return Out;
  }

 private:
  std::string_view ReadWord() {
    size_t s = I;
    while (I < F.size() && IsWordChar(F[I])) ++I;
    return F.substr(s, I - s);
  }

  size_t WordEnd(size_t from) const {
    while (from < F.size() && IsWordChar(F[from])) ++from;
    return from;
  }

  void Word(bool foreign) {
    size_t start = I;
    size_t end = WordEnd(I);
    char next = end < F.size() ? F[end] : '\0';
    if (next == '!') {  // Sheet1!A1
      std::string_view name = F.substr(start, end - start);
      Out += name;
      Out += '!';
      I = end + 1;
      Reference(foreign || !StrUtils::SameText(name, Sheet));
      return;
    }
    if (next == ':') {  // Sheet1:Sheet3!A1 reaches several sheets: left alone
      size_t e2 = WordEnd(end + 1);
      if (e2 > end + 1 && e2 < F.size() && F[e2] == '!') {
        Out += F.substr(start, e2 + 1 - start);
        I = e2 + 1;
        Reference(true);
        return;
      }
    }
    if (next == '(' || next == '[') {  // a function name or a table
      Out += F.substr(start, end - start);
      I = end;
      return;
    }
    Reference(foreign);
  }

  // A reference at I ("A1", "A1:B2", "A:A", "1:1"); anything else is copied as a word.
  void Reference(bool foreign) {
    size_t start = I;
    std::string_view w1 = ReadWord();
    TRefPart p1 = ReadPart(w1);
    TRefPart p2;
    std::string_view w2;
    if (p1.Kind != TRefPart::None && I < F.size() && F[I] == ':') {
      size_t save = I;
      ++I;
      w2 = ReadWord();
      p2 = ReadPart(w2);
      bool sameKind = p2.Kind == p1.Kind && (I >= F.size() || (F[I] != '(' && F[I] != '!'));
      if (!sameKind) {
        I = save;
        p2 = {};
        w2 = {};
      }
    }
    bool isRef = p1.Kind == TRefPart::Cell || p2.Kind != TRefPart::None;
    if (!isRef || foreign || (I < F.size() && (F[I] == '(' || F[I] == '['))) {
      Out += F.substr(start, I - start);
      return;
    }
    std::string moved;
    if (!Shift(p1, w1, moved) || (p2.Kind != TRefPart::None && !(moved += ':', Shift(p2, w2, moved)))) {
      Out += "#REF!";
      return;
    }
    Out += moved;
  }

  // Appends the part moved; false when it moves past the largest address.
  bool Shift(TRefPart p, std::string_view text, std::string& out) const {
    bool changed = false;
    uint64_t idx1 = uint64_t(Index) + 1;
    if (Rows && p.Row != 0 && p.Row >= idx1) {
      p.Row += Count;
      changed = true;
      if (p.Row > MaxRefRow) return false;
    }
    if (!Rows && p.Col != 0 && p.Col >= idx1) {
      p.Col += Count;
      changed = true;
      if (p.Col > MaxRefCol) return false;
    }
    if (!changed) {
      out += text;
      return true;
    }
    if (p.Col != 0) {
      if (p.AbsCol) out += '$';
      out += ColLetters(p.Col);
    }
    if (p.Row != 0) {
      if (p.AbsRow) out += '$';
      out += std::to_string(p.Row);
    }
    return true;
  }

  bool CopyQuoted(char q) {
    Out += F[I++];
    while (I < F.size()) {
      char c = F[I++];
      Out += c;
      if (c == q) {
        if (I < F.size() && F[I] == q) {
          Out += F[I++];
          continue;
        }
        return true;
      }
    }
    return false;
  }

  static std::string Unquote(std::string_view s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
      r += s[i];
      if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
    }
    return r;
  }

  bool CopyBrackets() {
    int depth = 0;
    while (I < F.size()) {
      char c = F[I++];
      Out += c;
      if (c == '[') ++depth;
      else if (c == ']' && --depth == 0) return true;
      else if (c == '\'' && I < F.size()) Out += F[I++];  // an escaped character in a table reference
    }
    return false;
  }

  std::string_view F;
  std::string_view Sheet;
  bool Rows;
  uint32_t Index, Count;
  size_t I = 0;
  std::string Out;
};

}  // namespace

std::optional<std::string> ShiftFormulaReferences(std::string_view formula, std::string_view sheetName,
                                                  bool shiftRows, uint32_t index, uint32_t count) {
  if (count == 0) return std::string(formula);
  return TShifter(formula, sheetName, shiftRows, index, count).Run();
}
