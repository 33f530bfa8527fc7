/*
 * Checks that ListViewAutoFit sets each column to its widest text, header caption or cell, plus
 * 16, measured with the list's font; a list with no rows keeps its widths.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include "Forms/ListViewHelpers.h"
#include "FormsTestUtil.h"

TEST(ListViewAutoFit, WidestTextPlusSixteen) {
  FormsApp();
  QTreeWidget lv;
  lv.setColumnCount(3);
  lv.setHeaderLabels({"Name", "A much longer caption", "C"});
  lv.setColumnWidth(2, 333);
  new QTreeWidgetItem(&lv, QStringList{"short", "x", "一个很长的中文数据集名称"});
  // This row has one cell, so columns 1 and 2 are measured from the first row and the captions.
  new QTreeWidgetItem(&lv, QStringList{"a considerably wider cell text"});  // fewer sub-items
  ListViewAutoFit(&lv);
  QFontMetrics fm(lv.font());
  EXPECT_EQ(lv.columnWidth(0), fm.horizontalAdvance("a considerably wider cell text") + 16);
  EXPECT_EQ(lv.columnWidth(1), fm.horizontalAdvance("A much longer caption") + 16);
  EXPECT_EQ(lv.columnWidth(2), fm.horizontalAdvance("一个很长的中文数据集名称") + 16);
}

TEST(ListViewAutoFit, NoItemsLeavesWidths) {
  FormsApp();
  QTreeWidget lv;
  lv.setColumnCount(2);
  lv.setColumnWidth(0, 123);
  ListViewAutoFit(&lv);
  EXPECT_EQ(lv.columnWidth(0), 123);
}
