/*
 * Formulas are held as a tree of nodes owned top-down through unique_ptr: unary nodes own one
 * operand, binary nodes own a left and a right operand, function nodes own an argument list, and
 * constants, missing arguments, cells and ranges are leaves. Each binary operator is a small
 * subclass stamped out by a macro that supplies only its printed text, its postfix kind and its
 * class name, while the shared binary base prints and converts every operator the same way. Value
 * kinds come from the structure alone: some nodes fix a type, others pass on a child's. Each node
 * keeps a back pointer to its parser and the height of its subtree.
 */
#pragma once
// The node tree of a parsed formula. Each node prints itself back as formula text,
// says what kind of value it stands for, checks itself when it is the root and
// produces its postfix elements. Formulas are never calculated, so nodes carry no
// evaluation.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/RPNFormula.h"

class TsExpressionParser;

// Deepest node tree a formula may make; deeper input is rejected so that no recursion
// over a tree can exhaust the stack.
constexpr int MaxFormulaDepth = 256;

// Holds one value of any kind: ResultType says which Res fields carry it, and the others keep
// their zero defaults, so a fresh result is rtEmpty with errOK.
struct TsExpressionResult {
  TsWorksheet* Worksheet = nullptr;
  std::string ResString;
  TsResultType ResultType = rtEmpty;
  TsErrorValue ResError = errOK;
  bool ResBoolean = false;
  int64_t ResInteger = 0;
  double ResFloat = 0;
  double ResDateTime = 0;
  uint32_t ResRow = 0, ResCol = 0;
  uint32_t ResRow1 = 0, ResCol1 = 0, ResRow2 = 0, ResCol2 = 0;  // ResCellRange
};

// Copying is deleted because subclasses own their children through unique_ptr; trees are built by
// moving finished subtrees into new parents.
class TsExprNode {
 public:
  explicit TsExprNode(TsExpressionParser* parser) : FParser(parser) {}
  virtual ~TsExprNode() = default;
  TsExprNode(const TsExprNode&) = delete;
  TsExprNode& operator=(const TsExprNode&) = delete;

  // Links this node's postfix elements in front of next; returns the new head.
  virtual PRPNItem AsRPNItem(PRPNItem next) const = 0;
  std::string AsString() const;
  // Appends the formula text of this node.
  virtual void AppendString(std::string& out) const = 0;
  // Does nothing by default; the parser calls it on the root once a tree is complete, and the
  // unary, percent and function nodes override it.
  virtual void Check() const {}
  // Worked out from the tree alone, since formulas are never calculated.
  virtual TsResultType NodeType() const = 0;
  virtual const char* ClassName() const = 0;
  // Height of the subtree (a leaf is 1).
  int Depth() const { return FDepth; }

 protected:
  // Sets the depth from the children; raises when the tree grows too deep.
  void SetDepth(int childDepth);
  // Not owned; the parser holds the root of the tree that points back to it.
  TsExpressionParser* FParser;
  // A leaf keeps 1; nodes with children raise it through SetDepth.
  int FDepth = 1;
};

using PExprNode = std::unique_ptr<TsExprNode>;

class TsUnaryOperationExprNode : public TsExprNode {
 public:
  TsUnaryOperationExprNode(TsExpressionParser* parser, PExprNode operand);
  void Check() const override;
  const TsExprNode* Operand() const { return FOperand.get(); }
 protected:
  PExprNode FOperand;
};

class TsUPlusExprNode : public TsUnaryOperationExprNode {
 public:
  using TsUnaryOperationExprNode::TsUnaryOperationExprNode;
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  // The sign passes the operand's type on, so a plus in front of a string constant still reports
  // rtString.
  TsResultType NodeType() const override { return FOperand->NodeType(); }
  const char* ClassName() const override { return "TsUPlusExprNode"; }
};

class TsUMinusExprNode : public TsUnaryOperationExprNode {
 public:
  using TsUnaryOperationExprNode::TsUnaryOperationExprNode;
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  // Like the plus sign, so -1 keeps the type of 1.
  TsResultType NodeType() const override { return FOperand->NodeType(); }
  const char* ClassName() const override { return "TsUMinusExprNode"; }
};

class TsPercentExprNode : public TsUnaryOperationExprNode {
 public:
  using TsUnaryOperationExprNode::TsUnaryOperationExprNode;
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  void Check() const override;
  // Fixed whatever the operand, so 50% reports rtFloat although 50 is read as an integer.
  TsResultType NodeType() const override { return rtFloat; }
  const char* ClassName() const override { return "TsPercentExprNode"; }
};

// Kept as a node of its own so the brackets the user typed survive printing; it adds no type.
class TsParenthesisExprNode : public TsUnaryOperationExprNode {
 public:
  using TsUnaryOperationExprNode::TsUnaryOperationExprNode;
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  TsResultType NodeType() const override { return FOperand->NodeType(); }
  const char* ClassName() const override { return "TsParenthesisExprNode"; }
};

// Both outputs are written once here; subclasses supply only the operator text for printing and
// the operator kind for the postfix form.
class TsBinaryOperationExprNode : public TsExprNode {
 public:
  TsBinaryOperationExprNode(TsExpressionParser* parser, PExprNode left, PExprNode right);
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  virtual const char* OperatorText() const = 0;
  virtual TFEKind OperatorKind() const = 0;
  const TsExprNode* Left() const { return FLeft.get(); }
  const TsExprNode* Right() const { return FRight.get(); }
 protected:
  PExprNode FLeft, FRight;
};

class TsBooleanResultExprNode : public TsBinaryOperationExprNode {
 public:
  using TsBinaryOperationExprNode::TsBinaryOperationExprNode;
  TsResultType NodeType() const override { return rtBoolean; }
};

// Stamps out one concrete operator inheriting Base's constructor; #Name stringizes the class name,
// so TsAddExprNode reports "TsAddExprNode", prints "+" and converts to fekAdd.
#define CALVENDRIX_BINARY_NODE(Name, Base, Text, Kind)                 \
  class Name : public Base {                                           \
   public:                                                             \
    using Base::Base;                                                  \
    const char* OperatorText() const override { return Text; }         \
    TFEKind OperatorKind() const override { return Kind; }             \
    const char* ClassName() const override { return #Name; }           \
  };

// Not-equal derives from the equal node rather than the boolean base, so a type test for
// TsEqualExprNode also matches it; its own text and kind keep printing and postfix output apart.
CALVENDRIX_BINARY_NODE(TsEqualExprNode, TsBooleanResultExprNode, "=", fekEqual)
CALVENDRIX_BINARY_NODE(TsNotEqualExprNode, TsEqualExprNode, "<>", fekNotEqual)

class TsOrderingExprNode : public TsBooleanResultExprNode {
 public:
  using TsBooleanResultExprNode::TsBooleanResultExprNode;
};
// In the same way >= derives from the < node and <= from the > node, each overriding text and
// kind.
CALVENDRIX_BINARY_NODE(TsLessExprNode, TsOrderingExprNode, "<", fekLess)
CALVENDRIX_BINARY_NODE(TsGreaterEqualExprNode, TsLessExprNode, ">=", fekGreaterEqual)
CALVENDRIX_BINARY_NODE(TsGreaterExprNode, TsOrderingExprNode, ">", fekGreater)
CALVENDRIX_BINARY_NODE(TsLessEqualExprNode, TsGreaterExprNode, "<=", fekLessEqual)

class TsConcatBase : public TsBinaryOperationExprNode {
 public:
  using TsBinaryOperationExprNode::TsBinaryOperationExprNode;
  // Concatenation always reports rtString, even for 1&2.
  TsResultType NodeType() const override { return rtString; }
};
CALVENDRIX_BINARY_NODE(TsConcatExprNode, TsConcatBase, "&", fekConcat)

class TsMathOperationExprNode : public TsBinaryOperationExprNode {
 public:
  using TsBinaryOperationExprNode::TsBinaryOperationExprNode;
  // Taken from the left operand alone: 1+1.5 reports the type of 1, while 1.5+1 reports rtFloat.
  TsResultType NodeType() const override { return FLeft->NodeType(); }
};
CALVENDRIX_BINARY_NODE(TsAddExprNode, TsMathOperationExprNode, "+", fekAdd)
CALVENDRIX_BINARY_NODE(TsSubtractExprNode, TsMathOperationExprNode, "-", fekSub)
CALVENDRIX_BINARY_NODE(TsMultiplyExprNode, TsMathOperationExprNode, "*", fekMul)

class TsFloatMathBase : public TsMathOperationExprNode {
 public:
  using TsMathOperationExprNode::TsMathOperationExprNode;
  // Replaces the left-operand rule: division and power always report rtFloat, so 4/2 is a float.
  TsResultType NodeType() const override { return rtFloat; }
};
CALVENDRIX_BINARY_NODE(TsDivideExprNode, TsFloatMathBase, "/", fekDiv)
CALVENDRIX_BINARY_NODE(TsPowerExprNode, TsFloatMathBase, "^", fekPower)

#undef CALVENDRIX_BINARY_NODE

class TsConstExprNode : public TsExprNode {
 public:
  static std::unique_ptr<TsConstExprNode> CreateString(TsExpressionParser* parser, const std::string& value);
  static std::unique_ptr<TsConstExprNode> CreateInteger(TsExpressionParser* parser, int64_t value);
  static std::unique_ptr<TsConstExprNode> CreateFloat(TsExpressionParser* parser, double value);
  static std::unique_ptr<TsConstExprNode> CreateBoolean(TsExpressionParser* parser, bool value);
  static std::unique_ptr<TsConstExprNode> CreateError(TsExpressionParser* parser, TsErrorValue value);
  // One of the eight error texts; any other raises "Unknown error type.".
  static std::unique_ptr<TsConstExprNode> CreateError(TsExpressionParser* parser, const std::string& text);

  // Leaves FValue at its defaults, so a node made this way reports rtEmpty until FValue is filled.
  explicit TsConstExprNode(TsExpressionParser* parser) : TsExprNode(parser) {}
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  TsResultType NodeType() const override { return FValue.ResultType; }
  const char* ClassName() const override { return "TsConstExprNode"; }
  const TsExpressionResult& Value() const { return FValue; }

  // Public so the factories can fill it; NodeType reads its ResultType.
  TsExpressionResult FValue;
};

class TsMissingArgExprNode : public TsExprNode {
 public:
  using TsExprNode::TsExprNode;
  // The postfix placeholder keeps an empty argument, such as the first in F(,1), in its position.
  PRPNItem AsRPNItem(PRPNItem next) const override { return RPNMissingArg(next); }
  void AppendString(std::string&) const override {}
  TsResultType NodeType() const override { return rtMissingArg; }
  const char* ClassName() const override { return "TsMissingArgExprNode"; }
};

class TsIdentifierExprNode : public TsExprNode {
 public:
  // Keeps only a pointer, so the definition must outlive the node; the result type is read once
  // here.
  TsIdentifierExprNode(TsExpressionParser* parser, const TsExprIdentifierDef& id)
      : TsExprNode(parser), FID(&id), FResultType(id.ResultType()) {}
  TsResultType NodeType() const override { return FResultType; }
  const TsExprIdentifierDef& Identifier() const { return *FID; }
 protected:
  const TsExprIdentifierDef* FID;
  TsResultType FResultType;
};

// Never made here (no variables are defined); kept so a variable reaching the postfix
// form fails plainly.
class TsVariableExprNode : public TsIdentifierExprNode {
 public:
  using TsIdentifierExprNode::TsIdentifierExprNode;
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override { out += FID->Name(); }
  const char* ClassName() const override { return "TsVariableExprNode"; }
};

class TsFunctionExprNode : public TsIdentifierExprNode {
 public:
  TsFunctionExprNode(TsExpressionParser* parser, const TsExprIdentifierDef& id, std::vector<PExprNode> args);
  // Makes the node kind the definition asks for (a callback function here).
  static PExprNode CreateFunction(TsExpressionParser* parser, const TsExprIdentifierDef& id,
                                  std::vector<PExprNode> args);
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  void Check() const override;
  const std::vector<PExprNode>& Arguments() const { return FArgumentNodes; }
 protected:
  // One node per argument in written order, with a missing-argument node in each empty slot; empty
  // for a function without arguments.
  std::vector<PExprNode> FArgumentNodes;
};

class TsFunctionCallBackExprNode : public TsFunctionExprNode {
 public:
  // Takes the callback from the definition's FOnGetValueCB when built.
  TsFunctionCallBackExprNode(TsExpressionParser* parser, const TsExprIdentifierDef& id, std::vector<PExprNode> args)
      : TsFunctionExprNode(parser, id, std::move(args)), FCallback(id.FOnGetValueCB) {}
  const char* ClassName() const override { return "TsFunctionCallBackExprNode"; }
 private:
  TsExprFunctionCallback FCallback;
};

class TFPFunctionEventHandlerExprNode : public TsFunctionExprNode {
 public:
  using TsFunctionExprNode::TsFunctionExprNode;
  // Differs from TsFunctionExprNode only in the name it reports.
  const char* ClassName() const override { return "TFPFunctionEventHandlerExprNode"; }
};

// One cell of FWorksheet, held as a row, a column and flags marking the relative parts.
class TsCellExprNode : public TsExprNode {
 public:
  // The address is read as an A1 cell address; an unreadable one raises.
  TsCellExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, const std::string& address);
  // Takes coordinates directly, with no text to read.
  TsCellExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, uint32_t row, uint32_t col, TsRelFlags flags);
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  TsResultType NodeType() const override { return rtCell; }
  const char* ClassName() const override { return "TsCellExprNode"; }
  // Row and column as printed: moved by the copy distance in copy mode.
  uint32_t GetRow() const;
  uint32_t GetCol() const;
  TsRelFlags Flags() const { return FFlags; }
  // Starts as nullptr and may stay so.
  PCell Cell() const { return FCell; }

 private:
  void LookUpCell();
  TsWorksheet* FWorksheet;
  uint32_t FRow = 0, FCol = 0;
  TsRelFlags FFlags;
  PCell FCell = nullptr;
  bool FIsRef = false;
};

// A block of cells: two corners sharing one set of relative flags.
class TsCellRangeExprNode : public TsExprNode {
 public:
  // The parser passes only text that passed ReadRangeAddress, such as A1:B3.
  TsCellRangeExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, const std::string& address);
  TsCellRangeExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, uint32_t row1, uint32_t col1,
                      uint32_t row2, uint32_t col2, TsRelFlags flags);
  PRPNItem AsRPNItem(PRPNItem next) const override;
  void AppendString(std::string& out) const override;
  TsResultType NodeType() const override { return rtCellRange; }
  const char* ClassName() const override { return "TsCellRangeExprNode"; }

 private:
  TsWorksheet* FWorksheet;
  uint32_t FRow1 = 0, FRow2 = 0, FCol1 = 0, FCol2 = 0;
  TsRelFlags FFlags;
};
