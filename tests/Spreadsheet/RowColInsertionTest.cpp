#include "Spreadsheet/RowColInsertion.h"

#include <gtest/gtest.h>

#include <random>

#include "FormulaTestUtil.h"

namespace {
std::string Rows(const std::string& f, uint32_t index, uint32_t count = 1) {
  EnsureFormulaTables();
  return ShiftFormulaForInsertion(nullptr, "Sheet1", f, true, index, count);
}
std::string Cols(const std::string& f, uint32_t index, uint32_t count = 1) {
  EnsureFormulaTables();
  return ShiftFormulaForInsertion(nullptr, "Sheet1", f, false, index, count);
}
}  // namespace

TEST(FormulaInsertion, ReferencesAboveInsideAndBelow) {
  struct TCase {
    const char* In;
    uint32_t Index;
    const char* Out;
  } cases[] = {
      {"SUM(A1:A10)", 4, "SUM(A1:A11)"},
      {"SUM(A1:A10)", 0, "SUM(A2:A11)"},
      {"SUM(A1:A10)", 20, "SUM(A1:A10)"},
      {"SUM(A1:A10)", 9, "SUM(A1:A11)"},   // the last row of the range moves
      {"SUM(A1:A10)", 10, "SUM(A1:A10)"},  // just below the range
      {"$B$5*2", 2, "$B$6*2"},             // absolute references move too
      {"A5+A4", 4, "A6+A4"},
      {"A1", 0, "A2"},
      {"A1048576", 1048575, "A1048577"},  // at the sheet's last row
      {"SUM( a1 , b7 )", 20, "SUM(A1,B7)"},  // printed in normal form even when nothing moved
      {"IF(A5>0,\"A5\",B5)", 4, "IF(A6>0,\"A5\",B6)"},
      {"ROUND(AVERAGE(C3:C9),2)", 5, "ROUND(AVERAGE(C3:C10),2)"},
      {"B5:B3", 3, "B6:B3"},  // corners move independently
      // Rejected by the parser: moved in the text.
      {"VLOOKUP(A5,B1:C9,2,FALSE)", 4, "VLOOKUP(A6,B1:C10,2,FALSE)"},
      {"SUMIF(A1:A10,\">0\",B1:B10)", 0, "SUMIF(A2:A11,\">0\",B2:B11)"},
      {"Sheet1!A5+Other!A5", 4, "Sheet1!A6+Other!A5"},
      {"SUM(A:A)/SUM(3:3)", 1, "SUM(A:A)/SUM(4:4)"},
      {"_xlfn.CONCAT(A5,B5)", 4, "_xlfn.CONCAT(A6,B6)"},
      {"MyTotal*A5", 4, "MyTotal*A6"},
      // Readable by neither: the text stays.
      {"\"unterminated", 0, "\"unterminated"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Rows(c.In, c.Index), c.Out) << c.In;
  EXPECT_EQ(Cols("SUM(A1:C1)+$D$2", 1), "SUM(A1:D1)+$E$2");
  EXPECT_EQ(Cols("SUM(A1:C1)+$D$2", 0, 3), "SUM(D1:F1)+$G$2");
  EXPECT_EQ(Cols("INDEX(B:B,1)", 0), "INDEX(C:C,1)");
  EXPECT_EQ(Rows("70000+5000000000*A1", 0), "70000+5000000000*A2");
  EXPECT_EQ(Rows("1E5*A1", 0), "1E5*A2");
}

// Inserting n at once gives what n single insertions give.
TEST(FormulaInsertion, BatchEqualsRepeatedSingleInsertions) {
  const char* parts[] = {"A1", "$B$3", "C$7", "$D12", "A1:B9", "$A$2:$C$20", "E5:E5", "SUM(F1:F30)",
                         "VLOOKUP(G4,H1:I9,2)", "Sheet1!J8", "Other!K9", "1:3", "A:B", "\"L5\"", "12", "1.5"};
  const char* ops[] = {"+", "-", "*", "/", "&", "<>"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string f;
    int n = 1 + int(rng() % 5);
    for (int i = 0; i < n; ++i) {
      if (i) f += ops[rng() % 6];
      f += parts[rng() % 16];
    }
    bool rows = rng() % 2 == 0;
    uint32_t index = rng() % 25;
    uint32_t count = 1 + rng() % 6;
    EnsureFormulaTables();
    std::string batch = ShiftFormulaForInsertion(nullptr, "Sheet1", f, rows, index, count);
    std::string single = f;
    for (uint32_t k = 0; k < count; ++k) single = ShiftFormulaForInsertion(nullptr, "Sheet1", single, rows, index, 1);
    EXPECT_EQ(batch, single) << f << " rows=" << rows << " index=" << index << " count=" << count;
  }
}
