#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"
#include "EditorTestUtil.h"
#include "Forms/DataSourceEditForm.h"
#include "Forms/ProgressPanel.h"

using testing::HasSubstr;
using testing::Not;

namespace {

struct DataSourceEditTest : ::testing::Test, TEditorWorld {
  TfrmDataSourceEdit Dlg;

  QLineEdit* Edit(const char* AName) { return Find<QLineEdit>(&Dlg, AName); }
  QComboBox* Types() { return Find<QComboBox>(&Dlg, "cmbDBType"); }
  QWidget* Panel() { return Find<QWidget>(&Dlg, "pnlProgress"); }
  // Runs Execute with AAction on the open dialog.
  bool Run(TDataSourceInfo& AInfo, std::function<void(QWidget*)> AAction) {
    WhenModal(std::move(AAction));
    return Dlg.Execute(AInfo);
  }
  std::vector<std::string> ServerFields() {
    std::vector<std::string> r;
    for (const char* n : {"edtHost", "edtPort", "edtUser", "edtPassword", "edtDatabase"})
      r.push_back((Edit(n)->isEnabled() ? "on:" : "off:") + StdStr(Edit(n)->text()));
    return r;
  }
  static TDataSourceInfo Server() {
    TDataSourceInfo i;
    i.ID = 7;
    i.Name = "crm";
    i.DBType = "mysql";
    i.Host = "db.local";
    i.Port = 3306;
    i.User = "u";
    i.Password = "pw";
    i.Database = "crm";
    return i;
  }
};

}  // namespace

TEST_F(DataSourceEditTest, FileDatabaseShowsOnlyTheFilePathAndStoresTheTypeAsShown) {
  TDataSourceInfo info;
  info.ID = 3;
  info.Name = "  local  ";
  info.DBType = "sqlite";
  info.Host = "leftover";
  info.Port = 5;
  info.FilePath = SalesFile;
  std::vector<std::string> fields;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    EXPECT_EQ(Types()->currentText(), "SQLite");
    fields = ServerFields();
    EXPECT_TRUE(Edit("edtFilePath")->isEnabled());
    EXPECT_EQ(dlg->windowTitle(), "Calvendrix v1.2.0.0");
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(fields, (std::vector<std::string>(5, "off:")));
  EXPECT_EQ(info.DBType, "SQLite");
  EXPECT_EQ(info.Name, "local");
  EXPECT_EQ(info.Host, "");
  EXPECT_EQ(info.Port, 0);
  EXPECT_EQ(info.FilePath, SalesFile);
  EXPECT_EQ(info.ID, 3);
}

TEST_F(DataSourceEditTest, SwitchingTheTypeEmptiesTheFieldsItDoesNotUse) {
  TDataSourceInfo info = Server();
  std::vector<std::string> before, asFile, back;
  std::string pathAfterBack;
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    before = ServerFields();
    Types()->setCurrentText("SQLite");
    asFile = ServerFields();
    Edit("edtFilePath")->setText("/tmp/x.db");
    Types()->setCurrentText("MySQL");
    back = ServerFields();
    pathAfterBack = StdStr(Edit("edtFilePath")->text());
    EXPECT_FALSE(Edit("edtFilePath")->isEnabled());
    Click(dlg, "btnCancel");
  }));
  EXPECT_EQ(before, (std::vector<std::string>{"on:db.local", "on:3306", "on:u", "on:pw", "on:crm"}));
  EXPECT_EQ(asFile, (std::vector<std::string>(5, "off:")));
  EXPECT_EQ(back, (std::vector<std::string>(5, "on:")));
  EXPECT_EQ(pathAfterBack, "");
}

TEST_F(DataSourceEditTest, PortAndPasswordAndTrimming) {
  struct TCase {
    const char* Port;
    int32_t Stored;
  };
  for (const TCase& c : {TCase{"abc", 0}, TCase{" 5432 ", 5432}, TCase{"0", 0}, TCase{"99999999999", 0}}) {
    SCOPED_TRACE(c.Port);
    TDataSourceInfo info = Server();
    ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
      Edit("edtPort")->setText(c.Port);
      Edit("edtPassword")->setText("  pass word  ");
      Edit("edtHost")->setText("  h  ");
      Click(dlg, "btnOK");
    }));
    EXPECT_EQ(info.Port, c.Stored);
    EXPECT_EQ(info.Password, "  pass word  ");
    EXPECT_EQ(info.Host, "h");
    EXPECT_EQ(info.DBType, "MySQL");
  }
  // A stored port 0 shows an empty field; the password is masked.
  TDataSourceInfo info = Server();
  info.Port = 0;
  QString port;
  QLineEdit::EchoMode echo = QLineEdit::Normal;
  Run(info, [&](QWidget* dlg) {
    port = Edit("edtPort")->text();
    echo = Edit("edtPassword")->echoMode();
    Click(dlg, "btnCancel");
  });
  EXPECT_EQ(port, "");
  EXPECT_EQ(echo, QLineEdit::Password);
}

TEST_F(DataSourceEditTest, CancelAndEscLeaveTheRecord) {
  for (bool esc : {false, true}) {
    TDataSourceInfo info = Server();
    EXPECT_FALSE(Run(info, [&](QWidget* dlg) {
      Edit("edtName")->setText("changed");
      if (esc) QTest::keyClick(dlg, Qt::Key_Escape);
      else Click(dlg, "btnCancel");
    }));
    EXPECT_EQ(info.Name, "crm");
  }
}

TEST_F(DataSourceEditTest, NameIsRequiredAndTheTestNeedsAType) {
  TDataSourceInfo info = Server();
  info.DBType = "nosuchtype";
  bool nameFocused = false, typeFocused = false, stillOpen = false;
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    EXPECT_EQ(Types()->currentIndex(), -1);
    Click(dlg, "btnTest");
    typeFocused = dlg->focusWidget() == Types();
    Edit("edtName")->setText("   ");
    Click(dlg, "btnOK");
    nameFocused = dlg->focusWidget() == Edit("edtName");
    stillOpen = dlg->isVisible();
    Click(dlg, "btnCancel");
  }));
  EXPECT_EQ(Messages, (std::vector<std::string>{"Please choose a database type.", "Please enter a name."}));
  EXPECT_TRUE(typeFocused);
  EXPECT_TRUE(nameFocused);
  EXPECT_TRUE(stillOpen);
}

TEST_F(DataSourceEditTest, TestOnSqliteCountsTheTables) {
  TDataSourceInfo info;
  info.DBType = "sqlite";
  info.FilePath = SalesFile;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Edit("edtName")->setText("local");
    Click(dlg, "btnTest");
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_FALSE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dlg, "btnAbortProgress")->isEnabled());
    EXPECT_TRUE(WaitForMessages(1));
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_TRUE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    Close(dlg, "btnOK");
  }));
  EXPECT_EQ(Messages, std::vector<std::string>{"Connected: 2 tables found."});
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceEditTest, TestOnPostgresCountsTablesAndAWrongPasswordIsNotShown) {
  if (!HavePostgres()) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  const TDataSourceInfo pg = PostgresInfo();
  const size_t tables = Sources->TestConnection(pg);
  TDataSourceInfo info = pg;
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnTest");
    EXPECT_TRUE(WaitForMessages(1));
    Edit("edtPassword")->setText("wrong-secret-pw");
    Click(dlg, "btnTest");
    EXPECT_TRUE(WaitForMessages(2));
    Close(dlg, "btnCancel");
  }));
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0], "Connected: " + std::to_string(tables) + " tables found.");
  EXPECT_EQ(Messages[1], "The connection test failed.");
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_THAT(Errors[0], HasSubstr("PostgreSQL connection failed"));
  EXPECT_THAT(Errors[0], Not(HasSubstr("wrong-secret-pw")));
}

TEST_F(DataSourceEditTest, AbortingATestOnASilentServerEndsItWithinTwoSecondsThenOkShowsNothingLater) {
  try {
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  TDataSourceInfo info = SilentPostgresSource(listener.Port());
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnTest");
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_FALSE(NoTaskRuns());
    // Alt+A is the Abort button's mnemonic in either language.
    PressAlt(dlg, Qt::Key_A);
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_TRUE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    // The connect itself ends with the abort, though the server never answers.
    EXPECT_TRUE(PumpUntil(NoTaskRuns, std::chrono::seconds(2)));
    Close(dlg, "btnOK");
  }));
  EXPECT_EQ(info.Name, "silent");
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceEditTest, ClosingDuringATestAbortsIt) {
  try {
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  TSilentListener listener;
  TDataSourceInfo info = Server();
  info.DBType = "postgresql";
  info.Host = "127.0.0.1";
  info.Port = listener.Port();
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnTest");
    PumpFor(std::chrono::milliseconds(200));
    QTest::keyClick(dlg, Qt::Key_Escape);
  }));
  EXPECT_TRUE(PumpUntil(NoTaskRuns, std::chrono::seconds(2)));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Panel()->isVisible());
}

TEST_F(DataSourceEditTest, ChineseCaptions) {
  TLanguageScope zh(langZH);
  TfrmDataSourceEdit dlg;
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnAbortProgress")->text(), QString::fromUtf8("中止(&A)"));
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnTest")->text(), QString::fromUtf8("测试"));
  EXPECT_EQ(Find<QWidget>(&dlg, "pnlProgress")->size(), QSize(380, 120));
}
