/*
 * Tests the data-set list page (TfrmDataSet) by driving its widgets over the data-source and
 * data-set managers that TListPageWorld supplies, together with its helpers for columns, header
 * captions, rows and captured message and confirm boxes. Each test first sets up records through
 * the managers and then calls Make, so the page opens on that state. Rebuilding the page after
 * reset shows which view state outlives one page instance. Changes are checked again through a new
 * TDataSetMgr, so they must have reached the store and not only the list.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>

#include "ListPageTestUtil.h"

namespace {

struct DataSetFormTest : ::testing::Test, TListPageWorld {
  // Owned here so that reset destroys the page before Make builds another, which the sort test
  // relies on.
  std::unique_ptr<TfrmDataSet> Page;

  void Make() {
    // Built with no parent over the world's managers; data sets added after this only appear after
    // RefreshList, as in the copy test.
    Page = std::make_unique<TfrmDataSet>(nullptr, Sources.get(), DataSets.get());
    Page->resize(760, 540);
    Page->show();
  }
  QTreeWidget* List() { return Find<QTreeWidget>(Page.get(), "lvDataSets"); }
  bool Enabled(const char* AName) { return Find<QPushButton>(Page.get(), AName)->isEnabled(); }
};

}  // namespace

TEST_F(DataSetFormTest, RowsShowTheSourceNameEmptyWhenTheSourceIsGone) {
  TDataSourceInfo other;
  other.Name = "archive";
  other.DBType = "sqlite";
  const int32_t otherID = Sources->Add(other);
  AddDataSet("old", "SELECT 1", otherID);
  AddDataSet("loose", "SELECT 1", -1);
  // The source is removed after a data set points at it, so "old" keeps an ID with no source
  // behind it, just as "loose" does with -1.
  Sources->Remove(otherID);
  Make();
  // "sales" and "totals" are set up by the world and belong to the local source, so they come
  // first.
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"sales", "totals", "old", "loose"}));
  // A missing source and an ID of -1 both show an empty cell rather than dropping the row.
  EXPECT_EQ(Column(List(), 2), (std::vector<std::string>{"local", "local", "", ""}));
  EXPECT_EQ(Caption(List(), 2), "Data source");
  // The search looks in the data-source name too.
  Page->edSearch->setText("loc");
  // "loc" is in no data-set name, so only rows whose source is "local" remain.
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"sales", "totals"}));
  Page->edSearch->setText("old");
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"old"}));
}

TEST_F(DataSetFormTest, SortBySourceThenNameDownIsKeptByANewPage) {
  TDataSourceInfo other;
  other.Name = "Archive";
  other.DBType = "sqlite";
  const int32_t archive = Sources->Add(other);
  AddDataSet("beta", "SELECT 1", archive);
  Make();
  ClickHeader(List(), 2);
  // The exchange sort's own tie order: swapping sales with beta moves sales past totals.
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"beta", "totals", "sales"}));
  // A sorted header gains an arrow, here ascending.
  EXPECT_EQ(Caption(List(), 2), "Data source ▲");
  ClickHeader(List(), 1);
  // A second click on the same header reverses the order, so Name now sorts descending.
  ClickHeader(List(), 1);
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"totals", "sales", "beta"}));
  // Destroying and rebuilding the page checks that the sort column and direction are kept, not
  // only the rows.
  Page.reset();
  Make();
  EXPECT_EQ(Caption(List(), 1), "Name ▼");
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"totals", "sales", "beta"}));
}

TEST_F(DataSetFormTest, EmptyTableNoticesAndCopySelectsTheNewRow) {
  // Emptying the table before Make means the page opens with no rows and nothing selected.
  for (const TDataSetInfo& d : DataSets->GetAll()) DataSets->Remove(d.ID);
  Make();
  EXPECT_FALSE(Enabled("btnEdit"));
  EXPECT_FALSE(Enabled("btnCopy"));
  // Calling the handlers directly gets past the disabled buttons; each of the three actions gives
  // the same notice, which the three equal messages check.
  Page->btnEditClick();
  Page->btnCopyClick();
  Click(Page.get(), "btnDelete");
  EXPECT_EQ(Messages, std::vector<std::string>(3, "Select a data set first."));

  AddDataSet("Sales", "SELECT * FROM sales");
  Page->RefreshList(-1);
  std::string name;
  // WhenModal runs while the copy dialog is modal: it reads the name the dialog proposes, then
  // accepts so Click can return.
  WhenModal([&](QWidget* dlg) {
    name = StdStr(Find<QLineEdit>(dlg, "edtName")->text());
    Close(dlg, "btnOK");
  });
  Click(Page.get(), "btnCopy");
  EXPECT_EQ(name, "Sales (copy)");
  // After the copy, the new row is the current one.
  EXPECT_EQ(CurrentText(List(), 1), "Sales (copy)");
  // A manager built anew reads what was stored, so the copy is checked beyond the page's own list.
  TDataSetMgr fresh(Sources.get());
  ASSERT_EQ(fresh.GetAll().size(), 2u);
  EXPECT_EQ(fresh.GetAll()[1].QuerySQL, "SELECT * FROM sales");
  // The copy keeps the original's SQL and its source; only the name gets the suffix.
  EXPECT_EQ(fresh.GetAll()[1].DataSourceID, LocalID);
}

TEST_F(DataSetFormTest, EditByEnterAndDeleteTwoAfterOneConfirmationAreReadBack) {
  AddDataSet("third", "SELECT 3");
  Make();
  Page->edSearch->setText("tot");
  WhenModal([](QWidget* dlg) {
    Find<QLineEdit>(dlg, "edtName")->setText("grand totals");
    Close(dlg, "btnOK");
  });
  // The filter leaves one row, "totals", and Enter in the search box opens it for editing.
  QTest::keyClick(Page->edSearch, Qt::Key_Return);
  Page->edSearch->clear();
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"sales", "grand totals", "third"}));
  // Rows 0 and 2 are "sales" and "third", with the edited row between them.
  SelectRows(List(), {0, 2});
  WhenConfirm(true);
  Click(Page.get(), "btnDelete");
  // A single confirmation lists every selected name in list order.
  EXPECT_EQ(Confirms, std::vector<std::string>{"Delete these 2 data sets?\n  - sales\n  - third"});
  TDataSetMgr fresh(Sources.get());
  ASSERT_EQ(fresh.GetAll().size(), 1u);
  EXPECT_EQ(fresh.GetAll()[0].Name, "grand totals");
  EXPECT_EQ(Column(List(), 1), std::vector<std::string>{"grand totals"});
}
