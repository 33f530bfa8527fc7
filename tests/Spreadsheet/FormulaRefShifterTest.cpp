/*
 * Tests the two reference rewriters. ShiftFormulaReferences moves references on one named sheet as
 * inserting rows or columns at a zero-based index would, and gives no value for text it cannot
 * read. OffsetFormulaReferences moves the relative parts of each reference as copying the formula
 * by a row and column offset would. The helpers fix the sheet to "Data" and print an empty result
 * as "<unreadable>"; the shared case table is run through both rewriters.
 */
#include "Spreadsheet/FormulaRefShifter.h"

#include <gtest/gtest.h>

#include "FormulaRefCases.h"

namespace {
// The third argument picks rows (true) or columns; count rows are inserted at the zero-based
// index.
std::string Rows(const std::string& f, uint32_t index, uint32_t count = 1) {
  auto r = ShiftFormulaReferences(f, "Data", true, index, count);
  return r ? *r : "<unreadable>";
}
std::string Cols(const std::string& f, uint32_t index, uint32_t count = 1) {
  auto r = ShiftFormulaReferences(f, "Data", false, index, count);
  return r ? *r : "<unreadable>";
}
}  // namespace

TEST(FormulaRefShifter, MovesReferencesOfEveryFormByRowInsertion) {
  struct TCase {
    const char* In;
    uint32_t Index;
    const char* Out;
  } cases[] = {
      // Row index 4 is row "5": references from row 5 on move.
      {"VLOOKUP(A5,B1:C9,2,FALSE)", 4, "VLOOKUP(A6,B1:C10,2,FALSE)"},
      {"SUMIF(A1:A10,\">0\")", 4, "SUMIF(A1:A11,\">0\")"},
      {"SUMIF(A1:A10,\">0\")", 0, "SUMIF(A2:A11,\">0\")"},
      {"SUMIF(A1:A10,\">0\")", 20, "SUMIF(A1:A10,\">0\")"},
      {"COUNTIF($B$5:$B$9,x)*2", 2, "COUNTIF($B$6:$B$10,x)*2"},
      {"INDEX(A:A,MATCH(1,1:1,0))", 0, "INDEX(A:A,MATCH(1,2:2,0))"},
      {"SUM($3:$7)", 4, "SUM($3:$8)"},
      {"SUM(a5:b6)", 4, "SUM(A6:B7)"},
      {"SUM(a1:b2)", 4, "SUM(a1:b2)"},  // unmoved text stays as written
      {"Data!A5+data!B5", 4, "Data!A6+data!B6"},
      {"'Data'!A5", 4, "'Data'!A6"},
      {"Other!A5+A5", 4, "Other!A5+A6"},
      {"'My Sheet'!A5:B9+'It''s'!C7", 0, "'My Sheet'!A5:B9+'It''s'!C7"},
      {"[1]Data!A5+A5", 4, "[1]Data!A5+A6"},
      {"Data:Other!A5", 4, "Data:Other!A5"},
      {"\"A5\"&A5", 4, "\"A5\"&A6"},
      {"\"say \"\"A5\"\"\"&A5", 4, "\"say \"\"A5\"\"\"&A6"},
      {"_xlfn.CONCAT(A5,B5)", 4, "_xlfn.CONCAT(A6,B6)"},
      {"_xlfn.STDEV.S(C5:C9)", 4, "_xlfn.STDEV.S(C6:C10)"},
      {"LOG10(A5)+MyName+TAX2020", 4, "LOG10(A6)+MyName+TAX2021"},
      {"Table1[Col5]+A5", 4, "Table1[Col5]+A6"},
      {"1E5+A5*1.5E-3", 4, "1E5+A6*1.5E-3"},
      {"IF(ISERROR(A5),#N/A,A5)", 4, "IF(ISERROR(A6),#N/A,A6)"},
      {"A1048576", 0, "A1048577"},
      {"XFD5", 4, "XFD6"},
      {"ROUNDUP(A5 , 2)", 4, "ROUNDUP(A6 , 2)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.In, c.Index), c.Out) << c.In;
  // Five rows at index 2: B3 moves to B8 and the range end A10 to A15, while A1 above the
  // insertion stays.
  EXPECT_EQ(Rows("SUMIF(A1:A10,B3)", 2, 5), "SUMIF(A1:A15,B8)");
}

TEST(FormulaRefShifter, MovesColumnsByColumnInsertion) {
  EXPECT_EQ(Cols("VLOOKUP(A1,B1:C9,2)", 1), "VLOOKUP(A1,C1:D9,2)");
  EXPECT_EQ(Cols("SUM(A:A)+SUM(1:1)", 0), "SUM(B:B)+SUM(1:1)");
  // Two columns at index 25, column Z: the absolute $Z$1 moves too, to $AB$1, and AA1 goes to AC1.
  EXPECT_EQ(Cols("$Z$1+AA1", 25, 2), "$AB$1+AC1");
  EXPECT_EQ(Cols("XFD1", 0), "#REF!");  // past the last column
}

TEST(FormulaRefShifter, GivesNoneForUnreadableText) {
  // An unclosed string, a quote with no closing quote, a quoted name with no "!" and an unclosed
  // structured reference each make the text unreadable.
  EXPECT_FALSE(ShiftFormulaReferences("\"abc", "Data", true, 0, 1));
  EXPECT_FALSE(ShiftFormulaReferences("'Data!A1", "Data", true, 0, 1));
  EXPECT_FALSE(ShiftFormulaReferences("'Data'A1", "Data", true, 0, 1));
  EXPECT_FALSE(ShiftFormulaReferences("Table1[[#This Row]", "Data", true, 0, 1));
}

TEST(FormulaRefShifter, TheScannerTable) {
  for (const TFormulaRefCase& c : FormulaRefCases) {
    // Every case is inserted at index 0, count 1, on "Sheet1", the setting FormulaRefCases.h
    // describes.
    std::optional<std::string> r = ShiftFormulaReferences(c.In, "Sheet1", true, 0, 1);
    if (c.Inserted) {
      ASSERT_TRUE(r) << c.In;
      EXPECT_EQ(*r, c.Inserted) << c.In;
    } else {
      EXPECT_FALSE(r) << c.In;
    }
    EXPECT_EQ(OffsetFormulaReferences(c.In, c.Rows, c.Cols), c.Copied) << c.In;
  }
}

TEST(FormulaRefShifter, CopiesMoveRelativePartsOnly) {
  EXPECT_EQ(OffsetFormulaReferences("A5", -9, -3), "A1");
  EXPECT_EQ(OffsetFormulaReferences("ZZZ1+XFD1", 0, 5000), "ZZZ1+ZZZ1");  // ZZZ is no column
  EXPECT_EQ(OffsetFormulaReferences("Data:Other!A5+#REF!+A5", 1, 0), "Data:Other!A6+#REF!+A6");
  EXPECT_EQ(OffsetFormulaReferences("A1:B2:C3", 1, 0), "A2:B3:C4");
}
