// Row and column insertion on a worksheet: cells, formulas, merged ranges, comments,
// hyperlinks and row and column records move together.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "Base/Errors.h"
#include "FormulaTestUtil.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace {

// Each test starts with formula tables loaded and a sheet named "Data", so that sheet-qualified
// references to Data count as the sheet's own.
struct TSheetFixture : ::testing::Test {
  TSheetFixture() {
    EnsureFormulaTables();
    Sheet.SetName("Data");
  }
  std::string Formula(uint32_t r, uint32_t c) {
    PCell cell = Sheet.FindCell(r, c);
    // A missing cell yields "<no cell>", so a moved-away formula shows up as a readable mismatch
    // rather than a null dereference.
    return cell ? cell->FormulaValue.str() : "<no cell>";
  }
  std::string Merges() {
    std::string s;
    // The merged ranges come out in the container's iteration order, separated by spaces.
    for (TsRowColPos p = Sheet.MergedCells().First(); p.Valid(); p = Sheet.MergedCells().Next(p)) {
      const TsCellRange* r = Sheet.MergedCells().GetData(p);
      if (!s.empty()) s += ' ';
      s += GetCellRangeString(r->Row1, r->Col1, r->Row2, r->Col2);
    }
    return s;
  }
  TsWorksheet Sheet;
};

// Everything the insertion touches, as text, for comparing two sheets.
std::string Dump(TsWorksheet& s) {
  // Two sheets that took the same edits should give equal text: cells with type, flags, formula
  // and string, then comments, links, merges, row and column records, and the used bounds.
  std::ostringstream o;
  for (TsRowColPos p = s.Cells().First(); p.Valid(); p = s.Cells().Next(p)) {
    const TCell* c = s.Cells().GetData(p);
    o << "cell " << c->Row << ',' << c->Col << ' ' << int(c->ContentType) << ' ' << int(c->Flags.Raw()) << ' '
      << c->FormulaValue.str() << ' ' << c->UTF8StringValue.str() << '\n';
  }
  for (TsRowColPos p = s.Comments().First(); p.Valid(); p = s.Comments().Next(p)) {
    const TsComment* c = s.Comments().GetData(p);
    o << "comment " << c->Row << ',' << c->Col << ' ' << c->Text << '\n';
  }
  for (TsRowColPos p = s.Hyperlinks().First(); p.Valid(); p = s.Hyperlinks().Next(p)) {
    const TsHyperlink* h = s.Hyperlinks().GetData(p);
    o << "link " << h->Row << ',' << h->Col << ' ' << h->Target << '\n';
  }
  for (TsRowColPos p = s.MergedCells().First(); p.Valid(); p = s.MergedCells().Next(p)) {
    const TsCellRange* r = s.MergedCells().GetData(p);
    o << "merge " << r->Row1 << ',' << r->Col1 << ',' << r->Row2 << ',' << r->Col2 << '\n';
  }
  for (size_t i = 0; i < s.Rows().Count(); ++i) o << "row " << s.Rows()[i]->Row << ' ' << s.Rows()[i]->Height << '\n';
  for (size_t i = 0; i < s.Cols().Count(); ++i) o << "col " << s.Cols()[i]->Col << ' ' << s.Cols()[i]->Width << '\n';
  o << "bounds " << s.GetFirstRowIndex() << ' ' << s.GetLastRowIndex() << ' ' << s.GetFirstColIndex() << ' '
    << s.GetLastColIndex() << '\n';
  return o.str();
}

}  // namespace

TEST_F(TSheetFixture, CellsAtAndBelowTheIndexMoveAndPointersStayValid) {
  PCell a = Sheet.WriteNumber(4, 0, 1);
  PCell b = Sheet.WriteNumber(3, 0, 2);
  // Inserting at 4 moves the cell at index 4 to 5 and leaves index 3 alone. The same cell objects
  // are moved, so the pointers taken before still point to them.
  Sheet.InsertRow(4);
  EXPECT_EQ(a->Row, 5u);
  EXPECT_EQ(b->Row, 3u);
  EXPECT_EQ(Sheet.FindCell(5, 0), a);
  EXPECT_EQ(Sheet.FindCell(4, 0), nullptr);
  EXPECT_EQ(Sheet.FindCell(3, 0), b);
  EXPECT_EQ(Sheet.GetLastRowIndex(), 5u);
}

TEST_F(TSheetFixture, FormulasOfTheSheetFollowTheirData) {
  Sheet.WriteFormula(30, 0, "SUM(A1:A10)");
  Sheet.WriteFormula(31, 0, "$B$5*2");
  Sheet.WriteFormula(32, 0, "VLOOKUP(A5,B1:C9,2,FALSE)");  // outside the function table
  Sheet.WriteFormula(33, 0, "Other!A5+Data!A5");
  Sheet.WriteFormula(34, 0, "SUM( a1 , b2 )");
  Sheet.WriteFormula(35, 0, "\"unterminated");
  PCell array = Sheet.WriteFormula(40, 1, "SUM(A5:A6)");
  array->FormulaValue.SetArrayRef("B41:B42");  // the range an array formula fills moves with it
  // All six formulas lie at or below index 4, so each moves down one row, from 30–35 to 31–36.
  Sheet.InsertRow(4);
  EXPECT_EQ(array->FormulaValue.ArrayRef(), "B42:B43");
  // A1:A10 covers indices 0–9 and spans the insertion, so only its end moves, to A11.
  EXPECT_EQ(Formula(31, 0), "SUM(A1:A11)");
  EXPECT_EQ(Formula(32, 0), "$B$6*2");  // row 5 is index 4, at the insertion: it moves
  EXPECT_EQ(Formula(33, 0), "VLOOKUP(A6,B1:C10,2,FALSE)");
  // Only the reference to this sheet moves; Other is a different sheet.
  EXPECT_EQ(Formula(34, 0), "Other!A5+Data!A6");
  // The rewritten formula comes out in a normalized spelling: spaces dropped, letters upper-cased.
  // A1 and B2 lie above the index, so they stay.
  EXPECT_EQ(Formula(35, 0), "SUM(A1,B2)");
  // A formula that does not parse keeps its text unchanged.
  EXPECT_EQ(Formula(36, 0), "\"unterminated");
  Sheet.InsertRow(0);
  EXPECT_EQ(Formula(32, 0), "SUM(A2:A12)");
  Sheet.InsertRow(100);
  // An insertion below every reference changes nothing.
  EXPECT_EQ(Formula(32, 0), "SUM(A2:A12)");
}

TEST_F(TSheetFixture, AbsoluteReferenceMovesAndKeepsItsMarks) {
  Sheet.WriteFormula(10, 3, "$B$5*2");
  Sheet.InsertRow(2);
  // Absolute marks do not hold a reference in place during insertion; they only survive the move.
  EXPECT_EQ(Formula(11, 3), "$B$6*2");
}

TEST_F(TSheetFixture, MergedRangesMoveGrowOrStay) {
  struct TCase {
    uint32_t Index;
    const char* After;
  } cases[] = {{2, "B4:C5"}, {3, "B3:C5"}, {4, "B3:C4"}, {0, "B4:C5"}};
  for (const TCase& c : cases) {
    TsWorksheet s;
    s.MergeCells("B3:C4");  // rows 2-3
    s.InsertRow(c.Index);
    std::string got;
    const TsCellRange* r = s.MergedCells().GetFirst();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(GetCellRangeString(r->Row1, r->Col1, r->Row2, r->Col2), c.After) << c.Index;
  }
  Sheet.MergeCells("B3:C4");
  // Inserting inside the merge creates the new row's cells in the merged span.
  Sheet.InsertRow(3);
  for (uint32_t col : {1u, 2u}) {
    PCell cell = Sheet.FindCell(3, col);
    ASSERT_NE(cell, nullptr) << "the new row's cells of the range exist";
    EXPECT_TRUE(Sheet.IsMerged(cell));
  }
  EXPECT_TRUE(Sheet.IsMerged(Sheet.FindCell(4, 2)));
}

TEST_F(TSheetFixture, ColumnsMoveLikeRows) {
  Sheet.WriteNumber(0, 0, 1);
  Sheet.WriteNumber(0, 3, 2);
  Sheet.WriteColWidth(0, 20);
  Sheet.WriteColWidth(3, 30);
  Sheet.MergeCells("B1:D1");
  Sheet.MergeCells("E2:F2");
  Sheet.WriteFormula(5, 0, "SUM(A1:D1)+$D$1");
  // Column 0 is new and empty with the default width; every column record, cell, merge and formula
  // moves one column right.
  Sheet.InsertCol(0);
  EXPECT_EQ(Sheet.FindCell(0, 0), nullptr);
  EXPECT_NE(Sheet.FindCell(0, 1), nullptr);
  EXPECT_NE(Sheet.FindCell(0, 4), nullptr);
  EXPECT_EQ(Sheet.GetColWidth(0), Sheet.DefaultColWidth);
  EXPECT_EQ(Sheet.GetColWidth(1), 20);
  EXPECT_EQ(Sheet.GetColWidth(4), 30);
  EXPECT_EQ(Formula(5, 1), "SUM(B1:E1)+$E$1");
  EXPECT_EQ(Merges(), "C1:E1 F2:G2");
  // Inserting at index 3, inside columns 2–4, grows C1:E1 to C1:F1, while F2:G2 lies wholly after
  // and shifts to G2:H2.
  Sheet.InsertCol(3);  // cuts C1:E1
  EXPECT_EQ(Merges(), "C1:F1 G2:H2");
  EXPECT_TRUE(Sheet.IsMerged(Sheet.FindCell(0, 3)));
}

TEST_F(TSheetFixture, CommentsHyperlinksAndRowRecordsMove) {
  PCell c = Sheet.WriteComment(5, 1, "note");
  PCell l = Sheet.WriteHyperlink(6, 1, "https://example.invalid/x");
  Sheet.WriteComment(1, 1, "above");
  Sheet.WriteRowHeight(5, 3);
  // The comment, its row height and the link all sit at or after index 5, so they move; the
  // comment at row 1 stays.
  Sheet.InsertRow(5);
  EXPECT_EQ(c->Row, 6u);
  EXPECT_EQ(Sheet.ReadComment(c), "note");
  EXPECT_TRUE(Sheet.HasComment(c));
  EXPECT_EQ(Sheet.ReadHyperlink(l).Target, "https://example.invalid/x");
  EXPECT_EQ(l->Row, 7u);
  EXPECT_EQ(Sheet.ReadComment(Sheet.FindCell(1, 1)), "above");
  EXPECT_EQ(Sheet.GetRowHeight(6), 3);
  EXPECT_EQ(Sheet.GetRowHeight(5), Sheet.DefaultRowHeight);
}

TEST_F(TSheetFixture, InsertionAtTheFirstAndTheLastRow) {
  Sheet.WriteNumber(0, 0, 1);
  // This cell sits one row above the last; after the insertion it lands on the last row, index
  // 1048575.
  Sheet.WriteFormula(1048574, 0, "SUM(A1:A1048576)+A1048576");
  Sheet.InsertRow(0);
  EXPECT_NE(Sheet.FindCell(1, 0), nullptr);
  // The range's end stays on the last row; the cell pushed off it is gone.
  EXPECT_EQ(Formula(1048575, 0), "SUM(A2:A1048576)+#REF!");
}

// Nothing may be pushed past the last row or column: the insertion is refused with
// the sheet's name and the count before anything moves.
TEST(WorksheetInsertion, PastTheLastRowOrColumnIsRefusedBeforeAnythingMoves) {
  EnsureFormulaTables();
  struct TCase {
    const char* What;
    // Each case builds a one-item sheet. It then checks either that the insertion succeeds, or
    // that it throws naming the sheet and the count and leaves Dump unchanged.
    std::function<void(TsWorksheet&)> Build;
    bool Rows;
    uint32_t Index, Count;
    bool Refused;
  } cases[] = {
      {"cell on the last row", [](TsWorksheet& s) { s.WriteNumber(1048575, 0, 1); }, true, 0, 1, true},
      {"cell near the end", [](TsWorksheet& s) { s.WriteNumber(1048570, 2, 1); }, true, 5, 10, true},
      {"cell just fits", [](TsWorksheet& s) { s.WriteNumber(1048565, 2, 1); }, true, 5, 10, false},
      {"cell above the index", [](TsWorksheet& s) { s.WriteNumber(1048574, 0, 1); }, true, 1048575, 1, false},
      {"new rows do not fit", [](TsWorksheet& s) { s.WriteNumber(0, 0, 1); }, true, 1048570, 10, true},
      {"new rows just fit", [](TsWorksheet& s) { s.WriteNumber(0, 0, 1); }, true, 1048566, 10, false},
      {"merge reaching the end", [](TsWorksheet& s) { s.MergeCells(1048570, 0, 1048575, 1); }, true, 3, 1, true},
      {"comment on the last row", [](TsWorksheet& s) { s.WriteComment(1048575, 3, "x"); }, true, 0, 1, true},
      {"link on the last row", [](TsWorksheet& s) { s.WriteHyperlink(1048575, 3, "https://a.invalid"); }, true, 0, 1,
       true},
      {"cell in column XFD", [](TsWorksheet& s) { s.WriteNumber(0, 16383, 1); }, false, 0, 1, true},
      {"a wrapping count", [](TsWorksheet& s) { s.WriteNumber(1, 0, 2); }, true, 0, 0xFFFFFFF0u, true},
  };
  for (const TCase& c : cases) {
    TsWorksheet s;
    s.SetName("Data");
    c.Build(s);
    // The snapshot taken before the call is what a refused insertion must leave.
    std::string before = Dump(s);
    if (!c.Refused) {
      EXPECT_NO_THROW(c.Rows ? InsertRows(s, c.Index, c.Count) : InsertCols(s, c.Index, c.Count)) << c.What;
      continue;
    }
    try {
      c.Rows ? InsertRows(s, c.Index, c.Count) : InsertCols(s, c.Index, c.Count);
      ADD_FAILURE() << c.What << ": not refused";
    } catch (const ESpreadsheetError& e) {
      std::string msg = e.what();
      EXPECT_NE(msg.find("\"Data\""), std::string::npos) << msg;
      EXPECT_NE(msg.find(std::to_string(c.Count) + (c.Rows ? " rows" : " columns")), std::string::npos) << msg;
    }
    EXPECT_EQ(Dump(s), before) << c.What;
  }
  // Row records pushed past the end describe rows that no longer exist: dropped.
  TsWorksheet s;
  // Row records do not block the insertion: the record on the last row is dropped, and the one at
  // 1048570 moves to 1048573.
  s.WriteRowHeight(1048575, 3);
  s.WriteRowHeight(1048570, 2);
  InsertRows(s, 0, 3);
  EXPECT_EQ(s.GetRowHeight(1048573), 2);
  EXPECT_EQ(s.Rows().Count(), 1u);
}

// Inserting n rows or columns at once leaves a random sheet exactly as n single
// insertions at the same place do.
TEST(WorksheetInsertion, BatchEqualsRepeatedSingleInsertionsOnRandomSheets) {
  EnsureFormulaTables();
  const char* refs[] = {"A1",       "$B$3",     "C$7", "$D12", "A1:B9",  "$A$2:$C$20",  "SUM(E1:E30)", "VLOOKUP(F4,G1:H9,2)",
                        "Data!J8",  "Other!K9", "2:3", "A:B",  "\"L5\"", "ROUND(A3,2)", "SUM(C5:C5)",  "Data!D9:E9"};
  std::mt19937 rng(4242);
  for (int round = 0; round < 40; ++round) {
    // A generator seeded the same way builds two identical sheets, one for the batch call and one
    // for the repeated single calls.
    auto build = [&](TsWorksheet& s, uint32_t seed) {
      std::mt19937 g(seed);
      s.SetName("Data");
      for (int i = 0; i < 60; ++i) {
        uint32_t r = g() % 30, c = g() % 8;
        switch (g() % 4) {
          case 0: s.WriteNumber(r, c, double(g() % 100)); break;
          case 1: s.WriteUTF8Text(r, c, "t" + std::to_string(i)); break;
          default: {
            std::string f = refs[g() % std::size(refs)];
            f += "+";
            f += refs[g() % std::size(refs)];
            s.WriteFormula(r, c, f);
          }
        }
      }
      for (int i = 0; i < 5; ++i) s.WriteComment(g() % 30, g() % 8, "c" + std::to_string(i));
      for (int i = 0; i < 3; ++i) s.WriteHyperlink(g() % 30, g() % 8, "https://example.invalid/" + std::to_string(i));
      for (int i = 0; i < 4; ++i) s.WriteRowHeight(g() % 30, float(2 + i));
      for (int i = 0; i < 4; ++i) s.WriteColWidth(g() % 8, float(5 + i));
      // Non-overlapping merges: one per band of five rows.
      for (uint32_t band = 0; band < 6; ++band)
        if (g() % 2) s.MergeCells(band * 5 + 1, g() % 4, band * 5 + 1 + g() % 4, 4 + g() % 3);
    };
    uint32_t seed = rng();
    bool rows = round % 2 == 0;
    // Rows span 0–29 and columns 0–7, so an index up to 31 sometimes lies past all content.
    uint32_t index = rng() % 32;
    uint32_t count = 1 + rng() % 5;
    TsWorksheet batch, single;
    build(batch, seed);
    build(single, seed);
    // Every other round an expansion of the row (column) before the index.
    TsInsertOptions opt;
    // Rounds 2 and 3 of every four use Grow; rounds alternate between rows and columns.
    opt.Grow = round % 4 >= 2;
    if (rows) {
      InsertRows(batch, index, count, opt);
      // Single insertions at the same index stack the new lines, so n of them should match one
      // insertion of n.
      for (uint32_t k = 0; k < count; ++k) InsertRows(single, index, 1, opt);
    } else {
      InsertCols(batch, index, count, opt);
      for (uint32_t k = 0; k < count; ++k) InsertCols(single, index, 1, opt);
    }
    EXPECT_EQ(Dump(batch), Dump(single)) << "round " << round << " rows=" << rows << " index=" << index
                                         << " count=" << count << " grow=" << opt.Grow;
  }
}

TEST(WorksheetInsertion, BuildAndConvertThePostfixFormOfACell) {
  EnsureFormulaTables();
  TsWorksheet s;
  PCell src = s.WriteFormula(1, 1, "A1+$A$1+A$1");
  PCell dest = s.GetCell(3, 2);
  // Without a destination, the postfix form converts back to the same text.
  TsRPNFormula rpn = BuildRPNFormula(s, src);
  EXPECT_EQ(ConvertRPNFormulaToStringFormula(s, rpn), "A1+$A$1+A$1");
  // Copy mode: relative parts move by the distance from source to destination.
  EXPECT_EQ(ConvertRPNFormulaToStringFormula(s, BuildRPNFormula(s, src, dest)), "B3+$A$1+B$1");
  // A cell with no formula gives an empty postfix form.
  EXPECT_TRUE(BuildRPNFormula(s, s.GetCell(9, 9)).empty());
  PCell bad = s.WriteFormula(2, 2, "VLOOKUP(A1,B1:C2,2)");
  // VLOOKUP is outside the function table, so building its postfix form throws.
  EXPECT_THROW(BuildRPNFormula(s, bad), ESpreadsheetError);
}

// Rows inserted on one sheet move the references to it in the formulas of every other
// sheet of the workbook, quoted or not; other sheets' own references stay.
TEST(WorksheetInsertion, ReferencesFromOtherSheetsFollow) {
  EnsureFormulaTables();
  TsWorkbook wb;
  TsWorksheet* sales = wb.AddWorksheet("Sales");
  // This sheet's name needs quoting, so references to it come in quotes.
  TsWorksheet* detail = wb.AddWorksheet("\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86");
  TsWorksheet* summary = wb.AddWorksheet("Summary");
  sales->WriteFormula(5, 1, "SUM(B2:B5)");
  sales->WriteFormula(0, 5, "Summary!A6+B6");
  PCell a = summary->WriteFormula(0, 0, "Sales!B6");
  PCell b = summary->WriteFormula(1, 0, "'\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86'!G6+B6");
  PCell c = summary->WriteFormula(2, 0, "SUM( Sales!B2:B5 ) + 'Sales'!$B$6");
  // Inserting 1000 rows at index 3 moves everything at Sales row 4 or lower: B6 becomes B1006 and
  // B2:B5 becomes B2:B1005.
  InsertRows(*sales, 3, 1000);
  EXPECT_EQ(a->FormulaValue, "Sales!B1006");
  // The unqualified B6 in Summary is Summary's own cell, so it stays.
  EXPECT_EQ(b->FormulaValue, "'\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86'!G6+B6");
  EXPECT_EQ(c->FormulaValue, "SUM( Sales!B2:B1005 ) + 'Sales'!$B$1006");  // other sheets keep their spelling
  EXPECT_EQ(sales->FindCell(1005, 1)->FormulaValue, "SUM(B2:B1005)");
  // On the sheet itself, Summary!A6 belongs to another sheet and stays, while B6 moves.
  EXPECT_EQ(sales->FindCell(0, 5)->FormulaValue, "Summary!A6+B1006");
  InsertRows(*detail, 0, 10);
  // Inserting 10 rows at 0 on the quoted sheet moves G6 to G16.
  EXPECT_EQ(b->FormulaValue, "'\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86'!G16+B6");
  InsertCols(*sales, 0, 2);
  // Two columns inserted at 0 move column B to D.
  EXPECT_EQ(a->FormulaValue, "Sales!D1006");
}

// An expansion of template row 4 into 1,000 rows: totals under it, headers above it
// and other sheets grow their ranges ending on it; the row's own formulas do not.
TEST(WorksheetInsertion, ExpansionGrowsTheRangesOfEverySheet) {
  EnsureFormulaTables();
  TsWorkbook wb;
  TsWorksheet* data = wb.AddWorksheet("Data");
  TsWorksheet* summary = wb.AddWorksheet("Summary");
  // Grow makes the row before the index, index 3 (row 4), the template. Ranges ending on it grow
  // by 999 to end at row 1003.
  data->WriteFormula(1, 3, "COUNTA(D4:D4)");
  // A formula on the template row itself keeps its ranges.
  data->WriteFormula(3, 4, "SUM(D4:D4)*2");   // on the template row
  // The total moves down by 999 rows and its range grows to cover the new rows.
  data->WriteFormula(4, 3, "SUM(D4:D4)");     // the total right under it
  // Only ranges grow; the single reference D4 stays on the template row.
  data->WriteFormula(5, 3, "SUM(D$1:D4)+D4");
  data->WriteFormula(6, 3, "VLOOKUP(A1,$A$4:$B$4,2,FALSE)");
  summary->WriteFormula(0, 0, "Data!D5+SUM(Data!D4:D4)");
  TsInsertOptions opt;
  opt.Grow = true;
  // InsertRows returns true when the insertion completes.
  ASSERT_TRUE(InsertRows(*data, 4, 999, opt));
  EXPECT_EQ(data->FindCell(1, 3)->FormulaValue, "COUNTA(D4:D1003)");
  EXPECT_EQ(data->FindCell(3, 4)->FormulaValue, "SUM(D4:D4)*2");
  EXPECT_EQ(data->FindCell(1003, 3)->FormulaValue, "SUM(D4:D1003)");
  EXPECT_EQ(data->FindCell(1004, 3)->FormulaValue, "SUM(D$1:D1003)+D4");
  EXPECT_EQ(data->FindCell(1005, 3)->FormulaValue, "VLOOKUP(A1,$A$4:$B$1003,2,FALSE)");
  // Data!D5 lies after the index and moves by 999; the range ending on the template row grows as
  // on the data sheet.
  EXPECT_EQ(summary->FindCell(0, 0)->FormulaValue, "Data!D1004+SUM(Data!D4:D1003)");
}

// An abort during the pass: the formulas not yet reached keep their text, everything
// else completes, and the sheet stays consistent.
TEST(WorksheetInsertion, AbortStopsTheFormulasAndLeavesASoundSheet) {
  EnsureFormulaTables();
  TsWorksheet s;
  s.SetName("Data");
  // Each formula refers to the B cell of its own row, so a moved formula shows a row number 10
  // higher.
  for (uint32_t r = 0; r < 5000; ++r) s.WriteFormula(r, 0, "B" + std::to_string(r + 1) + "*2");
  s.MergeCells(4000, 1, 4001, 2);
  // The flag is already set before the call, so the formula pass stops at its first poll.
  std::atomic<bool> abort{true};
  TsInsertOptions opt;
  opt.Abort = &abort;
  // false reports that the formula pass stopped early; the cells, bounds and merge are still
  // moved.
  EXPECT_FALSE(InsertRows(s, 0, 10, opt));
  EXPECT_EQ(s.FindCell(10, 0)->FormulaValue, "B11*2");      // reached before the first poll
  EXPECT_EQ(s.FindCell(5009, 0)->FormulaValue, "B5000*2");  // not reached
  EXPECT_EQ(s.GetLastRowIndex(), 5009u);
  EXPECT_EQ(s.MergedCells().GetFirst()->Row1, 4010u);
  // With the flag cleared, a further insertion on the partly updated sheet completes and reports
  // true.
  abort = false;
  EXPECT_TRUE(InsertRows(s, 0, 1, opt));
}
