/*
 * Tests two keyboard helpers. StepRow moves a list selection by one row and wraps at both ends.
 * NextFocusIndex moves the focus through a row of controls and skips any that cannot take it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/ListNavigation.h"

// A current row of -1 means nothing is selected: down picks row 0 and up picks the last row. An
// empty list gives -1, and row 5 of 3 steps down to 0.
TEST(ListNavigation, StepRowWrapsAtBothEnds) {
  struct TCase {
    int32_t Current, Count;
    bool Down;
    int32_t Expected;
  };
  const TCase cases[] = {
      {0, 3, true, 1}, {2, 3, true, 0},  {-1, 3, true, 0}, {1, 3, false, 0},
      {0, 3, false, 2}, {-1, 3, false, 2}, {0, 1, true, 0},  {5, 3, true, 0},
      {0, 0, true, -1}, {-1, 0, false, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Current << "/" << c.Count << (c.Down ? " down" : " up"));
    EXPECT_EQ(StepRow(c.Current, c.Count, c.Down), c.Expected);
  }
}

TEST(ListNavigation, TabSkipsWhatCannotTakeTheFocus) {
  // buttons 0..3 (1 and 2 disabled), search box 4, list 5
  const std::vector<bool> can = {true, false, false, true, true, true};
  EXPECT_EQ(NextFocusIndex(can, 0, false), 3);
  EXPECT_EQ(NextFocusIndex(can, 5, false), 0);   // from the last to the first
  EXPECT_EQ(NextFocusIndex(can, 0, true), 5);    // from the first to the last
  EXPECT_EQ(NextFocusIndex(can, 3, true), 0);
  EXPECT_EQ(NextFocusIndex(can, 4, true), 3);
  EXPECT_EQ(NextFocusIndex(can, -1, false), -1);  // the focus is elsewhere
  // When the focused control is the only one that can take the focus, the result is -1.
  EXPECT_EQ(NextFocusIndex({false, true, false}, 1, false), -1);
}
