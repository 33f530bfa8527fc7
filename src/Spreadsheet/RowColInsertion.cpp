#include "Spreadsheet/RowColInsertion.h"

#include <algorithm>
#include <vector>

#include "Spreadsheet/ExprParser.h"
#include "Spreadsheet/FormulaRefShifter.h"

namespace {

void ShiftElements(TsRPNFormula& rpn, bool rows, uint32_t index, uint32_t count) {
  for (TsFormulaElement& e : rpn) {
    switch (e.ElementKind) {
      case fekCell:
      case fekCellRef:
        if (rows) {
          if (e.Row >= index) e.Row += count;
        } else if (e.Col >= index) {
          e.Col += count;
        }
        break;
      case fekCellRange:
        if (rows) {
          if (e.Row >= index) e.Row += count;
          if (e.Row2 >= index) e.Row2 += count;
        } else {
          if (e.Col >= index) e.Col += count;
          if (e.Col2 >= index) e.Col2 += count;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

std::string ShiftFormulaForInsertion(TsWorksheet* sheet, std::string_view sheetName, const std::string& formula,
                                     bool rows, uint32_t index, uint32_t count) {
  try {
    TsRPNFormula rpn;
    {
      TsSpreadsheetParser parser(sheet);
      parser.SetExpression(formula);
      rpn = parser.GetRPNFormula();
    }
    ShiftElements(rpn, rows, index, count);
    TsSpreadsheetParser parser(sheet);
    parser.SetRPNFormula(rpn);
    std::string text = parser.GetExpression();
    // The cell stores its formula without the leading "=".
    if (!text.empty()) return text;
  } catch (const std::exception&) {
  }
  try {
    if (auto moved = ShiftFormulaReferences(formula, sheetName, rows, index, count)) return *moved;
  } catch (const std::exception&) {
  }
  return formula;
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

namespace {

template <class Tree, class F>
void ForEachItem(Tree& ATree, F AStep) {
  for (TsRowColPos p = ATree.First(); p.Valid(); p = ATree.Next(p)) AStep(*ATree.GetData(p));
}

// The largest row (or column) anything of the sheet holds, so that an insertion that
// would push it past the last index can be refused instead of wrapping round and
// breaking the containers' order.
uint64_t LargestIndex(TsWorksheet& ASheet, bool ARows) {
  uint64_t m = 0;
  auto take = [&](uint32_t r, uint32_t c) { m = std::max<uint64_t>(m, ARows ? r : c); };
  ForEachItem(ASheet.Cells(), [&](TCell& c) { take(c.Row, c.Col); });
  ForEachItem(ASheet.Comments(), [&](TsComment& c) { take(c.Row, c.Col); });
  ForEachItem(ASheet.Hyperlinks(), [&](TsHyperlink& h) { take(h.Row, h.Col); });
  ForEachItem(ASheet.MergedCells(), [&](TsCellRange& r) {
    take(r.Row1, r.Col1);
    take(r.Row2, r.Col2);
  });
  if (ARows) {
    if (ASheet.Rows().Count() > 0) m = std::max<uint64_t>(m, ASheet.Rows().Last()->Row);
  } else if (ASheet.Cols().Count() > 0) {
    m = std::max<uint64_t>(m, ASheet.Cols().Last()->LastCol);
  }
  return m;
}

void Insert(TsWorksheet& ASheet, bool ARows, uint32_t AIndex, uint32_t ACount) {
  if (ACount == 0) return;
  if (LargestIndex(ASheet, ARows) + ACount >= UNASSIGNED_ROW_COL_INDEX) return;
  auto moved = [&](uint32_t& v) {
    if (v >= AIndex) v += ACount;
  };
  // Keys change inside the records: every key at or beyond the index grows by the
  // same amount and no other key changes, so each container keeps its order.
  ForEachItem(ASheet.Comments(), [&](TsComment& c) { moved(ARows ? c.Row : c.Col); });
  ForEachItem(ASheet.Hyperlinks(), [&](TsHyperlink& h) { moved(ARows ? h.Row : h.Col); });
  const std::string& sheetName = ASheet.Name();
  ForEachItem(ASheet.Cells(), [&](TCell& c) { moved(ARows ? c.Row : c.Col); });
  // Formulas after all cells have moved: halfway through the walk above the order of
  // the cells is not yet restored, and the parser looks cells up.
  ForEachItem(ASheet.Cells(), [&](TCell& c) {
    if (!c.FormulaValue.empty())
      c.FormulaValue = ShiftFormulaForInsertion(&ASheet, sheetName, c.FormulaValue.str(), ARows, AIndex, ACount);
  });
  if (ARows) {
    TsRowList& rows = ASheet.Rows();
    for (size_t i = 0; i < rows.Count(); ++i) moved(rows[i]->Row);
  } else {
    ASheet.Cols().InsertColumns(AIndex, ACount);
  }
  ASheet.UpdateCaches();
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
}

}  // namespace

void InsertRows(TsWorksheet& ASheet, uint32_t ARow, uint32_t ACount) { Insert(ASheet, true, ARow, ACount); }

void InsertCols(TsWorksheet& ASheet, uint32_t ACol, uint32_t ACount) { Insert(ASheet, false, ACol, ACount); }

void TsWorksheet::InsertRow(uint32_t ARow) { InsertRows(*this, ARow, 1); }

void TsWorksheet::InsertCol(uint32_t ACol) { InsertCols(*this, ACol, 1); }
