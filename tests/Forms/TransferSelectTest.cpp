/*
 * Drives the transfer-selection dialog through ShowTransferSelect, with WhenModal acting on the
 * dialog while it is modal, then checks the call's result and the ticks written back into each
 * group's Selected vector. Group builds one group whose RefIDs are the row positions, and
 * SampleGroups gives two data-source rows and one alias row. List, Ticks, ClickRow and RowHeight
 * read and click the dialog's "lstItems" list. The tests cover toggling by buttons and clicks,
 * fixed geometry, Chinese captions, Esc, and input with no rows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"
#include "Forms/TransferSelectForm.h"
#include "FormsTestUtil.h"

namespace {

TTransferGroup Group(const std::string& ATitle, TTransferGroupKind AKind, std::vector<std::string> AItems) {
  TTransferGroup g;
  g.Title = ATitle;
  g.Kind = AKind;
  g.Items = std::move(AItems);
  g.Selected.assign(g.Items.size(), false);  // the dialog ticks every row anyway
  // RefIDs are simply 0..n-1, so three items get 0, 1 and 2.
  for (size_t i = 0; i < g.Items.size(); ++i) g.RefIDs.push_back(int32_t(i));
  return g;
}

std::vector<TTransferGroup> SampleGroups() {
  return {Group("Data sources", gkDS, {"sales", "local - the test file"}),
          Group("Aliases", gkAlias, {"&co& -> {%monthly%}"})};
}

struct TTransferSelectTest : ::testing::Test {
  TTransferSelectTest() { FormsApp(); }
  // Every test runs in English, so captions compare against English text, unless the test opens
  // its own scope as the Chinese test does.
  TLanguageScope Lang{langEN};
};

QListWidget* List(QWidget* ADlg) { return ADlg->findChild<QListWidget*>("lstItems"); }

std::vector<bool> Ticks(QWidget* ADlg) {
  std::vector<bool> t;
  QListWidget* list = List(ADlg);
  for (int i = 0; i < list->count(); ++i) t.push_back(list->item(i)->checkState() == Qt::Checked);
  return t;
}

// Clicks AX pixels right of the row's left edge at its vertical middle, on the viewport where the
// rows are painted; the tests pass h/2 to hit the tick box and h+30 to hit the text.
void ClickRow(QWidget* ADlg, int ARow, int AX) {
  QListWidget* list = List(ADlg);
  const QRect r = list->visualItemRect(list->item(ARow));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(r.left() + AX, r.center().y()));
}

// Measures row 0, so the dialog must show at least one row.
int RowHeight(QWidget* ADlg) { return List(ADlg)->visualItemRect(List(ADlg)->item(0)).height(); }

}  // namespace

TEST_F(TTransferSelectTest, RowsStartTickedAndEveryControlTogglesTheRightRows) {
  std::vector<TTransferGroup> groups = SampleGroups();
  bool seen = false;
  WhenModal([&](QWidget* dlg) {
    seen = true;
    EXPECT_EQ(dlg->windowTitle(), "Export");
    QListWidget* list = List(dlg);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3);
    // Each row reads "[group title] item", and the item text keeps characters such as &, {, % and
    // -> exactly as given.
    EXPECT_EQ(list->item(0)->text(), "[Data sources] sales");
    EXPECT_EQ(list->item(1)->text(), "[Data sources] local - the test file");
    EXPECT_EQ(list->item(2)->text(), "[Aliases] &co& -> {%monthly%}");
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{true, true, true}));

    // Starting from all ticked, flipping the two data-source rows gives false, false, true; the
    // alias row stays ticked.
    ClickButton(dlg, "btnGroupDS");  // flips every data-source row
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, false, true}));
    ClickButton(dlg, "btnGroupDataSet");  // a kind without rows
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, false, true}));
    ClickButton(dlg, "btnSelectAll");
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{true, true, true}));
    ClickButton(dlg, "btnSelectNone");
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, false, false}));
    // After Select None, flipping the alias group's single row gives false, false, true.
    ClickButton(dlg, "btnGroupAlias");
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, false, true}));

    // A click on the text toggles the row; one on the tick box toggles it once.
    const int h = RowHeight(dlg);
    // Row 1 goes from false to true, and the second click brings it back to false; the click at
    // h/2 on row 0's tick box then flips it exactly once, from false to true.
    ClickRow(dlg, 1, h + 30);
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, true, true}));
    ClickRow(dlg, 1, h + 30);
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{false, false, true}));
    ClickRow(dlg, 0, h / 2);
    EXPECT_EQ(Ticks(dlg), (std::vector<bool>{true, false, true}));
    ClickButton(dlg, "btnOK");
  });
  // OK returns true and writes the final ticks back by group, giving {true, false} for the data
  // sources and {true} for the aliases.
  ASSERT_TRUE(ShowTransferSelect("Export", groups));
  EXPECT_TRUE(seen);
  EXPECT_EQ(groups[0].Selected, (std::vector<bool>{true, false}));
  EXPECT_EQ(groups[1].Selected, (std::vector<bool>{true}));
}

TEST_F(TTransferSelectTest, LayoutOfTheDialog) {
  std::vector<TTransferGroup> groups = SampleGroups();
  WhenModal([&](QWidget* dlg) {
    EXPECT_EQ(dlg->size(), QSize(660, 560));
    EXPECT_EQ(List(dlg)->geometry(), QRect(16, 38, 628, 466));
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnOK")->geometry(), QRect(468, 516, 84, 30));
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnCancel")->geometry(), QRect(560, 516, 84, 30));
    EXPECT_TRUE(dlg->findChild<QPushButton*>("btnOK")->isDefault());
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnSelectAll")->geometry(), QRect(508, 8, 64, 22));
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnSelectNone")->geometry(), QRect(580, 8, 64, 22));
    // The group buttons in kind order, each as wide as its caption + 24, 8 apart.
    int x = 16;
    // Worked example: x starts at 16; if a caption measures 100 px, its button is 124 wide and the
    // next starts at 16 + 124 + 8 = 148.
    for (const char* name : {"btnGroupDS", "btnGroupDataSet", "btnGroupAlias", "btnGroupTemplate"}) {
      auto* b = dlg->findChild<QPushButton*>(name);
      ASSERT_TRUE(b) << name;
      EXPECT_EQ(b->geometry(), QRect(x, 6, b->fontMetrics().horizontalAdvance(b->text()) + 24, 24)) << name;
      x += b->width() + 8;
    }
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnGroupDS")->text(), "All &Data sources");
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnGroupDataSet")->text(), "All Data &sets");
    ClickButton(dlg, "btnCancel");
  });
  EXPECT_FALSE(ShowTransferSelect("Export", groups));
}

TEST_F(TTransferSelectTest, ChineseCaptionsRunOnWithoutABlank) {
  TLanguageScope zh(langZH);
  std::vector<TTransferGroup> groups = {Group(T("transfer.group.datasources"), gkDS, {"销售"})};
  WhenModal([&](QWidget* dlg) {
    // In Chinese the mnemonic is appended as "(&D)" directly after the caption, while in English
    // the & sits inside the caption.
    EXPECT_EQ(dlg->findChild<QPushButton*>("btnGroupDS")->text(), QString::fromUtf8("全选数据源(&D)"));
    EXPECT_EQ(List(dlg)->item(0)->text(), QStr("[" + T("transfer.group.datasources") + "] 销售"));
    ClickButton(dlg, "btnCancel");
  });
  ShowTransferSelect(T("transfer.title.export"), groups);
}

TEST_F(TTransferSelectTest, EscCancelsAndLeavesTheGroupsAsTheyWere) {
  std::vector<TTransferGroup> groups = SampleGroups();
  WhenModal([](QWidget* dlg) {
    ClickButton(dlg, "btnSelectNone");
    // Esc goes to the focused widget, or to the dialog when nothing has focus.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Escape);
  });
  EXPECT_FALSE(ShowTransferSelect("Import", groups));
  // Cancel returns false, and every Selected value stays as Group set it.
  EXPECT_EQ(groups[0].Selected, (std::vector<bool>{false, false}));  // untouched
}

TEST_F(TTransferSelectTest, NothingToShowIsAnEmptyWindowThatCancels) {
  // Both an empty group list and a group without items count as nothing to show: the result is an
  // untitled 400x120 window with no child widgets, and closing it returns false.
  for (std::vector<TTransferGroup> groups : {std::vector<TTransferGroup>{}, {Group("Aliases", gkAlias, {})}}) {
    bool seen = false;
    WhenModal([&seen](QWidget* dlg) {
      seen = true;
      EXPECT_EQ(dlg->size(), QSize(400, 120));
      EXPECT_EQ(dlg->windowTitle(), "");
      EXPECT_TRUE(dlg->findChildren<QWidget*>().isEmpty());
      dlg->close();
    });
    EXPECT_FALSE(ShowTransferSelect("Import", groups));
    EXPECT_TRUE(seen);
  }
}
