#include "Spreadsheet/RowColInsertion.h"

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
