/*
 * Checks the expression evaluator through its text results. Arithmetic yields numbers in the
 * general 15-digit text, anything that is no number falls back to text with + concatenating, and
 * unsupported operations yield empty text. The tests run through EvaluateExpression with an
 * optional parameter dictionary, and through TExpressionEvaluator directly for its function hook,
 * identifier extraction and nesting bound.
 */
#include <gtest/gtest.h>

#include "Core/ExpressionEval.h"

namespace {

struct TExprCase {
  const char* Expr;
  const char* Want;
};

// A null dictionary means no variables, so every name evaluates as its own text.
std::string EvalExpr(const std::string& e, const TParamDict* d = nullptr) { return EvaluateExpression(e, d); }

TEST(ExpressionEval, ArithmeticPrecedenceAndErrors) {
  const TExprCase cases[] = {
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 / 4", "2.5"},
      {"1 / 0", "#DIV/0!"},
      {"1 / (2 - 2)", "#DIV/0!"},
      {"0.1 + 0.2", "0.3"},
      {"2 - 3 - 4", "-5"},        // left-associative
      {"8 / 2 / 2", "2"},
      {"-3 * -2", "6"},
      {"+5", "5"},
      {"- - 4", "4"},
      {"10 - 7 > 2", "1"},        // comparison binds loosest
      {"1 + 2 3", "3"},           // trailing tokens ignored
      {"", ""},
      {"1e3", "1"},               // "e3" is a separate token after the number
      {"1.2.3 + 1", "1.2.31"},    // not a number: concatenation
      {"1000000 * 1000000000", "1E15"},
      {"1 / 3", "0.333333333333333"},
      {"(1 + 2", "3"},            // missing ")" tolerated
      {"*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalExpr(c.Expr), c.Want) << c.Expr;
}

TEST(ExpressionEval, ComparisonsAndText) {
  // Unquoted words compare as text. Between quoted texts only = and + apply, and the rest, >=
  // included, gives empty text. Quotes are stripped, but a doubled quote or a backslash inside is
  // kept as written, and an unclosed quote runs to the end.
  const TExprCase cases[] = {
      {"5 > 3", "1"},       {"5 < 3", "0"},           {"2 = 2.0", "1"},     {"3 >= 3", "1"},
      {"3 <= 2", "0"},      {"abc < abd", "1"},       {"b > a", "1"},       {"\"a\" = \"a\"", "1"},
      {"\"a\" = \"b\"", "0"}, {"\"a\" + \"b\"", "ab"}, {"\"a\" - \"b\"", ""}, {"\"a\" * 2", ""},
      {"\"a\" >= \"a\"", ""}, {"-x", "-x"},             {"'it''s'", "it''s"}, {"\"a\\\"b\"", "a\\\"b"},
      {"'open", "open"},     {"x + 1", "x1"},
  };
  for (const auto& c : cases) EXPECT_EQ(EvalExpr(c.Expr), c.Want) << c.Expr;
}

TEST(ExpressionEval, VariablesFromTheDictionary) {
  TParamDict d{{"year", "2024"}, {"name", "Ann"}, {"Year", "1999"}};
  EXPECT_EQ(EvalExpr("year - 1", &d), "2023");
  EXPECT_EQ(EvalExpr("Year", &d), "1999");  // exact, with case
  EXPECT_EQ(EvalExpr("name + \"!\"", &d), "Ann!");
  TParamDict empty;
  EXPECT_EQ(EvalExpr("year - 1", &empty), "");  // text minus number
  // A name missing from the dictionary evaluates to the name itself.
  EXPECT_EQ(EvalExpr("unknown", &empty), "unknown");
}

TEST(ExpressionEval, FunctionCalls) {
  TParamDict d{{"name", "bob"}};
  EXPECT_EQ(EvalExpr("UPPER(name)", &d), "NAME");  // a variable argument reaches the function as text
  EXPECT_EQ(EvalExpr("UPPER(\"x\")"), "X");
  // Function names match in any case, and an unknown function gives empty text.
  EXPECT_EQ(EvalExpr("upper('abc')"), "ABC");
  EXPECT_EQ(EvalExpr("NOSUCHFUNC(1)"), "");
  EXPECT_EQ(EvalExpr("PADZERO(3 + 4, 3)"), "007");          // arithmetic arguments are evaluated
  EXPECT_EQ(EvalExpr("CONCAT(1 = 1, 'x')"), "1 = 1x");      // a comparison is passed as text
  EXPECT_EQ(EvalExpr("LEN()"), "0");
  EXPECT_EQ(EvalExpr("CONCAT(a b, c)"), "a bc");
  EXPECT_EQ(EvalExpr("IF(1, yes, no) + \"!\""), "yes!");
  EXPECT_EQ(EvalExpr("LEN(PADZERO(1, 4))"), "13");  // the inner call is text ("PADZERO(1, 4)")
  EXPECT_EQ(EvalExpr("CONCAT(a, (1+2)*2"), "a6");    // missing ")" ends the call at the end

  TExpressionEvaluator ev;
  std::vector<std::string> seen;
  // The hook receives the name as written and the arguments after evaluation: quotes stripped, 2*3
  // computed, and an empty argument kept as empty text. Its return becomes the value.
  ev.OnFuncCall = [&](const std::string& name, const std::vector<std::string>& args) {
    seen = args;
    return "<" + name + ">";
  };
  EXPECT_EQ(ev.Evaluate("f(1, 'two', , 2*3)"), "<f>");
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "two", "", "6"}));
}

TEST(ExpressionEval, ExtractIdentifiers) {
  using V = std::vector<std::string>;
  // Each identifier comes out once, in order of first appearance. Function names such as MONTH and
  // quoted text are left out, while | and _ come out as identifiers of their own.
  EXPECT_EQ(TExpressionEvaluator::ExtractIdentifiers("a + b * a + MONTH(c)"), (V{"a", "b", "c"}));
  EXPECT_EQ(TExpressionEvaluator::ExtractIdentifiers("|x| + _y"), (V{"|", "x", "_", "y"}));
  EXPECT_EQ(TExpressionEvaluator::ExtractIdentifiers("'s' + 1"), V{});
  EXPECT_EQ(TExpressionEvaluator::ExtractIdentifiers("月份 - 1"), (V{"月份"}));
}

TEST(ExpressionEval, NestingBound) {
  auto nested = [](int depth) { return std::string(depth, '(') + "1" + std::string(depth, ')'); };
  // Up to 256 levels of parentheses evaluate, and one more gives empty text. Unary signs and
  // nested calls count against the same bound.
  EXPECT_EQ(EvalExpr(nested(256)), "1");
  EXPECT_EQ(EvalExpr(nested(257)), "");
  EXPECT_EQ(EvalExpr(nested(100000)), "");
  EXPECT_EQ(EvalExpr(std::string(300, '-') + "1"), "");
  std::string calls;
  for (int i = 0; i < 300; ++i) calls += "ABS(";
  EXPECT_EQ(EvalExpr(calls + "1"), "");
  // Long flat chains are not nesting: no bound, and no deep recursion either.
  std::string chain = "0";
  for (int i = 0; i < 200000; ++i) chain += "+1";
  EXPECT_EQ(EvalExpr(chain), "200000");
}

TEST(ExpressionEval, VarLookupImpl) {
  TParamDict d{{"a", "1"}};
  TVarLookupImpl withDict(&d), without(nullptr);
  EXPECT_EQ(withDict.Lookup("a"), "1");
  EXPECT_EQ(withDict.Lookup("b"), "b");
  EXPECT_EQ(without.Lookup("a"), "a");
}

}  // namespace
