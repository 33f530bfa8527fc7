#include "Spreadsheet/RowColInsertion.h"

#include <algorithm>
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
  const TsCells& cells = ASheet.Cells();
  for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
    TCell& c = *cells.GetData(p);
    // The template row's own formulas are copied per row, never grown.
    const bool inside = ins.Grow && (ARows ? c.Row : c.Col) == AIndex - 1;
    moved(ARows ? c.Row : c.Col);
    if (complete && (++seen & 1023) == 0 && abort && abort->load(std::memory_order_relaxed)) complete = false;
    if (!complete || c.FormulaValue.empty()) continue;
    c.FormulaValue = ShiftFormulaForInsertion(c.FormulaValue.str(), sheetName, inside ? inBlock : ins);
    if (!c.FormulaValue.ArrayRef().empty())
      if (auto r = ShiftAreaReferences(c.FormulaValue.ArrayRef(), sheetName, inBlock)) c.FormulaValue.SetArrayRef(*r);
  }
  if (complete) complete = ShiftOtherSheets(ASheet, ins, abort);
  if (ARows) {
    TsRowList& rows = ASheet.Rows();
    for (size_t i = 0; i < rows.Count(); ++i) moved(rows[i]->Row);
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
