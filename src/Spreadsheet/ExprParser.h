#pragma once
// Formula text to node tree and back: the tokenizer, the recursive-descent parser and
// the printing entry. A formula that cannot be read raises ESpreadsheetError;
// the caller decides what happens to its text.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Spreadsheet/ExprNodes.h"
#include "Spreadsheet/RPNFormula.h"

enum TsTokenType {
  ttCell, ttCellRange, ttNumber, ttString, ttIdentifier, ttPlus, ttMinus, ttMul, ttDiv, ttConcat, ttPercent,
  ttPower, ttLeft, ttRight, ttLessThan, ttLargerThan, ttEqual, ttNotEqual, ttLessThanEqual, ttLargerThanEqual,
  ttListSep, ttTrue, ttFalse, ttMissingArg, ttError, ttEOF
};

// The separators a formula is read and printed with.
struct TsFormulaSeparators {
  char DecimalSeparator = '.';
  char ListSeparator = ',';
};

class TsExpressionScanner {
 public:
  explicit TsExpressionScanner(TsExpressionParser* parser) : FParser(parser) {}
  virtual ~TsExpressionScanner() = default;
  virtual void SetSource(std::string_view source);
  TsTokenType GetToken();

  const std::string& Token() const { return FToken; }
  TsTokenType TokenType() const { return FTokenType; }
  // 1-based index of the first character after the token just read.
  int32_t Pos() const { return FPos; }

 private:
  char CurrentChar() const { return FPos >= 1 && FPos <= LSource ? FSource[FPos - 1] : '\0'; }
  char NextChar();
  bool IsDelimiter(char c) const;
  bool IsWordDelimiter(char c) const;
  TsTokenType DoDelimiter();
  TsTokenType DoString();
  TsTokenType DoNumber();
  TsTokenType DoError();
  TsTokenType DoWord();

  std::string FSource;
  int32_t LSource = 0;
  int32_t FPos = 0;
  std::string FToken;
  TsTokenType FTokenType = ttEOF;
  TsExpressionParser* FParser;
};

class TsExpressionParser {
 public:
  explicit TsExpressionParser(TsWorksheet* worksheet);
  virtual ~TsExpressionParser();
  TsExpressionParser(const TsExpressionParser&) = delete;
  TsExpressionParser& operator=(const TsExpressionParser&) = delete;

  // Parses with "." and ","; raises ESpreadsheetError.
  void SetExpression(std::string_view text) { SetLocalizedExpression(TsFormulaSeparators{}, text); }
  virtual void SetLocalizedExpression(const TsFormulaSeparators& settings, std::string_view text);
  // Prints the tree with "." and ","; empty text without a tree.
  std::string GetExpression() { return GetLocalizedExpression(TsFormulaSeparators{}); }
  virtual std::string GetLocalizedExpression(const TsFormulaSeparators& settings);

  TsRPNFormula GetRPNFormula() const;
  // Replaces the tree by one rebuilt from the array; the expression text becomes empty.
  void SetRPNFormula(const TsRPNFormula& formula);

  // Case-insensitive lookup among the callable functions; none when absent.
  virtual const TsExprIdentifierDef* IdentifierByName(std::string_view name) const;

  TsBuiltInExprCategories Builtins() const { return FBuiltins; }
  void SetBuiltins(TsBuiltInExprCategories b) { FBuiltins = b; }

  // Copy mode: cell nodes move their relative coordinates by the distance from the
  // source to the destination cell.
  void PrepareCopyMode(PCell source, PCell dest) { FSourceCell = source; FDestCell = dest; }
  bool CopyMode() const { return FSourceCell && FDestCell; }
  // Destination minus source (unsigned arithmetic); zero outside copy mode.
  uint32_t CopyRowOffset() const;
  uint32_t CopyColOffset() const;

  TsWorksheet* Worksheet() const { return FWorksheet; }
  const TsFormulaSeparators& FormatSettings() const { return FFormatSettings; }
  const TsExprNode* ExprNode() const { return FExprNode.get(); }
  const std::string& Expression() const { return FExpression; }

 private:
  PExprNode Level1();
  PExprNode Level2();
  PExprNode Level3();
  PExprNode Level4();
  PExprNode Level5();
  PExprNode Level6();
  PExprNode Level7();
  PExprNode Primitive();
  PExprNode FunctionCall(const TsExprIdentifierDef& def);
  TsTokenType GetToken() { return FScanner->GetToken(); }
  TsTokenType TokenType() const { return FScanner->TokenType(); }
  [[noreturn]] void ParserError(std::string_view fmt, const std::string& token) const;
  std::string TokenOrEnd() const;

  TsBuiltInExprCategories FBuiltins = 0;
  std::string FExpression;
  std::unique_ptr<TsExpressionScanner> FScanner;
  PExprNode FExprNode;
  TsWorksheet* FWorksheet;
  PCell FSourceCell = nullptr;
  PCell FDestCell = nullptr;
  TsFormulaSeparators FFormatSettings;
  int FNesting = 0;  // depth of the parse in progress
};

// The parser the worksheet uses: every category of the function table is callable.
class TsSpreadsheetParser : public TsExpressionParser {
 public:
  explicit TsSpreadsheetParser(TsWorksheet* worksheet);
};
