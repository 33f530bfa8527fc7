#include "Spreadsheet/FormulaRefShifter.h"

#include <gtest/gtest.h>

#include "FormulaRefCases.h"

namespace {
std::string Rows(const std::string& f, uint32_t index, uint32_t count = 1) {
  auto r = ShiftFormulaReferences(f, "Data", TRefInsertion{"Data", true, index, count});
  return r ? *r : "<unreadable>";
}
std::string Cols(const std::string& f, uint32_t index, uint32_t count = 1) {
  auto r = ShiftFormulaReferences(f, "Data", TRefInsertion{"Data", false, index, count});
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
      {"A1048576", 0, "#REF!"},  // past the last row
      {"XFD5", 4, "XFD6"},
      {"ROUNDUP(A5 , 2)", 4, "ROUNDUP(A6 , 2)"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.In, c.Index), c.Out) << c.In;
  EXPECT_EQ(Rows("SUMIF(A1:A10,B3)", 2, 5), "SUMIF(A1:A15,B8)");
}

TEST(FormulaRefShifter, MovesColumnsByColumnInsertion) {
  EXPECT_EQ(Cols("VLOOKUP(A1,B1:C9,2)", 1), "VLOOKUP(A1,C1:D9,2)");
  EXPECT_EQ(Cols("SUM(A:A)+SUM(1:1)", 0), "SUM(B:B)+SUM(1:1)");
  EXPECT_EQ(Cols("$Z$1+AA1", 25, 2), "$AB$1+AC1");
  EXPECT_EQ(Cols("XFD1", 0), "#REF!");  // past the last column
}

TEST(FormulaRefShifter, GivesNoneForUnreadableText) {
  const TRefInsertion kIns{"Data", true, 0, 1};
  EXPECT_FALSE(ShiftFormulaReferences("\"abc", "Data", kIns));
  EXPECT_FALSE(ShiftFormulaReferences("'Data!A1", "Data", kIns));
  EXPECT_FALSE(ShiftFormulaReferences("'Data'A1", "Data", kIns));
  EXPECT_FALSE(ShiftFormulaReferences("Table1[[#This Row]", "Data", kIns));
}

TEST(FormulaRefShifter, TheScannerTable) {
  for (const TFormulaRefCase& c : FormulaRefCases) {
    std::optional<std::string> r = ShiftFormulaReferences(c.In, "Sheet1", TRefInsertion{"Sheet1", true, 0, 1});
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

// Rows inserted on one sheet move the references to it from every sheet and from
// names, qualified or not, and nothing else.
TEST(FormulaRefShifter, ReferencesFromOtherSheetsAndNames) {
  const TRefInsertion sales{"Sales", true, 5, 1000};  // before row 6
  const TRefInsertion chinese{"\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86", true, 5, 1000};
  struct TCase {
    const char* Own;  // the formula's sheet; empty for a defined name
    const TRefInsertion* Ins;
    const char* In;
    const char* Out;
  } cases[] = {
      {"Summary", &sales, "Sales!B6", "Sales!B1006"},
      {"Summary", &sales, "sales!B6+'Sales'!$B$6", "sales!B1006+'Sales'!$B$1006"},
      {"Summary", &sales, "SUM(Sales!B2:B6)/B6", "SUM(Sales!B2:B1006)/B6"},  // B6 is Summary's own
      {"Summary", &sales, "Sales!B5+Other!B6+[1]Sales!B6+Sales:Other!B6", "Sales!B5+Other!B6+[1]Sales!B6+Sales:Other!B6"},
      {"Summary", &sales, "\"Sales!B6\"&Sales!A:A", "\"Sales!B6\"&Sales!A:A"},
      {"Summary", &chinese, "'\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86'!G6",
       "'\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86'!G1006"},
      {"Summary", &chinese, "Sales!G6", "Sales!G6"},
      {"Sales", &sales, "Summary!A6+A6", "Summary!A6+A1006"},
      {"", &sales, "Sales!$B$6:$B$9", "Sales!$B$1006:$B$1009"},
      {"", &sales, "$B$6", "$B$6"},  // a name's unqualified reference names no sheet
  };
  for (const TCase& c : cases) {
    std::optional<std::string> r = ShiftFormulaReferences(c.In, c.Own, *c.Ins);
    ASSERT_TRUE(r) << c.In;
    EXPECT_EQ(*r, c.Out) << c.In;
  }
}

// Areas of a conditional format or a validation: one-cell areas on the template row
// grow as ranges; the end of an area that reached the last row stays there; an area
// pushed off the sheet is told.
TEST(FormulaRefShifter, AreaListsGrowAndStayOnTheSheet) {
  struct TCase {
    TRefInsertion Ins;
    const char* In;
    const char* Out;
    bool OffSheet;
  } cases[] = {
      {{"Data", true, 4, 999, true}, "D4 E4:E4 F1:F4 G5 H3 A:A", "D4:D1003 E4:E1003 F1:F1003 G1004 H3 A:A", false},
      {{"Data", true, 4, 999, false}, "D4 E4:E4 G5", "D4 E4:E4 G1004", false},
      {{"Data", false, 3, 2, true}, "C1 A2:C2 D1", "C1:E1 A2:E2 F1", false},
      {{"Data", true, 0, 3, false}, "A1:A1048576 B2", "A4:A1048576 B5", false},
      {{"Data", true, 0, 3, false}, "H1048570:H1048576", "H1048573:H1048576", false},
      {{"Data", true, 0, 3, false}, "H1048570:H1048575", "H1048573:H1048576", true},
      {{"Data", true, 0, 3, false}, "H1048576", "#REF!", true},
      {{"Other", true, 0, 3, false}, "H1048576", "H1048576", false},
  };
  for (const TCase& c : cases) {
    bool off = false;
    std::optional<std::string> r = ShiftAreaReferences(c.In, "Data", c.Ins, &off);
    ASSERT_TRUE(r) << c.In;
    EXPECT_EQ(*r, c.Out) << c.In;
    EXPECT_EQ(off, c.OffSheet) << c.In;
  }
  // In formulas the same bounds: a range's end stays, a cell off the sheet is #REF!.
  EXPECT_EQ(Rows("SUM(A1:A1048576)+A1048576+SUM(A1048575:A1048576)", 0, 3), "SUM(A4:A1048576)+#REF!+SUM(#REF!)");
  EXPECT_EQ(Cols("SUM(A1:XFD1)+XFC1", 0, 2), "SUM(C1:XFD1)+#REF!");
}
