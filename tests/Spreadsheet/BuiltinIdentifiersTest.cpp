/*
 * Tests the table of built-in functions. It checks that the standard registration fills 94 entries
 * in a fixed order and category split, and that lookups work by name (ignoring case) or by Excel
 * code. It checks the argument rules read from each function's letter string, and that a failing
 * AddFunction throws and adds nothing. It also checks that the shared table from
 * BuiltinIdentifiers() gains IFERROR and IFNA at its end on the first EnsureFormulaTables call
 * only.
 */
#include "Spreadsheet/BuiltinIdentifiers.h"

#include <gtest/gtest.h>

#include <map>

#include "FormulaTestUtil.h"

TEST(BuiltinIdentifiers, StandardTableHoldsNinetyFourFunctionsByCategory) {
  TsBuiltInExpressionManager t;
  RegisterStdBuiltins(t);
  ASSERT_EQ(t.Count(), 94);
  std::map<TsBuiltInExprCategory, int> per;
  // The expected category counts add up to 32+14+16+6+15+10+1 = 94, so every standard entry falls
  // into one of these seven categories.
  for (int i = 0; i < t.Count(); ++i) per[t.Identifiers(i).FCategory]++;
  EXPECT_EQ(per[bcMath], 32);
  EXPECT_EQ(per[bcDateTime], 14);
  EXPECT_EQ(per[bcStrings], 16);
  EXPECT_EQ(per[bcLogical], 6);
  EXPECT_EQ(per[bcStatistics], 15);
  EXPECT_EQ(per[bcInfo], 10);
  EXPECT_EQ(per[bcLookup], 1);
  EXPECT_EQ(t.Identifiers(0).Name(), "ABS");
  EXPECT_EQ(t.Identifiers(93).Name(), "HYPERLINK");
  EXPECT_EQ(t.IdentifierByName("sum").FExcelCode, 4);
  EXPECT_EQ(t.IdentifierByExcelCode(359)->Name(), "HYPERLINK");
  // An unknown Excel code gives a null pointer, while an unknown name given to IdentifierByName
  // throws instead, as the lookup test below shows.
  EXPECT_EQ(t.IdentifierByExcelCode(9999), nullptr);
}

// A negative count marks a variable argument list, and its size is the number of letters kept; IF
// gives -2. LOG and WEEKDAY have a count of 2 but no fixed count because their last argument is
// optional.
TEST(BuiltinIdentifiers, ArgumentCountsOfTheStandardFunctions) {
  TsBuiltInExpressionManager t;
  RegisterStdBuiltins(t);
  struct TCase {
    const char* Name;
    int Count;
    bool Fixed;
    TsResultType Result;
  } cases[] = {
      {"ABS", 1, true, rtFloat},        {"PI", 0, true, rtFloat},         {"LOG", 2, false, rtFloat},
      {"ROUND", 2, true, rtFloat},      {"SUM", -1, false, rtFloat},      {"IF", -2, false, rtBoolean},
      {"SUBTOTAL", -2, false, rtFloat}, {"MID", 3, true, rtString},       {"REPLACE", 4, true, rtString},
      {"SUBSTITUTE", 4, false, rtString}, {"WEEKDAY", 2, false, rtInteger}, {"COUNT", -1, false, rtInteger},
      {"DATEDIF", 3, true, rtFloat},    {"HYPERLINK", 2, false, rtString}, {"COUNTBLANK", 1, true, rtInteger},
      {"TODAY", 0, true, rtDateTime},   {"ERROR.TYPE", 1, true, rtInteger}, {"CONCATENATE", -1, false, rtString},
  };
  for (const TCase& c : cases) {
    const TsBuiltInExprIdentifierDef* d = t.FindIdentifier(c.Name);
    ASSERT_NE(d, nullptr) << c.Name;
    EXPECT_EQ(d->ArgumentCount(), c.Count) << c.Name;
    EXPECT_EQ(d->HasFixedArgumentCount(), c.Fixed) << c.Name;
    EXPECT_EQ(d->ResultType(), c.Result) << c.Name;
  }
  // Every one of the 94: count and fixedness follow from the letters alone.
  for (int i = 0; i < t.Count(); ++i) {
    const auto& d = t.Identifiers(i);
    int letters = int(d.FArgumentTypes.size());
    // For example, "B?+" keeps "B?" with the variable flag set, giving -2, while "Si" gives 2.
    EXPECT_EQ(d.ArgumentCount(), d.FVariableArgumentCount ? -letters : letters) << d.Name();
  }
}

TEST(BuiltinIdentifiers, LettersAndOptionalPositions) {
  TsBuiltInExpressionManager t;
  // A lowercase letter marks an optional argument, so "Si" has no fixed count while "SI" has one.
  auto& left = t.AddFunction(bcStrings, "L", 'S', "Si", 1);
  auto& strict = t.AddFunction(bcStrings, "L2", 'S', "SI", 2);
  auto& none = t.AddFunction(bcMath, "N", 'F', "", 3);
  // The trailing '+' sets the variable flag and is not kept in FArgumentTypes.
  auto& var = t.AddFunction(bcLogical, "V", 'B', "B?+", 4);
  EXPECT_TRUE(left.IsOptionalArgument(2));
  EXPECT_FALSE(left.IsOptionalArgument(3));
  EXPECT_FALSE(strict.IsOptionalArgument(2));
  EXPECT_EQ(none.ArgumentCount(), 0);
  EXPECT_TRUE(none.HasFixedArgumentCount());
  EXPECT_EQ(var.ArgumentCount(), -2);
  EXPECT_EQ(var.FArgumentTypes, "B?");
  EXPECT_FALSE(left.HasFixedArgumentCount());
  EXPECT_TRUE(strict.HasFixedArgumentCount());
}

TEST(BuiltinIdentifiers, LookupIgnoresCaseAndRejectsDuplicatesAndBadLetters) {
  TsBuiltInExpressionManager t;
  RegisterStdBuiltins(t);
  int i = t.IndexOfIdentifier("SUM");
  EXPECT_GE(i, 0);
  EXPECT_EQ(t.IndexOfIdentifier("sum"), i);
  EXPECT_EQ(t.IndexOfIdentifier("Sum"), i);
  EXPECT_EQ(t.IndexOfIdentifier("SUMX"), -1);
  try {
    t.AddFunction(bcUser, "sum", 'F', "F", 0);
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "An identifier with name \"sum\" already exists.");
  }
  try {
    t.AddFunction(bcUser, "NEWF", 'X', "F", 0);
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "\"X\" is not a valid return type indicator");
  }
  // 'Q' is rejected as an argument letter, just as 'X' is rejected as a return letter above.
  EXPECT_THROW(t.AddFunction(bcUser, "NEWG", 'F', "FQ", 0), ESpreadsheetError);
  EXPECT_EQ(t.Count(), 94);  // failed additions leave no entry behind
  try {
    t.IdentifierByName("VLOOKUP");
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "Unknown identifier: VLOOKUP");
  }
}

// The two functions go after the 94 standard entries, at indices 94 and 95, in the user category;
// IFNA carries Excel code -2.
TEST(BuiltinIdentifiers, StartUpAddsIferrorAndIfnaOnceAndLast) {
  EnsureFormulaTables();
  TsBuiltInExpressionManager& t = BuiltinIdentifiers();
  EXPECT_EQ(t.Count(), 96);
  EXPECT_EQ(t.Identifiers(94).Name(), "IFERROR");
  EXPECT_EQ(t.Identifiers(95).Name(), "IFNA");
  EXPECT_EQ(t.Identifiers(95).FExcelCode, -2);
  EXPECT_EQ(t.Identifiers(94).FCategory, bcUser);
  EXPECT_EQ(t.Identifiers(94).ArgumentCount(), 2);
  EnsureFormulaTables();  // a second registration adds nothing
  EXPECT_EQ(t.Count(), 96);
}
