/*
 * Evaluates expressions to strings. A tokenizer turns the text into tokens, and a
 * recursive-descent parser builds a TExprNode tree, with comparison binding loosest, then
 * addition, multiplication, unary signs and primaries. EvalNode walks that tree, computing
 * numerically when both operands parse as numbers and working on text otherwise. Identifiers
 * resolve through OnVarLookup and calls through OnFuncCall or the function registry. Nesting is
 * capped at kMaxExprNesting, and an expression nested deeper yields an empty result.
 * ExtractIdentifiers reuses the same tokenizer to list variable names.
 */
#include "Core/ExpressionEval.h"

#include <unordered_set>

#include "Core/InlineFuncRegistry.h"
#include "Base/StrUtils.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Bytes 128 and up count as letters, so identifiers may hold non-ASCII characters byte by byte.
bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 128; }

// Arguments that look like arithmetic ("3*4", "(1+2)/3", "") are evaluated; any other
// argument reaches the function as its source text.
bool IsArithmeticArg(std::string_view raw) {
  if (raw.empty()) return true;
  bool hasOp = false;
  for (char c : raw) {
    if (c == '+' || c == '-' || c == '*' || c == '/') hasOp = true;
    else if (!(StrUtils::IsAsciiDigit(c) || c == '.' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '(' || c == ')'))
      return false;
  }
  // An operator is required: "12" and "x" are passed as text, "1+2" is evaluated, and "a+1" stops
  // at 'a' and is passed as text.
  return hasOp;
}

std::string StripOneQuotePair(std::string_view s) {
  s = StrUtils::TrimView(s);
  // Only one matching pair is removed after trimming: 'x' gives x, ''x'' gives 'x', and a text
  // with mismatched quotes is returned unchanged.
  if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front())
    return std::string(s.substr(1, s.size() - 2));
  return std::string(s);
}

// A scanner over the expression text: the same tokens for the parser and for
// ExtractIdentifiers.
struct TTokenizer {
  using enum TExprTokenType;
  std::string_view Src;
  size_t Pos = 0;  // 0-based

  TExprToken Next() {
    while (Pos < Src.size() && (Src[Pos] == ' ' || Src[Pos] == '\t' || Src[Pos] == '\n' || Src[Pos] == '\r'))
      ++Pos;
    TExprToken t;
    // StartPos is 1-based, matching the evaluator's FPos and the argument slicing in ParsePrimary.
    t.StartPos = Pos + 1;
    if (Pos >= Src.size()) {
      t.TokenType = ttEOF;
      return t;
    }
    const size_t b = Pos;
    const char c = Src[Pos];
    auto one = [&](TExprTokenType type) {
      t.TokenType = type;
      t.Value = std::string(1, c);
      ++Pos;
      return t;
    };
    if (StrUtils::IsAsciiDigit(c)) {
      while (Pos < Src.size() && (StrUtils::IsAsciiDigit(Src[Pos]) || Src[Pos] == '.')) ++Pos;
      t.TokenType = ttNumber;
      t.Value = std::string(Src.substr(b, Pos - b));
      return t;
    }
    // An underscore may follow but not start a name; a leading '_' falls to the default case as a
    // one-character identifier.
    if (IsAsciiLetter(c) || IsHigh(c)) {
      while (Pos < Src.size() && (IsAsciiLetter(Src[Pos]) || IsHigh(Src[Pos]) || StrUtils::IsAsciiDigit(Src[Pos]) || Src[Pos] == '_'))
        ++Pos;
      t.TokenType = ttIdent;
      t.Value = std::string(Src.substr(b, Pos - b));
      return t;
    }
    if (c == '"') {
      size_t j = b + 1;
      while (j < Src.size() && Src[j] != '"') j += (Src[j] == '\\') ? 2 : 1;
      // A backslash as the last character steps j one past the end; this clamps it back.
      if (j > Src.size()) j = Src.size();
      t.TokenType = ttString;
      t.Value = std::string(Src.substr(b + 1, j - b - 1));
      // An unterminated string runs to the end of the text.
      Pos = j < Src.size() ? j + 1 : j;
      return t;
    }
    if (c == '\'') {
      size_t j = b + 1;
      while (j < Src.size()) {
        if (Src[j] == '\'') {
          // A doubled quote does not end the string and stays doubled in Value: 'it''s' yields
          // it''s.
          if (j + 1 < Src.size() && Src[j + 1] == '\'') j += 2;
          else break;
        } else {
          ++j;
        }
      }
      t.TokenType = ttString;
      t.Value = std::string(Src.substr(b + 1, j - b - 1));
      Pos = j < Src.size() ? j + 1 : j;
      return t;
    }
    switch (c) {
      case '+': return one(ttPlus);
      case '-': return one(ttMinus);
      case '*': return one(ttStar);
      case '/': return one(ttSlash);
      case '(': return one(ttLParen);
      case ')': return one(ttRParen);
      case ',': return one(ttComma);
      case '.': return one(ttDot);
      case '=': return one(ttEQ);
      case '<':
      case '>':
        if (Pos + 1 < Src.size() && Src[Pos + 1] == '=') {
          t.TokenType = c == '<' ? ttLE : ttGE;
          t.Value = std::string(Src.substr(b, 2));
          Pos += 2;
          return t;
        }
        return one(c == '<' ? ttLT : ttGT);
      default:
        return one(ttIdent);  // any other character reads as a one-character identifier
    }
  }
};

std::unique_ptr<TExprNode> MakeNode(TExprNodeType type, std::string value) {
  auto n = std::make_unique<TExprNode>();
  n->NodeType = type;
  n->Value = std::move(value);
  return n;
}

std::unique_ptr<TExprNode> MakeBinary(const std::string& op, std::unique_ptr<TExprNode> l,
                                      std::unique_ptr<TExprNode> r) {
  auto n = MakeNode(enBinaryOp, "");
  n->Op = op;
  n->Left = std::move(l);
  n->Right = std::move(r);
  return n;
}

}  // namespace

// Children are moved into a work list before their own destructor runs, so each node dies
// childless and a very long operator chain is freed without deep recursion.
TExprNode::~TExprNode() {
  std::vector<std::unique_ptr<TExprNode>> pending;
  auto take = [&pending](TExprNode& n) {
    if (n.Left) pending.push_back(std::move(n.Left));
    if (n.Right) pending.push_back(std::move(n.Right));
    for (auto& a : n.Args)
      if (a) pending.push_back(std::move(a));
    n.Args.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<TExprNode> n = std::move(pending.back());
    pending.pop_back();
    take(*n);
  }
}

void TExpressionEvaluator::NextToken() {
  // FPos is 1-based and the tokenizer's Pos is 0-based; the conversion goes both ways.
  TTokenizer tk{FSource, FPos - 1};
  FCurrentToken = tk.Next();
  FPos = tk.Pos + 1;
}

std::string TExpressionEvaluator::Evaluate(std::string_view expression) {
  if (expression.empty()) return "";
  FSource = std::string(expression);
  FPos = 1;
  FDepth = 0;
  FTooDeep = false;
  NextToken();
  std::unique_ptr<TExprNode> root = ParseComparison();
  // Hitting the nesting limit discards the whole result, including a partly built tree.
  if (FTooDeep) return "";
  return EvalNode(root.get());
}

std::unique_ptr<TExprNode> TExpressionEvaluator::ParseComparison() {
  auto left = ParseAddition();
  while (!FTooDeep) {
    const auto t = FCurrentToken.TokenType;
    if (t != ttGT && t != ttGE && t != ttLT && t != ttLE && t != ttEQ) break;
    std::string op = FCurrentToken.Value;
    NextToken();
    // Comparisons chain to the left: "1<2<3" is (1<2)<3, and "1"<3 yields "1".
    left = MakeBinary(op, std::move(left), ParseAddition());
  }
  return left;
}

std::unique_ptr<TExprNode> TExpressionEvaluator::ParseAddition() {
  auto left = ParseMultiplication();
  while (!FTooDeep && (FCurrentToken.TokenType == ttPlus || FCurrentToken.TokenType == ttMinus)) {
    std::string op = FCurrentToken.Value;
    NextToken();
    left = MakeBinary(op, std::move(left), ParseMultiplication());
  }
  return left;
}

std::unique_ptr<TExprNode> TExpressionEvaluator::ParseMultiplication() {
  auto left = ParseUnary();
  while (!FTooDeep && (FCurrentToken.TokenType == ttStar || FCurrentToken.TokenType == ttSlash)) {
    std::string op = FCurrentToken.Value;
    NextToken();
    left = MakeBinary(op, std::move(left), ParseUnary());
  }
  return left;
}

std::unique_ptr<TExprNode> TExpressionEvaluator::ParseUnary() {
  const auto t = FCurrentToken.TokenType;
  if (t != ttMinus && t != ttPlus) return ParsePrimary();
  // Each sign counts as a nesting level, so a long run of signs stops at the limit instead of
  // recursing without bound.
  if (++FDepth > kMaxExprNesting) {
    FTooDeep = true;
    return nullptr;
  }
  NextToken();
  std::unique_ptr<TExprNode> operand = ParseUnary();
  --FDepth;
  // A unary plus leaves no node behind.
  if (t == ttPlus) return operand;
  auto n = MakeNode(enUnaryOp, "");
  n->Op.assign(1, '-');
  n->Left = std::move(operand);
  return n;
}

std::unique_ptr<TExprNode> TExpressionEvaluator::ParsePrimary() {
  switch (FCurrentToken.TokenType) {
    case ttNumber:
    case ttString: {
      auto n = MakeNode(FCurrentToken.TokenType == ttNumber ? enNumber : enString, FCurrentToken.Value);
      NextToken();
      return n;
    }
    case ttIdent: {
      std::string name = FCurrentToken.Value;
      NextToken();
      // Only an identifier directly followed by '(' is a call; otherwise it is a variable.
      if (FCurrentToken.TokenType != ttLParen) return MakeNode(enIdent, std::move(name));
      if (++FDepth > kMaxExprNesting) {
        FTooDeep = true;
        return nullptr;
      }
      auto call = MakeNode(enFuncCall, std::move(name));
      NextToken();
      if (FCurrentToken.TokenType == ttRParen) {
        NextToken();
      } else {
        for (;;) {
          const size_t argStart = FCurrentToken.StartPos;
          std::unique_ptr<TExprNode> arg = ParseComparison();
          if (FTooDeep) return nullptr;
          // Stray tokens (as in F(a b)) belong to the argument's text.
          while (FCurrentToken.TokenType != ttComma && FCurrentToken.TokenType != ttRParen &&
                 FCurrentToken.TokenType != ttEOF)
            NextToken();
          const size_t argEnd = FCurrentToken.StartPos;
          if (!arg) arg = MakeNode(enString, "");
          // RawText is the trimmed source from the argument's first token up to the comma or ')'.
          // In "F( a b ,1)" the argument starts at 4 and ends at 8, giving "a b".
          if (argEnd > argStart) arg->RawText = StrUtils::Trim(std::string_view(FSource).substr(argStart - 1, argEnd - argStart));
          else arg->RawText.clear();
          call->Args.push_back(std::move(arg));
          if (FCurrentToken.TokenType == ttComma) {
            NextToken();
            continue;
          }
          // A missing ')' at the end of the text is accepted.
          if (FCurrentToken.TokenType == ttRParen) NextToken();
          break;
        }
      }
      --FDepth;
      return call;
    }
    case ttLParen: {
      if (++FDepth > kMaxExprNesting) {
        FTooDeep = true;
        return nullptr;
      }
      NextToken();
      auto inner = ParseComparison();
      if (FTooDeep) return nullptr;
      if (FCurrentToken.TokenType == ttRParen) NextToken();
      --FDepth;
      return inner;
    }
    default:
      // Nothing is consumed here; the resulting null node evaluates to an empty string.
      return nullptr;
  }
}

std::string TExpressionEvaluator::EvalBinary(const std::string& op, const std::string& l, const std::string& r) {
  const auto a = StrUtils::ParseNumber(l);
  const auto b = StrUtils::ParseNumber(r);
  if (a && b) {
    if (op == "+") return StrUtils::FormatGeneralNumber(*a + *b);
    if (op == "-") return StrUtils::FormatGeneralNumber(*a - *b);
    if (op == "*") return StrUtils::FormatGeneralNumber(*a * *b);
    // Division by zero yields the text "#DIV/0!" rather than a number.
    if (op == "/") return *b == 0 ? "#DIV/0!" : StrUtils::FormatGeneralNumber(*a / *b);
    bool holds = false;
    if (op == ">") holds = *a > *b;
    else if (op == ">=") holds = *a >= *b;
    else if (op == "<") holds = *a < *b;
    else if (op == "<=") holds = *a <= *b;
    else if (op == "=") holds = *a == *b;
    return holds ? "1" : "0";
  }
  // On text, + concatenates and =, >, < compare byte by byte ("a"<"b" gives "1"). The other
  // operators yield an empty string.
  if (op == "+") return l + r;
  if (op == "=") return l == r ? "1" : "0";
  if (op == ">") return l > r ? "1" : "0";
  if (op == "<") return l < r ? "1" : "0";
  return "";
}

std::string TExpressionEvaluator::EvalNode(const TExprNode* node) {
  if (!node) return "";
  switch (node->NodeType) {
    case enNumber:
    case enString:
      return node->Value;
    case enIdent:
      // Without a lookup, an identifier evaluates to its own name.
      return OnVarLookup ? OnVarLookup(node->Value) : node->Value;
    case enUnaryOp: {
      std::string v = EvalNode(node->Left.get());
      if (auto n = StrUtils::ParseNumber(v)) return StrUtils::FormatGeneralNumber(-*n);
      // A value that is not a number is negated by prefixing '-'.
      return "-" + v;
    }
    case enBinaryOp: {
      // Operator chains lean left; walk the spine instead of recursing down it.
      std::vector<const TExprNode*> spine;
      const TExprNode* n = node;
      while (n && n->NodeType == enBinaryOp) {
        spine.push_back(n);
        n = n->Left.get();
      }
      std::string value = EvalNode(n);
      for (auto it = spine.rbegin(); it != spine.rend(); ++it)
        value = EvalBinary((*it)->Op, value, EvalNode((*it)->Right.get()));
      return value;
    }
    case enFuncCall: {
      std::vector<std::string> args;
      args.reserve(node->Args.size());
      for (const auto& a : node->Args) {
        // Decided per argument from its source: F(3*4) receives "12", while F(Name) receives the
        // text Name without a variable lookup, and F('a') receives a.
        if (IsArithmeticArg(a->RawText)) args.push_back(EvalNode(a.get()));
        else args.push_back(StripOneQuotePair(a->RawText));
      }
      return EvalFuncCall(node->Value, args);
    }
  }
  return "";
}

std::string TExpressionEvaluator::EvalFuncCall(const std::string& name, const std::vector<std::string>& args) {
  // A set OnFuncCall replaces the registry entirely; a name the registry lacks yields an empty
  // string.
  if (OnFuncCall) return OnFuncCall(name, args);
  const TFuncRegistry& reg = GetFuncRegistry();
  return reg.Contains(name) ? reg.Execute(name, args) : "";
}

std::vector<std::string> TExpressionEvaluator::ExtractIdentifiers(std::string_view expression) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  TTokenizer tk{expression, 0};
  TExprToken cur = tk.Next();
  while (cur.TokenType != ttEOF) {
    TExprToken next = tk.Next();
    // A name followed by '(' is taken as a function and skipped. Each name is listed once, in
    // order of first appearance. Any stray character also tokenizes as an identifier, so it is
    // listed too.
    if (cur.TokenType == ttIdent && next.TokenType != ttLParen && seen.insert(cur.Value).second)
      result.push_back(cur.Value);
    cur = std::move(next);
  }
  return result;
}

std::string TVarLookupImpl::Lookup(const std::string& name) const {
  if (FDict) {
    auto it = FDict->find(name);
    if (it != FDict->end()) return it->second;
  }
  // An unknown name, or a missing dictionary, returns the name itself.
  return name;
}

std::string EvaluateExpression(std::string_view expression, const TParamDict* dict) {
  TVarLookupImpl lookup(dict);
  TExpressionEvaluator ev;
  ev.OnVarLookup = lookup.AsFunc();
  return ev.Evaluate(expression);
}
