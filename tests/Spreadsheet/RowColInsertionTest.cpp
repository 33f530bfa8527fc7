#include "Spreadsheet/RowColInsertion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Base/Errors.h"
#include "FormulaTestUtil.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace {
std::string InsertRowsIn(const std::string& f, uint32_t index, uint32_t count = 1) {
  EnsureFormulaTables();
  return ShiftFormulaForInsertion(f, "Sheet1", TRefInsertion{"Sheet1", true, index, count});
}
std::string InsertColsIn(const std::string& f, uint32_t index, uint32_t count = 1) {
  EnsureFormulaTables();
  return ShiftFormulaForInsertion(f, "Sheet1", TRefInsertion{"Sheet1", false, index, count});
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
      {"A1048576", 1048575, "#REF!"},        // pushed off the sheet
      {"SUM(A2:A1048576)", 0, "SUM(A3:A1048576)"},  // a range's end stays on the last row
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
  for (const TCase& c : cases) EXPECT_EQ(InsertRowsIn(c.In, c.Index), c.Out) << c.In;
  EXPECT_EQ(InsertColsIn("SUM(A1:C1)+$D$2", 1), "SUM(A1:D1)+$E$2");
  EXPECT_EQ(InsertColsIn("SUM(A1:C1)+$D$2", 0, 3), "SUM(D1:F1)+$G$2");
  EXPECT_EQ(InsertColsIn("INDEX(B:B,1)", 0), "INDEX(C:C,1)");
  EXPECT_EQ(InsertRowsIn("70000+5000000000*A1", 0), "70000+5000000000*A2");
  EXPECT_EQ(InsertRowsIn("1E5*A1", 0), "1E5*A2");
}

// Inserting n at once gives what n single insertions give; an expansion by n gives
// what n expansions by one of the same template row give.
TEST(FormulaInsertion, BatchEqualsRepeatedSingleInsertions) {
  const char* parts[] = {"A1", "$B$3", "C$7", "$D12", "A1:B9", "$A$2:$C$20", "E5:E5", "SUM(F1:F30)",
                         "VLOOKUP(G4,H1:I9,2)", "Sheet1!J8", "Other!K9", "1:3", "A:B", "\"L5\"", "12", "1.5",
                         "SUM(D4:D4)", "COUNTA($A$1:$C$6)", "Sheet1!B3:C3", "F7:F2", "A1048570:A1048576"};
  const char* ops[] = {"+", "-", "*", "/", "&", "<>"};
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    std::string f;
    int n = 1 + int(rng() % 5);
    for (int i = 0; i < n; ++i) {
      if (i) f += ops[rng() % 6];
      f += parts[rng() % std::size(parts)];
    }
    bool rows = rng() % 2 == 0;
    uint32_t index = rng() % 25;
    uint32_t count = 1 + rng() % 6;
    bool grow = rng() % 2 == 0;
    EnsureFormulaTables();
    std::string batch = ShiftFormulaForInsertion(f, "Sheet1", TRefInsertion{"Sheet1", rows, index, count, grow});
    std::string single = f;
    for (uint32_t k = 0; k < count; ++k)
      single = ShiftFormulaForInsertion(single, "Sheet1", TRefInsertion{"Sheet1", rows, index, 1, grow});
    EXPECT_EQ(batch, single) << f << " rows=" << rows << " index=" << index << " count=" << count << " grow=" << grow;
  }
}

// The parser's path and the text's path agree on the expansion rule; a range is
// written back as a range.
TEST(FormulaInsertion, ExpansionGrowsRangesEndingOnTheTemplateRow) {
  EnsureFormulaTables();
  // Row 4 (index 3) expanded into 1,000 rows: 999 inserted before index 4.
  const TRefInsertion grow{"Sheet1", true, 4, 999, true};
  struct TCase {
    const char* In;
    const char* Out;
  } cases[] = {
      {"SUM(D4:D4)", "SUM(D4:D1003)"},
      {"SUM(d4:d4)*2", "SUM(D4:D1003)*2"},
      {"COUNTA(A4:A4)", "COUNTA(A4:A1003)"},
      {"AVERAGE($D$4:$D$4)", "AVERAGE($D$4:$D$1003)"},
      {"MAX(D1:D4)", "MAX(D1:D1003)"},  // starting above the template row
      {"SUM(D4:D5)", "SUM(D4:D1004)"},  // ending below it: today's rule
      {"SUM(D3:D3)", "SUM(D3:D3)"},     // ending above it
      {"D4+SUM(D4)", "D4+SUM(D4)"},     // single cells stay
      {"SUM(D5:D5)", "SUM(D1004:D1004)"},
      // Rejected by the parser: the same rule in the text.
      {"VLOOKUP(X1,$A$4:$B$4,2,FALSE)", "VLOOKUP(X1,$A$4:$B$1003,2,FALSE)"},
      {"COUNTIF(D4:D4,\">0\")+Sheet1!E4:E4", "COUNTIF(D4:D1003,\">0\")+Sheet1!E4:E1003"},
      {"SUM(4:4)", "SUM(4:1003)"},
      {"SUM(D:D)", "SUM(D:D)"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ShiftFormulaForInsertion(c.In, "Sheet1", grow), c.Out) << c.In;
  // Without the expansion (an insertion, or a formula inside the block) nothing grows.
  TRefInsertion plain = grow;
  plain.Grow = false;
  EXPECT_EQ(ShiftFormulaForInsertion("SUM(D4:D4)", "Sheet1", plain), "SUM(D4:D4)");
  // Columns alike: column C (index 2) expanded into 6 columns.
  const TRefInsertion cols{"Sheet1", false, 3, 5, true};
  EXPECT_EQ(ShiftFormulaForInsertion("SUM(A1:C1)+C1+SUM(C2:C2)", "Sheet1", cols), "SUM(A1:H1)+C1+SUM(C2:H2)");
  EXPECT_EQ(ShiftFormulaForInsertion("SUMIF(C:C,1)+D1", "Sheet1", cols), "SUMIF(C:H,1)+I1");
}

// ---- Formulas moved once, through the record of insertions

namespace {

// Two sheets of formulas put together from the parts above, some in the rows and
// columns the runs expand (the template row's own formulas), some below, some far
// out; the same workbook every time for one seed.
void FillFormulaBook(TsWorkbook& AWb, uint32_t ASeed) {
  static const char* parts[] = {"A1", "$B$3", "C$7", "$D12", "A1:B9", "$A$2:$C$20", "E5:E5", "SUM(F1:F30)",
                                "VLOOKUP(G4,H1:I9,2)", "S!J8", "T!K9", "'T'!A2:A3", "1:3", "A:B", "\"L5\"", "12",
                                "1.5", "SUM(D4:D4)", "COUNTA($A$1:$C$6)", "F7:F2", "A1048570:A1048576", "B1048570",
                                "XFA1", "NOSUCH(A5)", "#REF!"};
  static const char* ops[] = {"+", "-", "*", "&", "<>"};
  std::mt19937 rng(ASeed);
  for (const char* name : {"S", "T"}) {
    TsWorksheet* ws = AWb.AddWorksheet(name);
    for (int i = 0; i < 40; ++i) {
      std::string f;
      const int n = 1 + int(rng() % 4);
      for (int k = 0; k < n; ++k) {
        if (k) f += ops[rng() % std::size(ops)];
        f += parts[rng() % std::size(parts)];
      }
      ws->WriteFormula(rng() % 14, rng() % 10, f);
    }
    ws->WriteNumber(30, 0, 1);  // content below, pushed by the runs
  }
}

// Every formula of the workbook: "sheet!row,col=text".
std::vector<std::string> FormulasOf(TsWorkbook& AWb) {
  std::vector<std::string> r;
  for (int i = 0; i < AWb.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = AWb.GetWorksheetByIndex(i);
    for (TsRowColPos p = ws->Cells().First(); p.Valid(); p = ws->Cells().Next(p)) {
      const TCell* c = ws->Cells().GetData(p);
      if (!c->FormulaValue.empty())
        r.push_back(ws->Name() + "!" + std::to_string(c->Row) + "," + std::to_string(c->Col) + "=" +
                    c->FormulaValue.str());
    }
  }
  return r;
}

void Apply(TsWorkbook& AWb, const TsInsertionRun& ARun, bool AKeep) {
  TsInsertOptions o;
  o.Grow = ARun.Grow;
  o.KeepFormulas = AKeep;
  TsWorksheet& ws = *AWb.GetWorksheetByIndex(ARun.Sheet);
  if (ARun.Rows) InsertRows(ws, ARun.At, ARun.Count, o);
  else InsertCols(ws, ARun.At, ARun.Count, o);
}

}  // namespace

// Insertions that keep the formulas, then one move through all of them, give every
// formula the text the same insertions give it one by one: references above, inside and
// below the runs, ranges a run cuts or grows (also a range a later run grows again at the
// block's end), the template row's own formulas, references pushed off the sheet,
// formulas the parser rejects, references to the other sheet, runs on both sheets, rows
// and columns mixed.
TEST(FormulaInsertion, MovedOnceAtTheEndAsRunByRun) {
  EnsureFormulaTables();
  const std::vector<std::vector<TsInsertionRun>> sequences = {
      {{0, true, 5, 3, false}, {0, true, 1, 2, false}, {0, true, 20, 4, false}},
      // A block: the template row 2 expanded, then grown again below its rows, then a row above.
      {{0, true, 3, 4, true}, {0, true, 7, 2, true}, {0, true, 0, 1, false}},
      {{0, false, 2, 2, true}, {0, true, 2, 1, false}, {0, false, 0, 1, false}, {0, true, 9, 3, true}},
      {{0, true, 4, 10, false}, {0, true, 4, 1, true}},
      {{1, true, 0, 2, false}, {0, true, 3, 1, true}, {1, false, 5, 2, true}, {0, true, 1, 6, false}},
      // A sheet far down: rows pushed near the last row and beyond.
      {{0, true, 2, 1048500, false}, {0, true, 1, 3, true}},
      // Blocks down the sheet, each at or below the rows the one before made (one right
      // at their end), then a run above them all and more blocks below.
      {{0, true, 2, 3, true}, {0, true, 5, 2, false}, {0, true, 8, 1, true}, {0, true, 13, 4, true},
       {0, true, 1, 2, false}, {0, true, 22, 3, false}, {0, true, 26, 2, true}},
      // The same with a run inside the rows another made, and columns between.
      {{0, true, 1, 2, true}, {0, false, 1, 1, false}, {0, true, 4, 3, false}, {0, true, 5, 2, true},
       {0, true, 11, 1, false}, {0, false, 3, 2, true}, {0, true, 12, 5, false}},
  };
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    for (size_t q = 0; q < sequences.size(); ++q) {
      TsWorkbook eager, kept;
      FillFormulaBook(eager, seed);
      FillFormulaBook(kept, seed);
      const std::vector<TsInsertionRun>& runs = sequences[q];
      bool refused = false;
      for (const TsInsertionRun& r : runs) {
        try {
          Apply(eager, r, false);
        } catch (const ESpreadsheetError&) {
          refused = true;  // the content would pass the last row: nothing moved
        }
        if (!refused) Apply(kept, r, true);
      }
      if (refused) continue;
      ASSERT_TRUE(MoveFormulas(kept, runs));
      EXPECT_EQ(FormulasOf(kept), FormulasOf(eager)) << "seed " << seed << ", sequence " << q;
      // Moved once: a second move changes nothing.
      const std::vector<std::string> once = FormulasOf(kept);
      ASSERT_TRUE(MoveFormulas(kept, runs));
      EXPECT_EQ(FormulasOf(kept), once);
    }
  }
}

TEST(FormulaInsertion, MovedOnceKnowsTheRunsAFormulaAlreadyFollows) {
  EnsureFormulaTables();
  TsWorkbook wb;
  TsWorksheet* ws = wb.AddWorksheet("S");
  ws->WriteFormula(10, 0, "SUM(A2:A3)+B5");
  std::vector<TsInsertionRun> runs = {{0, true, 3, 4, true}};  // row 2 (A3) expanded into 5 rows
  Apply(wb, runs[0], true);
  // Written after the first run, from the sheet as it stands then.
  PCell late = ws->WriteFormula(1, 1, "A3+A20");
  late->FormulaValue.SetMoved(1);
  // One cell moved early, as a copy of it needs: the later move leaves it as it is.
  MoveFormula(wb, 0, *ws->FindCell(14, 0), runs);
  EXPECT_EQ(ws->FindCell(14, 0)->FormulaValue, "SUM(A2:A7)+B9");
  runs.push_back({0, true, 0, 1, false});
  Apply(wb, runs[1], true);
  ASSERT_TRUE(MoveFormulas(wb, runs));
  EXPECT_EQ(ws->FindCell(15, 0)->FormulaValue, "SUM(A3:A8)+B10");
  EXPECT_EQ(ws->FindCell(2, 1)->FormulaValue, "A4+A21");
}
