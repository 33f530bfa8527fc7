/*
 * Checks the drag-select logic of a row list with no window behind it: row height and row tops
 * from a geometry record, the threshold before a drag begins, band selection from the press row to
 * the mouse, and clamping of the drawn rectangle. Each drag test calls MouseDown, then WantsBegin,
 * then BeginDrag with the selection before the drag, then Move with the geometry, whose result is
 * the new selection.
 */
#include <gtest/gtest.h>

#include "Core/DragSelectHelper.h"

namespace {
// Ten rows of 20 pixels, the first visible one at the top of a 300 x 120 client area.
TDragListGeometry Rows(int32_t topRow = 0) {
  TDragListGeometry g;
  g.RowCount = 10;
  g.FirstRowHeight = 20;
  g.TopRow = topRow;
  g.TopRowTop = 0;
  g.ClientWidth = 300;
  g.ClientHeight = 120;
  return g;
}

// Builds a selection mask of n rows with the listed rows set. It overloads the geometry builder by
// argument type, so Rows() still means the default geometry.
std::vector<bool> Rows(std::initializer_list<int> on, size_t n = 10) {
  std::vector<bool> v(n, false);
  for (int i : on) v[size_t(i)] = true;
  return v;
}
}  // namespace

TEST(DragSelectLogic, RowHeightAndTops) {
  TDragListGeometry g = Rows();
  EXPECT_EQ(TDragSelectLogic::ItemHeight(g), 20);
  // A first-row height of 1, or a list with no rows, gives 18 rather than the given height.
  g.FirstRowHeight = 1;
  EXPECT_EQ(TDragSelectLogic::ItemHeight(g), 18);
  g.FirstRowHeight = 20;
  g.RowCount = 0;
  EXPECT_EQ(TDragSelectLogic::ItemHeight(g), 18);

  TDragListGeometry scrolled = Rows(3);  // row 3 at the top: rows above get negative tops
  EXPECT_EQ(TDragSelectLogic::ItemTop(scrolled, 3), 0);
  EXPECT_EQ(TDragSelectLogic::ItemTop(scrolled, 1), -40);
  // With TopRow -1, rows are counted down from TopRowTop: row 2 sits at 5 + 2 * 20 = 45.
  TDragListGeometry noTop = Rows(-1);
  noTop.TopRowTop = 5;
  EXPECT_EQ(TDragSelectLogic::ItemTop(noTop, 2), 45);
}

TEST(DragSelectLogic, ThresholdIsFourPixelsEitherWay) {
  TDragSelectLogic d;
  d.MouseDown(true, true, 50, 50, 2);
  EXPECT_FALSE(d.WantsBegin(54, 46));
  EXPECT_FALSE(d.WantsBegin(46, 54));
  EXPECT_TRUE(d.WantsBegin(55, 50));
  EXPECT_TRUE(d.WantsBegin(50, 45));
  // A press whose first or second argument is false never starts a drag, however far the mouse
  // goes.
  TDragSelectLogic right;
  right.MouseDown(false, true, 50, 50, 2);
  EXPECT_FALSE(right.WantsBegin(90, 90));
  TDragSelectLogic single;
  single.MouseDown(true, false, 50, 50, 2);
  EXPECT_FALSE(single.WantsBegin(90, 90));
}

TEST(DragSelectLogic, BandSelectsByVerticalExtentAndKeepsTheStartRow) {
  struct TCase { bool Ctrl; std::vector<bool> Before; int32_t StartY, EndY; std::vector<bool> After; };
  const TCase cases[] = {
      {false, Rows({8}), 50, 110, Rows({2, 3, 4, 5})},    // 50..110 crosses rows 2..5
      {false, Rows({}), 50, 10, Rows({0, 1, 2})},         // upwards
      {true, Rows({1, 3, 8}), 50, 90, Rows({1, 2, 4, 8})},  // inside flips, outside stays
      {true, Rows({2, 3}), 50, 70, Rows({2})},            // the start row stays selected
      {false, Rows({}), 50, 500, Rows({2, 3, 4, 5})},     // clamped to the client height
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.StartY) + "->" + std::to_string(c.EndY));
    TDragSelectLogic d;
    // The press row is StartY / 20, so 50 gives row 2, the row the band keeps selected.
    d.MouseDown(true, true, 100, c.StartY, c.StartY / 20);
    ASSERT_TRUE(d.WantsBegin(100, c.EndY));
    d.BeginDrag(c.Ctrl, c.Before);
    EXPECT_EQ(d.Move(120, c.EndY, Rows()), c.After);
  }
}

TEST(DragSelectLogic, RectangleIsClampedAndResetEndsTheDrag) {
  TDragSelectLogic d;
  d.MouseDown(true, true, 100, 50, 2);
  d.BeginDrag(false, Rows({}));
  // The rectangle spans the press point and the mouse, with the smaller x and y first, x clamped
  // to 0..300 and y to 0..120.
  d.Move(-30, 900, Rows());
  EXPECT_EQ(d.LastRect(), (TDragRect{0, 50, 100, 120}));
  d.Move(999, -5, Rows());
  EXPECT_EQ(d.LastRect(), (TDragRect{100, 0, 300, 50}));
  // Reset reports whether a drag was under way. Afterwards Move selects nothing, and WantsBegin is
  // false until the next MouseDown.
  EXPECT_TRUE(d.Reset());
  EXPECT_FALSE(d.Reset());
  EXPECT_TRUE(d.Move(120, 80, Rows()).empty());
  EXPECT_FALSE(d.WantsBegin(200, 200));
}
