/*
 * Formula expression trees: each node writes itself back as formula text by appending to one
 * shared string, turns itself into a chain of RPN items linked ahead of a given next item, and
 * checks its operands. Every constructor records the node's depth as one more than its deepest
 * child, so a tree nested too deeply is refused while it is being built. Constants hold a typed
 * value, and cell and range nodes hold coordinates parsed from an address, together with their
 * relative flags. The parser, when there is one, supplies the decimal and list separators and, in
 * copy mode, the offsets that shift relative cell references.
 */
#include "Spreadsheet/ExprNodes.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "Base/StrUtils.h"
#include "Base/FormatText.h"
#include "Spreadsheet/ExprParser.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Worksheet.h"

namespace {

// Shortest text that reads back to the same value, with the exponent written as the
// formula dialect writes it ("1E5", "1.5E-7"), so it scans as a number again.
void AppendFloat(std::string& out, double v, char decimalSeparator) {
  // An infinite or NaN value cannot be written as a number, so the overflow error text stands in
  // its place.
  if (!std::isfinite(v)) {
    out += GetErrorValueStr(errOverflow);
    return;
  }
  std::string s = StrUtils::FormatRoundTrip(v);
  size_t e = s.find('e');
  // When there is no 'e', e is npos and min bounds the copy to the whole text; the point becomes
  // the settings' decimal separator, so with ',' the text 2.5 is written 2,5.
  for (size_t i = 0; i < std::min(e, s.size()); ++i) out += s[i] == '.' ? decimalSeparator : s[i];
  if (e == std::string::npos) return;
  out += 'E';
  std::string_view exp = std::string_view(s).substr(e + 1);
  // A '+' sign is dropped and a '-' kept, then the exponent's leading zeros go while one digit
  // remains: "1.5e-07" is written 1.5E-7, "1e+05" 1E5 and "1e+00" 1E0.
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    if (exp[0] == '-') out += '-';
    exp.remove_prefix(1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
  out += exp;
}

}  // namespace

// Built through AppendString, so nested nodes all append into this one string rather than each
// making its own.
std::string TsExprNode::AsString() const {
  std::string s;
  AppendString(s);
  return s;
}

void TsExprNode::SetDepth(int childDepth) {
  // A leaf passes 0 and gets depth 1; the check throws as soon as a node goes past
  // MaxFormulaDepth, before a deeper tree can be built on top of it.
  FDepth = childDepth + 1;
  if (FDepth > MaxFormulaDepth) throw ESpreadsheetError("Formula nested too deeply");
}

// Unary operations

TsUnaryOperationExprNode::TsUnaryOperationExprNode(TsExpressionParser* parser, PExprNode operand)
    : TsExprNode(parser), FOperand(std::move(operand)) {
  // A missing operand counts as depth 0 here; Check is what reports it.
  SetDepth(FOperand ? FOperand->Depth() : 0);
}

void TsUnaryOperationExprNode::Check() const {
  if (!FOperand) throw ESpreadsheetError(FormatText("No operand for unary operation %s", {ClassName()}));
}

PRPNItem TsUPlusExprNode::AsRPNItem(PRPNItem next) const { return RPNFunc(fekUPlus, FOperand->AsRPNItem(next)); }
void TsUPlusExprNode::AppendString(std::string& out) const {
  out += '+';
  FOperand->AppendString(out);
}

PRPNItem TsUMinusExprNode::AsRPNItem(PRPNItem next) const { return RPNFunc(fekUMinus, FOperand->AsRPNItem(next)); }
void TsUMinusExprNode::AppendString(std::string& out) const {
  out += '-';
  FOperand->AppendString(out);
}

PRPNItem TsPercentExprNode::AsRPNItem(PRPNItem next) const { return RPNFunc(fekPercent, FOperand->AsRPNItem(next)); }
void TsPercentExprNode::AppendString(std::string& out) const {
  FOperand->AppendString(out);
  out += '%';
}
// Only empty, number, cell and error operands take a percent sign; a string or boolean operand is
// refused, with the operand's text in the message.
void TsPercentExprNode::Check() const {
  TsUnaryOperationExprNode::Check();
  TsResultType t = FOperand->NodeType();
  if (t != rtEmpty && t != rtInteger && t != rtFloat && t != rtCell && t != rtError)
    throw ESpreadsheetError(FormatText("Cannot perform percent operation on expression of type %s: %s",
                                 {ResultTypeName(t), FOperand->AsString()}));
}

// The parentheses get an item of their own, so the formula keeps them when it is written back.
PRPNItem TsParenthesisExprNode::AsRPNItem(PRPNItem next) const { return RPNParenthesis(FOperand->AsRPNItem(next)); }
void TsParenthesisExprNode::AppendString(std::string& out) const {
  out += '(';
  FOperand->AppendString(out);
  out += ')';
}

// Binary operations

TsBinaryOperationExprNode::TsBinaryOperationExprNode(TsExpressionParser* parser, PExprNode left, PExprNode right)
    : TsExprNode(parser), FLeft(std::move(left)), FRight(std::move(right)) {
  // Both operands must be present, since their depths are read here.
  SetDepth(std::max(FLeft->Depth(), FRight->Depth()));
}

PRPNItem TsBinaryOperationExprNode::AsRPNItem(PRPNItem next) const {
  // The left operand is linked in ahead of next first, then the right operand ahead of the left,
  // and the operator item ahead of both.
  return RPNFunc(OperatorKind(), FRight->AsRPNItem(FLeft->AsRPNItem(next)));
}

void TsBinaryOperationExprNode::AppendString(std::string& out) const {
  FLeft->AppendString(out);
  out += OperatorText();
  FRight->AppendString(out);
}

// Constants

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateString(TsExpressionParser* parser, const std::string& value) {
  auto n = std::make_unique<TsConstExprNode>(parser);
  n->FValue.ResultType = rtString;
  n->FValue.ResString = value;
  return n;
}

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateInteger(TsExpressionParser* parser, int64_t value) {
  auto n = std::make_unique<TsConstExprNode>(parser);
  n->FValue.ResultType = rtInteger;
  n->FValue.ResInteger = value;
  return n;
}

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateFloat(TsExpressionParser* parser, double value) {
  auto n = std::make_unique<TsConstExprNode>(parser);
  n->FValue.ResultType = rtFloat;
  n->FValue.ResFloat = value;
  return n;
}

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateBoolean(TsExpressionParser* parser, bool value) {
  auto n = std::make_unique<TsConstExprNode>(parser);
  n->FValue.ResultType = rtBoolean;
  n->FValue.ResBoolean = value;
  return n;
}

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateError(TsExpressionParser* parser, TsErrorValue value) {
  auto n = std::make_unique<TsConstExprNode>(parser);
  n->FValue.ResultType = rtError;
  n->FValue.ResError = value;
  return n;
}

std::unique_ptr<TsConstExprNode> TsConstExprNode::CreateError(TsExpressionParser* parser, const std::string& text) {
  // Each error value from errEmptyIntersection to errFormulaNotSupported is compared by its text;
  // a text matching none of them throws.
  for (int e = errEmptyIntersection; e <= errFormulaNotSupported; ++e)
    if (text == GetErrorValueStr(TsErrorValue(e))) return CreateError(parser, TsErrorValue(e));
  throw ESpreadsheetError("Unknown error type.");
}

PRPNItem TsConstExprNode::AsRPNItem(PRPNItem next) const {
  switch (FValue.ResultType) {
    case rtBoolean: return RPNBool(FValue.ResBoolean, next);
    case rtInteger: return RPNInteger(FValue.ResInteger, next);
    case rtString: return RPNString(FValue.ResString, next);
    case rtError: return RPNErr(FValue.ResError, next);
    // rtFloat and any other result type are written as a number item.
    default: return RPNNumber(FValue.ResFloat, next);
  }
}

void TsConstExprNode::AppendString(std::string& out) const {
  switch (FValue.ResultType) {
    case rtBoolean:
      out += FValue.ResBoolean ? "TRUE" : "FALSE";
      break;
    case rtInteger: {
      char buf[32];
      // 32 bytes hold any int64_t, whose longest text is 20 characters including its sign.
      auto res = std::to_chars(buf, buf + sizeof buf, FValue.ResInteger);
      out.append(buf, res.ptr);
      break;
    }
    case rtString:
      out += '"';
      // A quote inside the string is doubled, so a"b is written "a""b".
      for (char c : FValue.ResString) {
        if (c == '"') out += '"';
        out += c;
      }
      out += '"';
      break;
    case rtError:
      out += GetErrorValueStr(FValue.ResError);
      break;
    default:
      // Without a parser the decimal separator is '.'.
      AppendFloat(out, FValue.ResFloat, FParser ? FParser->FormatSettings().DecimalSeparator : '.');
      break;
  }
}

// Identifiers and functions

PRPNItem TsVariableExprNode::AsRPNItem(PRPNItem) const {
  throw ESpreadsheetError("Cannot handle variables for RPN, so far.");
}

TsFunctionExprNode::TsFunctionExprNode(TsExpressionParser* parser, const TsExprIdentifierDef& id,
                                       std::vector<PExprNode> args)
    : TsIdentifierExprNode(parser, id), FArgumentNodes(std::move(args)) {
  int d = 0;
  for (const PExprNode& a : FArgumentNodes)
    if (a) d = std::max(d, a->Depth());
  SetDepth(d);
}

PExprNode TsFunctionExprNode::CreateFunction(TsExpressionParser* parser, const TsExprIdentifierDef& id,
                                             std::vector<PExprNode> args) {
  // An identifier of handler type gets an event-handler node; every other kind gets a callback
  // node.
  if (id.FIDType == itFunctionHandler)
    return std::make_unique<TFPFunctionEventHandlerExprNode>(parser, id, std::move(args));
  return std::make_unique<TsFunctionCallBackExprNode>(parser, id, std::move(args));
}

PRPNItem TsFunctionExprNode::AsRPNItem(PRPNItem next) const {
  PRPNItem p = next;
  // Each argument is linked ahead of the chain built so far, so the first argument ends up nearest
  // next.
  for (const PExprNode& a : FArgumentNodes) p = a->AsRPNItem(p);
  // A function with a fixed argument count records that count even when fewer arguments were
  // given; the count is capped to fit a byte, so 300 arguments are recorded as 255.
  size_t count = FID->HasFixedArgumentCount() ? size_t(FID->ArgumentCount()) : FArgumentNodes.size();
  return RPNFunc(FID->Name(), uint8_t(std::min<size_t>(count, 255)), p);
}

void TsFunctionExprNode::AppendString(std::string& out) const {
  // The list separator comes from the parser's settings, or ',' when there is no parser.
  char sep = FParser ? FParser->FormatSettings().ListSeparator : ',';
  out += FID->Name();
  out += '(';
  for (size_t i = 0; i < FArgumentNodes.size(); ++i) {
    if (i > 0) out += sep;
    FArgumentNodes[i]->AppendString(out);
  }
  out += ')';
}

void TsFunctionExprNode::Check() const {
  int n = FID->ArgumentCount();
  int have = int(FArgumentNodes.size());
  // A negative count, or at least as many arguments as the count, passes. Otherwise each missing
  // position, counted from 1, must be optional: with a count of 3 and one argument, positions 2
  // and 3 are checked.
  if (n < 0 || have >= n) return;
  for (int i = have + 1; i <= n; ++i)
    if (!FID->IsOptionalArgument(i))
      throw ESpreadsheetError(FormatText("Invalid argument count for function %s", {FID->Name()}));
}

// Cells and ranges

TsCellExprNode::TsCellExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, const std::string& address)
    : TsExprNode(parser), FWorksheet(worksheet) {
  // An address that does not parse is reported in upper case as an unknown identifier.
  if (!ParseCellString(address, FRow, FCol, FFlags))
    throw ESpreadsheetError(FormatText("Unknown identifier: %s", {StrUtils::UpperCase(address)}));
  LookUpCell();
}

TsCellExprNode::TsCellExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, uint32_t row, uint32_t col,
                               TsRelFlags flags)
    : TsExprNode(parser), FWorksheet(worksheet), FRow(row), FCol(col), FFlags(flags) {
  LookUpCell();
}

// The cell is looked up once, here; without a worksheet it is null.
void TsCellExprNode::LookUpCell() { FCell = FWorksheet ? FWorksheet->FindCell(FRow, FCol) : nullptr; }

uint32_t TsCellExprNode::GetRow() const {
  // In copy mode a relative row moves by the parser's row offset, so row r with an offset of 3
  // becomes r + 3; a row without the relative flag stays as it is.
  if (FParser && FParser->CopyMode() && FFlags.Has(rfRelRow)) return FRow + FParser->CopyRowOffset();
  return FRow;
}

uint32_t TsCellExprNode::GetCol() const {
  // The column follows the same rule, using the column offset.
  if (FParser && FParser->CopyMode() && FFlags.Has(rfRelCol)) return FCol + FParser->CopyColOffset();
  return FCol;
}

PRPNItem TsCellExprNode::AsRPNItem(PRPNItem next) const { return RPNCellValue(GetRow(), GetCol(), FFlags, next); }

void TsCellExprNode::AppendString(std::string& out) const { out += GetCellString(GetRow(), GetCol(), FFlags); }

TsCellRangeExprNode::TsCellRangeExprNode(TsExpressionParser* parser, TsWorksheet* worksheet,
                                         const std::string& address)
    : TsExprNode(parser), FWorksheet(worksheet) {
  bool ok;
  if (address.find(':') != std::string::npos) {
    ok = ParseCellRangeString(address, FRow1, FCol1, FRow2, FCol2, FFlags);
  } else {
    ok = ParseCellString(address, FRow1, FCol1, FFlags);
    FRow2 = FRow1;
    FCol2 = FCol1;
    // A single cell is stored as a range of one cell; its relative flags are copied to the second
    // corner, so both corners move together.
    if (FFlags.Has(rfRelRow)) FFlags.Include(rfRelRow2);
    if (FFlags.Has(rfRelCol)) FFlags.Include(rfRelCol2);
  }
  if (!ok) throw ESpreadsheetError(FormatText("Unknown identifier: %s", {StrUtils::UpperCase(address)}));
}

TsCellRangeExprNode::TsCellRangeExprNode(TsExpressionParser* parser, TsWorksheet* worksheet, uint32_t row1,
                                         uint32_t col1, uint32_t row2, uint32_t col2, TsRelFlags flags)
    : TsExprNode(parser), FWorksheet(worksheet), FRow1(row1), FRow2(row2), FCol1(col1), FCol2(col2), FFlags(flags) {}

PRPNItem TsCellRangeExprNode::AsRPNItem(PRPNItem next) const {
  return RPNCellRange(FRow1, FCol1, FRow2, FCol2, FFlags, next);
}

// Always as a range, also when both corners are one cell: a total written as
// SUM(D4:D4) under a data row is a range that grows when the row is expanded.
void TsCellRangeExprNode::AppendString(std::string& out) const {
  out += GetCellRangeString(FRow1, FCol1, FRow2, FCol2, FFlags, false);
}
