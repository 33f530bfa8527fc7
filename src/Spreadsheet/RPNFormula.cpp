/*
 * Builds postfix formulas as singly linked item lists, turns such a list into an array, and
 * rebuilds an expression tree from an array. Each RPN* helper allocates one item whose Next is its
 * last argument, so a nested call such as RPNNumber(1, RPNNumber(2, RPNFunc(fekAdd, nullptr)))
 * lists the items front to back. CreateRPNFormula moves the elements into the array and frees the
 * items. RPNToExprTree reads the array from its last element backwards, each operator taking its
 * operands recursively.
 */
#include "Spreadsheet/RPNFormula.h"

#include "Base/FormatText.h"
#include "Spreadsheet/ExprNodes.h"
#include "Spreadsheet/ExprParser.h"

PRPNItem NewRPNItem() { return new TRPNItem(); }

void DisposeRPNItem(PRPNItem item) { delete item; }

// Frees every item along Next; this suits a list that is dropped instead of being passed to
// CreateRPNFormula.
void DestroyRPNFormula(PRPNItem head) {
  while (head) {
    PRPNItem next = head->Next;
    DisposeRPNItem(head);
    head = next;
  }
}

namespace {
// The new item is placed in front of next, and the caller owns the whole chain from then on.
PRPNItem Link(TFEKind kind, PRPNItem next) {
  PRPNItem item = NewRPNItem();
  item->FE.ElementKind = kind;
  item->Next = next;
  return item;
}
}  // namespace

// A boolean is stored in DoubleValue as 1.0 or 0.0; the rebuilder treats any nonzero value as
// true.
PRPNItem RPNBool(bool value, PRPNItem next) {
  PRPNItem item = Link(fekBool, next);
  item->FE.DoubleValue = value ? 1.0 : 0.0;
  return item;
}

PRPNItem RPNCellValue(uint32_t row, uint32_t col, TsRelFlags flags, PRPNItem next) {
  PRPNItem item = Link(fekCell, next);
  item->FE.Row = row;
  item->FE.Col = col;
  item->FE.RelFlags = flags;
  return item;
}

// Has the same fields as a cell value; only the kind differs.
PRPNItem RPNCellRef(uint32_t row, uint32_t col, TsRelFlags flags, PRPNItem next) {
  PRPNItem item = RPNCellValue(row, col, flags, next);
  item->FE.ElementKind = fekCellRef;
  return item;
}

PRPNItem RPNCellRange(uint32_t row, uint32_t col, uint32_t row2, uint32_t col2, TsRelFlags flags, PRPNItem next) {
  PRPNItem item = Link(fekCellRange, next);
  item->FE.Row = row;
  item->FE.Col = col;
  item->FE.Row2 = row2;
  item->FE.Col2 = col2;
  item->FE.RelFlags = flags;
  return item;
}

PRPNItem RPNErr(TsErrorValue value, PRPNItem next) {
  PRPNItem item = Link(fekErr, next);
  item->FE.IntValue = value;
  return item;
}

PRPNItem RPNInteger(int64_t value, PRPNItem next) {
  PRPNItem item = Link(fekInteger, next);
  item->FE.IntValue = value;
  return item;
}

PRPNItem RPNMissingArg(PRPNItem next) { return Link(fekMissingArg, next); }

PRPNItem RPNNumber(double value, PRPNItem next) {
  PRPNItem item = Link(fekNum, next);
  item->FE.DoubleValue = value;
  return item;
}

PRPNItem RPNParenthesis(PRPNItem next) { return Link(fekParen, next); }

PRPNItem RPNString(const std::string& value, PRPNItem next) {
  PRPNItem item = Link(fekString, next);
  item->FE.StringValue = value;
  return item;
}

PRPNItem RPNFunc(TFEKind kind, PRPNItem next) { return Link(kind, next); }

// Passes 255 as ParamsNum, which the rebuilder uses only for identifiers without a fixed argument
// count.
PRPNItem RPNFunc(const std::string& name, PRPNItem next) { return RPNFunc(name, 255, next); }

PRPNItem RPNFunc(const std::string& name, uint8_t paramsNum, PRPNItem next) {
  PRPNItem item = Link(fekFunc, next);
  item->FE.FuncName = name;
  item->FE.ParamsNum = paramsNum;
  return item;
}

// Counts the list first, then moves each element into place and frees its item. With reverse,
// items A, B, C give the array C, B, A. The list is gone afterwards.
TsRPNFormula CreateRPNFormula(PRPNItem head, bool reverse) {
  size_t n = 0;
  for (PRPNItem p = head; p; p = p->Next) ++n;
  TsRPNFormula result(n);
  size_t i = 0;
  while (head) {
    PRPNItem next = head->Next;
    result[reverse ? n - 1 - i : i] = std::move(head->FE);
    DisposeRPNItem(head);
    head = next;
    ++i;
  }
  return result;
}

namespace {

// Builds one node from the element at FIndex and moves the index down past
// everything it used. The depth is bounded like the parser's, so a crafted array
// cannot exhaust the stack either.
class TRPNRebuilder {
 public:
  // A postfix array has its root last, so reading starts at the final index.
  TRPNRebuilder(TsExpressionParser& parser, const TsRPNFormula& f)
      : FParser(parser), FFormula(f), FIndex(int64_t(f.size()) - 1) {}

  // An empty array yields a null tree.
  PExprNode Root() { return FIndex < 0 ? nullptr : Step(); }

 private:
  // Consumes the element at FIndex, then recursively the operands that lie before it in the array.
  PExprNode Step() {
    // A missing operand would leave a node without a child; refuse the array instead.
    if (FIndex < 0) throw ESpreadsheetError("Unexpected end of expression");
    if (++FDepth > MaxFormulaDepth) throw ESpreadsheetError("Formula nested too deeply");
    const TsFormulaElement& e = FFormula[size_t(FIndex)];
    --FIndex;
    TsExpressionParser* p = &FParser;
    PExprNode node;
    switch (e.ElementKind) {
      case fekCell:
      case fekCellRef:
        // A row or column with the top bit set reads as negative through int32_t and becomes
        // #REF!.
        if (int32_t(e.Row) < 0 || int32_t(e.Col) < 0)
          node = TsConstExprNode::CreateError(p, errIllegalRef);
        else
          node = std::make_unique<TsCellExprNode>(p, FParser.Worksheet(), e.Row, e.Col, e.RelFlags);
        break;
      case fekCellRange:
        // A corner moved past the signed range cannot be printed as an address that
        // reads back; it becomes #REF! as a single cell does.
        if (int32_t(e.Row) < 0 || int32_t(e.Col) < 0 || int32_t(e.Row2) < 0 || int32_t(e.Col2) < 0)
          node = TsConstExprNode::CreateError(p, errIllegalRef);
        else
          node = std::make_unique<TsCellRangeExprNode>(p, FParser.Worksheet(), e.Row, e.Col, e.Row2, e.Col2,
                                                       e.RelFlags);
        break;
      case fekNum: node = TsConstExprNode::CreateFloat(p, e.DoubleValue); break;
      case fekInteger: node = TsConstExprNode::CreateInteger(p, e.IntValue); break;
      case fekString: node = TsConstExprNode::CreateString(p, e.StringValue); break;
      case fekBool: node = TsConstExprNode::CreateBoolean(p, e.DoubleValue != 0); break;
      // Only codes from errEmptyIntersection to errFormulaNotSupported are accepted.
      case fekErr:
        if (e.IntValue < errEmptyIntersection || e.IntValue > errFormulaNotSupported)
          throw ESpreadsheetError("Unknown error type.");
        node = TsConstExprNode::CreateError(p, TsErrorValue(e.IntValue));
        break;
      case fekMissingArg: node = std::make_unique<TsMissingArgExprNode>(p); break;
      case fekPercent: node = std::make_unique<TsPercentExprNode>(p, Step()); break;
      case fekUMinus: node = std::make_unique<TsUMinusExprNode>(p, Step()); break;
      case fekUPlus: node = std::make_unique<TsUPlusExprNode>(p, Step()); break;
      case fekParen: node = std::make_unique<TsParenthesisExprNode>(p, Step()); break;
      case fekAdd: node = Binary<TsAddExprNode>(); break;
      case fekSub: node = Binary<TsSubtractExprNode>(); break;
      case fekMul: node = Binary<TsMultiplyExprNode>(); break;
      case fekDiv: node = Binary<TsDivideExprNode>(); break;
      case fekPower: node = Binary<TsPowerExprNode>(); break;
      case fekConcat: node = Binary<TsConcatExprNode>(); break;
      case fekEqual: node = Binary<TsEqualExprNode>(); break;
      case fekGreater: node = Binary<TsGreaterExprNode>(); break;
      case fekGreaterEqual: node = Binary<TsGreaterEqualExprNode>(); break;
      case fekLess: node = Binary<TsLessExprNode>(); break;
      case fekLessEqual: node = Binary<TsLessEqualExprNode>(); break;
      case fekNotEqual: node = Binary<TsNotEqualExprNode>(); break;
      // The argument count comes from the identifier when it is fixed, and from ParamsNum
      // otherwise. Arguments are filled last-first because the last argument sits nearest the
      // function.
      case fekFunc: {
        const TsExprIdentifierDef* def = FParser.IdentifierByName(e.FuncName);
        if (!def) throw ESpreadsheetError(FormatText("Unknown identifier: %s", {e.FuncName}));
        int count = def->HasFixedArgumentCount() ? def->ArgumentCount() : int(e.ParamsNum);
        std::vector<PExprNode> args(static_cast<size_t>(count));
        for (int i = count - 1; i >= 0; --i) args[size_t(i)] = Step();
        node = TsFunctionExprNode::CreateFunction(p, *def, std::move(args));
        break;
      }
      case fekCellOffset:
      default:
        throw ESpreadsheetError("Unknown token in postfix formula");
    }
    // Depth drops only on success; an exception abandons the whole rebuild.
    --FDepth;
    return node;
  }

  // The right operand comes first because it sits nearest the operator; for example, [1, 2,
  // fekSub] gives 1 - 2.
  template <class T>
  PExprNode Binary() {
    PExprNode right = Step();
    PExprNode left = Step();
    return std::make_unique<T>(&FParser, std::move(left), std::move(right));
  }

  TsExpressionParser& FParser;
  const TsRPNFormula& FFormula;
  int64_t FIndex;
  int FDepth = 0;
};

}  // namespace

// Elements before the part the root consumes are never read.
std::unique_ptr<TsExprNode> RPNToExprTree(TsExpressionParser& parser, const TsRPNFormula& formula) {
  return TRPNRebuilder(parser, formula).Root();
}
