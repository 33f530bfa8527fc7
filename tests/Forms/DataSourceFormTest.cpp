/*
 * Drives the data-source list page through its own widgets, found by object name. The fixture
 * builds a TfrmDataSource over the shared Sources manager and adds records before the page is
 * made. The tests cover rows, search, sorting, delete confirms, the copy/new/edit dialogs,
 * keyboard and tab order, and the background connection test with its progress panel and abort.
 * Persisted changes are checked through a fresh TDataSourceMgr that reads the stored records back.
 * A dialog handler must be registered with WhenModal before the click that opens the dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <memory>

#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"
#include "ListPageTestUtil.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// Sources, LocalID, Messages, Confirms and Errors, used throughout, are members of TListPageWorld;
// Messages collects the texts of the boxes the page shows.
struct DataSourceFormTest : ::testing::Test, TListPageWorld {
  // Owned here so that a test can destroy the page mid-way, either to build a second page over the
  // same state or to drop a running connection test.
  std::unique_ptr<TfrmDataSource> Page;

  // Any earlier page is destroyed by the assignment. Showing the page is needed because isVisible
  // on the progress panel and keyboard focus only work on a shown window.
  TfrmDataSource* Make() {
    Page = std::make_unique<TfrmDataSource>(nullptr, Sources.get());
    Page->resize(760, 540);
    Page->show();
    return Page.get();
  }
  QTreeWidget* List() { return Find<QTreeWidget>(Page.get(), "lvDataSources"); }
  QLineEdit* Search() { return Page->edSearch; }
  QWidget* Panel() { return Find<QWidget>(Page.get(), "pnlProgress"); }
  bool Enabled(const char* AName) { return Find<QPushButton>(Page.get(), AName)->isEnabled(); }
  // Records added before Make come after the existing "local" row, so with it present the first
  // added record is row 1. The return value is the ID that Sources->Add assigns.
  int32_t Add(const std::string& AName, const std::string& AType = "mysql", const std::string& AHost = "localhost",
              int32_t APort = 3306) {
    TDataSourceInfo info;
    info.Name = AName;
    info.DBType = AType;
    info.Host = AHost;
    info.Port = APort;
    info.Database = "db";
    info.User = "u";
    return Sources->Add(info);
  }
  // Opens the editor with a click and runs AAction on it.
  void OnEditor(const char* AButton, std::function<void(QWidget*)> AAction) {
    // The editor is modal and Click returns only after it closes, so the handler has to be queued
    // first.
    WhenModal(std::move(AAction));
    Click(Page.get(), AButton);
  }
  void ShowAndActivate() {
    Page->show();
    Page->activateWindow();
    // Arrow, Tab and Alt keys are only delivered to an active window; kWaitBoundMs bounds the
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Page.get(), kWaitBoundMs));
  }
};

}  // namespace

// The direct slot calls bypass the disabled buttons on purpose: each of the four commands must
// still refuse with the same message, giving four entries, and must not leave the page busy.
TEST_F(DataSourceFormTest, EmptyTableHasNoRowsAndEveryCommandNeedsARow) {
  Sources->Remove(LocalID);
  Make();
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_FALSE(Enabled("btnEdit"));
  EXPECT_FALSE(Enabled("btnCopy"));
  EXPECT_FALSE(Enabled("btnTest"));
  EXPECT_TRUE(Enabled("btnAdd"));
  EXPECT_TRUE(Enabled("btnDelete"));
  Page->btnEditClick();
  Page->btnCopyClick();
  Page->btnTestClick();
  Click(Page.get(), "btnDelete");
  EXPECT_EQ(Messages, std::vector<std::string>(4, "Select a data source first."));
  EXPECT_FALSE(Page->IsBusy());
  // Up and Down pass on: nothing is selected and nothing is consumed.
  for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(Search(), &press);
    // Whether or not the key is accepted, it must not create a current item in the empty list.
    EXPECT_FALSE(press.isAccepted() && List()->currentItem());
  }
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(ListSelectedCount(List()), 0);
}

// Column 0 is a row number and not an ID: after a filter it restarts at 1. Search words are all
// required, case is ignored, and a word may match any column.
TEST_F(DataSourceFormTest, RowsShowTheFieldsAndTheSearchNeedsEveryWordOrThePinyin) {
  Add("crm", "mysql", "localhost");
  Add("warehouse", "postgresql", "db.example", 5432);
  Add("销售", "mssql", "sql.example", 1433);
  Make();
  EXPECT_EQ(Column(List(), 0), (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"local", "crm", "warehouse", "销售"}));
  // The SQLite file has no port to show.
  EXPECT_EQ(Column(List(), 4), (std::vector<std::string>{"", "3306", "5432", "1433"}));
  EXPECT_EQ(Caption(List(), 1), "Name");
  EXPECT_EQ(CurrentText(List(), 1), "local");
  struct TCase {
    const char* Search;
    std::vector<std::string> Names;
  };
  // Trace for "example 54": warehouse matches both words through its host db.example and its port
  // 5432. 销售 matches "example" through sql.example, but its port 1433 lacks "54", so only
  // warehouse stays.
  for (const TCase& c : {TCase{"my loc", {"crm"}}, TCase{"xs", {"销售"}}, TCase{"MY LOC", {"crm"}},
                         TCase{"example 54", {"warehouse"}}, TCase{"nothing", {}},
                         TCase{"", {"local", "crm", "warehouse", "销售"}}}) {
    SCOPED_TRACE(c.Search);
    Search()->setText(QString::fromUtf8(c.Search));
    EXPECT_EQ(Column(List(), 1), c.Names);
    if (!c.Names.empty()) {
      EXPECT_EQ(Column(List(), 0)[0], "1");
    }
    // The first remaining row becomes current, so Edit is enabled exactly when the filter leaves
    // at least one row.
    EXPECT_EQ(Enabled("btnEdit"), !c.Names.empty());
  }
}

// Ports compare as text, so "10000" < "3306" < "5432". A second click on the same header reverses
// the direction. Only the sorted column carries an arrow. The sort state outlives the page, and a
// new page starts sorted that way.
TEST_F(DataSourceFormTest, PortSortsAsTextAndNameTwiceSortsDownKeptByANewPage) {
  Sources->Remove(LocalID);
  Add("b", "mysql", "h", 3306);
  Add("a", "mysql", "h", 10000);
  Add("c", "mysql", "h", 5432);
  Make();
  ClickHeader(List(), 4);
  EXPECT_EQ(Column(List(), 4), (std::vector<std::string>{"10000", "3306", "5432"}));
  EXPECT_EQ(Caption(List(), 4), "Port ▲");
  ClickHeader(List(), 1);
  ClickHeader(List(), 1);
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Caption(List(), 1), "Name ▼");
  EXPECT_EQ(Caption(List(), 4), "Port");
  // Destroying the first page before making the second shows that the sort state comes from
  // storage, not from a widget that is still alive.
  Page.reset();
  Make();
  EXPECT_EQ(Page->SortState().Col, 1);
  EXPECT_FALSE(Page->SortState().Asc);
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(Caption(List(), 1), "Name ▼");
  // The row-number column compares everything equal: the manager's (ID) order.
  ClickHeader(List(), 0);
  // All rows compare equal here, so they fall back to ID order: b, a and c were added in that
  // order.
  EXPECT_EQ(Column(List(), 1), (std::vector<std::string>{"b", "a", "c"}));
}

// The first confirm is refused and all four rows stay. The second is accepted. Both prompts give
// the count and the names in row order, and the fresh manager sees only "local" left on disk.
TEST_F(DataSourceFormTest, DeletingThreeAsksOnceAndRemovesAll) {
  Add("a");
  Add("b");
  Add("c");
  Make();
  SelectRows(List(), {1, 2, 3});
  WhenConfirm(false);
  Click(Page.get(), "btnDelete");
  EXPECT_EQ(List()->topLevelItemCount(), 4);
  SelectRows(List(), {1, 2, 3});
  WhenConfirm(true);
  Click(Page.get(), "btnDelete");
  EXPECT_EQ(Confirms, std::vector<std::string>(2, "Delete these 3 data sources?\n  - a\n  - b\n  - c"));
  EXPECT_EQ(Column(List(), 1), std::vector<std::string>{"local"});
  TDataSourceMgr fresh;
  ASSERT_EQ(fresh.GetAll().size(), 1u);
  EXPECT_EQ(fresh.GetAll()[0].Name, "local");
}

// Row 1 is Sales. The editor opens filled from Sales with the suffixed name. On OK, a new record
// with its own ID is appended as the fourth (local, Sales, zeta, copy), keeping port 3307, and it
// becomes the only selected row.
TEST_F(DataSourceFormTest, CopyOfSalesOpensASuffixedNewRecordAndSelectsItsRow) {
  const int32_t sales = Add("Sales", "mysql", "sales.example", 3307);
  Add("zeta");
  Make();
  SelectRows(List(), {1});
  std::string name, host;
  OnEditor("btnCopy", [&](QWidget* dlg) {
    name = StdStr(Find<QLineEdit>(dlg, "edtName")->text());
    host = StdStr(Find<QLineEdit>(dlg, "edtHost")->text());
    Close(dlg, "btnOK");
  });
  EXPECT_EQ(name, "Sales (copy)");
  EXPECT_EQ(host, "sales.example");
  EXPECT_EQ(CurrentText(List(), 1), "Sales (copy)");
  EXPECT_EQ(ListSelectedCount(List()), 1);
  TDataSourceMgr fresh;
  const auto all = fresh.GetAll();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].Name, "Sales (copy)");
  EXPECT_EQ(all[3].Port, 3307);
  EXPECT_NE(all[3].ID, sales);
}

TEST_F(DataSourceFormTest, NewStartsAsMysqlOnLocalhostAndEditIsReadBack) {
  Make();
  std::vector<std::string> fields;
  OnEditor("btnAdd", [&](QWidget* dlg) {
    fields = {StdStr(Find<QComboBox>(dlg, "cmbDBType")->currentText()), StdStr(Find<QLineEdit>(dlg, "edtHost")->text()),
              StdStr(Find<QLineEdit>(dlg, "edtPort")->text()), StdStr(Find<QLineEdit>(dlg, "edtName")->text())};
    Find<QLineEdit>(dlg, "edtName")->setText("new one");
    Close(dlg, "btnOK");
  });
  // The defaults of a new record: MySQL on localhost, port 3306, and an empty name for the user to
  // fill in.
  EXPECT_EQ(fields, (std::vector<std::string>{"MySQL", "localhost", "3306", ""}));
  EXPECT_EQ(CurrentText(List(), 1), "new one");
  // Edit by double click; the change is read back by a fresh manager.
  WhenModal([](QWidget* dlg) {
    Find<QLineEdit>(dlg, "edtName")->setText("renamed");
    Close(dlg, "btnOK");
  });
  // Emitting the signal runs the page's double-click handler on the current row, which is the
  // record just added.
  emit List()->itemDoubleClicked(List()->currentItem(), 1);
  EXPECT_EQ(CurrentText(List(), 1), "renamed");
  TDataSourceMgr fresh;
  EXPECT_EQ(fresh.GetAll().back().Name, "renamed");
  // The host was not touched in the dialog and must survive the rename.
  EXPECT_EQ(fresh.GetAll().back().Host, "localhost");
}

// With two rows selected, the single-row commands are disabled, yet Return still opens the editor
// for the list's current row. Cancel leaves the record unchanged.
TEST_F(DataSourceFormTest, RubberBandOverTwoRowsDisablesSingleRowCommandsAndEnterEditsTheCurrentRow) {
  Add("alpha");
  Add("beta");
  Make();
  RubberBand(List(), 1, 2);
  EXPECT_EQ(ListSelectedCount(List()), 2);
  EXPECT_FALSE(Enabled("btnEdit"));
  EXPECT_FALSE(Enabled("btnCopy"));
  EXPECT_FALSE(Enabled("btnTest"));
  const int32_t current = ListIndexRow(List());
  // The current row must be one of the added rows, not "local" at row 0.
  ASSERT_GE(current, 1);
  const std::string expected = StdStr(List()->topLevelItem(current)->text(1));
  std::string name;
  WhenModal([&](QWidget* dlg) {
    name = StdStr(Find<QLineEdit>(dlg, "edtName")->text());
    Close(dlg, "btnCancel");
  });
  List()->setFocus();
  QTest::keyClick(List(), Qt::Key_Return);
  EXPECT_EQ(name, expected);
}

// Up from the first row wraps to the last row (alpha), and Down from the last wraps back to the
// first. Tab skips disabled buttons in both directions.
TEST_F(DataSourceFormTest, KeyboardArrowsWrapAndTabCyclesTheEnabledControls) {
  Add("alpha");
  Make();
  ShowAndActivate();
  Search()->setFocus();
  QTest::keyClick(Search(), Qt::Key_Up);
  EXPECT_EQ(CurrentText(List(), 1), "alpha");
  QTest::keyClick(Search(), Qt::Key_Down);
  EXPECT_EQ(CurrentText(List(), 1), "local");
  // Search box, list, then the buttons that can take the focus (all five with one row).
  std::vector<std::string> order;
  // Seven presses: one each for the list and the five buttons, and one more to come back to the
  // search box.
  for (int i = 0; i < 7; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(StdStr(QApplication::focusWidget()->objectName()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"lvDataSources", "btnAdd", "btnCopy", "btnEdit", "btnDelete", "btnTest",
                                             "edSearch"}));
  QTest::keyClick(Search(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "btnTest");
  // Two rows selected: Copy, Edit and Test are skipped.
  SelectRows(List(), {0, 1});
  Search()->setFocus();
  QTest::keyClick(Search(), Qt::Key_Tab, Qt::ShiftModifier);
  // Copy, Edit and Test are disabled with two rows selected, so Shift+Tab goes from the search box
  // to Delete and then to Add.
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "btnDelete");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "btnAdd");
}

// ----------------------------------------------------------------- connection test

TEST_F(DataSourceFormTest, TestOnSqliteCountsTheTables) {
  // Row 0, the local SQLite source, is current by default; the test expects two tables in that
  // file. The test runs in the background: while it runs, the panel is shown, the list is locked
  // and Abort is enabled. WaitForMessages pumps events until the result arrives.
  Make();
  Page->btnTestClick();
  EXPECT_TRUE(Page->IsBusy());
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_FALSE(List()->isEnabled());
  EXPECT_TRUE(Find<QPushButton>(Page.get(), "btnAbortProgress")->isEnabled());
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages, std::vector<std::string>{"Connected: 2 tables found."});
  EXPECT_FALSE(Panel()->isVisible());
  EXPECT_FALSE(Page->IsBusy());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceFormTest, TestOnPostgresCountsAndAWrongPasswordShowsTheDriverTextWithoutIt) {
  // Runs only when a PostgreSQL server is configured. The expected count comes from the manager
  // directly, and the page must report the same number.
  if (!HavePostgres()) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  Sources->Remove(LocalID);
  const int32_t tables = Sources->TestConnection(PostgresInfo());
  AddPostgres("pg");
  AddPostgres("pg wrong", "wrong-secret-pw");
  Make();
  Page->btnTestClick();
  ASSERT_TRUE(WaitForMessages(1));
  SelectRows(List(), {1});
  // The first test used the current row 0 ("pg"); this one runs on "pg wrong".
  Page->btnTestClick();
  ASSERT_TRUE(WaitForMessages(2));
  ASSERT_EQ(Messages.size(), 2u);
  // The text uses the singular form for exactly one table.
  EXPECT_EQ(Messages[0], tables == 1 ? std::string("Connected: 1 table found.")
                                     : "Connected: " + std::to_string(tables) + " tables found.");
  // One box, with the server's own reason.
  EXPECT_THAT(Messages[1], testing::StartsWith("The connection test failed.\n\nPostgreSQL connection failed"));
  // The driver's reason is passed on, but the password must not appear in it.
  EXPECT_THAT(Messages[1], Not(HasSubstr("wrong-secret-pw")));
  EXPECT_TRUE(Errors.empty());
}

namespace {
// The listener takes connections on a local port but never replies, so a PostgreSQL connect to it
// stays pending until it is aborted. The record lands at row 1, after "local". The test is skipped
// when the PostgreSQL library cannot be loaded.
struct SilentTest : DataSourceFormTest {
  std::unique_ptr<TSilentListener> Listener;
  void SetUp() override {
    try {
      LoadPostgresLib();
    } catch (const std::exception& e) {
      GTEST_SKIP() << e.what();
    }
    Listener = std::make_unique<TSilentListener>();
    // A port of zero would mean the listener did not bind.
    ASSERT_GT(Listener->Port(), 0);
    Add("silent", "postgresql", "127.0.0.1", Listener->Port());
  }
};
}  // namespace

// Alt+A uses the abort button's mnemonic. The page becomes usable again at once, while the
// abandoned connect ends in the background soon after.
TEST_F(SilentTest, AbortByAltAHidesThePanelEndsTheTestAndANextTestShowsItsCount) {
  Make();
  ShowAndActivate();
  SelectRows(List(), {1});
  Page->btnTestClick();
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(Panel()->isVisible());
  EXPECT_TRUE(Page->IsBusy());
  EXPECT_FALSE(NoTaskRuns());
  PressAlt(Page.get(), Qt::Key_A);
  EXPECT_FALSE(Panel()->isVisible());
  EXPECT_FALSE(Page->IsBusy());
  EXPECT_TRUE(List()->isEnabled());
  EXPECT_TRUE(Enabled("btnTest"));
  // The abandoned test's connect ends with the abort, though the server never answers.
  EXPECT_TRUE(PumpUntil(NoTaskRuns));
  // A next test shows its own count.
  SelectRows(List(), {0});
  Page->btnTestClick();
  ASSERT_TRUE(WaitForMessages(1));
  EXPECT_EQ(Messages, std::vector<std::string>{"Connected: 2 tables found."});
  // Waits for every task to end, then pumps a little longer, so a late result from the aborted
  // test would show up as a second message.
  EXPECT_TRUE(PumpUntil(NoTaskRuns, std::chrono::seconds(30)));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Panel()->isVisible());
}

// With the page gone, the aborted test must neither show a box nor report an error.
TEST_F(SilentTest, DestroyingThePageDuringATestAbortsItAndItsEndIsDropped) {
  Make();
  SelectRows(List(), {1});
  Page->btnTestClick();
  PumpFor(std::chrono::milliseconds(200));
  ASSERT_TRUE(Page->IsBusy());
  Page.reset();
  EXPECT_TRUE(PumpUntil(NoTaskRuns));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceFormTest, ChineseCaptionsAndTheAbortMnemonic) {
  // Switches the language for this scope only. The captions must keep their mnemonics, and the
  // progress panel keeps the size 420 × 120.
  TLanguageScope zh(langZH);
  Make();
  EXPECT_EQ(Find<QPushButton>(Page.get(), "btnAbortProgress")->text(), QString::fromUtf8("中止(&A)"));
  EXPECT_EQ(Find<QPushButton>(Page.get(), "btnAdd")->text(), QString::fromUtf8("新建(&N)"));
  EXPECT_EQ(Caption(List(), 0), "序号");
  EXPECT_EQ(Find<QWidget>(Page.get(), "pnlProgress")->size(), QSize(420, 120));
}
