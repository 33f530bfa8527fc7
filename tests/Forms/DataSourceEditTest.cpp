/*
 * Tests the data-source edit dialog (TfrmDataSourceEdit), whose Execute shows it modally and, on
 * OK, writes the fields back into the record it was given and returns true. TEditorWorld supplies
 * the hooks: WhenModal registers an action that runs once the dialog is open, message boxes and
 * errors are captured, and helpers pump events or wait for the background connection test. Run
 * pairs WhenModal with Execute, so every action has to close the dialog or Execute never returns.
 * The cases cover how the chosen type enables fields and sets the default port, port and name
 * validation, trimming, the connection test with its progress panel and abort, prompts before
 * typed work is lost, and Chinese captions. Tests that need a PostgreSQL server or its client
 * library skip themselves when these are missing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "Base/StrUtils.h"
#include "Database/PostgreSQL.h"
#include "Database/SilentListener.h"
#include "EditorTestUtil.h"
#include "Forms/DataSourceEditForm.h"
#include "Forms/ProgressPanel.h"

using testing::HasSubstr;
using testing::Not;

namespace {

// One dialog serves every Run in a test; the looping tests rely on each Execute loading from the
// record passed in, not from the previous run.
struct DataSourceEditTest : ::testing::Test, TEditorWorld {
  TfrmDataSourceEdit Dlg;

  QLineEdit* Edit(const char* AName) { return Find<QLineEdit>(&Dlg, AName); }
  QComboBox* Types() { return Find<QComboBox>(&Dlg, "cmbDBType"); }
  QWidget* Panel() { return Find<QWidget>(&Dlg, "pnlProgress"); }
  // Runs Execute with AAction on the open dialog.
  bool Run(TDataSourceInfo& AInfo, std::function<void(QWidget*)> AAction) {
    // The action must be registered before Execute, because Execute blocks in the modal loop until
    // the action closes the dialog.
    WhenModal(std::move(AAction));
    return Dlg.Execute(AInfo);
  }
  // Reports each server field as its enabled state plus its text, in a fixed order; a disabled
  // empty host reads "off:".
  std::vector<std::string> ServerFields() {
    std::vector<std::string> r;
    for (const char* n : {"edtHost", "edtPort", "edtUser", "edtPassword", "edtDatabase"})
      r.push_back((Edit(n)->isEnabled() ? "on:" : "off:") + StdStr(Edit(n)->text()));
    return r;
  }
  // A MySQL record with every server field filled in; it is not added to Sources unless a test
  // does so.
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
  // The padded name checks trimming, and the leftover host and port check that a file type clears
  // them.
  info.Name = "  files  ";
  info.DBType = "sqlite";
  info.Host = "leftover";
  info.Port = 5;
  info.FilePath = SalesFile;
  std::vector<std::string> fields;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    // The stored lower-case "sqlite" selects the list entry shown as "SQLite".
    EXPECT_EQ(Types()->currentText(), "SQLite");
    fields = ServerFields();
    EXPECT_TRUE(Edit("edtFilePath")->isEnabled());
    EXPECT_EQ(dlg->windowTitle(), "Calvendrix v1.2.0.0");
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(fields, (std::vector<std::string>(5, "off:")));
  // On save the type is stored in the list's spelling, not the spelling it was loaded with.
  EXPECT_EQ(info.DBType, "SQLite");
  EXPECT_EQ(info.Name, "files");
  EXPECT_EQ(info.Host, "");
  EXPECT_EQ(info.Port, 0);
  EXPECT_EQ(info.FilePath, SalesFile);
  EXPECT_EQ(info.ID, 3);
}

TEST_F(DataSourceEditTest, SwitchingTheTypeEmptiesTheFieldsItDoesNotUse) {
  TDataSourceInfo info = Server();
  std::vector<std::string> before, asFile, back;
  std::string pathAfterBack;
  // Cancel is pressed, so Execute returns false and the record stays as it was.
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    before = ServerFields();
    Types()->setCurrentText("SQLite");
    asFile = ServerFields();
    // A path typed while SQLite is chosen is emptied again when a server type is chosen.
    Edit("edtFilePath")->setText("/tmp/x.db");
    Types()->setCurrentText("MySQL");
    back = ServerFields();
    pathAfterBack = StdStr(Edit("edtFilePath")->text());
    EXPECT_FALSE(Edit("edtFilePath")->isEnabled());
    Click(dlg, "btnCancel");
  }));
  EXPECT_EQ(before, (std::vector<std::string>{"on:db.local", "on:3306", "on:u", "on:pw", "on:crm"}));
  EXPECT_EQ(asFile, (std::vector<std::string>(5, "off:")));
  // The emptied port gets the type's usual one.
  EXPECT_EQ(back, (std::vector<std::string>{"on:", "on:3306", "on:", "on:", "on:"}));
  EXPECT_EQ(pathAfterBack, "");
}

// The port is replaced by the new type's default only when the field is empty or holds the old
// type's default; "3307" was chosen by hand and survives, and SQLite empties the field.
TEST_F(DataSourceEditTest, ThePortFollowsTheTypeUnlessTheUserChoseOne) {
  struct TCase {
    const char* Port;  // in the field before the switch (from MySQL)
    const char* To;    // the list's caption
    const char* Then;  // the port after it
  };
  const TCase cases[] = {
      {"3306", "PostgreSQL", "5432"}, {"3306", "SQL Server", "1433"}, {"3306", "Oracle", "1521"},
      {"", "PostgreSQL", "5432"},     {"3307", "PostgreSQL", "3307"}, {"3306", "SQLite", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Port) + " -> " + c.To);
    TDataSourceInfo info = Server();
    std::string port;
    ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
      Edit("edtPort")->setText(c.Port);
      // setCurrentText picks the entry by its caption.
      Types()->setCurrentText(c.To);
      port = StdStr(Edit("edtPort")->text());
      Click(dlg, "btnOK");
    }));
    EXPECT_EQ(port, c.Then);
  }
  // Through the default ports, and back: each one follows.
  TDataSourceInfo info = Server();
  std::vector<std::string> ports;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    for (const char* type : {"PostgreSQL", "SQL Server", "Oracle", "MySQL"}) {
      Types()->setCurrentText(type);
      ports.push_back(StdStr(Edit("edtPort")->text()));
    }
    Types()->setCurrentText("SQL Server");
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(ports, (std::vector<std::string>{"5432", "1433", "1521", "3306"}));
  // The list says "SQL Server"; the record keeps its stored name.
  EXPECT_EQ(info.DBType, "MSSQL");
  EXPECT_EQ(info.Port, 1433);
  // A lower-case stored name still selects the "SQL Server" entry.
  info.DBType = "mssql";
  QString shown;
  Run(info, [&](QWidget* dlg) {
    shown = Types()->currentText();
    Click(dlg, "btnCancel");
  });
  EXPECT_EQ(shown, "SQL Server");
}

TEST_F(DataSourceEditTest, APortThatIsNoNumberFrom1To65535IsRefused) {
  // Each value is refused for its own reason: not a number, zero, above 65535, negative, too large
  // for an integer, or a space inside.
  for (const char* bad : {"abc", "0", "65536", "-1", "99999999999", "33 06"}) {
    SCOPED_TRACE(bad);
    Messages.clear();
    TDataSourceInfo info = Server();
    bool stillOpen = false, portFocused = false;
    ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
      Edit("edtPort")->setText(bad);
      Click(dlg, "btnOK");
      stillOpen = dlg->isVisible();
      // The refusal moves the focus to the port field, so the user can correct it in place.
      portFocused = dlg->focusWidget() == Edit("edtPort");
      Click(dlg, "btnTest");  // the test refuses it too, before it starts
      EXPECT_TRUE(NoTaskRuns());
      Click(dlg, "btnCancel");
    }));
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(portFocused);
    // OK and Test each give the same message, hence two.
    EXPECT_EQ(Messages, (std::vector<std::string>(2, "The port must be a number from 1 to 65535, or empty.")));
    // Nothing was accepted, so the record keeps its port.
    EXPECT_EQ(info.Port, 3306);
  }
}

TEST_F(DataSourceEditTest, PortAndPasswordAndTrimming) {
  struct TCase {
    const char* Port;
    int32_t Stored;
  };
  // Spaces around the port are trimmed, an empty port is stored as 0, and both ends of the range
  // are accepted.
  for (const TCase& c : {TCase{" 5432 ", 5432}, TCase{"", 0}, TCase{"65535", 65535}, TCase{"1", 1}}) {
    SCOPED_TRACE(c.Port);
    TDataSourceInfo info = Server();
    ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
      Edit("edtPort")->setText(c.Port);
      Edit("edtPassword")->setText("  pass word  ");
      Edit("edtHost")->setText("  h  ");
      Click(dlg, "btnOK");
    }));
    EXPECT_EQ(info.Port, c.Stored);
    // The password is stored exactly as typed, while the host is trimmed.
    EXPECT_EQ(info.Password, "  pass word  ");
    EXPECT_EQ(info.Host, "h");
    // The type is written back in the list's spelling, "MySQL".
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
      // Esc rejects the dialog just as Cancel does, so the typed name is lost.
      if (esc) QTest::keyClick(dlg, Qt::Key_Escape);
      else Click(dlg, "btnCancel");
    }));
    EXPECT_EQ(info.Name, "crm");
  }
}

TEST_F(DataSourceEditTest, NameIsRequiredAndTheTestNeedsAType) {
  TDataSourceInfo info = Server();
  // A type the list does not know leaves no entry selected, as the -1 index checks.
  info.DBType = "nosuchtype";
  bool nameFocused = false, typeFocused = false, stillOpen = false;
  ASSERT_FALSE(Run(info, [&](QWidget* dlg) {
    EXPECT_EQ(Types()->currentIndex(), -1);
    // Test refuses first for the missing type and focuses the list; OK then refuses for the blank
    // name, giving the two messages in that order.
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

// The record starts without a name, so the test has to type one before OK succeeds.
TEST_F(DataSourceEditTest, TestOnSqliteCountsTheTables) {
  TDataSourceInfo info;
  info.DBType = "sqlite";
  info.FilePath = SalesFile;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Edit("edtName")->setText("sales file");
    Click(dlg, "btnTest");
    // While the test runs, the progress panel shows, the bottom buttons are disabled and only
    // Abort works; all of this is undone once the result arrives.
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_FALSE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dlg, "btnAbortProgress")->isEnabled());
    EXPECT_TRUE(WaitForMessages(1));
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_TRUE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    Close(dlg, "btnOK");
  }));
  // The file behind SalesFile holds two tables.
  EXPECT_EQ(Messages, std::vector<std::string>{"Connected: 2 tables found."});
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceEditTest, TestOnPostgresCountsTablesAndAWrongPasswordIsNotShown) {
  // Needs a reachable server, configured through the environment.
  if (!HavePostgres()) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  const TDataSourceInfo pg = PostgresInfo();
  // The manager's own count is the reference for the message the dialog shows.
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
  // One table takes the singular wording.
  EXPECT_EQ(Messages[0], tables == 1 ? std::string("Connected: 1 table found.")
                                     : "Connected: " + std::to_string(tables) + " tables found.");
  // One box: the failure with the server's own reason.
  EXPECT_THAT(Messages[1], testing::StartsWith("The connection test failed.\n\nPostgreSQL connection failed"));
  EXPECT_THAT(Messages[1], HasSubstr("password"));
  // The server's reason is shown, but the typed password never appears in it.
  EXPECT_THAT(Messages[1], Not(HasSubstr("wrong-secret-pw")));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSourceEditTest, AFailedTestShowsOneBoxWithTheReasonAndOneTableReadsAsOne) {
  const std::string missing = Dir.File("no/such.db");
  const std::string one = Dir.File("one.db");
  // A file with exactly one table produces the singular message; the missing file lies in a folder
  // that does not exist.
  ExecSqliteFile(one, "CREATE TABLE t (x INTEGER);");
  struct TCase {
    std::string File;
    std::string Message;
  };
  const TCase cases[] = {
      {missing, "The connection test failed.\n\nCannot open the SQLite database \"" + missing + "\": the file does not exist."},
      {one, "Connected: 1 table found."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    Messages.clear();
    TDataSourceInfo info;
    info.DBType = "sqlite";
    info.FilePath = c.File;
    Run(info, [&](QWidget* dlg) {
      Click(dlg, "btnTest");
      EXPECT_TRUE(WaitForMessages(1));
      // Waiting a little longer would catch a second box if the failure produced one.
      PumpFor(std::chrono::milliseconds(50));  // no second box comes
      Click(dlg, "btnCancel");
    });
    EXPECT_EQ(Messages, std::vector<std::string>{c.Message});
    EXPECT_TRUE(Errors.empty());
  }
}

// A failed connect through ODBC is framed in the window's language, as the other
// drivers' are; the driver manager's own text follows.
TEST(DataSourceEditChinese, ASqlServerOrDuckDBFailureCarriesTheProgramsPrefix) {
  // A world set to Chinese, with its own dialog instead of the fixture's, so the frame text comes
  // from the translations.
  TEditorWorld world(langZH);
  TfrmDataSourceEdit dlg;
  struct TCase {
    const char* Type;
    const char* Prefix;
  } cases[] = {{"mssql", "SQL Server 连接失败："}, {"duckdb", "DuckDB 连接失败："}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Type);
    world.Messages.clear();
    TDataSourceInfo info;
    info.Name = "odbc";
    info.DBType = c.Type;
    info.Host = "127.0.0.1";
    info.Port = 1;
    info.FilePath = world.Dir.File("no/such.duckdb");
    WhenModal([&](QWidget* d) {
      Click(d, "btnTest");
      EXPECT_TRUE(world.WaitForMessages(1));
      Click(d, "btnCancel");
    });
    dlg.Execute(info);
    ASSERT_EQ(world.Messages.size(), 1u);
    // The message is the translated failure text, a blank line, then the driver's prefix; the
    // length check below makes sure the driver manager's own text follows.
    EXPECT_THAT(world.Messages[0], testing::StartsWith(T("dsedit.testFailed") + "\n\n" + c.Prefix));
    EXPECT_GT(world.Messages[0].size(), T("dsedit.testFailed").size() + 2 + std::string(c.Prefix).size());
  }
}

// Names are compared trimmed and without regard to case; a record may change the case of its own
// name, as the last case with the stored ID shows.
TEST_F(DataSourceEditTest, ANameAnotherDataSourceHasIsRefusedAndTheDialogKeepsIt) {
  TDataSourceInfo existing = Server();
  existing.Name = "Sample";
  const int32_t id = Sources->Add(existing);
  struct TCase {
    int32_t ID;  // the record edited (0: a new one)
    const char* Name;
    bool Refused;
  };
  const TCase cases[] = {{0, "sample", true}, {0, " SAMPLE ", true}, {0, "sample2", false}, {id, "SAMPLE", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Messages.clear();
    TDataSourceInfo info = Server();
    info.ID = c.ID;
    std::string kept;
    const bool ok = Run(info, [&](QWidget* dlg) {
      Edit("edtName")->setText(c.Name);
      Click(dlg, "btnOK");
      // When the name is accepted the dialog is already closed and there is nothing left to read.
      if (!dlg->isVisible()) return;
      kept = StdStr(Edit("edtName")->text());
      Click(dlg, "btnCancel");
    });
    EXPECT_EQ(ok, !c.Refused);
    if (c.Refused) {
      EXPECT_EQ(Messages, std::vector<std::string>{"The name \"" + StrUtils::Trim(c.Name) +
                                                   "\" is already used by the data source \"Sample\"."});
      // A refused name stays in the field as typed, spaces included, while the message shows it
      // trimmed.
      EXPECT_EQ(kept, c.Name);
    }
  }
}

TEST_F(DataSourceEditTest, AbortingATestOnASilentServerEndsItThenOkShowsNothingLater) {
  try {
    // Skips the test when the PostgreSQL client library cannot be loaded.
    LoadPostgresLib();
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  // The listener accepts connections but never answers, so a connect to it hangs until it is
  // aborted.
  TSilentListener listener;
  ASSERT_GT(listener.Port(), 0);
  TDataSourceInfo info = SilentPostgresSource(listener.Port());
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnTest");
    // After 400 ms the connect is still waiting, so the panel is still shown and a task is still
    // running.
    PumpFor(std::chrono::milliseconds(400));
    EXPECT_TRUE(Panel()->isVisible());
    EXPECT_FALSE(NoTaskRuns());
    // Alt+A is the Abort button's mnemonic in either language.
    PressAlt(dlg, Qt::Key_A);
    EXPECT_FALSE(Panel()->isVisible());
    EXPECT_TRUE(Find<QWidget>(dlg, "pnlBottom")->isEnabled());
    // The connect itself ends with the abort, though the server never answers.
    EXPECT_TRUE(PumpUntil(NoTaskRuns));
    Close(dlg, "btnOK");
  }));
  // OK after the abort still saves the record.
  EXPECT_EQ(info.Name, "silent");
  // Pumping a while longer would surface any message the aborted task posted late.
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
    // Esc while the test is running closes the dialog, and that closing aborts the test.
    QTest::keyClick(dlg, Qt::Key_Escape);
  }));
  EXPECT_TRUE(PumpUntil(NoTaskRuns));
  PumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
  EXPECT_FALSE(Panel()->isVisible());
}

TEST_F(DataSourceEditTest, ChineseCaptions) {
  TLanguageScope zh(langZH);
  TfrmDataSourceEdit dlg;
  // The Chinese captions keep their Alt mnemonics, and the progress panel keeps a fixed size.
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnAbortProgress")->text(), QString::fromUtf8("中止(&A)"));
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnTest")->text(), QString::fromUtf8("测试(&T)"));
  EXPECT_EQ(Find<QWidget>(&dlg, "pnlProgress")->size(), QSize(380, 120));
}

// A stored password that could not be read: the empty field says it is kept, and a
// save with the field left empty keeps it, with its notice, until one is entered.
TEST_F(DataSourceEditTest, AnUnreadablePasswordIsKeptWhileTheFieldStaysEmpty) {
  TDataSourceInfo stored = Server();
  stored.ID = Sources->Add(stored);
  // The stored password is marked as one that cannot be read; the notices are cleared so that the
  // count after the reload comes from that reload alone.
  ASSERT_TRUE(Sources->KeepUndecryptedPassword(stored.ID, "written under another key"));
  (void)Sources->TakeDecryptNotices();
  TDataSourceInfo info;
  // Loading the record again gives it the unreadable password, which the dialog must show as an
  // empty field.
  ASSERT_TRUE(Sources->Get(stored.ID, info));
  std::string hint, typed;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    hint = StdStr(Edit("edtPassword")->placeholderText());
    typed = StdStr(Edit("edtPassword")->text());
    Find<QPlainTextEdit>(dlg, "mmoDescription")->setPlainText("only this changed");
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(hint, "The stored password could not be read; left empty, it is kept.");
  EXPECT_EQ(typed, "");
  // Saving with the field left empty keeps the unreadable password, so it stays flagged and
  // reloading raises its notice again.
  ASSERT_TRUE(Sources->Update(info));
  EXPECT_TRUE(Sources->PasswordUnreadable(stored.ID));
  Sources->LoadFromDB();
  EXPECT_EQ(Sources->TakeDecryptNotices().size(), 1u);

  // A password typed in replaces it; the hint is gone at the next edit.
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Edit("edtPassword")->setText("new pw");
    Click(dlg, "btnOK");
  }));
  ASSERT_TRUE(Sources->Update(info));
  // Once a new password has been typed and saved, the flag is cleared.
  EXPECT_FALSE(Sources->PasswordUnreadable(stored.ID));
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    hint = StdStr(Edit("edtPassword")->placeholderText());
    Click(dlg, "btnCancel");
  }) == false);
  EXPECT_EQ(hint, "");
}

TEST_F(DataSourceEditTest, ClosingAfterTypingAsksAndEnterKeepsTheWork) {
  // Builds a case from a label, an action that types the text and a reader that returns the
  // field's text, which the shared helper compares before and after the prompt.
  const auto typeInto = [this](const char* AField, const char* AText) {
    return TTypingCase{AField, [this, AField, AText](QWidget*) { Edit(AField)->setText(AText); },
                       [this, AField](QWidget*) { return StdStr(Edit(AField)->text()); }};
  };
  const std::vector<TTypingCase> cases = {
      typeInto("edtName", "crm by hand"),
      typeInto("edtHost", "db2.local"),
      typeInto("edtPassword", "secret typed"),
      {"type", [this](QWidget*) { Types()->setCurrentIndex(Types()->findData("PostgreSQL")); },
       [this](QWidget*) { return StdStr(Types()->currentData().toString()); }},
      {"description", [this](QWidget*) { Find<QPlainTextEdit>(&Dlg, "mmoDescription")->setPlainText("typed\nlines"); },
       [this](QWidget*) { return StdStr(Find<QPlainTextEdit>(&Dlg, "mmoDescription")->toPlainText()); }},
  };
  // Every case runs once on a new record and once on an existing one.
  for (bool newRecord : {true, false}) {
    SCOPED_TRACE(newRecord ? "new" : "edit");
    ExpectClosingAsksBeforeTypedWorkGoes(
        *this,
        [this, newRecord](std::function<void(QWidget*)> AAction) {
          // A new record is given a type, so the dialog opens with an entry selected.
          TDataSourceInfo info = newRecord ? TDataSourceInfo() : Server();
          if (newRecord) info.DBType = "mysql";
          const TDataSourceInfo before = info;
          const bool ok = Run(info, std::move(AAction));
          // Whatever path the helper takes, the typed name and host must never reach the record.
          EXPECT_EQ(info.Name, before.Name);
          EXPECT_EQ(info.Host, before.Host);
          return ok;
        },
        cases);
  }
}

// Data sources are one name without regard to letter case, so a name that reads as
// another's with case aside is refused too; only a changed name is checked, so a pair
// stored before the rule ("ab" and "a\u200Bb") is opened and saved under its names.
TEST_F(DataSourceEditTest, LookAlikesOfAnotherCaseAreRefusedAndAnUnchangedNameIsKept) {
  TDataSourceInfo stored = Server();
  stored.Name = "ab";
  const int32_t plain = Sources->Add(stored);
  // The second name differs from the first only by the escaped character; both are stored directly
  // through the manager.
  stored.Name = "a\u200bb";
  const int32_t alike = Sources->Add(stored);
  // Which of the pair it names is the manager's order.
  const std::string caseAside = "The name \"A\u2800B\" reads as \"a";
  struct TCase {
    int32_t ID;        // the record edited (0: a new one)
    const char* Name;  // typed; null leaves the name as stored
    std::string Said;  // how the refusal starts; empty: saved
  } cases[] = {
      {0, "A\u2800B", caseAside},
      {plain, "A\u2800B", caseAside},
      {alike, nullptr, ""},
      {plain, nullptr, ""},
      {alike, "a\u200bb 2", ""},
      {0, "a\u00adB", "The name \"a\u00adB\" reads as \"a"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name ? c.Name : "unchanged");
    Messages.clear();
    TDataSourceInfo info = Server();
    // Existing records are loaded through the manager, and ID 0 marks a new one.
    if (c.ID) ASSERT_TRUE(Sources->Get(c.ID, info));
    else info.ID = 0;
    const bool ok = Run(info, [&](QWidget* dlg) {
      // A null name leaves the stored name alone, so only the host changes and the name is not
      // checked again.
      if (c.Name) Edit("edtName")->setText(QString::fromUtf8(c.Name));
      Edit("edtHost")->setText("edited.local");
      Click(dlg, "btnOK");
      // A refused name leaves the dialog open; done(Rejected) ends the modal loop so that Execute
      // returns false.
      if (dlg->isVisible()) qobject_cast<QDialog*>(dlg)->done(QDialog::Rejected);
    });
    EXPECT_EQ(ok, c.Said.empty());
    if (c.Said.empty()) {
      EXPECT_TRUE(Messages.empty());
      EXPECT_EQ(info.Host, "edited.local");
    } else {
      // Exactly one message, starting as expected and naming the letter-case clash.
      EXPECT_THAT(Messages, testing::ElementsAre(testing::AllOf(testing::StartsWith(c.Said),
                                                                HasSubstr("which exists already: letter case aside"))));
    }
  }
}
