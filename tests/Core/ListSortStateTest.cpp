/*
 * Tests a list's sort state. A click on the sorted column reverses its direction, and a click on
 * another column sorts it ascending. The caption of the sorted column gains an arrow. The state is
 * saved to and loaded from an INI file under a key prefix per list.
 */
#include <gtest/gtest.h>

#include "Core/ListSortState.h"
#include "TestUtil.h"

TEST(ListSortState, ClickTogglesTheSortedColumnAndStartsOthersAscending) {
  TListSortState s;
  EXPECT_EQ(s.Caption(1, "Name"), "Name");
  s.ColumnClick(1);
  EXPECT_EQ(s.Col, 1);
  EXPECT_TRUE(s.Asc);
  EXPECT_EQ(s.Caption(1, "Name"), "Name ▲");
  EXPECT_EQ(s.Caption(2, "Size"), "Size");
  s.ColumnClick(1);
  EXPECT_FALSE(s.Asc);
  EXPECT_EQ(s.Caption(1, "Name"), "Name ▼");
  s.ColumnClick(3);
  EXPECT_EQ(s.Col, 3);
  EXPECT_TRUE(s.Asc);
}

TEST(ListSortState, SavedStateReadsBackAndKeepsOtherSections) {
  TTempDir dir;
  dir.Write("view.ini", "[UI]\nActiveTab=tsTemplate\n");
  const std::string ini = dir.File("view.ini");
  TListSortState s;
  s.Col = 1;
  s.Asc = false;
  SaveSortState(ini, "Template", s);
  const std::string text = dir.Read("view.ini");
  EXPECT_NE(text.find("ActiveTab=tsTemplate"), std::string::npos);
  EXPECT_NE(text.find("Template_Col=1"), std::string::npos);
  EXPECT_NE(text.find("Template_Asc=0"), std::string::npos);
  TListSortState r;
  LoadSortState(ini, "Template", r);
  EXPECT_EQ(r.Col, 1);
  EXPECT_FALSE(r.Asc);
}

// A missing file leaves the defaults: column -1, ascending. A column that is no number leaves the
// column at -1, and only "1" reads as ascending, so "true" gives descending. Saving to a folder
// path must not throw.
TEST(ListSortState, MissingFileAndOddValues) {
  TTempDir dir;
  TListSortState s;
  LoadSortState(dir.File("none.ini"), "DataSet", s);
  EXPECT_EQ(s.Col, -1);
  EXPECT_TRUE(s.Asc);
  dir.Write("v.ini", "[Sort]\nDataSet_Col=x\nDataSet_Asc=true\n");
  LoadSortState(dir.File("v.ini"), "DataSet", s);
  EXPECT_EQ(s.Col, -1);   // not a number: the default
  EXPECT_FALSE(s.Asc);    // only "1" is ascending
  // A folder where the file should be: the write fails silently.
  SaveSortState(dir.Path(), "DataSet", s);
}
