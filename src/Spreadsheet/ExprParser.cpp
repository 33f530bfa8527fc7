/*
 * Turns formula text into a node tree in two stages: the scanner cuts text into tokens one at a
 * time, and the parser pulls them through one function per precedence level, each returning an
 * owned subtree. Scanner and parser share the current token: each level reads TokenType and calls
 * GetToken only to move past what it consumed, so every level returns with the token after its
 * subtree current. Separators come from the parser's format settings, stored before scanning. The
 * finished root is checked and kept with its text; the postfix form can be produced from it or
 * rebuild it.
 */
#include "Spreadsheet/ExprParser.h"

#include <charconv>

#include "Base/StrUtils.h"
#include "Base/FormatText.h"
#include "Spreadsheet/SpreadUtils.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A cell address the parser may take: one the address reader accepts whose row and
// column are real positions (not "A0", no row number that wraps).
bool ReadCellAddress(std::string_view s) {
  uint32_t row, col;
  TsRelFlags flags;
  // The row checks below run only on text the address reader accepted.
  if (!ParseCellString(s, row, col, flags)) return false;
  // Walks back over the trailing digits to get the row as written: for $B$12 they are 12.
  size_t i = s.size();
  while (i > 0 && StrUtils::IsAsciiDigit(s[i - 1])) --i;
  std::string_view digits = s.substr(i);
  uint64_t v = 0;
  // Eleven or more digits exceed the row limit anyway, and the cap keeps v far inside uint64_t; no
  // digits at all fails.
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits) v = v * 10 + uint64_t(c - '0');
  // Rows 1 to 2147483647 pass: A0 gives v = 0 and fails, A2147483648 fails the upper bound.
  return v >= 1 && v <= 0x7FFFFFFF && col != 0xFFFFFFFFu;
}

// Needs a colon, the range reader's acceptance and both sides passing the cell test: A1:B2 passes,
// A0:B2 fails on its left side.
bool ReadRangeAddress(std::string_view s) {
  size_t p = s.find(':');
  if (p == std::string_view::npos) return false;
  uint32_t r1, c1, r2, c2;
  TsRelFlags flags;
  return ParseCellRangeString(s, r1, c1, r2, c2, flags) && ReadCellAddress(s.substr(0, p)) &&
         ReadCellAddress(s.substr(p + 1));
}

// The token is taken by value so the separator can be swapped in the copy: with ',' as separator,
// 1,5 becomes 1.5.
bool ReadFloat(std::string token, char decimalSeparator, double& value) {
  if (decimalSeparator != '.')
    for (char& c : token)
      if (c == decimalSeparator) c = '.';
  if (token.empty()) return false;
  auto res = std::from_chars(token.data(), token.data() + token.size(), value, std::chars_format::general);
  // The whole token must be consumed, so 1.5x fails instead of reading 1.5.
  return res.ec == std::errc() && res.ptr == token.data() + token.size();
}

}  // namespace

// Scanner

void TsExpressionScanner::SetSource(std::string_view source) {
  // The scanner keeps its own copy, so the caller's view may end after this call.
  FSource = std::string(source);
  LSource = int32_t(FSource.size());
  // Positions are 1-based; 0 marks an empty source, which GetToken reports as ttEOF at once.
  FPos = LSource > 0 ? 1 : 0;
  FToken.clear();
  FTokenType = ttEOF;
}

char TsExpressionScanner::NextChar() {
  // Stops at LSource + 1, one past the end, where CurrentChar yields '\0'.
  if (FPos <= LSource) ++FPos;
  return CurrentChar();
}

bool TsExpressionScanner::IsDelimiter(char c) const {
  switch (c) {
    case '%': case '&': case '(': case ')': case '*': case '+': case '-': case '/':
    case '<': case '=': case '>': case '^':
      return true;
  }
  // The separator comes from the current settings, so it counts as a delimiter whatever character
  // it is.
  return c == FParser->FormatSettings().ListSeparator;
}

bool TsExpressionScanner::IsWordDelimiter(char c) const { return IsWhite(c) || IsDelimiter(c); }

TsTokenType TsExpressionScanner::GetToken() {
  FToken.clear();
  while (FPos <= LSource && FPos > 0 && IsWhite(CurrentChar())) NextChar();
  if (FPos == 0 || FPos > LSource) return FTokenType = ttEOF;
  char c = CurrentChar();
  if (IsDelimiter(c)) return FTokenType = DoDelimiter();
  if (c == '"') return FTokenType = DoString();
  // A leading decimal separator also starts a number, so with '.' the text .5 is a number.
  if (StrUtils::IsAsciiDigit(c) || c == FParser->FormatSettings().DecimalSeparator) return FTokenType = DoNumber();
  if (c == '#') return FTokenType = DoError();
  // '$' starts a word so absolute addresses such as $A$1 reach DoWord.
  if (StrUtils::IsAsciiLetter(c) || c == '$') return FTokenType = DoWord();
  // A NUL byte inside the text is no end of it: stopping there would drop the rest.
  throw ESpreadsheetError(FormatText("Unknown character at pos %d: \"%s\"", {FPos, std::string(1, c)}));
}

// The second character is consumed only when it completes <=, <> or >=.
TsTokenType TsExpressionScanner::DoDelimiter() {
  char c = CurrentChar();
  FToken = c;
  char d = NextChar();
  if (c == '<' && (d == '=' || d == '>')) {
    FToken += d;
    NextChar();
    return d == '=' ? ttLessThanEqual : ttNotEqual;
  }
  if (c == '>' && d == '=') {
    FToken += d;
    NextChar();
    return ttLargerThanEqual;
  }
  if (c == FParser->FormatSettings().ListSeparator) return ttListSep;
  switch (c) {
    case '%': return ttPercent;
    case '&': return ttConcat;
    case '(': return ttLeft;
    case ')': return ttRight;
    case '*': return ttMul;
    case '+': return ttPlus;
    case '-': return ttMinus;
    case '/': return ttDiv;
    case '<': return ttLessThan;
    case '=': return ttEqual;
    case '>': return ttLargerThan;
    // Only '^' is left among the delimiters that reach this switch.
    default: return ttPower;
  }
}

// Collects the text between the quotes without them; a doubled quote stands for one, so "a""b"
// yields a"b.
TsTokenType TsExpressionScanner::DoString() {
  for (;;) {
    NextChar();
    if (FPos > LSource) throw ESpreadsheetError("Unterminated string");
    char c = CurrentChar();
    if (c == '"') {
      NextChar();
      if (FPos <= LSource && CurrentChar() == '"') {
        FToken += '"';
        continue;
      }
      return ttString;
    }
    FToken += c;
  }
}

// A '+' or '-' right after E or e is kept as the exponent sign although both are delimiters, so
// 1E+5 stays one token while 1+5 splits at '+'.
TsTokenType TsExpressionScanner::DoNumber() {
  char decSep = FParser->FormatSettings().DecimalSeparator;
  char prev = 0;
  while (FPos <= LSource) {
    char c = CurrentChar();
    bool afterExp = prev == 'E' || prev == 'e';
    if (IsWordDelimiter(c) && !afterExp) break;
    bool ok = StrUtils::IsAsciiDigit(c) || c == decSep || ((c == 'E' || c == 'e') && !FToken.empty()) ||
              ((c == '+' || c == '-') && afterExp);
    // A letter glued to a number raises, so 2A is an error rather than 2 followed by A.
    if (!ok) throw ESpreadsheetError(FormatText("Unexpected character in number : %s", {std::string(1, c)}));
    FToken += c;
    prev = c;
    NextChar();
  }
  double v;
  // The value is only validated here, so 1.2.3 raises; Primitive reads the text again.
  if (!ReadFloat(FToken, decSep, v)) throw ESpreadsheetError(FormatText("Invalid numerical value : %s", {FToken}));
  return ttNumber;
}

// Keeps the '#' and reads to the next delimiter, except that '/' stays inside, so #DIV/0! and #N/A
// come through whole.
TsTokenType TsExpressionScanner::DoError() {
  while (FPos <= LSource) {
    char c = CurrentChar();
    if (IsWordDelimiter(c) && c != '/') break;
    FToken += c;
    NextChar();
  }
  return ttError;
}

// A colon is no delimiter, so A1:B2 arrives as one word.
TsTokenType TsExpressionScanner::DoWord() {
  while (FPos <= LSource && !IsWordDelimiter(CurrentChar())) {
    FToken += CurrentChar();
    NextChar();
  }
  char follower = FPos <= LSource ? CurrentChar() : '\0';
  // A word directly followed by '(' is always a function name, even one that would read as an
  // address.
  if (follower != '(') {
    if (ReadCellAddress(FToken)) return ttCell;
    if (ReadRangeAddress(FToken)) return ttCellRange;
    std::string lower = StrUtils::LowerCase(FToken);
    // true and false match in any letter case; other words become identifiers.
    if (lower == "true") return ttTrue;
    if (lower == "false") return ttFalse;
  }
  return ttIdentifier;
}

// Parser

TsExpressionParser::TsExpressionParser(TsWorksheet* worksheet)
    : FScanner(std::make_unique<TsExpressionScanner>(this)), FWorksheet(worksheet) {}

TsExpressionParser::~TsExpressionParser() = default;

TsSpreadsheetParser::TsSpreadsheetParser(TsWorksheet* worksheet) : TsExpressionParser(worksheet) {
  // Every category is enabled, so any function in the built-in table is accepted.
  SetBuiltins(AllBuiltInCategories);
}

const TsExprIdentifierDef* TsExpressionParser::IdentifierByName(std::string_view name) const {
  const TsBuiltInExprIdentifierDef* def = BuiltinIdentifiers().FindIdentifier(name);
  // A name found in the table is still refused when its category bit is off; FBuiltins starts at
  // 0, so a bare TsExpressionParser accepts no function.
  if (def && (FBuiltins & CategoryBit(def->FCategory))) return def;
  return nullptr;
}

// Unsigned subtraction wraps when the destination lies above: from row 5 to row 3 gives
// 4294967294, which added to a uint32_t row moves it back by 2.
uint32_t TsExpressionParser::CopyRowOffset() const { return CopyMode() ? FDestCell->Row - FSourceCell->Row : 0; }
uint32_t TsExpressionParser::CopyColOffset() const { return CopyMode() ? FDestCell->Col - FSourceCell->Col : 0; }

void TsExpressionParser::SetLocalizedExpression(const TsFormulaSeparators& settings, std::string_view text) {
  // The same text keeps the existing tree and leaves the settings untouched.
  if (text == FExpression) return;
  FFormatSettings = settings;
  FExpression = std::string(text);
  std::string_view source = text;
  // One leading '=' is dropped, so =1+2 and 1+2 parse alike.
  if (!source.empty() && source[0] == '=') source.remove_prefix(1);
  // Dropped before parsing, so an empty or failing text leaves no tree.
  FExprNode.reset();
  if (source.empty()) return;
  try {
    FScanner->SetSource(source);
    FNesting = 0;
    // Primes the first token; every level expects it ready on entry.
    GetToken();
    PExprNode node = Level1();
    // Leftovers such as the second '=' of 1=2=3 land here.
    if (TokenType() != ttEOF)
      throw ESpreadsheetError(FormatText("Badly terminated expression. Found token at position %d : %s",
                                   {FScanner->Pos(), FScanner->Token()}));
    // Runs only once the whole tree exists, and before it is kept.
    node->Check();
    FExprNode = std::move(node);
  } catch (...) {
    // A text that failed is not remembered, so setting it again fails again instead of
    // silently leaving no tree.
    FExpression.clear();
    throw;
  }
}

std::string TsExpressionParser::GetLocalizedExpression(const TsFormulaSeparators& settings) {
  FFormatSettings = settings;
  // The settings stay stored after the call; without a tree the result is empty.
  return FExprNode ? FExprNode->AsString() : std::string();
}

TsRPNFormula TsExpressionParser::GetRPNFormula() const {
  if (!FExprNode) return {};
  // The root's elements are linked in front of nullptr, so the list ends with the root's last
  // element.
  return CreateRPNFormula(FExprNode->AsRPNItem(nullptr), true);
}

void TsExpressionParser::SetRPNFormula(const TsRPNFormula& formula) {
  FExpression.clear();
  FExprNode.reset();
  // Text and tree are already cleared, so if rebuilding or checking raises the parser holds
  // neither.
  PExprNode root = RPNToExprTree(*this, formula);
  if (root) root->Check();
  FExprNode = std::move(root);
}

void TsExpressionParser::ParserError(std::string_view fmt, const std::string& token) const {
  // The position fills the first placeholder and the token the second, so each message puts %d
  // before %s.
  throw ESpreadsheetError(FormatText(fmt, {FScanner->Pos(), token}));
}

std::string TsExpressionParser::TokenOrEnd() const {
  // At the end of input the token text is empty, so messages get readable wording instead.
  return TokenType() == ttEOF ? std::string("end of formula") : FScanner->Token();
}

// The whole formula, each bracketed part and each function argument enter here.
PExprNode TsExpressionParser::Level1() {
  // Brackets and argument lists nest through here; bound them before the stack is.
  struct TGuard {
    int& N;
    explicit TGuard(int& n) : N(n) {
      // The 257th nested entry raises; the destructor undoes the count on every exit, thrown or
      // not.
      if (++N > MaxFormulaDepth) throw ESpreadsheetError("Formula nested too deeply");
    }
    ~TGuard() { --N; }
  } guard(FNesting);
  return Level2();
}

// Takes at most one comparison, so 1=2=3 leaves the second '=' for the caller to reject.
PExprNode TsExpressionParser::Level2() {
  PExprNode left = Level3();
  TsTokenType t = TokenType();
  if (t == ttEqual || t == ttNotEqual || t == ttLessThan || t == ttLargerThan || t == ttLessThanEqual ||
      t == ttLargerThanEqual) {
    if (GetToken() == ttEOF) throw ESpreadsheetError("Unexpected end of expression");
    PExprNode right = Level3();
    switch (t) {
      case ttEqual: return std::make_unique<TsEqualExprNode>(this, std::move(left), std::move(right));
      case ttNotEqual: return std::make_unique<TsNotEqualExprNode>(this, std::move(left), std::move(right));
      case ttLessThan: return std::make_unique<TsLessExprNode>(this, std::move(left), std::move(right));
      case ttLargerThan: return std::make_unique<TsGreaterExprNode>(this, std::move(left), std::move(right));
      case ttLessThanEqual: return std::make_unique<TsLessEqualExprNode>(this, std::move(left), std::move(right));
      default: return std::make_unique<TsGreaterEqualExprNode>(this, std::move(left), std::move(right));
    }
  }
  return left;
}

PExprNode TsExpressionParser::Level3() {
  PExprNode left = Level4();
  // Left-associative: 1-2-3 builds (1-2)-3; +, - and & share one level, so "a"&1+2 groups as
  // ("a"&1)+2.
  for (TsTokenType t = TokenType(); t == ttPlus || t == ttMinus || t == ttConcat; t = TokenType()) {
    if (GetToken() == ttEOF) throw ESpreadsheetError("Unexpected end of expression");
    PExprNode right = Level4();
    if (t == ttPlus)
      left = std::make_unique<TsAddExprNode>(this, std::move(left), std::move(right));
    else if (t == ttMinus)
      left = std::make_unique<TsSubtractExprNode>(this, std::move(left), std::move(right));
    else
      left = std::make_unique<TsConcatExprNode>(this, std::move(left), std::move(right));
  }
  return left;
}

PExprNode TsExpressionParser::Level4() {
  PExprNode left = Level5();
  for (TsTokenType t = TokenType(); t == ttMul || t == ttDiv; t = TokenType()) {
    // Binds tighter than + and - because Level3 calls this for each operand: 1+2*3 builds 1+(2*3).
    GetToken();
    PExprNode right = Level5();
    if (t == ttMul)
      left = std::make_unique<TsMultiplyExprNode>(this, std::move(left), std::move(right));
    else
      left = std::make_unique<TsDivideExprNode>(this, std::move(left), std::move(right));
  }
  return left;
}

PExprNode TsExpressionParser::Level5() {
  PExprNode left = Level6();
  // The loop groups powers to the left: 2^3^2 builds (2^3)^2, which is 64.
  while (TokenType() == ttPower) {
    GetToken();
    PExprNode right = Level6();
    left = std::make_unique<TsPowerExprNode>(this, std::move(left), std::move(right));
  }
  return left;
}

// Signs are gathered first and applied after the operand, the last one innermost, so -+1 builds
// minus(plus(1)). They bind tighter than ^, so -2^2 is (-2)^2, and a trailing % wraps the signed
// operand: -5% is percent(minus(5)).
PExprNode TsExpressionParser::Level6() {
  std::vector<TsTokenType> signs;
  while (TokenType() == ttPlus || TokenType() == ttMinus) {
    // The tree depth check would stop a long run later; stop it before it piles up.
    if (int(signs.size()) >= MaxFormulaDepth) throw ESpreadsheetError("Formula nested too deeply");
    signs.push_back(TokenType());
    GetToken();
  }
  PExprNode node = Level7();
  for (size_t i = signs.size(); i-- > 0;) {
    if (signs[i] == ttPlus)
      node = std::make_unique<TsUPlusExprNode>(this, std::move(node));
    else
      node = std::make_unique<TsUMinusExprNode>(this, std::move(node));
  }
  while (TokenType() == ttPercent) {
    node = std::make_unique<TsPercentExprNode>(this, std::move(node));
    GetToken();
  }
  return node;
}

PExprNode TsExpressionParser::Level7() {
  if (TokenType() != ttLeft) return Primitive();
  GetToken();
  PExprNode node = std::make_unique<TsParenthesisExprNode>(this, Level1());
  // The message names the token found, or "end of formula".
  if (TokenType() != ttRight) ParserError("Expected ) bracket at position %d, but got %s", TokenOrEnd());
  GetToken();
  return node;
}

// Each branch leaves the token it used current; the GetToken at the end moves past it, and for a
// function call past the closing ')'.
PExprNode TsExpressionParser::Primitive() {
  PExprNode node;
  const std::string& token = FScanner->Token();
  switch (TokenType()) {
    case ttNumber: {
      int64_t i;
      // Integers are tried first over the whole token: 12 is an integer, while 1.5 and
      // 99999999999999999999, too big for int64_t, go to the float reader.
      auto res = std::from_chars(token.data(), token.data() + token.size(), i);
      double d;
      if (res.ec == std::errc() && res.ptr == token.data() + token.size())
        node = TsConstExprNode::CreateInteger(this, i);
      else if (ReadFloat(token, FFormatSettings.DecimalSeparator, d))
        node = TsConstExprNode::CreateFloat(this, d);
      else
        throw ESpreadsheetError(FormatText("%s is not a valid floating-point value", {token}));
      break;
    }
    case ttTrue: node = TsConstExprNode::CreateBoolean(this, true); break;
    case ttFalse: node = TsConstExprNode::CreateBoolean(this, false); break;
    case ttString: node = TsConstExprNode::CreateString(this, token); break;
    case ttCell: node = std::make_unique<TsCellExprNode>(this, FWorksheet, token); break;
    case ttCellRange: node = std::make_unique<TsCellRangeExprNode>(this, FWorksheet, token); break;
    case ttError: node = TsConstExprNode::CreateError(this, token); break;
    case ttIdentifier: {
      // Names are looked up in upper case, so sum( and SUM( find the same entry.
      std::string name = StrUtils::UpperCase(token);
      const TsExprIdentifierDef* def = IdentifierByName(name);
      if (!def) throw ESpreadsheetError(FormatText("Unknown identifier: %s", {name}));
      node = FunctionCall(*def);
      break;
    }
    default:
      ParserError("Unknown token at pos %d : %s", token);
  }
  GetToken();
  return node;
}

// A negative ArgumentCount marks a variable list and allots its absolute value of slots up front;
// zero requires exactly (). With a count of 2, F(1,2) reads 1 and stops at ',', then reads 2,
// reaches k = 2 and ends on ')'.
PExprNode TsExpressionParser::FunctionCall(const TsExprIdentifierDef& def) {
  const int n = def.ArgumentCount();
  std::vector<PExprNode> args;
  if (GetToken() != ttLeft) ParserError("Expected ( bracket at position %d, but got %s", TokenOrEnd());
  if (n == 0) {
    if (GetToken() != ttRight) ParserError("Expected ) bracket at position %d, but got %s", TokenOrEnd());
    return TsFunctionExprNode::CreateFunction(this, def, std::move(args));
  }
  const bool variable = n < 0;
  const size_t m = size_t(variable ? -n : n);
  args.resize(m);
  size_t k = 0;
  for (;;) {
    // opened is the '(' or separator before the argument about to be read; when it is followed
    // straight by ')' or a separator the argument is empty, as in F(,1) or F(1,).
    TsTokenType opened = TokenType();
    GetToken();
    // k counts arguments already read, so the 256th raises and at most 255 get through.
    if (variable && k == args.size()) {
      // The postfix form counts arguments in one byte.
      if (k >= 255) throw ESpreadsheetError(FormatText("Too many arguments for function %s", {def.Name()}));
      args.emplace_back();
    }
    bool optionalNext;
    if ((opened == ttLeft || opened == ttListSep) && (TokenType() == ttRight || TokenType() == ttListSep)) {
      args[k++] = std::make_unique<TsMissingArgExprNode>(this);
      // optionalNext decides below whether a ')' may close the list after this argument.
      optionalNext = def.IsOptionalArgument(int(k) + 1);
    } else {
      args[k++] = Level1();
      optionalNext = def.IsOptionalArgument(int(k) + 1);
      // A required argument that is not the last must be followed by a separator.
      if (!optionalNext && TokenType() != ttListSep && k < m)
        ParserError("Expected comma (,) at position %d, but got %s", TokenOrEnd());
    }
    // A fixed count ends the loop once reached, so F(1,2,3) with two arguments stops at the second
    // ',' and the check below raises.
    if (!variable && int(k) == n) break;
    if ((variable || optionalNext) && TokenType() == ttRight) break;
  }
  if (TokenType() != ttRight) ParserError("Expected ) bracket at position %d, but got %s", TokenOrEnd());
  // Slots left unused when optional arguments were left off are removed.
  if (k < args.size()) args.resize(k);
  return TsFunctionExprNode::CreateFunction(this, def, std::move(args));
}
