// The record of insertions: a run moves only what stands at or beyond its first new
// row (column) of its own sheet and kind, runs apply in the order made, and a block's
// runs are answered as they stand after every later run.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Engine/SheetLayout.h"

TEST(SheetLayout, EachRunMovesWhatStandsAtOrBeyondItsPoint) {
  TSheetLayout l;
  l.Record(0, true, 3, 5);   // rows 3.. of sheet 0 move by 5
  l.Record(0, true, 10, 2);  // made after: row 10 as the sheet stands then
  l.Record(0, false, 1, 4);  // columns 1.. move by 4
  l.Record(1, true, 0, 7);   // another sheet
  struct TCase {
    int32_t Sheet;
    bool Rows;
    uint32_t Index, Want;
  } cases[] = {
      {0, true, 0, 0},  {0, true, 2, 2},   {0, true, 3, 8},   {0, true, 4, 9},  {0, true, 5, 12},
      {0, false, 0, 0}, {0, false, 1, 5},  {0, false, 3, 7},  {1, true, 0, 7},  {1, false, 0, 0},
      {2, true, 9, 9},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(l.Now(c.Sheet, c.Rows, c.Index), c.Want) << c.Sheet << (c.Rows ? " row " : " col ") << c.Index;
  EXPECT_EQ(l.Cell(0, 4, 3), std::make_pair(9u, 7u));
  // A row made by the first run (row 3 once it was made) stands below the second's
  // point only when it reaches it.
  EXPECT_EQ(l.Now(0, true, 3, 1), 3u);
  EXPECT_EQ(l.Now(0, true, 10, 1), 12u);
}

TEST(SheetLayout, ABlocksRowsFollowTheLaterRuns) {
  TSheetLayout l;
  l.Record(0, true, 20, 3);  // a block lower down
  const size_t first = l.Record(0, true, 5, 2);
  l.Tag(first, 7);
  l.Record(0, true, 7, 4);  // the same block's next rows, below its first ones
  l.Tag(first + 1, 7);
  l.Record(0, true, 2, 1);  // a block above moves them all down one
  const std::vector<TSheetLayout::TSpan> made = l.Made(7);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].First, 6u);
  EXPECT_EQ(made[0].Count, 2u);
  EXPECT_EQ(made[1].First, 8u);
  EXPECT_EQ(made[1].Count, 4u);
  EXPECT_EQ(l.MadeCount(7), 6u);
  EXPECT_EQ(l.MadeCount(3), 0u);
  EXPECT_TRUE(l.Made(-1).empty());
  // Row 19, just above the lower block's point, moved by block 7's runs and the one above.
  EXPECT_EQ(l.Now(0, true, 19), 26u);
}

// Runs out of the template's order, runs inside rows an earlier run made and runs at
// the same point: every template position is where the runs, applied one after the
// other, put it.
TEST(SheetLayout, TemplatePositionsFollowRunsInAnyOrder) {
  struct TStep {
    uint32_t At, Count;
  };
  const std::vector<std::vector<TStep>> sequences = {
      {{10, 3}, {2, 4}, {20, 1}, {0, 2}},         // below first, then above
      {{5, 10}, {8, 2}, {15, 1}, {16, 3}},        // inside the rows made, at their end, just past
      {{5, 2}, {5, 2}, {7, 1}, {4, 1}, {100, 5}},  // the same point twice
      {{0, 1}, {0, 1}, {1, 3}, {3, 2}},
  };
  for (size_t q = 0; q < sequences.size(); ++q) {
    TSheetLayout l;
    l.Record(0, false, 0, 50);  // columns and other sheets go their own way
    l.Record(1, true, 0, 50);
    for (const TStep& s : sequences[q]) l.Record(0, true, s.At, s.Count);
    for (uint32_t x = 0; x < 40; ++x) {
      uint64_t want = x;
      for (const TStep& s : sequences[q])
        if (want >= s.At) want += s.Count;
      EXPECT_EQ(l.Now(0, true, x), want) << "sequence " << q << ", row " << x;
    }
    EXPECT_EQ(l.Now(0, false, 3), 53u);
    EXPECT_EQ(l.Now(1, true, 0), 50u);
  }
  std::mt19937 rng(7);
  TSheetLayout l;
  std::vector<TStep> steps;
  for (int i = 0; i < 300; ++i) {
    steps.push_back({uint32_t(rng() % 400), 1 + uint32_t(rng() % 5)});
    l.Record(0, true, steps.back().At, steps.back().Count);
  }
  for (uint32_t x = 0; x < 400; ++x) {
    uint64_t want = x;
    for (const TStep& s : steps)
      if (want >= s.At) want += s.Count;
    ASSERT_EQ(l.Now(0, true, x), want) << x;
  }
}
