#pragma once
// The postfix form of a formula: a flat array of elements, operands before their
// operator, in which every cell reference is a record with row and column numbers.
// Row and column insertion moves those numbers and has the parser rebuild the tree.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Spreadsheet/SpreadTypes.h"

class TsExpressionParser;
class TsExprNode;

enum TFEKind {
  fekCell, fekCellRef, fekCellRange, fekCellOffset, fekNum, fekInteger, fekString, fekBool, fekErr,
  fekMissingArg, fekAdd, fekSub, fekMul, fekDiv, fekPercent, fekPower, fekUMinus, fekUPlus, fekConcat,
  fekEqual, fekGreater, fekGreaterEqual, fekLess, fekLessEqual, fekNotEqual, fekParen, fekFunc
};

struct TsFormulaElement {
  TFEKind ElementKind = fekCell;
  uint32_t Row = 0;
  uint32_t Row2 = 0;
  uint32_t Col = 0;
  uint32_t Col2 = 0;
  double DoubleValue = 0;
  int64_t IntValue = 0;
  std::string StringValue;
  TsRelFlags RelFlags;
  std::string FuncName;
  uint8_t ParamsNum = 0;
};

using TsRPNFormula = std::vector<TsFormulaElement>;

// One link of the chain that nodes build, head first.
struct TRPNItem {
  TsFormulaElement FE;
  TRPNItem* Next = nullptr;
};
using PRPNItem = TRPNItem*;

PRPNItem NewRPNItem();
void DisposeRPNItem(PRPNItem item);
// Frees a whole chain (iteratively, so a long chain cannot exhaust the stack).
void DestroyRPNFormula(PRPNItem head);

PRPNItem RPNBool(bool value, PRPNItem next);
PRPNItem RPNCellValue(uint32_t row, uint32_t col, TsRelFlags flags, PRPNItem next);
PRPNItem RPNCellRef(uint32_t row, uint32_t col, TsRelFlags flags, PRPNItem next);
PRPNItem RPNCellRange(uint32_t row, uint32_t col, uint32_t row2, uint32_t col2, TsRelFlags flags, PRPNItem next);
PRPNItem RPNErr(TsErrorValue value, PRPNItem next);
PRPNItem RPNInteger(int64_t value, PRPNItem next);
PRPNItem RPNMissingArg(PRPNItem next);
PRPNItem RPNNumber(double value, PRPNItem next);
PRPNItem RPNParenthesis(PRPNItem next);
PRPNItem RPNString(const std::string& value, PRPNItem next);
PRPNItem RPNFunc(TFEKind kind, PRPNItem next);
PRPNItem RPNFunc(const std::string& name, PRPNItem next);
PRPNItem RPNFunc(const std::string& name, uint8_t paramsNum, PRPNItem next);

// Turns a chain into an array and frees the chain; with reverse the head lands last.
TsRPNFormula CreateRPNFormula(PRPNItem head, bool reverse = false);

// Rebuilds a tree from the array, reading it from the last element down; none for an
// empty array. Used by TsExpressionParser::SetRPNFormula.
std::unique_ptr<TsExprNode> RPNToExprTree(TsExpressionParser& parser, const TsRPNFormula& formula);
