#include "Spreadsheet/RowColInsertion.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/ExprParser.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"

namespace {

// Moves the references of a postfix form as ShiftFormulaReferences moves those of the
// text. False when a reference would leave the sheet: the text shifter then writes it
// as #REF!, which the postfix form cannot hold.
bool ShiftElements(TsRPNFormula& rpn, const TRefInsertion& AIns) {
  const uint32_t limit = AIns.Rows ? SheetRowCount : SheetColCount;  // 0-based: the first index off the sheet
  const bool grow = AIns.Grow && AIns.Index > 0;
  for (TsFormulaElement& e : rpn) {
    uint32_t& a = AIns.Rows ? e.Row : e.Col;
    uint32_t& b = AIns.Rows ? e.Row2 : e.Col2;
    switch (e.ElementKind) {
      case fekCell:
      case fekCellRef:
        if (a >= limit) break;  // off the sheet as written
        if (a >= AIns.Index) a += AIns.Count;
        if (a >= limit) return false;
        break;
      case fekCellRange: {
        if (a >= limit || b >= limit) break;
        const uint32_t hiBefore = std::max(a, b);
        uint32_t na = a >= AIns.Index ? a + AIns.Count : a;
        uint32_t nb = b >= AIns.Index ? b + AIns.Count : b;
        if (grow && hiBefore == AIns.Index - 1) {
          if (b >= a) nb += AIns.Count;
          else na += AIns.Count;
        }
        uint32_t& hi = nb >= na ? nb : na;
        if (std::min(na, nb) >= limit) return false;
        hi = std::min(hi, limit - 1);  // a range's end stays on the last row
        a = na;
        b = nb;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

std::string ShiftFormulaForInsertion(const std::string& AFormula, std::string_view AOwnSheet,
                                     const TRefInsertion& AIns) {
  // The parser reads no sheet names, so it serves only formulas of the sheet itself.
  // It is given no sheet: nothing is calculated, so its cell nodes need not look up
  // their cells.
  if (StrUtils::SameText(AOwnSheet, AIns.Sheet)) {
    try {
      TsRPNFormula rpn;
      {
        TsSpreadsheetParser parser(nullptr);
        parser.SetExpression(AFormula);
        rpn = parser.GetRPNFormula();
      }
      if (ShiftElements(rpn, AIns)) {
        TsSpreadsheetParser parser(nullptr);
        parser.SetRPNFormula(rpn);
        std::string text = parser.GetExpression();
        // The cell stores its formula without the leading "=".
        if (!text.empty()) return text;
      }
    } catch (const std::exception&) {
    }
  }
  try {
    if (auto moved = ShiftFormulaReferences(AFormula, AOwnSheet, AIns)) return *moved;
  } catch (const std::exception&) {
  }
  return AFormula;
}

namespace {

// The references' reach along rows and columns (0-based; Hi + 1 is past the last).
struct TReach {
  bool Any = false;
  uint64_t Lo[2] = {UINT64_MAX, UINT64_MAX}, Hi[2] = {0, 0};  // [0]: rows, [1]: columns
};

// The runs of one sheet and direction, in the order made (K: the run's number among
// all), and per position the smallest first row (column) from there on: a formula whose
// references all lie above that is done with.
struct TAxisRun {
  uint32_t K = 0, At = 0, Count = 0;
  bool Grow = false;
};
struct TAxisRuns {
  std::vector<TAxisRun> Runs;
  std::vector<uint32_t> SufMin;
  // Pre[j]: the counts of the runs before position j together (one more than the runs).
  // A chain is a stretch of runs each made at or beyond the end of the one before, as a
  // fill going down the sheet makes them: ChainStart[j] and ChainEnd[j] bound the chain
  // holding run j. Inside a chain a position at or beyond one run's end is at or beyond
  // every earlier one's, so the chain's counts are added (taken) in one step.
  std::vector<uint64_t> Pre;
  std::vector<uint32_t> ChainStart, ChainEnd;
  void Index() {
    const size_t n = Runs.size();
    SufMin.resize(n);
    for (size_t j = n; j-- > 0;) SufMin[j] = j + 1 < n ? std::min(Runs[j].At, SufMin[j + 1]) : Runs[j].At;
    Pre.assign(n + 1, 0);
    ChainStart.resize(n);
    ChainEnd.resize(n);
    for (size_t j = 0; j < n; ++j) {
      Pre[j + 1] = Pre[j] + Runs[j].Count;
      const bool chained = j > 0 && Runs[j].At >= uint64_t(Runs[j - 1].At) + Runs[j - 1].Count;
      ChainStart[j] = chained ? ChainStart[j - 1] : uint32_t(j);
    }
    for (size_t j = n; j-- > 0;)
      ChainEnd[j] = j + 1 < n && ChainStart[j + 1] == ChainStart[j] ? ChainEnd[j + 1] : uint32_t(j + 1);
  }
  // The first position from AFirst on whose run a stretch starting at AFirst with its
  // references from ALo to AHi (along) does not move whole: each run before it lies at
  // or above (left of) the references as the runs before it moved them, and keeps the
  // moved ones inside the sheet (ALimit).
  size_t WholeUntil(size_t AFirst, uint64_t ALo, uint64_t AHi, uint64_t ALimit) const {
    const size_t n = Runs.size();
    const int64_t x = int64_t(ALo) - int64_t(Pre[AFirst]);
    auto moves = [&](size_t m) {
      return int64_t(Runs[m].At) - int64_t(Pre[m]) <= x && AHi + (Pre[m + 1] - Pre[AFirst]) < ALimit;
    };
    for (size_t k = AFirst; k < n;) {
      // Inside a chain both tests turn false once and stay so: halved.
      size_t lo = k, hi = ChainEnd[k];
      while (lo < hi) {
        const size_t m = (lo + hi) / 2;
        if (moves(m)) lo = m + 1;
        else hi = m;
      }
      if (lo < ChainEnd[k]) return lo;
      k = ChainEnd[k];
    }
    return n;
  }
  // The first of them made at or after run AFrom.
  size_t From(size_t AFrom) const {
    return size_t(std::lower_bound(Runs.begin(), Runs.end(), AFrom,
                                   [](const TAxisRun& r, size_t k) { return r.K < k; }) -
                  Runs.begin());
  }
  // Where AAt (along) stood before the runs from position AFirst on.
  uint64_t Before(size_t AFirst, uint64_t AAt) const {
    // Runs whose first row lies beyond it, and all after them, never moved it.
    size_t j = size_t(std::upper_bound(SufMin.begin() + ptrdiff_t(AFirst), SufMin.end(), AAt) - SufMin.begin());
    while (j > AFirst) {
      const size_t k = j - 1;
      if (AAt >= uint64_t(Runs[k].At) + Runs[k].Count) {
        const size_t s = std::max<size_t>(ChainStart[k], AFirst);
        AAt -= Pre[j] - Pre[s];
        j = s;
      } else {
        j = k;
      }
    }
    return AAt;
  }
};

// A formula carried through runs one after the other, with the result that moving its
// text once per run gives: parsed at the first run on its own sheet, printed at the end.
// While every reference lies at or beyond a run, the runs add up to one move.
class TFormulaMove {
 public:
  TFormulaMove(const std::string& AText, std::string_view AOwnSheet) : FText(AText), FOwn(AOwnSheet) {}

  // A run on the formula's own sheet that changes none of its references, or all of
  // them alike: true when it is done with.
  bool Quick(bool ARows, uint32_t AAt, uint32_t ACount) {
    if (!FRpn) {
      if (FUnreadable) return false;
      Parse();
      if (!FRpn) return false;
    }
    if (!FReach.Any) return true;
    const int d = ARows ? 0 : 1;
    const uint64_t limit = ARows ? SheetRowCount : SheetColCount;
    const uint64_t lo = FReach.Lo[d] + FPending[d], hi = FReach.Hi[d] + FPending[d];
    if (hi + 1 < AAt) return true;  // below (right of) every reference, and of a range to grow
    if (lo >= AAt && hi + ACount < limit) {
      FPending[d] += ACount;
      return true;
    }
    return false;
  }

  // A run on the formula's own sheet (AIns.Grow off for the template row's own cells).
  void Own(const TRefInsertion& AIns) {
    if (Quick(AIns.Rows, AIns.Index, AIns.Count)) return;
    if (FRpn) {
      Flush();
      TsRPNFormula moved = *FRpn;
      if (ShiftElements(moved, AIns)) {
        *FRpn = std::move(moved);
        Measure();
        return;
      }
      // A reference leaves the sheet: from here on the text is moved, as it stands now.
      if (std::string text = Print(); !text.empty()) FText = std::move(text);
      FRpn.reset();
    }
    ShiftText(AIns);
  }

  // A run on another sheet: only a reference naming that sheet moves, and the parser
  // reads no sheet names.
  // Parsed (at the first call); false when the parser rejects it.
  bool Readable() {
    if (!FRpn && !FUnreadable) Parse();
    return FRpn.has_value();
  }

  // The runs of one direction on the formula's own sheet from position AFirst of AAxis
  // on, the cell standing at AAt along it before them; those of the other direction
  // change nothing here, so each direction goes alone. False when a reference would
  // leave the sheet: the text is then moved run by run, in the order made, and the
  // caller starts again so.
  bool Along(const TAxisRuns& AAxis, size_t AFirst, uint64_t AAt, bool ARows) {
    const int d = ARows ? 0 : 1;
    const uint64_t limit = ARows ? SheetRowCount : SheetColCount;
    const size_t n = AAxis.Runs.size();
    for (size_t j = AFirst; j < n; ++j) {
      if (!FReach.Any) return true;
      uint64_t lo = FReach.Lo[d] + FPending[d], hi = FReach.Hi[d] + FPending[d];
      // Runs above (left of) the cell and every reference move them all alike: added up
      // in one go.
      if (AAt >= lo && lo >= AAxis.Runs[j].At) {
        const size_t end = AAxis.WholeUntil(j, lo, hi, limit);
        const uint64_t moved = AAxis.Pre[end] - AAxis.Pre[j];
        lo += moved;
        hi += moved;
        j = end;
        FPending[d] += moved;
        AAt += moved;  // at or below the references, so at or below each run
        if (j == n) return true;
      }
      if (hi + 1 < AAxis.SufMin[j]) return true;  // every run left lies below (right of) the references
      const TAxisRun& r = AAxis.Runs[j];
      if (hi + 1 < r.At) {
      } else if (lo >= r.At && hi + r.Count < limit) {
        FPending[d] += r.Count;
      } else {
        Flush();
        // The template row's own formulas are copied per row, never grown.
        const bool grow = r.Grow && r.At > 0 && AAt != uint64_t(r.At) - 1;
        TsRPNFormula moved = *FRpn;
        if (!ShiftElements(moved, TRefInsertion{FOwn, ARows, r.At, r.Count, grow})) return false;
        *FRpn = std::move(moved);
        Measure();
      }
      if (AAt >= r.At) AAt += r.Count;
    }
    return true;
  }

  bool NamesSheets() const { return !FRpn && FText.find('!') != std::string::npos; }
  void Other(const TRefInsertion& AIns) {
    if (NamesSheets()) ShiftText(AIns);
  }

  std::string Result() {
    if (FRpn)
      if (std::string text = Print(); !text.empty()) return text;
    return FText;
  }

 private:
  void Parse() {
    try {
      TsSpreadsheetParser parser(nullptr);
      parser.SetExpression(FText);
      FRpn = parser.GetRPNFormula();
      Measure();
    } catch (const std::exception&) {
      // Moving references changes no function or sheet name: it stays unreadable.
      FUnreadable = true;
    }
  }
  std::string Print() {
    Flush();
    try {
      TsSpreadsheetParser parser(nullptr);
      parser.SetRPNFormula(*FRpn);
      return parser.GetExpression();
    } catch (const std::exception&) {
      return {};
    }
  }
  void ShiftText(const TRefInsertion& AIns) {
    try {
      if (auto moved = ShiftFormulaReferences(FText, FOwn, AIns)) FText = std::move(*moved);
    } catch (const std::exception&) {
    }
  }
  void Measure() {
    FReach = {};
    auto take = [&](int d, uint32_t v) {
      FReach.Any = true;
      FReach.Lo[d] = std::min<uint64_t>(FReach.Lo[d], v);
      FReach.Hi[d] = std::max<uint64_t>(FReach.Hi[d], v);
    };
    for (const TsFormulaElement& e : *FRpn) {
      if (e.ElementKind == fekCell || e.ElementKind == fekCellRef) {
        take(0, e.Row);
        take(1, e.Col);
      } else if (e.ElementKind == fekCellRange) {
        take(0, e.Row);
        take(0, e.Row2);
        take(1, e.Col);
        take(1, e.Col2);
      }
    }
  }
  void Flush() {
    if (FPending[0] == 0 && FPending[1] == 0) return;
    const uint32_t dr = uint32_t(FPending[0]), dc = uint32_t(FPending[1]);
    for (TsFormulaElement& e : *FRpn) {
      if (e.ElementKind == fekCell || e.ElementKind == fekCellRef) {
        e.Row += dr;
        e.Col += dc;
      } else if (e.ElementKind == fekCellRange) {
        e.Row += dr;
        e.Row2 += dr;
        e.Col += dc;
        e.Col2 += dc;
      }
    }
    for (int d = 0; d < 2; ++d) {
      FReach.Lo[d] += FPending[d];
      FReach.Hi[d] += FPending[d];
      FPending[d] = 0;
    }
  }

  std::string FText;
  std::string_view FOwn;
  std::optional<TsRPNFormula> FRpn;
  bool FUnreadable = false;
  TReach FReach;
  uint64_t FPending[2] = {0, 0};
};

std::string_view SheetNameAt(TsWorkbook& AWorkbook, int32_t AIndex) {
  const TsWorksheet* ws = AWorkbook.GetWorksheetByIndex(AIndex);
  return ws ? std::string_view(ws->Name()) : std::string_view();
}

void MoveFormulaThrough(TCell& ACell, int32_t ASheet, const std::vector<TsInsertionRun>& ARuns,
                        const std::vector<std::string_view>& ANames) {
  const size_t from = ACell.FormulaValue.Moved(), n = ARuns.size();
  if (ACell.FormulaValue.empty() || from >= n) return;
  // Where the cell stood when its text was last right: the runs since, undone.
  uint64_t at[2] = {ACell.Row, ACell.Col};
  for (size_t k = n; k-- > from;) {
    const TsInsertionRun& r = ARuns[k];
    uint64_t& v = at[r.Rows ? 0 : 1];
    if (r.Sheet == ASheet && v >= uint64_t(r.At) + r.Count) v -= r.Count;
  }
  const std::string_view own = size_t(ASheet) < ANames.size() ? ANames[size_t(ASheet)] : std::string_view();
  TFormulaMove move(ACell.FormulaValue.str(), own);
  std::string arrayRef = ACell.FormulaValue.ArrayRef();
  auto insertion = [&](const TsInsertionRun& r) {
    const std::string_view sheet = size_t(r.Sheet) < ANames.size() ? ANames[size_t(r.Sheet)] : std::string_view();
    return TRefInsertion{sheet, r.Rows, r.At, r.Count, r.Grow && r.At > 0};
  };
  for (size_t k = from; k < n; ++k) {
    const TsInsertionRun& r = ARuns[k];
    if (r.Sheet != ASheet) {
      if (move.NamesSheets()) move.Other(insertion(r));
      continue;
    }
    uint64_t& v = at[r.Rows ? 0 : 1];
    const bool quick = move.Quick(r.Rows, r.At, r.Count);  // no change when false
    if (!quick || !arrayRef.empty()) {
      TRefInsertion ins = insertion(r), inBlock = ins;
      inBlock.Grow = false;
      // The template row's own formulas are copied per row, never grown.
      if (!quick) move.Own(ins.Grow && v == uint64_t(r.At) - 1 ? inBlock : ins);
      if (!arrayRef.empty())
        if (auto moved = ShiftAreaReferences(arrayRef, own, inBlock)) arrayRef = std::move(*moved);
    }
    if (v >= r.At) v += r.Count;
  }
  if (std::string text = move.Result(); text != ACell.FormulaValue.str()) ACell.FormulaValue = text;
  if (arrayRef != ACell.FormulaValue.ArrayRef()) ACell.FormulaValue.SetArrayRef(arrayRef);
  ACell.FormulaValue.SetMoved(uint32_t(n));
}

std::vector<std::string_view> SheetNames(TsWorkbook& AWorkbook) {
  std::vector<std::string_view> names;
  for (int i = 0; i < AWorkbook.GetWorksheetCount(); ++i) names.push_back(SheetNameAt(AWorkbook, i));
  return names;
}

}  // namespace

void MoveFormula(TsWorkbook& AWorkbook, int32_t ASheet, TCell& ACell, const std::vector<TsInsertionRun>& ARuns) {
  if (ACell.FormulaValue.empty() || ACell.FormulaValue.Moved() >= ARuns.size()) return;
  MoveFormulaThrough(ACell, ASheet, ARuns, SheetNames(AWorkbook));
}

struct TsFormulaMover::TData {
  const std::vector<TsInsertionRun>& Runs;
  std::vector<std::string_view> Names;
  // The runs by sheet and direction ([2 * sheet]: rows, [2 * sheet + 1]: columns).
  std::vector<TAxisRuns> Axes;
};

TsFormulaMover::TsFormulaMover(TsWorkbook& AWorkbook, const std::vector<TsInsertionRun>& ARuns)
    : FData(std::make_unique<TData>(TData{ARuns, SheetNames(AWorkbook), {}})) {
  FData->Axes.resize(FData->Names.size() * 2);
  for (size_t k = 0; k < ARuns.size(); ++k) {
    const TsInsertionRun& r = ARuns[k];
    if (r.Sheet < 0 || size_t(r.Sheet) >= FData->Names.size()) continue;
    FData->Axes[size_t(r.Sheet) * 2 + (r.Rows ? 0 : 1)].Runs.push_back(TAxisRun{uint32_t(k), r.At, r.Count, r.Grow});
  }
  for (TAxisRuns& a : FData->Axes) a.Index();
}

TsFormulaMover::~TsFormulaMover() = default;

void TsFormulaMover::Move(int32_t ASheet, TCell& ACell) const {
  const size_t from = ACell.FormulaValue.Moved(), n = FData->Runs.size();
  if (ACell.FormulaValue.empty() || from >= n || ASheet < 0 || size_t(ASheet) >= FData->Names.size()) return;
  const TAxisRuns &rows = FData->Axes[size_t(ASheet) * 2], &cols = FData->Axes[size_t(ASheet) * 2 + 1];
  // Most formulas go direction by direction; one with an array range, one the parser
  // rejects and one that only other sheets' runs reach go run by run.
  const size_t r0 = rows.From(from), c0 = cols.From(from);
  if (ACell.FormulaValue.ArrayRef().empty() && (r0 < rows.Runs.size() || c0 < cols.Runs.size())) {
    TFormulaMove move(ACell.FormulaValue.str(), FData->Names[size_t(ASheet)]);
    if (move.Readable() && move.Along(rows, r0, rows.Before(r0, ACell.Row), true) &&
        move.Along(cols, c0, cols.Before(c0, ACell.Col), false)) {
      if (std::string text = move.Result(); text != ACell.FormulaValue.str()) ACell.FormulaValue = text;
      ACell.FormulaValue.SetMoved(uint32_t(n));
      return;
    }
  }
  MoveFormulaThrough(ACell, ASheet, FData->Runs, FData->Names);
}

bool MoveFormulas(TsWorkbook& AWorkbook, const std::vector<TsInsertionRun>& ARuns, const std::atomic<bool>* AAbort) {
  if (ARuns.empty()) return true;
  const TsFormulaMover mover(AWorkbook, ARuns);
  size_t seen = 0;
  for (int i = 0; i < AWorkbook.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = AWorkbook.GetWorksheetByIndex(i);
    if (!ws) continue;
    const TsCells& cells = ws->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      if ((++seen & 1023) == 0 && AAbort && AAbort->load(std::memory_order_relaxed)) return false;
      mover.Move(i, *cells.GetData(p));
    }
  }
  return true;
}

TsRPNFormula BuildRPNFormula(TsWorksheet& ASheet, const TCell* ACell, const TCell* ADestCell) {
  if (!ACell || ACell->FormulaValue.empty()) return {};
  TsSpreadsheetParser parser(&ASheet);
  if (ADestCell) parser.PrepareCopyMode(const_cast<PCell>(ACell), const_cast<PCell>(ADestCell));
  parser.SetExpression(ACell->FormulaValue.str());
  return parser.GetRPNFormula();
}

std::string ConvertRPNFormulaToStringFormula(TsWorksheet& ASheet, const TsRPNFormula& AFormula) {
  TsSpreadsheetParser parser(&ASheet);
  parser.SetRPNFormula(AFormula);
  return parser.GetExpression();
}

std::string InsertionPastEndMessage(std::string_view ASheetName, bool ARows, uint64_t ACount) {
  if (ARows)
    return "Cannot insert " + std::to_string(ACount) + " rows into sheet \"" + std::string(ASheetName) +
           "\": its rows would pass the last row of a sheet (" + std::to_string(SheetRowCount) + ")";
  return "Cannot insert " + std::to_string(ACount) + " columns into sheet \"" + std::string(ASheetName) +
         "\": its columns would pass the last column of a sheet (" + GetColString(SheetColCount - 1) + ")";
}

namespace {

template <class Tree, class F>
void ForEachItem(Tree& ATree, F AStep) {
  for (TsRowColPos p = ATree.First(); p.Valid(); p = ATree.Next(p)) AStep(*ATree.GetData(p));
}

// The largest row (or column) that the sheet's content holds at or beyond the index,
// or -1 when nothing lies there. Row and column records are no content: past the
// last row they describe nothing and are dropped.
int64_t LargestMovedIndex(TsWorksheet& ASheet, bool ARows, uint32_t AIndex) {
  int64_t m = -1;
  auto take = [&](uint32_t r, uint32_t c) {
    const uint32_t v = ARows ? r : c;
    if (v >= AIndex) m = std::max<int64_t>(m, v);
  };
  // Cells lie in row order: the last one holds the largest row.
  if (!ARows) ForEachItem(ASheet.Cells(), [&](TCell& c) { take(c.Row, c.Col); });
  else if (const TCell* last = ASheet.Cells().GetLast()) take(last->Row, last->Col);
  ForEachItem(ASheet.Comments(), [&](TsComment& c) { take(c.Row, c.Col); });
  ForEachItem(ASheet.Hyperlinks(), [&](TsHyperlink& h) { take(h.Row, h.Col); });
  ForEachItem(ASheet.MergedCells(), [&](TsCellRange& r) { take(r.Row2, r.Col2); });
  return m;
}

// Moves the references to the sheet of the insertion in the formulas of every other
// sheet of the workbook; only formulas that name a sheet can hold one.
bool ShiftOtherSheets(TsWorksheet& ASheet, const TRefInsertion& AIns, const std::atomic<bool>* AAbort) {
  TsWorkbook* wb = ASheet.Workbook();
  if (!wb) return true;
  size_t seen = 0;
  for (int i = 0; i < wb->GetWorksheetCount(); ++i) {
    TsWorksheet* other = wb->GetWorksheetByIndex(i);
    if (!other || other == &ASheet) continue;
    const TsCells& cells = other->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      if ((++seen & 1023) == 0 && AAbort && AAbort->load(std::memory_order_relaxed)) return false;
      TCell* c = cells.GetData(p);
      const std::string& f = c->FormulaValue.str();
      if (f.find('!') == std::string::npos) continue;
      if (std::optional<std::string> moved = ShiftFormulaReferences(f, other->Name(), AIns); moved && *moved != f)
        c->FormulaValue = *moved;
    }
  }
  return true;
}

bool Insert(TsWorksheet& ASheet, bool ARows, uint32_t AIndex, uint32_t ACount, const TsInsertOptions& AOptions) {
  if (ACount == 0) return true;
  const uint64_t limit = ARows ? SheetRowCount : SheetColCount;
  // Refused before anything moves: the new rows must fit, and so must what they push.
  const int64_t largest = LargestMovedIndex(ASheet, ARows, AIndex);
  if (uint64_t(AIndex) + ACount > limit || (largest >= 0 && uint64_t(largest) + ACount >= limit))
    throw ESpreadsheetError(InsertionPastEndMessage(ASheet.Name(), ARows, ACount));
  auto moved = [&](uint32_t& v) {
    if (v >= AIndex) v += ACount;
  };
  // Keys change inside the records: every key at or beyond the index grows by the
  // same amount and no other key changes, so each container keeps its order.
  ForEachItem(ASheet.Comments(), [&](TsComment& c) { moved(ARows ? c.Row : c.Col); });
  ForEachItem(ASheet.Hyperlinks(), [&](TsHyperlink& h) { moved(ARows ? h.Row : h.Col); });
  // Cells and their formulas in one walk; the parser reads no cells, so the order of
  // the container, restored only once every key has moved, does not matter to it.
  // The formulas are the costly part, so the abort flag is polled here; once it is
  // set the keys still move, so that an aborted sheet stays consistent.
  const std::string& sheetName = ASheet.Name();
  const TRefInsertion ins{sheetName, ARows, AIndex, ACount, AOptions.Grow && AIndex > 0};
  TRefInsertion inBlock = ins;
  inBlock.Grow = false;
  const std::atomic<bool>* abort = AOptions.Abort;
  bool complete = true;
  size_t seen = 0;
  TsCells& cells = ASheet.Cells();
  // Without formulas to move, the rows above the index have nothing to do, and below it
  // only the keys move: a tight walk, polled once a block.
  const TsRowColPos start = ARows && AOptions.KeepFormulas ? cells.LowerBound(AIndex, 0) : cells.First();
  if (AOptions.KeepFormulas) {
    cells.ShiftFrom(start, ARows, AIndex, ACount, [&] {
      if (complete && abort && abort->load(std::memory_order_relaxed)) complete = false;
      return true;  // the keys still move, so that an aborted sheet stays consistent
    });
  }
  for (TsRowColPos p = AOptions.KeepFormulas ? TsRowColPos{} : start; p.Valid(); p = cells.Next(p)) {
    TCell& c = *cells.GetData(p);
    // The template row's own formulas are copied per row, never grown.
    const bool inside = ins.Grow && (ARows ? c.Row : c.Col) == AIndex - 1;
    moved(ARows ? c.Row : c.Col);
    if (complete && (++seen & 1023) == 0 && abort && abort->load(std::memory_order_relaxed)) complete = false;
    if (!complete || c.FormulaValue.empty() || AOptions.KeepFormulas) continue;
    c.FormulaValue = ShiftFormulaForInsertion(c.FormulaValue.str(), sheetName, inside ? inBlock : ins);
    if (!c.FormulaValue.ArrayRef().empty())
      if (auto r = ShiftAreaReferences(c.FormulaValue.ArrayRef(), sheetName, inBlock)) c.FormulaValue.SetArrayRef(*r);
  }
  if (complete && !AOptions.KeepFormulas) complete = ShiftOtherSheets(ASheet, ins, abort);
  if (ARows) {
    TsRowList& rows = ASheet.Rows();
    rows.ShiftFrom(AIndex, ACount);  // those above stay
    while (rows.Last() && rows.Last()->Row >= limit) rows.Remove(rows.Last()->Row);
    // An expansion repeats the template row: when it has a record of its own (a
    // height), its new rows get copies in one step, which the fill then finds,
    // instead of one insertion into the list per row.
    if (ins.Grow)
      if (PRow templ = rows.Find(AIndex - 1)) rows.InsertCopies(AIndex, ACount, *templ);
  } else {
    ASheet.Cols().InsertColumns(AIndex, ACount);
    ASheet.Cols().DropFrom(uint32_t(limit));
  }
  // The bounds across the insertion; the others stay.
  if (ARows) {
    ASheet.GetFirstRowIndex(true);
    ASheet.GetLastRowIndex(true);
  } else {
    ASheet.GetFirstColIndex(true);
    ASheet.GetLastColIndex(true);
  }
  std::vector<TsCellRange> grown;
  ForEachItem(ASheet.MergedCells(), [&](TsCellRange& r) {
    uint32_t& first = ARows ? r.Row1 : r.Col1;
    uint32_t& last = ARows ? r.Row2 : r.Col2;
    if (first >= AIndex) {
      first += ACount;
      last += ACount;
    } else if (AIndex <= last) {
      grown.push_back(r);
    }
  });
  // Growing a range creates the cells of the new rows or columns inside it, flagged
  // merged; done after the walk so the walk sees a container that does not change.
  for (const TsCellRange& r : grown) {
    if (ARows)
      ASheet.MergeCells(r.Row1, r.Col1, r.Row2 + ACount, r.Col2);
    else
      ASheet.MergeCells(r.Row1, r.Col1, r.Row2, r.Col2 + ACount);
  }
  ASheet.ChangedCell(ARows ? AIndex : 0, ARows ? 0 : AIndex);
  return complete;
}

}  // namespace

bool InsertRows(TsWorksheet& ASheet, uint32_t ARow, uint32_t ACount, const TsInsertOptions& AOptions) {
  return Insert(ASheet, true, ARow, ACount, AOptions);
}

bool InsertCols(TsWorksheet& ASheet, uint32_t ACol, uint32_t ACount, const TsInsertOptions& AOptions) {
  return Insert(ASheet, false, ACol, ACount, AOptions);
}

void TsWorksheet::InsertRow(uint32_t ARow) { InsertRows(*this, ARow, 1); }

void TsWorksheet::InsertCol(uint32_t ACol) { InsertCols(*this, ACol, 1); }
