/*
 * Exercises the formula parser through its printed normal form, its postfix element list, its
 * error messages and its depth and width limits. Parsing a call looks the name up in the shared
 * built-in function table, so each test first fills it with EnsureFormulaTables, which registers
 * only what is missing. Reprint parses a formula on a parser made with a null argument and returns
 * the text printed back from its tree. Failure turns a thrown ESpreadsheetError into its message
 * and a successful parse into "accepted", so accepted and rejected inputs compare as plain
 * strings.
 */
#include "Spreadsheet/ExprParser.h"

#include <gtest/gtest.h>

#include "FormulaTestUtil.h"

namespace {

std::string Reprint(const std::string& formula) {
  EnsureFormulaTables();
  TsSpreadsheetParser p(nullptr);
  p.SetExpression(formula);
  return p.GetExpression();
}

// Runs the parse and reports the exception's message.
std::string Failure(const std::string& formula) {
  // Only ESpreadsheetError is caught: any other exception escapes and fails the calling test
  // instead of counting as a rejection.
  try {
    Reprint(formula);
  } catch (const ESpreadsheetError& e) {
    return e.what();
  }
  return "accepted";
}

}  // namespace

// Names and column letters are upper-cased, blanks and a leading "=" are dropped, and numbers are
// rewritten, so "1000.0" prints "1000" and twenty nines print "1E20".
TEST(ExprParser, PrintsEachNodeKindInNormalForm) {
  struct TCase {
    const char* In;
    const char* Out;
  } cases[] = {
      {"SUM( A1 , B1 )", "SUM(A1,B1)"},
      {"sum(a1)", "SUM(A1)"},
      {"$a$1+b2", "$A$1+B2"},
      {"1.50+.5", "1.5+0.5"},
      {"007", "7"},
      {"=A1", "A1"},
      {"A1:A1", "A1:A1"},  // a range stays a range
      {"$A1:B$2", "$A1:B$2"},
      {"$B$3:$B$3", "$B$3:$B$3"},
      {"a1:$c$10", "A1:$C$10"},
      {"IF(,1,2)", "IF(,1,2)"},
      {"IF(A1,,2)", "IF(A1,,2)"},
      {"IF(A1,1,)", "IF(A1,1,)"},
      {"IF(A1,\"a\"\"b\",#N/A)", "IF(A1,\"a\"\"b\",#N/A)"},
      {"#DIV/0!", "#DIV/0!"},
      {"#NULL!+#VALUE!&#REF!&#NAME?&#NUM!&#FORMULA?", "#NULL!+#VALUE!&#REF!&#NAME?&#NUM!&#FORMULA?"},
      {"true", "TRUE"},
      {"TRUE()", "TRUE()"},
      {"false", "FALSE"},
      {"LOG(10)", "LOG(10)"},
      {"LEFT(A1)", "LEFT(A1)"},
      {"SUM()", "SUM()"},
      {"PI()", "PI()"},
      {"LOG10", "LOG10"},
      {"log10(100)", "LOG10(100)"},
      {"XFD1048576", "XFD1048576"},
      {"-2^2", "-2^2"},
      {"+A1", "+A1"},
      {"--A1", "--A1"},
      {"-A1%", "-A1%"},
      {"A1 & \"x\"", "A1&\"x\""},
      {"A1<>B1", "A1<>B1"},
      {"A1 <= B1", "A1<=B1"},
      {"A1>=B1", "A1>=B1"},
      {"A1<B1", "A1<B1"},
      {"A1>B1", "A1>B1"},
      {"(1+2)*3/4-5", "(1+2)*3/4-5"},
      {"2^3^2", "2^3^2"},
      {"1E5", "1E5"},
      {"1e5+A1", "1E5+A1"},
      {"1.5E-7", "1.5E-7"},
      {"0.1", "0.1"},
      {"1000.0", "1000"},
      {"70000", "70000"},
      {"5000000000", "5000000000"},
      {"99999999999999999999", "1E20"},
      {"\"\"", "\"\""},
      {"\"text with, comma\"", "\"text with, comma\""},
      {"CONCATENATE(A1,\" \",B1,\"x\")", "CONCATENATE(A1,\" \",B1,\"x\")"},
      {"iferror(A1/B1,0)", "IFERROR(A1/B1,0)"},
      {"IFNA(A1,\"-\")", "IFNA(A1,\"-\")"},
      {"SUBTOTAL(9,B2:B10)", "SUBTOTAL(9,B2:B10)"},
      {"ERROR.TYPE(A1)", "ERROR.TYPE(A1)"},
      {"\tA1\r\n+ 1", "A1+1"},
      {"", ""},
      {"=", ""},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Reprint(c.In), c.Out) << c.In;
    // The printed form has to be a fixed point: "1.50+.5" prints "1.5+0.5", and parsing that must
    // print "1.5+0.5" again.
    EXPECT_EQ(Reprint(c.Out), c.Out) << "printed text reads back: " << c.Out;
  }
}

TEST(ExprParser, OperatorPrecedenceShowsInThePostfixOrder) {
  EnsureFormulaTables();
  auto kinds = [](const std::string& f) {
    TsSpreadsheetParser p(nullptr);
    p.SetExpression(f);
    std::string r;
    // GetRPNFormula lists the elements in postfix order, operands before their operator;
    // ElementKind indexes N, so N's names must stay in the order of that kind's values.
    for (const TsFormulaElement& e : p.GetRPNFormula()) {
      static const char* const N[] = {"cell", "ref", "range", "off", "num", "int", "str", "bool", "err",
                                      "miss", "+", "-", "*", "/", "%", "^", "neg", "pos", "&",
                                      "=", ">", ">=", "<", "<=", "<>", "()", "fn"};
      if (!r.empty()) r += ' ';
      r += N[e.ElementKind];
    }
    return r;
  };
  EXPECT_EQ(kinds("1+2*3"), "int int int * +");
  EXPECT_EQ(kinds("1*2+3"), "int int * int +");
  EXPECT_EQ(kinds("(1+2)*3"), "int int + () int *");
  EXPECT_EQ(kinds("2^3^2"), "int int ^ int ^");  // left-associative
  // Postfix "int neg int ^" means the sign applies to 2 before the power, so the value is (-2)^2 =
  // 4, not -4.
  EXPECT_EQ(kinds("-2^2"), "int neg int ^");      // sign binds tighter than "^"
  EXPECT_EQ(kinds("-A1%"), "cell neg %");
  EXPECT_EQ(kinds("1-2-3"), "int int - int -");
  EXPECT_EQ(kinds("A1&B1=C1"), "cell cell & cell =");
  EXPECT_EQ(kinds("1+2<3*4"), "int int + int int * <");
  EXPECT_EQ(kinds("-+1"), "int pos neg");
  EXPECT_EQ(kinds("2*3^2"), "int int int ^ *");
}

// Messages are matched word for word. A position points just past the offending token, counting
// from 1: in "ABS(1,2)" the comma is the sixth character and the message names 7.
TEST(ExprParser, RejectsWhatItCannotRead) {
  struct TCase {
    const char* In;
    const char* Message;
  } cases[] = {
      {"A1=B1=C1", "Badly terminated expression. Found token at position 7 : ="},
      {"A1*", "Unknown token at pos 4 : "},
      {"A1+", "Unexpected end of expression"},
      {"A1=", "Unexpected end of expression"},
      {"Sheet1!A1", "Unknown identifier: SHEET1!A1"},
      {"'My Sheet'!A1", "Unknown character at pos 1: \"'\""},
      {"VLOOKUP(A1,B1:C9,2)", "Unknown identifier: VLOOKUP"},
      {"_xlfn.STDEV.S(A1:A3)", "Unknown character at pos 1: \"_\""},
      {"ROUND(A1)", "Expected comma (,) at position 10, but got )"},
      {"ABS(1,2)", "Expected ) bracket at position 7, but got ,"},
      {"(1+2", "Expected ) bracket at position 5, but got end of formula"},
      {"PI", "Expected ( bracket at position 3, but got end of formula"},
      {"PI(1)", "Expected ) bracket at position 5, but got 1"},
      {"#BOGUS!", "Unknown error type."},
      {"\"abc", "Unterminated string"},
      {"1.2.3", "Invalid numerical value : 1.2.3"},
      {"1E999", "Invalid numerical value : 1E999"},
      {"12a", "Unexpected character in number : a"},
      {"A:A", "Unknown identifier: A:A"},
      {"A0", "Unknown identifier: A0"},
      {"MyName*2", "Unknown identifier: MYNAME"},
      {"{1,2}", "Unknown character at pos 1: \"{\""},
      {")", "Unknown token at pos 2 : )"},
      {"ROUND()", "Unknown token at pos 8 : "},
      {"(\"a\"&\"b\")%", "Cannot perform percent operation on expression of type rtString: (\"a\"&\"b\")"},
      {"IF(A1,1,2)%", "Cannot perform percent operation on expression of type rtBoolean: IF(A1,1,2)"},
      {"IF(A1)", "Expected comma (,) at position 7, but got )"},
      {"SUBTOTAL(9)", "Expected comma (,) at position 12, but got )"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Failure(c.In), c.Message) << c.In;
  // A NUL byte inside the text does not end it (the rest would be lost).
  EXPECT_NE(Failure(std::string("A1\0+B1", 6)), "accepted");
  EXPECT_NE(Failure(std::string("1+\0", 3)), "accepted");
  // Only the root is checked: the same percent below the root passes.
  EXPECT_EQ(Failure("1+(\"a\"&\"b\")%"), "accepted");
  // Unlike the string and boolean roots refused above, a function result or a cell reference with
  // a percent passes at the root.
  EXPECT_EQ(Failure("SUM(A1)%"), "accepted");
  EXPECT_EQ(Failure("A1%"), "accepted");
}

// Parentheses 200 deep are read and printed back and 300 are refused, so the limit lies between.
// Each other deep shape here, prefix signs, trailing percents, unclosed calls and operator chains,
// has to end in an ESpreadsheetError.
TEST(ExprParser, DeepNestingIsRejectedWithoutExhaustingTheStack) {
  auto nested = [](int n) { return std::string(size_t(n), '(') + "1" + std::string(size_t(n), ')'); };
  EXPECT_EQ(Reprint(nested(200)), nested(200));
  EXPECT_NE(Failure(nested(300)), "accepted");
  EXPECT_NE(Failure(nested(200000)), "accepted");
  EXPECT_NE(Failure(std::string(200000, '-') + "1"), "accepted");
  EXPECT_NE(Failure("1" + std::string(200000, '%')), "accepted");
  std::string calls;
  for (int i = 0; i < 100000; ++i) calls += "ABS(";
  EXPECT_NE(Failure(calls), "accepted");
  std::string chain = "1";
  // A flat chain is deep as a tree: "+" associates left, so each sum becomes the left operand of
  // the next and 100000 of them nest 100000 levels.
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_NE(Failure(chain), "accepted");
  // A wide call is not deep.
  std::string wide = "SUM(1";
  for (int i = 0; i < 200; ++i) wide += ",1";
  EXPECT_EQ(Reprint(wide + ")"), wide + ")");
  // The postfix form counts arguments in a byte: more than 255 is refused.
  for (int i = 0; i < 100; ++i) wide += ",1";
  // With 100 more the call has 1 + 200 + 100 = 301 arguments, over the byte's 255.
  EXPECT_EQ(Failure(wide + ")"), "Too many arguments for function SUM");
}

// Setting identical text keeps the same root node, so the parse is skipped; different text builds
// a new tree and prints from it.
TEST(ExprParser, SettingTheSameTextAgainKeepsTheTree) {
  EnsureFormulaTables();
  TsSpreadsheetParser p(nullptr);
  p.SetExpression("A1+1");
  const TsExprNode* root = p.ExprNode();
  p.SetExpression("A1+1");
  EXPECT_EQ(p.ExprNode(), root);
  p.SetExpression("B2");
  EXPECT_EQ(p.GetExpression(), "B2");
}

// The plain parser starts with no built-in category enabled, so even SUM is refused; SetBuiltins
// with the statistics bit admits SUM, while ABS stays refused as it lies outside that category.
TEST(ExprParser, PlainParserCallsOnlyEnabledCategories) {
  EnsureFormulaTables();
  TsExpressionParser p(nullptr);
  EXPECT_THROW(p.SetExpression("SUM(A1)"), ESpreadsheetError);
  p.SetBuiltins(CategoryBit(bcStatistics));
  p.SetExpression("SUM(A1)");
  EXPECT_EQ(p.GetExpression(), "SUM(A1)");
  EXPECT_THROW(p.SetExpression("ABS(A1)"), ESpreadsheetError);
}

// Every function of the table takes the number of arguments its letters give.
TEST(ExprParser, ArgumentCountsOfEveryFunctionInTheTable) {
  EnsureFormulaTables();
  auto call = [](const std::string& name, int args) {
    std::string s = name + "(";
    for (int i = 0; i < args; ++i) s += i ? ",1" : "1";
    return s + ")";
  };
  const TsBuiltInExpressionManager& t = BuiltinIdentifiers();
  // The sign of ArgumentCount picks the check: a negative count accepts its magnitude and also
  // three more arguments, while a non-negative count refuses one extra. IFNA, registered with -2,
  // passes with two arguments and with five.
  for (int i = 0; i < t.Count(); ++i) {
    const TsExprIdentifierDef& d = t.Identifiers(i);
    const std::string& name = d.Name();
    int n = d.ArgumentCount();
    int m = n < 0 ? -n : n;
    EXPECT_EQ(Failure(call(name, m)), "accepted") << name;
    EXPECT_EQ(Reprint(call(name, m)), call(name, m)) << name;
    if (n < 0) {
      EXPECT_EQ(Failure(call(name, m + 3)), "accepted") << name;
    } else {
      EXPECT_NE(Failure(call(name, m + 1)), "accepted") << name;
    }
    if (m >= 2) {
      // One argument fewer is accepted only when the last position is optional.
      bool optional = d.IsOptionalArgument(m);
      // Dropping the last argument must pass exactly when IsOptionalArgument reports position m
      // optional, so the table's letters and the parser agree.
      EXPECT_EQ(Failure(call(name, m - 1)) == "accepted", optional) << name;
    }
  }
}
