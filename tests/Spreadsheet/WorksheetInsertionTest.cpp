// Row and column insertion on a worksheet: cells, formulas, merged ranges, comments,
// hyperlinks and row and column records move together.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "FormulaTestUtil.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Worksheet.h"

namespace {

struct TSheetFixture : ::testing::Test {
  TSheetFixture() {
    EnsureFormulaTables();
    Sheet.SetName("Data");
  }
  std::string Formula(uint32_t r, uint32_t c) {
    PCell cell = Sheet.FindCell(r, c);
    return cell ? cell->FormulaValue.str() : "<no cell>";
  }
  std::string Merges() {
    std::string s;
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
  Sheet.InsertRow(4);
  EXPECT_EQ(Formula(31, 0), "SUM(A1:A11)");
  EXPECT_EQ(Formula(32, 0), "$B$6*2");  // row 5 is index 4, at the insertion: it moves
  EXPECT_EQ(Formula(33, 0), "VLOOKUP(A6,B1:C10,2,FALSE)");
  EXPECT_EQ(Formula(34, 0), "Other!A5+Data!A6");
  EXPECT_EQ(Formula(35, 0), "SUM(A1,B2)");
  EXPECT_EQ(Formula(36, 0), "\"unterminated");
  Sheet.InsertRow(0);
  EXPECT_EQ(Formula(32, 0), "SUM(A2:A12)");
  Sheet.InsertRow(100);
  EXPECT_EQ(Formula(32, 0), "SUM(A2:A12)");
}

TEST_F(TSheetFixture, AbsoluteReferenceMovesAndKeepsItsMarks) {
  Sheet.WriteFormula(10, 3, "$B$5*2");
  Sheet.InsertRow(2);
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
  Sheet.InsertCol(0);
  EXPECT_EQ(Sheet.FindCell(0, 0), nullptr);
  EXPECT_NE(Sheet.FindCell(0, 1), nullptr);
  EXPECT_NE(Sheet.FindCell(0, 4), nullptr);
  EXPECT_EQ(Sheet.GetColWidth(0), Sheet.DefaultColWidth);
  EXPECT_EQ(Sheet.GetColWidth(1), 20);
  EXPECT_EQ(Sheet.GetColWidth(4), 30);
  EXPECT_EQ(Formula(5, 1), "SUM(B1:E1)+$E$1");
  EXPECT_EQ(Merges(), "C1:E1 F2:G2");
  Sheet.InsertCol(3);  // cuts C1:E1
  EXPECT_EQ(Merges(), "C1:F1 G2:H2");
  EXPECT_TRUE(Sheet.IsMerged(Sheet.FindCell(0, 3)));
}

TEST_F(TSheetFixture, CommentsHyperlinksAndRowRecordsMove) {
  PCell c = Sheet.WriteComment(5, 1, "note");
  PCell l = Sheet.WriteHyperlink(6, 1, "https://example.invalid/x");
  Sheet.WriteComment(1, 1, "above");
  Sheet.WriteRowHeight(5, 3);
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
  Sheet.WriteFormula(1048575, 0, "SUM(A1:A1048575)");
  Sheet.InsertRow(0);
  EXPECT_NE(Sheet.FindCell(1, 0), nullptr);
  EXPECT_EQ(Formula(1048576, 0), "SUM(A2:A1048576)");
  Sheet.InsertRow(1048576);  // at the formula's own row
  EXPECT_EQ(Formula(1048577, 0), "SUM(A2:A1048576)");
}

TEST_F(TSheetFixture, InsertionThatWouldWrapTheLastIndexChangesNothing) {
  Sheet.WriteNumber(0xFFFFFFF0u, 0, 1);
  Sheet.WriteNumber(1, 0, 2);
  std::string before = Dump(Sheet);
  InsertRows(Sheet, 0, 100);
  EXPECT_EQ(Dump(Sheet), before);
  InsertRows(Sheet, 0, 0);
  EXPECT_EQ(Dump(Sheet), before);
}

// Inserting n rows or columns at once leaves a random sheet exactly as n single
// insertions at the same place do.
TEST(WorksheetInsertion, BatchEqualsRepeatedSingleInsertionsOnRandomSheets) {
  EnsureFormulaTables();
  const char* refs[] = {"A1", "$B$3", "C$7", "$D12", "A1:B9", "$A$2:$C$20", "SUM(E1:E30)", "VLOOKUP(F4,G1:H9,2)",
                        "Data!J8", "Other!K9", "2:3", "A:B", "\"L5\"", "ROUND(A3,2)"};
  std::mt19937 rng(4242);
  for (int round = 0; round < 40; ++round) {
    auto build = [&](TsWorksheet& s, uint32_t seed) {
      std::mt19937 g(seed);
      s.SetName("Data");
      for (int i = 0; i < 60; ++i) {
        uint32_t r = g() % 30, c = g() % 8;
        switch (g() % 4) {
          case 0: s.WriteNumber(r, c, double(g() % 100)); break;
          case 1: s.WriteUTF8Text(r, c, "t" + std::to_string(i)); break;
          default: {
            std::string f = refs[g() % 14];
            f += "+";
            f += refs[g() % 14];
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
    uint32_t index = rng() % 32;
    uint32_t count = 1 + rng() % 5;
    TsWorksheet batch, single;
    build(batch, seed);
    build(single, seed);
    if (rows) {
      InsertRows(batch, index, count);
      for (uint32_t k = 0; k < count; ++k) single.InsertRow(index);
    } else {
      InsertCols(batch, index, count);
      for (uint32_t k = 0; k < count; ++k) single.InsertCol(index);
    }
    EXPECT_EQ(Dump(batch), Dump(single)) << "round " << round << " rows=" << rows << " index=" << index
                                         << " count=" << count;
  }
}

TEST(WorksheetInsertion, BuildAndConvertThePostfixFormOfACell) {
  EnsureFormulaTables();
  TsWorksheet s;
  PCell src = s.WriteFormula(1, 1, "A1+$A$1+A$1");
  PCell dest = s.GetCell(3, 2);
  TsRPNFormula rpn = BuildRPNFormula(s, src);
  EXPECT_EQ(ConvertRPNFormulaToStringFormula(s, rpn), "A1+$A$1+A$1");
  // Copy mode: relative parts move by the distance from source to destination.
  EXPECT_EQ(ConvertRPNFormulaToStringFormula(s, BuildRPNFormula(s, src, dest)), "B3+$A$1+B$1");
  EXPECT_TRUE(BuildRPNFormula(s, s.GetCell(9, 9)).empty());
  PCell bad = s.WriteFormula(2, 2, "VLOOKUP(A1,B1:C2,2)");
  EXPECT_THROW(BuildRPNFormula(s, bad), EExprParser);
}
