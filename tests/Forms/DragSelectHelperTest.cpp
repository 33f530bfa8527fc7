/*
 * Checks rubber-band drag selection on a multi-selection QTreeWidget by sending mouse and focus
 * events straight to its viewport. A press followed by a move past a small threshold starts a
 * drag, which shows a QRubberBand and selects the rows between the press row and the cursor,
 * clamped to the visible area. Ctrl inverts the earlier selection inside the band. Release, a
 * double click or loss of focus ends the drag. Further tests check that single-selection lists are
 * left alone, that each move emits exactly one selection change, and that either object may be
 * destroyed first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QSignalSpy>
#include <QTreeWidget>
#include <memory>
#include <set>

#include "Forms/DragSelectHelperQt.h"
#include "FormsTestUtil.h"

namespace {

// A report-style list of 30 rows in a 400 x 300 widget, so that the last rows lie
// below the visible area, with the helper attached.
struct TDragFixture : ::testing::Test {
  std::unique_ptr<QTreeWidget> List;
  // Declared after List, so by default the helper is destroyed before the list; each test may
  // reset either one explicitly.
  std::unique_ptr<TDragSelectHelper> Helper;

  TDragFixture() {
    FormsApp();
    List = std::make_unique<QTreeWidget>();
    List->setColumnCount(3);
    List->setHeaderLabels({"No.", "Name", "Size"});
    List->setRootIsDecorated(false);
    List->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int i = 0; i < 30; ++i)
      new QTreeWidgetItem(List.get(), {QString::number(i + 1), QString("template %1.xlsx").arg(i), "12 KB"});
    List->resize(400, 300);
    List->show();
    // Attached only after the rows exist and the list is shown.
    Helper = std::make_unique<TDragSelectHelper>(List.get());
  }

  QWidget* Viewport() const { return List->viewport(); }
  // The centre of the row's column-1 cell in viewport coordinates, where the events are sent; dx
  // shifts it sideways.
  QPoint RowPoint(int row, int dx = 0) const {
    return List->visualRect(List->model()->index(row, 1)).center() + QPoint(dx, 0);
  }
  std::set<int> Selected() const {
    std::set<int> rows;
    for (const QModelIndex& i : List->selectionModel()->selectedRows()) rows.insert(i.row());
    return rows;
  }
  // Follows Qt's convention: a press and a release name the left button as the one that changed,
  // and a move reports it only as held.
  void Press(QPoint p, int mods = 0) { SendMouse(Viewport(), QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, mods); }
  void Move(QPoint p, int mods = 0) { SendMouse(Viewport(), QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, mods); }
  void Release(QPoint p, int mods = 0) { SendMouse(Viewport(), QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, mods); }
  // Null when no band was ever created, or once the helper is gone.
  QRubberBand* Band() const { return Viewport()->findChild<QRubberBand*>(); }
  bool BandShown() const { return Band() && Band()->isVisible(); }
};

}  // namespace

// Moves of 4 px stay under the threshold, which a 5 px move passes, so the list's own click
// selection applies.
TEST_F(TDragFixture, SmallMovesSelectAsTheListDoes) {
  const QPoint start = RowPoint(2);
  Press(start);
  Move(start + QPoint(4, -4));
  Move(start + QPoint(-4, 4));
  EXPECT_FALSE(Helper->Dragging());
  EXPECT_FALSE(BandShown());
  Release(start + QPoint(-4, 4));
  EXPECT_EQ(Selected(), (std::set<int>{2}));
}

// A plain drag replaces the earlier selection, so row 8 is dropped. The band runs from the press
// point's y to the cursor's y.
TEST_F(TDragFixture, DragFromRow2To5SelectsExactlyThose) {
  List->topLevelItem(8)->setSelected(true);
  Press(RowPoint(2));
  Move(RowPoint(2) + QPoint(0, 5));  // past the threshold
  EXPECT_TRUE(Helper->Dragging());
  Move(RowPoint(5));
  EXPECT_EQ(Selected(), (std::set<int>{2, 3, 4, 5}));
  ASSERT_TRUE(BandShown());
  const TDragRect r = Helper->LastRect();
  // TDragRect holds edges; the band's geometry turns them into width = Right − Left and height =
  // Bottom − Top.
  EXPECT_EQ(Band()->geometry(), QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top));
  EXPECT_EQ(r.Top, RowPoint(2).y());
  EXPECT_EQ(r.Bottom, RowPoint(5).y());
  Release(RowPoint(5));
  EXPECT_FALSE(Helper->Dragging());
  EXPECT_FALSE(BandShown());
  EXPECT_EQ(Selected(), (std::set<int>{2, 3, 4, 5}));  // the release keeps the band's selection
}

// Moving back above the press row selects from the cursor down to the press row, so 7–9 are
// dropped and 4–5 are added.
TEST_F(TDragFixture, DraggingBackUpShrinksTheSelection) {
  Press(RowPoint(6));
  Move(RowPoint(9));
  EXPECT_EQ(Selected(), (std::set<int>{6, 7, 8, 9}));
  Move(RowPoint(4));
  EXPECT_EQ(Selected(), (std::set<int>{4, 5, 6}));
  Release(RowPoint(4));
}

TEST_F(TDragFixture, CtrlInvertsTheEarlierSelectionInsideTheBand) {
  List->topLevelItem(1)->setSelected(true);
  List->topLevelItem(3)->setSelected(true);
  List->topLevelItem(10)->setSelected(true);
  Press(RowPoint(2), Qt::ControlModifier);  // the list adds row 2
  Move(RowPoint(4), Qt::ControlModifier);
  // 1 and 10 outside keep their state, 3 inside flips off, 4 inside flips on, 2 is the start row.
  EXPECT_EQ(Selected(), (std::set<int>{1, 2, 4, 10}));
  Release(RowPoint(4), Qt::ControlModifier);
  EXPECT_EQ(Selected(), (std::set<int>{1, 2, 4, 10}));
}

// The cursor at (−50, 5000) clamps Left to 0 and Bottom to the viewport height, and Right becomes
// the press x. Only rows from 3 down to the last visible row are selected.
TEST_F(TDragFixture, TheBandIsClampedToTheClientArea) {
  Press(RowPoint(3));
  Move(QPoint(-50, 5000));
  const TDragRect r = Helper->LastRect();
  EXPECT_EQ(r.Left, 0);
  EXPECT_EQ(r.Top, RowPoint(3).y());
  EXPECT_EQ(r.Right, RowPoint(3).x());
  EXPECT_EQ(r.Bottom, Viewport()->height());
  const std::set<int> sel = Selected();
  EXPECT_TRUE(sel.count(3) && sel.count(4));
  EXPECT_FALSE(sel.count(29)) << "rows below the visible area stay out";
  EXPECT_FALSE(sel.count(2));
  Release(QPoint(-50, 5000));
}

// With SingleSelection the helper starts no drag, and the list keeps at most one row selected.
TEST_F(TDragFixture, SingleSelectionListIgnoresTheHelper) {
  List->setSelectionMode(QAbstractItemView::SingleSelection);
  Press(RowPoint(2));
  Move(RowPoint(5));
  EXPECT_FALSE(Helper->Dragging());
  EXPECT_FALSE(BandShown());
  Release(RowPoint(5));
  EXPECT_LE(Selected().size(), 1u);
}

// Each move applies the band's rows as a single selection change, not one change per row.
TEST_F(TDragFixture, OneSelectionChangePerMove) {
  QSignalSpy spy(List->selectionModel(), &QItemSelectionModel::selectionChanged);
  Press(RowPoint(2));
  spy.clear();
  for (int row = 3; row <= 8; ++row) {
    Move(RowPoint(row));
    EXPECT_EQ(spy.count(), 1) << "move to row " << row;
    spy.clear();
  }
  Release(RowPoint(8));
}

TEST_F(TDragFixture, DoubleClickEndsTheDragAndThePageStillOpensTheRow) {
  QSignalSpy opened(List.get(), &QAbstractItemView::doubleClicked);
  Press(RowPoint(3));
  Move(RowPoint(6));
  ASSERT_TRUE(BandShown());
  SendMouse(Viewport(), QEvent::MouseButtonDblClick, RowPoint(6), Qt::LeftButton, Qt::LeftButton);
  EXPECT_FALSE(Helper->Dragging());
  EXPECT_FALSE(BandShown());
  Release(RowPoint(6));

  // An ordinary double click on a row reaches the page's handler.
  opened.clear();
  // A press and release first, so that the double click arrives as it does in a real click
  // sequence.
  Press(RowPoint(4));
  Release(RowPoint(4));
  SendMouse(Viewport(), QEvent::MouseButtonDblClick, RowPoint(4), Qt::LeftButton, Qt::LeftButton);
  Release(RowPoint(4));
  ASSERT_EQ(opened.count(), 1);
  EXPECT_EQ(opened.at(0).at(0).value<QModelIndex>().row(), 4);
  EXPECT_FALSE(Helper->Dragging());
}

TEST_F(TDragFixture, FocusLossEndsTheDrag) {
  Press(RowPoint(3));
  Move(RowPoint(6));
  ASSERT_TRUE(BandShown());
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(List.get(), &out);
  EXPECT_FALSE(Helper->Dragging());
  EXPECT_FALSE(BandShown());
  Move(RowPoint(9));  // the button is still down, but the drag is over
  EXPECT_FALSE(BandShown());
  Release(RowPoint(9));
}

TEST_F(TDragFixture, DestroyingTheHelperGivesTheListBack) {
  QSignalSpy opened(List.get(), &QAbstractItemView::doubleClicked);
  // The band is a child of the viewport, and it must go with the helper.
  Helper.reset();
  EXPECT_EQ(Band(), nullptr);
  Press(RowPoint(2));
  Move(RowPoint(5));
  EXPECT_EQ(Band(), nullptr);
  EXPECT_FALSE(Selected().empty());  // the list's own drag selection works again
  Release(RowPoint(5));
  Press(RowPoint(4));
  Release(RowPoint(4));
  SendMouse(Viewport(), QEvent::MouseButtonDblClick, RowPoint(4), Qt::LeftButton, Qt::LeftButton);
  Release(RowPoint(4));
  EXPECT_EQ(opened.count(), 1);
}

TEST_F(TDragFixture, TheListMayGoBeforeTheHelper) {
  Press(RowPoint(2));
  Move(RowPoint(5));
  // Reverses the default order, so the list is destroyed while the helper still refers to it.
  List.reset();
  Helper.reset();  // must not touch the deleted list
  SUCCEED();
}
