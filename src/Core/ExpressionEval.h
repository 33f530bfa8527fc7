#pragma once
// The evaluator of value-reference expressions: arithmetic, comparisons, text
// concatenation, variables and inline function calls. Every value is text; it never
// raises for bad input: what it cannot make sense of yields empty text or passes
// through.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/GenericTypes.h"

// Scoped: the formula parser's token kinds share these short names.
enum class TExprTokenType {
  ttNumber, ttString, ttIdent, ttPlus, ttMinus, ttStar, ttSlash, ttGT, ttGE, ttLT, ttLE, ttEQ,
  ttLParen, ttRParen, ttComma, ttDot, ttPipe, ttEOF
};

struct TExprToken {
  TExprTokenType TokenType = TExprTokenType::ttEOF;
  std::string Value;
  size_t StartPos = 1;  // 1-based position of the first character
};

enum TExprNodeType { enNumber, enString, enIdent, enBinaryOp, enUnaryOp, enFuncCall };

struct TExprNode {
  TExprNodeType NodeType = enNumber;
  std::string Value;
  std::string Op;
  std::unique_ptr<TExprNode> Left, Right;
  std::vector<std::unique_ptr<TExprNode>> Args;
  std::string RawText;

  TExprNode() = default;
  TExprNode(const TExprNode&) = delete;
  TExprNode& operator=(const TExprNode&) = delete;
  // Frees long operator chains without deep recursion.
  ~TExprNode();
};

using TExprEvalVarFunc = std::function<std::string(const std::string&)>;
using TExprEvalFunc = std::function<std::string(const std::string&, const std::vector<std::string>&)>;

// Nesting (parentheses, calls, signs) deeper than this makes the whole expression
// give empty text.
constexpr int kMaxExprNesting = 256;

class TExpressionEvaluator {
  using enum TExprTokenType;

 public:
  TExprEvalVarFunc OnVarLookup;
  TExprEvalFunc OnFuncCall;

  std::string Evaluate(std::string_view expression);
  // Every identifier not directly followed by "(", once each, in order of first
  // appearance.
  static std::vector<std::string> ExtractIdentifiers(std::string_view expression);
  std::string EvalFuncCall(const std::string& name, const std::vector<std::string>& args);
  std::string EvalNode(const TExprNode* node);

 private:
  void NextToken();
  std::unique_ptr<TExprNode> ParseComparison();
  std::unique_ptr<TExprNode> ParseAddition();
  std::unique_ptr<TExprNode> ParseMultiplication();
  std::unique_ptr<TExprNode> ParseUnary();
  std::unique_ptr<TExprNode> ParsePrimary();
  std::string EvalBinary(const std::string& op, const std::string& l, const std::string& r);

  std::string FSource;
  size_t FPos = 1;
  TExprToken FCurrentToken;
  int FDepth = 0;
  bool FTooDeep = false;
};

// The variable lookup over a parameter dictionary (not owned, may be null): a name's
// value, else the name itself.
class TVarLookupImpl {
 public:
  explicit TVarLookupImpl(const TParamDict* dict) : FDict(dict) {}
  std::string Lookup(const std::string& name) const;
  TExprEvalVarFunc AsFunc() const {
    return [this](const std::string& n) { return Lookup(n); };
  }

 private:
  const TParamDict* FDict;
};

// Evaluates one expression with variables looked up in the dictionary.
std::string EvaluateExpression(std::string_view expression, const TParamDict* dict);
