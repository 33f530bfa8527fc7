/*
 * Tests the conversion between formula text and the flat RPN array through TsSpreadsheetParser:
 * ToRPN parses text and takes the array, and FromRPN loads an array and prints its text. Both
 * helpers call EnsureFormulaTables first and use a parser with no worksheet. The tests check
 * element order and fields, round trips, how the rebuild treats malformed or very deep arrays, and
 * the builder functions that link items before they are turned into an array.
 */
#include "Spreadsheet/RPNFormula.h"

#include <gtest/gtest.h>

#include "FormulaTestUtil.h"
#include "Spreadsheet/ExprParser.h"

namespace {

TsRPNFormula ToRPN(const std::string& f) {
  EnsureFormulaTables();
  TsSpreadsheetParser p(nullptr);
  p.SetExpression(f);
  return p.GetRPNFormula();
}

std::string FromRPN(const TsRPNFormula& rpn) {
  EnsureFormulaTables();
  TsSpreadsheetParser p(nullptr);
  p.SetRPNFormula(rpn);
  return p.GetExpression();
}

}  // namespace

TEST(RPNFormula, ElementsOfAFormula) {
  // Operands come before their operator: A1, 2, SUM with two parameters, B$3, unary minus, then
  // the multiplication. Rows and columns are zero-based, so B$3 is row 2, column 1, and its only
  // relative flag is the column's.
  TsRPNFormula r = ToRPN("SUM(A1,2)*-B$3");
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].ElementKind, fekCell);
  EXPECT_EQ(r[0].Row, 0u);
  EXPECT_EQ(r[0].Col, 0u);
  EXPECT_EQ(r[0].RelFlags, (TsRelFlags{rfRelRow, rfRelCol}));
  EXPECT_EQ(r[1].ElementKind, fekInteger);
  EXPECT_EQ(r[1].IntValue, 2);
  EXPECT_EQ(r[2].ElementKind, fekFunc);
  EXPECT_EQ(r[2].FuncName, "SUM");
  EXPECT_EQ(r[2].ParamsNum, 2);
  EXPECT_EQ(r[3].ElementKind, fekCell);
  EXPECT_EQ(r[3].Row, 2u);
  EXPECT_EQ(r[3].Col, 1u);
  EXPECT_EQ(r[3].RelFlags, (TsRelFlags{rfRelCol}));
  EXPECT_EQ(r[4].ElementKind, fekUMinus);
  EXPECT_EQ(r[5].ElementKind, fekMul);
}

TEST(RPNFormula, FunctionCounts) {
  // An empty argument becomes a fekMissingArg element and still counts, so IF gets ParamsNum 3.
  TsRPNFormula r = ToRPN("IF(A1,,2)");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[1].ElementKind, fekMissingArg);
  EXPECT_EQ(r[3].ParamsNum, 3);
  EXPECT_EQ(ToRPN("LOG(8)").back().ParamsNum, 1);
  EXPECT_EQ(ToRPN("ROUND(A1,2)").back().ParamsNum, 2);
  r = ToRPN("PI()");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ElementKind, fekFunc);
  EXPECT_EQ(r[0].ParamsNum, 0);
  // A range is a single element holding both corners: B2:$C$9 gives Row 1, Row2 8 and Col2 2.
  r = ToRPN("B2:$C$9");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].ElementKind, fekCellRange);
  EXPECT_EQ(r[0].Row, 1u);
  EXPECT_EQ(r[0].Row2, 8u);
  EXPECT_EQ(r[0].Col2, 2u);
}

TEST(RPNFormula, ThereAndBackGivesTheSameFormula) {
  const char* formulas[] = {
      "SUM(A1:A10)",   "$B$5*2",          "IF(A1>0,\"pos\",IF(A1<0,\"neg\",\"zero\"))",
      "IF(A1,,2)",     "IF(,1,2)",        "IF(A1,1,)",
      "LOG(8)",        "LEFT(A1)",        "PI()",
      "70000",         "5000000000",      "1.5E-7",
      "-(A1+B1)%",     "TRUE<>FALSE",     "#N/A",
      "A1&\"a\"\"b\"", "2^3^2",           "ROUND(AVERAGE(B2:B9),2)",
      "SUM()",         "$A1:B$2",         "IFERROR(A1/B1,\"\")",
      "+A1",           "A1<=B1",          "A1>=B1",
  };
  for (const char* f : formulas) {
    TsSpreadsheetParser p(nullptr);
    EnsureFormulaTables();
    p.SetExpression(f);
    // The rebuilt text is compared with the parser's own normal form of the input, not with the
    // raw string.
    EXPECT_EQ(FromRPN(p.GetRPNFormula()), p.GetExpression()) << f;
  }
  EXPECT_EQ(FromRPN(ToRPN("SUM(A1,2)*-B$3")), "SUM(A1,2)*-B$3");
}

TEST(RPNFormula, EdgesOfTheRebuild) {
  EXPECT_EQ(FromRPN({}), "");
  TsRPNFormula r = ToRPN("A1+1");
  // Row 0x80000000 prints as #REF! instead of a cell name, and a range whose Row2 is 0xFFFFFFFF
  // prints as #REF! as a whole.
  r[0].Row = 0x80000000u;
  EXPECT_EQ(FromRPN(r), "#REF!+1");
  r = ToRPN("SUM(A1:B2)");
  r[0].Row2 = 0xFFFFFFFFu;
  EXPECT_EQ(FromRPN(r), "SUM(#REF!)");
  r = ToRPN("ABS(1)");
  // A function name missing from the tables throws, and the name appears in the message.
  r.back().FuncName = "NOSUCH";
  try {
    FromRPN(r);
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "Unknown identifier: NOSUCH");
  }
  // An operator without its operands is refused, not rebuilt half.
  TsRPNFormula bad(1);
  bad[0].ElementKind = fekAdd;
  EXPECT_THROW(FromRPN(bad), ESpreadsheetError);
  // A fixed count that the array contradicts is checked at the root.
  r = ToRPN("ROUND(1,2)");
  // Erasing the first argument leaves ROUND with one operand for its count of two, which the
  // rebuild rejects.
  r.erase(r.begin() + 1);
  EXPECT_THROW(FromRPN(r), ESpreadsheetError);
  // A crafted deep array cannot exhaust the stack.
  TsRPNFormula deep(100000);
  for (auto& e : deep) e.ElementKind = fekUMinus;
  deep[0].ElementKind = fekInteger;
  EXPECT_THROW(FromRPN(deep), ESpreadsheetError);
  // Elements below the root's first element are ignored.
  r = ToRPN("1");
  TsRPNFormula two = ToRPN("2");
  // The rebuild starts from the last element as the root; "2" takes no operands, so the earlier
  // "1" is never reached.
  r.insert(r.end(), two.begin(), two.end());
  EXPECT_EQ(FromRPN(r), "2");
}

TEST(RPNFormula, BuildersLinkInFrontAndTheArrayReverses) {
  // Each builder takes the item to link after it, so the list runs add, 2, 1 from its head;
  // passing true to CreateRPNFormula reverses it into evaluation order 1, 2, add.
  PRPNItem head = RPNFunc(fekAdd, RPNInteger(2, RPNInteger(1, nullptr)));
  TsRPNFormula r = CreateRPNFormula(head, true);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].IntValue, 1);
  EXPECT_EQ(r[2].ElementKind, fekAdd);
  head = RPNFunc("SUM", RPNCellRef(1, 2, TsRelFlags{}, nullptr));
  // With false the array keeps the head-first order, so the function comes first and the cell
  // reference second.
  r = CreateRPNFormula(head, false);
  EXPECT_EQ(r[0].ParamsNum, 255);
  EXPECT_EQ(r[1].ElementKind, fekCellRef);
}
