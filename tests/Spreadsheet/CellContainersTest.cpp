#include "Spreadsheet/CellContainers.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Pos = std::pair<uint32_t, uint32_t>;

std::vector<Pos> Collect(TsCellEnumerator&& AEnum) {
  std::vector<Pos> r;
  for (PCell c : AEnum) r.push_back({c->Row, c->Col});
  return r;
}

}  // namespace

TEST(CellContainersTest, OrderForwardAndBackward) {
  TsCells cells(nullptr);
  cells.AddCell(0, 5);
  cells.AddCell(1, 0);
  cells.AddCell(0, 2);
  EXPECT_EQ(Collect(cells.GetEnumerator()), (std::vector<Pos>{{0, 2}, {0, 5}, {1, 0}}));
  EXPECT_EQ(Collect(TsCellEnumerator(&cells, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, true)),
            (std::vector<Pos>{{1, 0}, {0, 5}, {0, 2}}));
  EXPECT_EQ(cells.GetFirstCell()->Col, 2u);
  EXPECT_EQ(cells.GetLastCell()->Row, 1u);
  EXPECT_EQ(cells.FindCell(0, 5)->Col, 5u);
  EXPECT_EQ(cells.FindCell(0, 4), nullptr);
}

TEST(CellContainersTest, WindowsSkipOutsideColumns) {
  TsCells cells(nullptr);
  for (uint32_t r = 2; r <= 4; ++r)
    for (uint32_t c = 0; c <= 6; ++c) cells.AddCell(r, c);
  EXPECT_EQ(Collect(cells.GetRowEnumerator(3, 2, 4)), (std::vector<Pos>{{3, 2}, {3, 3}, {3, 4}}));
  EXPECT_EQ(Collect(cells.GetReverseRowEnumerator(3, 2, 4)), (std::vector<Pos>{{3, 4}, {3, 3}, {3, 2}}));
  EXPECT_EQ(Collect(cells.GetColEnumerator(1)), (std::vector<Pos>{{2, 1}, {3, 1}, {4, 1}}));
  // Bounds in reverse order are put in order.
  EXPECT_EQ(Collect(cells.GetRangeEnumerator(4, 6, 3, 5)), (std::vector<Pos>{{3, 5}, {3, 6}, {4, 5}, {4, 6}}));
  EXPECT_EQ(cells.GetFirstCellOfRow(3)->Col, 0u);
  EXPECT_EQ(cells.GetLastCellOfRow(3)->Col, 6u);
  EXPECT_EQ(cells.GetFirstCellOfRow(5), nullptr);
  EXPECT_TRUE(Collect(cells.GetRowEnumerator(9)).empty());
  TsCells empty(nullptr);
  EXPECT_TRUE(Collect(empty.GetEnumerator()).empty());
  EXPECT_EQ(empty.GetFirstCell(), nullptr);
}

// Random inserts and deletes against a std::set model, over enough items to split
// blocks; every window enumeration must match the model.
TEST(CellContainersTest, RandomAgainstModel) {
  TsCells cells(nullptr);
  std::set<Pos> model;
  std::mt19937 rng(42);
  for (int i = 0; i < 6000; ++i) {
    Pos p{rng() % 120, rng() % 40};
    if (rng() % 4 == 0) {
      cells.Delete(p.first, p.second);
      model.erase(p);
    } else if (!model.count(p)) {
      cells.AddCell(p.first, p.second);
      model.insert(p);
    }
  }
  ASSERT_EQ(cells.Count(), model.size());
  EXPECT_EQ(Collect(cells.GetEnumerator()), std::vector<Pos>(model.begin(), model.end()));
  for (int k = 0; k < 50; ++k) {
    uint32_t r1 = rng() % 130, r2 = rng() % 130, c1 = rng() % 45, c2 = rng() % 45;
    std::vector<Pos> want, wantRev;
    for (const Pos& p : model)
      if (p.first >= std::min(r1, r2) && p.first <= std::max(r1, r2) && p.second >= std::min(c1, c2) &&
          p.second <= std::max(c1, c2))
        want.push_back(p);
    wantRev.assign(want.rbegin(), want.rend());
    EXPECT_EQ(Collect(cells.GetRangeEnumerator(r1, c1, r2, c2)), want);
    EXPECT_EQ(Collect(TsCellEnumerator(&cells, r1, c1, r2, c2, true)), wantRev);
  }
  for (const Pos& p : model) ASSERT_NE(cells.FindCell(p.first, p.second), nullptr);
}

// Row insertion re-keys records in place: pointers stay valid and order holds.
TEST(CellContainersTest, InsertRowOrColKeepsPointers) {
  TsCells cells(nullptr);
  std::vector<PCell> ptrs;
  for (uint32_t r = 0; r < 600; ++r) ptrs.push_back(cells.AddCell(r, r % 3));
  cells.InsertRowOrCol(100, true);
  for (uint32_t r = 0; r < 600; ++r) {
    uint32_t want = r >= 100 ? r + 1 : r;
    EXPECT_EQ(ptrs[r]->Row, want);
    EXPECT_EQ(cells.FindCell(want, r % 3), ptrs[r]);
  }
  EXPECT_EQ(cells.FindCell(100, 100 % 3), nullptr);
  cells.InsertRowOrCol(1, false);
  EXPECT_EQ(ptrs[2]->Col, 3u);
  EXPECT_EQ(ptrs[1]->Col, 2u);
  EXPECT_EQ(ptrs[0]->Col, 0u);
  EXPECT_EQ(cells.FindCell(2, 3), ptrs[2]);
  // Re-keying visited items while enumerating backwards is allowed.
  size_t n = 0;
  for (PCell c : TsCellEnumerator(&cells, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, true)) {
    c->Row += 1;
    ++n;
  }
  EXPECT_EQ(n, 600u);
  EXPECT_EQ(cells.FindCell(1, 0), ptrs[0]);
}

// A run of whole rows put in at once lands where one-by-one insertion puts it, in
// every kind of gap: an empty container, before the first item, inside a block, at a
// block's start, after the last item, and runs larger than many blocks.
TEST(CellContainersTest, RowRunsGoWhereSingleInsertionsGo) {
  struct TCase {
    const char* Name;
    uint32_t Existing;  // rows 0, 2, 4, ... of the container, 3 cells each
    uint32_t First, Count;
  } cases[] = {
      {"empty container", 0, 5, 700},   {"before the first", 300, 0, 1},  {"inside a block", 300, 101, 1},
      {"many blocks inside", 300, 301, 2000}, {"after the last", 300, 900, 450}, {"just after the last", 300, 599, 3},
  };
  const std::vector<uint32_t> cols = {1, 4, 7};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TsCells cells(nullptr);
    std::set<Pos> model;
    // Existing rows are 2k; a run at an odd row needs room: existing rows above it
    // move past the run as an insertion would move them.
    for (uint32_t k = 0; k < t.Existing; ++k) {
      uint32_t r = 2 * k;
      if (r >= t.First) r += t.Count;
      for (uint32_t c : cols) {
        cells.AddCell(r, c);
        model.insert({r, c});
      }
    }
    for (uint32_t r = t.First; r < t.First + t.Count; ++r)
      for (uint32_t c : cols) model.insert({r, c});
    uint32_t filled = 0;
    ASSERT_TRUE(cells.AddRowRun(t.First, t.Count, cols, [&](PCell c) {
      c->FormatIndex = int32_t(c->Row);
      ++filled;
      return true;
    }));
    EXPECT_EQ(filled, t.Count * cols.size());
    ASSERT_EQ(cells.Count(), model.size());
    EXPECT_EQ(Collect(cells.GetEnumerator()), std::vector<Pos>(model.begin(), model.end()));
    for (const Pos& p : model) ASSERT_NE(cells.FindCell(p.first, p.second), nullptr) << p.first << "," << p.second;
    EXPECT_EQ(cells.FindCell(t.First + t.Count - 1, 4)->FormatIndex, int32_t(t.First + t.Count - 1));
    // Later single insertions and deletions still keep the order.
    cells.AddCell(t.First, 2);
    cells.Delete(t.First, 1);
    model.insert({t.First, 2});
    model.erase({t.First, 1});
    EXPECT_EQ(Collect(cells.GetEnumerator()), std::vector<Pos>(model.begin(), model.end()));
  }
}

// A run over rows that hold a cell, or one whose fill gives up, changes nothing; the
// records it made are used again.
TEST(CellContainersTest, RefusedOrAbandonedRunsChangeNothing) {
  TsCells cells(nullptr);
  for (uint32_t r = 0; r < 10; ++r) cells.AddCell(r * 10, 0);
  int calls = 0;
  EXPECT_FALSE(cells.AddRowRun(15, 10, {0, 1}, [&](PCell) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);  // refused before a record is made
  EXPECT_FALSE(cells.AddRowRun(101, 2, {3, 1}, [&](PCell) { return ++calls, true; }));
  EXPECT_FALSE(cells.AddRowRun(101, 2, {1, 1}, [&](PCell) { return ++calls, true; }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(cells.AddRowRun(41, 5, {0, 1}, [&](PCell c) { return c->Row < 43; }));
  EXPECT_EQ(cells.Count(), 10u);
  EXPECT_EQ(cells.FindCell(41, 0), nullptr);
  EXPECT_EQ(Collect(cells.GetRowEnumerator(42)), std::vector<Pos>{});
  // The dropped records come back empty for the next cells.
  PCell again = cells.AddCell(41, 3);
  EXPECT_EQ(again->FormatIndex, 0);
  EXPECT_EQ(again->Row, 41u);
  EXPECT_TRUE(cells.AddRowRun(11, 3, {5}, [](PCell) { return true; }));
  EXPECT_EQ(Collect(cells.GetColEnumerator(5)), (std::vector<Pos>{{11, 5}, {12, 5}, {13, 5}}));
}

// A run large enough for a slab of its own: put in between existing cells it keeps
// order and lookups; given up, it leaves nothing behind, before or after records freed
// earlier were used again, and the container goes on as before.
TEST(CellContainersTest, LargeRowRunsPutInOrDropped) {
  const std::vector<uint32_t> cols = {0, 3, 9};
  const uint32_t rows = 90000;  // 270,000 cells: a slab of its own
  TsCells cells(nullptr);
  for (uint32_t c : cols) {
    cells.AddCell(2, c);
    cells.AddCell(rows + 10, c);
  }
  cells.Delete(2, 3);  // a freed record, used again by the run
  ASSERT_TRUE(cells.AddRowRun(5, rows, cols, [](PCell c) {
    c->FormatIndex = int32_t(c->Row + c->Col);
    return true;
  }));
  EXPECT_EQ(cells.Count(), 5 + size_t(rows) * cols.size());
  uint32_t prevRow = 0, prevCol = 0, n = 0;
  for (PCell c : cells.GetEnumerator()) {
    if (n++ > 0) {
      ASSERT_TRUE(c->Row > prevRow || (c->Row == prevRow && c->Col > prevCol)) << c->Row << "," << c->Col;
    }
    prevRow = c->Row, prevCol = c->Col;
  }
  for (uint32_t r : {5u, 6u, 5u + rows / 2, 4u + rows})
    for (uint32_t c : cols) {
      PCell cell = cells.FindCell(r, c);
      ASSERT_NE(cell, nullptr) << r << "," << c;
      EXPECT_EQ(cell->FormatIndex, int32_t(r + c));
    }
  EXPECT_EQ(cells.FindCell(5 + rows, 0), nullptr);
  // Single cells put in and taken out inside the run's blocks split and grow them.
  for (uint32_t r = 5; r < 5 + rows; r += 997) {
    cells.AddCell(r, 1);
    cells.AddCell(r, 2);
    cells.Delete(r, 3);
  }
  const size_t touched = (rows + 996) / 997;
  EXPECT_EQ(cells.Count(), 5 + size_t(rows) * cols.size() + touched);
  n = 0;
  for (PCell c : cells.GetEnumerator()) {
    if (n++ > 0) {
      ASSERT_TRUE(c->Row > prevRow || (c->Row == prevRow && c->Col > prevCol)) << c->Row << "," << c->Col;
    }
    prevRow = c->Row, prevCol = c->Col;
  }
  EXPECT_EQ(Collect(cells.GetRowEnumerator(5 + 997)), (std::vector<Pos>{{1002, 0}, {1002, 1}, {1002, 2}, {1002, 9}}));

  // Given up on its last row, with and without a freed record to use first.
  for (bool freedFirst : {false, true}) {
    SCOPED_TRACE(freedFirst);
    if (freedFirst) cells.Delete(2, 9);
    const size_t before = cells.Count();
    const uint32_t first = 2 * rows;
    EXPECT_FALSE(cells.AddRowRun(first, rows, cols, [&](PCell c) {
      c->FormatIndex = 7;
      return c->Row < first + rows - 1;
    }));
    EXPECT_EQ(cells.Count(), before);
    EXPECT_EQ(cells.FindCell(first, 0), nullptr);
    EXPECT_EQ(Collect(cells.GetRangeEnumerator(first, 0, first + rows, 20)), std::vector<Pos>{});
    PCell again = cells.AddCell(first, 1);
    EXPECT_EQ(again->FormatIndex, 0);
    cells.Delete(first, 1);
  }
  EXPECT_TRUE(cells.AddRowRun(3 * rows, rows, cols, [](PCell) { return true; }));
  EXPECT_NE(cells.FindCell(4 * rows - 1, 9), nullptr);
  cells.Clear();
  EXPECT_EQ(cells.Count(), 0u);
  EXPECT_NE(cells.AddCell(1, 1), nullptr);
}

// A hint from anywhere finds the same cell as a search: right after the last one,
// stale after insertions and deletions, past the end or from another position.
TEST(CellContainersTest, HintedFindMatchesSearch) {
  TsCells cells(nullptr);
  std::mt19937 rng(7);
  for (uint32_t r = 0; r < 400; ++r)
    for (uint32_t c = 0; c < 5; ++c)
      if (rng() % 3) cells.AddCell(r, c);
  TsRowColPos hint;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t r = rng() % 410, c = rng() % 6;
    if (i % 7 == 0) cells.AddCell(500 + uint32_t(i), 0);       // blocks grow and move
    if (i % 11 == 0) cells.Delete(rng() % 400, rng() % 5);   // and shrink
    if (i % 13 == 0) hint = TsRowColPos{rng() % 40, rng() % 300};  // any position at all
    ASSERT_EQ(cells.FindFrom(hint, r, c), cells.FindCell(r, c)) << r << "," << c;
  }
  // Walking in order uses the hint: every cell is found.
  hint = TsRowColPos{};
  size_t n = 0;
  for (PCell c : cells.GetEnumerator()) n += cells.FindFrom(hint, c->Row, c->Col) == c;
  EXPECT_EQ(n, cells.Count());
}

// Past the first few slabs, records come from large blocks: they start empty, keep
// their texts and are found again, also when the sheet is cleared and filled anew.
TEST(CellContainersTest, RecordsFromLargeSlabs) {
  TsCells cells(nullptr);
  for (int round = 0; round < 2; ++round) {
    const uint32_t rows = 60000;
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < 5; ++c) {
        PCell cell = cells.AddCell(r, c);
        ASSERT_EQ(cell->ContentType, cctEmpty);
        ASSERT_TRUE(cell->UTF8StringValue.empty());
        if (c == 4) cell->UTF8StringValue = "row " + std::to_string(r);
      }
    ASSERT_EQ(cells.Count(), size_t(rows) * 5);
    EXPECT_EQ(cells.FindCell(rows - 1, 4)->UTF8StringValue.str(), "row " + std::to_string(rows - 1));
    EXPECT_EQ(cells.FindCell(123, 4)->UTF8StringValue.str(), "row 123");
    cells.Clear();
    EXPECT_EQ(cells.Count(), 0u);
  }
}

// A report holds millions of cells: the record stays at five words.
TEST(CellContainersTest, CellRecordsStayCompact) { EXPECT_LE(sizeof(TCell), 40u); }

TEST(CellContainersTest, DeleteAndExchange) {
  TsCells cells(nullptr);
  for (uint32_t r = 0; r < 4; ++r) cells.AddCell(r, 0);
  cells.DeleteRowOrCol(1, true);
  EXPECT_EQ(cells.Count(), 3u);
  EXPECT_EQ(Collect(cells.GetEnumerator()), (std::vector<Pos>{{0, 0}, {1, 0}, {2, 0}}));
  PCell a = cells.FindCell(0, 0);
  cells.Exchange(0, 0, 5, 5);
  EXPECT_EQ(cells.FindCell(5, 5), a);
  EXPECT_EQ(cells.FindCell(0, 0), nullptr);
  a->NumberValue = 7;
  std::unique_ptr<TCell> taken = cells.RemoveCell(5, 5);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->NumberValue, 7);
  EXPECT_EQ(cells.Count(), 2u);
  // The freed record serves the next cell, empty again.
  EXPECT_EQ(cells.AddCell(9, 9), a);
  EXPECT_EQ(a->NumberValue, 0);
  EXPECT_EQ(a->Row, 9u);
}

TEST(CellContainersTest, CommentsHyperlinksMergedRanges) {
  TsComments comments;
  comments.AddComment(1, 1, "first");
  comments.AddComment(1, 1, "second");
  EXPECT_EQ(comments.Count(), 1u);
  EXPECT_EQ(comments.FindByRowCol(1, 1)->Text, "second");
  comments.DeleteComment(1, 1);
  EXPECT_TRUE(comments.IsEmpty());

  TsHyperlinks links;
  links.AddHyperlink(0, 0, "a", "t");
  links.AddHyperlink(0, 0, "b");
  EXPECT_EQ(links.Count(), 1u);
  EXPECT_EQ(links.FindByRowCol(0, 0)->Target, "b");
  EXPECT_EQ(links.FindByRowCol(0, 0)->Tooltip, "");

  TsMergedCells merged;
  merged.AddRange(1, 1, 2, 3);
  merged.AddRange(5, 0, 6, 0);
  EXPECT_EQ(merged.FindRangeWithCell(2, 2)->Row1, 1u);
  EXPECT_EQ(merged.FindRangeWithCell(0, 0), nullptr);
  EXPECT_EQ(merged.FindRangeWithCell(4, 1), nullptr);
  merged.AddRange(1, 1, 4, 4);  // same top-left: new extent
  EXPECT_EQ(merged.Count(), 2u);
  EXPECT_EQ(merged.FindRangeWithCell(4, 1)->Col2, 4u);
  merged.DeleteRowOrCol(5, true);  // one-row-high? no: rows 5..6 shrink to 5..5
  EXPECT_EQ(merged.FindByRowCol(5, 0)->Row2, 5u);
  merged.DeleteRowOrCol(5, true);  // now a one-row range on the index: deleted
  EXPECT_EQ(merged.FindByRowCol(5, 0), nullptr);
  merged.DeleteRowOrCol(0, true);  // the range below moves back
  EXPECT_EQ(merged.FindByRowCol(0, 1)->Row2, 3u);
}

TEST(CellContainersTest, FormatListDeduplicates) {
  TsCellFormatList list(false);
  TsCellFormat base;
  EXPECT_EQ(list.Add(base), 0);
  TsCellFormat named = base;
  named.Name = "Heading";
  named.ID = 77;
  EXPECT_EQ(list.Add(named), 0);
  // A bottom border colour outside the border set does not count.
  TsCellFormat hidden = base;
  hidden.BorderStyles[cbSouth].Color = scRed;
  EXPECT_EQ(list.Add(hidden), 0);
  // Fields whose flag is not used do not count.
  TsCellFormat unusedFont = base;
  unusedFont.FontIndex = 3;
  EXPECT_EQ(list.Add(unusedFont), 0);
  TsCellFormat bold = base;
  bold.UsedFormattingFields.Include(uffFont);
  bold.FontIndex = 2;
  EXPECT_EQ(list.Add(bold), 1);
  EXPECT_EQ(list.Add(bold), 1);
  TsCellFormat border = base;
  border.UsedFormattingFields.Include(uffBorder);
  border.Border.Include(cbSouth);
  EXPECT_EQ(list.Add(border), 2);
  border.BorderStyles[cbSouth].LineStyle = lsThick;
  EXPECT_EQ(list.Add(border), 3);
  TsCellFormat num = base;
  num.UsedFormattingFields.Include(uffNumberFormat);
  num.NumberFormatIndex = 4;
  num.NumberFormatStr = "0.00";
  EXPECT_EQ(list.Add(num), 4);
  num.NumberFormatStr = "0.000";
  EXPECT_EQ(list.Add(num), 5);
  EXPECT_EQ(list.FindIndexOfID(77), -1);  // the copy kept the first record's ID
  EXPECT_EQ(list.FindIndexOfName("Heading"), -1);
  EXPECT_THROW(list.Items(99), ESpreadsheetError);
  // Deleting moves the later records down; they are still found, new ones go last.
  list.Delete(1);
  EXPECT_EQ(list.IndexOf(border), 2);
  EXPECT_EQ(list.IndexOf(bold), -1);
  EXPECT_EQ(list.Add(bold), 5);
  // Without its flag a border set is not compared: a record with one is found for a
  // record without one.
  TsCellFormatList sidedList(false);
  TsCellFormat sided = base;
  sided.Border.Include(cbSouth);
  sided.BorderStyles[cbSouth].LineStyle = lsThick;
  EXPECT_EQ(sidedList.Add(sided), 0);
  EXPECT_EQ(sidedList.Add(base), 0);

  TsCellFormatList readerList(true);
  readerList.Add(base);
  readerList.Add(base);
  EXPECT_EQ(readerList.Count(), 2);
  named.ID = 5;
  readerList.Add(named);
  EXPECT_EQ(readerList.FindIndexOfID(5), 2);
  EXPECT_EQ(readerList.FindIndexOfName("Heading"), 2);
}
