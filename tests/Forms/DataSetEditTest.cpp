/*
 * Tests the data-set editor. It covers what OK writes back and the checks on name, SQL and source.
 * It covers SQL and data previews that run in the background behind a progress panel, and how they
 * are aborted. It covers export to xlsx or text and the question asked before typed work is thrown
 * away. Each test builds a record with Record; Run arms WhenModal with the test's actions and then
 * calls Execute, which blocks until the editor closes and returns whether it saved. TEditorWorld
 * supplies DataSets, Sources, LocalID and SalesID, and it collects the Messages, Errors, Summaries
 * and DiscardQuestions shown during a run, which tests check after Execute returns. Previews
 * finish later, so actions wait with PanelGone or PumpUntil(NoTaskRuns) before reading results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "Base/FileUtils.h"
#include "Database/CancelTestUtil.h"
#include "EditorTestUtil.h"
#include "Forms/DataSetEditForm.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

using testing::HasSubstr;

namespace {

struct DataSetEditTest : ::testing::Test, TEditorWorld {
  // One editor per test, reused by every Run of a loop, so cases that need a clean slate clear the
  // recorded lists themselves.
  TfrmDataSetEdit Dlg;

  // Each accessor looks the widget up by name on every call instead of caching a pointer.
  QPlainTextEdit* Sql() { return Find<QPlainTextEdit>(&Dlg, "mmoSQL"); }
  QPlainTextEdit* Preview() { return Find<QPlainTextEdit>(&Dlg, "mmoSQLPreview"); }
  QTableWidget* Grid() { return Find<QTableWidget>(&Dlg, "grdPreview"); }
  QComboBox* Sources_() { return Find<QComboBox>(&Dlg, "cmbDataSource"); }
  QWidget* Panel() { return Find<QWidget>(&Dlg, "pnlProgress"); }
  // True once the progress panel hides, which is when a preview has ended.
  bool PanelGone() { return PumpUntil([&] { return !Panel()->isVisible(); }); }

  // WhenModal must be armed before Execute, which blocks; the actions then run inside the editor's
  // modal loop.
  bool Run(TDataSetInfo& AInfo, std::function<void(QWidget*)> AAction) {
    WhenModal(std::move(AAction));
    return Dlg.Execute(AInfo, DataSets.get(), Sources.get());
  }
  // ID 5 and the description cannot be edited in the dialog; SourcesListAndWriteBack checks that
  // they come back unchanged.
  TDataSetInfo Record(const std::string& sql, int32_t source) {
    TDataSetInfo i;
    i.ID = 5;
    i.Name = "ds";
    i.QuerySQL = sql;
    i.DataSourceID = source;
    i.Description = "kept";
    return i;
  }
  // Runs the SQL preview of ASql and returns what the memo then shows.
  std::string SqlPreviewOf(const std::string& ASql, std::vector<std::pair<std::string, std::string>> AParams = {}) {
    std::string shown;
    TDataSetInfo info = Record(ASql, LocalID);
    Run(info, [&](QWidget* dlg) {
      // Preset so that a refused preview leaves "before" in place, which
      // SqlPreviewRefusesAValueThatChangesTheStatement relies on.
      Preview()->setPlainText("before");
      // Armed before the click, because the preview opens its parameter dialog modally.
      if (!AParams.empty()) FillParamDialog(AParams, dlg);
      Click(dlg, "btnSQLPreview");
      EXPECT_TRUE(PanelGone());
      // Waits for the background task too, not only for the panel.
      EXPECT_TRUE(PumpUntil(NoTaskRuns));
      shown = StdStr(Preview()->toPlainText());
      Close(dlg, "btnCancel");
    });
    return shown;
  }
  std::vector<QString> Header() {
    std::vector<QString> r;
    for (int c = 0; c < Grid()->columnCount(); ++c) r.push_back(Grid()->horizontalHeaderItem(c)->text());
    return r;
  }
  // Saves through the export's file dialog into APath.
  void SaveAs(const std::string& APath, QWidget* AOuter, QString* ATitle = nullptr) {
    WhenModal(
        [APath, ATitle](QWidget* w) {
          auto* fd = qobject_cast<QFileDialog*>(w);
          ASSERT_TRUE(fd);
          // Packs the title, filters and default suffix into one string separated by " | " for a
          // single comparison.
          if (ATitle) *ATitle = fd->windowTitle() + " | " + fd->nameFilters().join(";;") + " | " + fd->defaultSuffix();
          // Typed as the user types it: the folder view may not have loaded yet.
          auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
          ASSERT_TRUE(name);
          name->setText(QStr(APath));
          // Called directly so that accept runs now; if the dialog is still visible afterwards, it
          // refused the path.
          QMetaObject::invokeMethod(fd, "accept", Qt::DirectConnection);
          if (fd->isVisible()) {
            ADD_FAILURE() << "the file dialog did not take " << APath;
            fd->reject();
          }
        },
        AOuter);
  }
};

}  // namespace

// The source list starts with "(none)" at index 0, and the local source is at index 1. OK trims
// the name ("  renamed " becomes "renamed"), keeps the SQL exactly as typed, stores −1 for
// "(none)" and leaves ID and description alone.
TEST_F(DataSetEditTest, SourcesListAndWriteBack) {
  TDataSetInfo info = Record("SELECT 1\n", LocalID);
  QStringList items;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    for (int i = 0; i < Sources_()->count(); ++i) items << Sources_()->itemText(i);
    EXPECT_EQ(Sources_()->currentIndex(), 1);
    Find<QLineEdit>(dlg, "edtName")->setText("  renamed ");
    Sql()->setPlainText("  SELECT 2  \n");
    Sources_()->setCurrentIndex(0);
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(items, (QStringList{"(none)", "local (sqlite)"}));
  EXPECT_EQ(info.Name, "renamed");
  EXPECT_EQ(info.QuerySQL, "  SELECT 2  \n");
  EXPECT_EQ(info.DataSourceID, -1);
  EXPECT_EQ(info.ID, 5);
  EXPECT_EQ(info.Description, "kept");
}

// A source ID that is not in the list (4242) selects "(none)", and OK then stores −1.
TEST_F(DataSetEditTest, DeletedSourceSelectsNoneAndOkStoresMinusOne) {
  TDataSetInfo info = Record("SELECT 1", 4242);
  int index = -2;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    index = Sources_()->currentIndex();
    Click(dlg, "btnOK");
  }));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(info.DataSourceID, -1);
}

// Each refused OK puts the focus on the field at fault. Messages arrive in this order: name, SQL,
// then one source message per preview tried without a source.
TEST_F(DataSetEditTest, RequiredFieldsAreFocused) {
  TDataSetInfo info = Record("", LocalID);
  info.Name = "";
  bool nameFocused = false, sqlFocused = false;
  ASSERT_TRUE(Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnOK");
    nameFocused = dlg->focusWidget() == Find<QLineEdit>(dlg, "edtName");
    Find<QLineEdit>(dlg, "edtName")->setText("n");
    Sql()->setPlainText("  \n ");
    Click(dlg, "btnOK");
    sqlFocused = dlg->focusWidget() == Sql();
    // Previews without a data source are refused; an empty SQL does nothing.
    Click(dlg, "btnSQLPreview");
    // From here on, each preview without a source adds "Please choose a data source." — there are
    // two below.
    Sql()->setPlainText("SELECT 1");
    Sources_()->setCurrentIndex(0);
    Click(dlg, "btnSQLPreview");
    Click(dlg, "btnDataPreview");
    Sql()->setPlainText("SELECT 1");
    // With a name, SQL and the local source, OK passes, so Run returns true.
    Sources_()->setCurrentIndex(1);
    Click(dlg, "btnOK");
  }));
  EXPECT_TRUE(nameFocused);
  EXPECT_TRUE(sqlFocused);
  EXPECT_EQ(Messages, (std::vector<std::string>{"Please enter a name.", "Please enter the SQL.",
                                                "Please choose a data source.", "Please choose a data source."}));
}

// The single quote in the value is doubled inside the SQL literal ('O''Brien'), and the parameter
// cache remembers the value as entered.
TEST_F(DataSetEditTest, SqlPreviewQuotesTheEnteredValue) {
  EXPECT_EQ(SqlPreviewOf("SELECT * FROM sales WHERE note = ${p}", {{"p", "O'Brien"}}),
            "SELECT * FROM sales WHERE note = 'O''Brien'");
  EXPECT_EQ(TParamCache::Instance().GetValue("p", ""), "O'Brien");
}

TEST_F(DataSetEditTest, SqlPreviewRefusesAValueThatChangesTheStatement) {
  // A value that would turn the condition into a different statement is refused: the memo keeps
  // "before", and one error names the parameter.
  EXPECT_EQ(SqlPreviewOf("SELECT * FROM sales WHERE id = {%= |id| %}", {{"id", "1 OR 1=1"}}), "before");
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_THAT(Errors[0], HasSubstr("Parameter 'id': value not allowed here"));
}

// A reference to another data set's value is resolved (42.5), and an unknown one gives an empty
// value.
TEST_F(DataSetEditTest, SqlPreviewLooksUpValuesOfOtherDataSets) {
  EXPECT_EQ(SqlPreviewOf("SELECT * FROM sales WHERE amount > {%= totals.VALUE(total) %} AND note <> "
                         "'{%= nosuch.VALUE(x) %}'"),
            "SELECT * FROM sales WHERE amount > 42.5 AND note <> ''");
  // A value holding a value reference goes in as text, once.
  EXPECT_EQ(SqlPreviewOf("SELECT ${p}", {{"p", "{%= totals.VALUE(total) %}"}}), "SELECT '{%= totals.VALUE(total) %}'");
}

// FillParamDialog with its last argument true cancels the parameter dialog: no panel appears and
// no message is recorded.
TEST_F(DataSetEditTest, ParameterDialogCancelledStartsNothing) {
  TDataSetInfo info = Record("SELECT ${p}", LocalID);
  Run(info, [&](QWidget* dlg) {
    FillParamDialog({}, dlg, true);
    Click(dlg, "btnSQLPreview");
    EXPECT_FALSE(Panel()->isVisible());
    Click(dlg, "btnCancel");
  });
  EXPECT_TRUE(Messages.empty());
}

// The sales table has 250 rows. The grid stops at 100, keeps the non-ASCII column name in the
// header, shows an empty note as "" and puts id 100 in row 99.
TEST_F(DataSetEditTest, DataPreviewShowsOneHundredRowsUnderOneHeader) {
  TDataSetInfo info = Record("SELECT * FROM sales ORDER BY id", LocalID);
  Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    EXPECT_TRUE(Grid()->isVisible());
    EXPECT_FALSE(Preview()->isVisible());
    EXPECT_EQ(Grid()->rowCount(), 100);
    EXPECT_EQ(Header(), (std::vector<QString>{"id", "region", QString::fromUtf8("地区"), "amount", "note"}));
    EXPECT_EQ(Grid()->item(0, 2)->text(), QString::fromUtf8("南"));
    EXPECT_EQ(Grid()->item(9, 4)->text(), "");
    EXPECT_EQ(Grid()->item(99, 0)->text(), "100");
    // The query has 250 rows: a line says that only the first are shown.
    auto* note = Find<QLabel>(dlg, "lblPreviewNote");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "First 100 rows shown; the query returns more.");
    // The note label must be wide enough for its whole text.
    EXPECT_GE(note->width(), note->fontMetrics().horizontalAdvance(note->text()));
    // Exactly 100: all of them are shown, no line.
    Sql()->setPlainText("SELECT * FROM sales WHERE id <= 100");
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    EXPECT_EQ(Grid()->rowCount(), 100);
    EXPECT_FALSE(note->isVisible());
    // The SQL preview brings the memo back.
    Click(dlg, "btnSQLPreview");
    ASSERT_TRUE(PanelGone());
    EXPECT_TRUE(Preview()->isVisible());
    EXPECT_FALSE(Grid()->isVisible());
    Close(dlg, "btnCancel");
  });
  EXPECT_TRUE(Errors.empty());
}

// AddPostgres returns 0 when no test server is configured, and the test is then skipped. The 250
// generated rows are cut to 100, so row 99 holds "x100".
TEST_F(DataSetEditTest, DataPreviewOnPostgres) {
  const int32_t pg = AddPostgres();
  if (!pg) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  TDataSetInfo info = Record("SELECT g AS n, 'x' || g AS t FROM generate_series(1, 250) AS g ORDER BY g", pg);
  Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    EXPECT_EQ(Grid()->rowCount(), 100);
    EXPECT_EQ(Header(), (std::vector<QString>{"n", "t"}));
    EXPECT_EQ(Grid()->item(99, 1)->text(), "x100");
    Click(dlg, "btnCancel");
  });
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSetEditTest, AbortDuringAnEndlessQueryEndsItAndShowsNothingLater) {
  // SQLite always; the PostgreSQL test server too when there is one, where the server
  // must no longer list the statement either.
  struct TCase {
    const char* Name;
    int32_t Source;
    std::string Sql;
    std::function<bool()> Listed;  // on the server; null for SQLite
  };
  // The endless SQLite query comes from the shared cancel-test helpers.
  std::vector<TCase> cases = {{"SQLite", LocalID, CancelTest::kEndlessCount, nullptr}};
  // A second connection, used only to see whether the statement is still listed on the server; the
  // unique marker in the SQL comment identifies it there.
  IDBConnection observer;
  const std::string marker = CancelTest::UniqueMarker();
  if (const int32_t pg = AddPostgres()) {
    const TDataSourceInfo s = PostgresInfo();
    observer = TDBFactory::CreateConnection("postgresql", s.Host, s.Port, s.User, s.Password, s.Database, "");
    cases.push_back({"PostgreSQL", pg, "SELECT pg_sleep(600) AS s /* " + marker + " */",
                     [&] { return CancelTest::PgListed(*observer, marker); }});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDataSetInfo info = Record(c.Sql, c.Source);
    Run(info, [&](QWidget* dlg) {
      Click(dlg, "btnDataPreview");
      // Waits a second so that the query is really running when Abort is clicked.
      PumpFor(std::chrono::seconds(1));
      ASSERT_TRUE(Panel()->isVisible());
      if (c.Listed) {
        EXPECT_TRUE(PumpUntil(c.Listed)) << "the statement runs before the abort";
      }
      Click(Panel(), "btnAbortProgress");
      EXPECT_FALSE(Panel()->isVisible());
      EXPECT_TRUE(Find<QPushButton>(dlg, "btnDataPreview")->isEnabled());
      // No cached connection is left, so the aborted connection was dropped and the next preview
      // must open a new one.
      EXPECT_EQ(Sources->CachedConnectionCount(), 0u);
      EXPECT_TRUE(PumpUntil(NoTaskRuns)) << "the preview's worker still runs";
      CancelTest::ExpectNothingRunsOn(c.Listed);
      // Gives a late result time to arrive; an empty, hidden grid afterwards shows that nothing
      // from the aborted query is displayed.
      PumpFor(std::chrono::milliseconds(100));
      EXPECT_EQ(Grid()->columnCount(), 0);
      EXPECT_FALSE(Grid()->isVisible());
      // The next preview works, on a new connection.
      Sql()->setPlainText("SELECT 1 AS one");
      Click(dlg, "btnDataPreview");
      ASSERT_TRUE(PanelGone());
      EXPECT_EQ(Grid()->rowCount(), 1);
      Close(dlg, "btnCancel");
    });
  }
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(DataSetEditTest, ExportWritesTheGridAsXlsxAndTheSqlAsText) {
  TDataSetInfo info =
      Record("SELECT '123456789012345678' AS id, 3.5 AS a, '3,5' AS b, '' AS c, '007' AS d, '北京' AS city", LocalID);
  const std::string xlsx = Dir.File("preview.xlsx"), txt = Dir.File("sql.txt");
  QString xlsxDialog, txtDialog;
  // Only the first summary presses Open Folder, so Desktop->Reveals must end up holding the xlsx
  // path alone.
  AnswerSummary = [this](QDialog* ASummary) {
    if (Summaries.size() == 1) ClickButton(ASummary, "btnOpenFolder");
    ASummary->done(0);
  };
  Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    // Armed before the export click, because the file dialog is modal.
    SaveAs(xlsx, dlg, &xlsxDialog);
    Click(dlg, "btnExport");
    // After a switch to the SQL preview, the same export button writes text instead of a workbook.
    Sql()->setPlainText("SELECT '北京'\nFROM t");
    Click(dlg, "btnSQLPreview");
    ASSERT_TRUE(PanelGone());
    SaveAs(txt, dlg, &txtDialog);
    Click(dlg, "btnExport");
    Click(dlg, "btnCancel");
  });
  EXPECT_EQ(xlsxDialog, "Export to Excel | Excel files (*.xlsx);;All Files (*.*) | xlsx");
  EXPECT_EQ(txtDialog, "Export SQL | Text files (*.txt);;All Files (*.*) | txt");
  ASSERT_TRUE(FileUtils::FileExists(xlsx));
  TsWorkbook book;
  book.ReadFromFile(xlsx);
  TsWorksheet* sheet = book.GetFirstWorksheet();
  // Row 0 holds the headers and row 1 the values; column 5 is the sixth column, "city".
  EXPECT_EQ(sheet->Name(), "Data");
  EXPECT_EQ(sheet->ReadAsUTF8Text(0, 5), "city");
  EXPECT_EQ(sheet->FindCell(1, 1)->ContentType, cctNumber);
  EXPECT_EQ(sheet->FindCell(1, 0)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(1, 2), "3,5");
  // A code keeps its leading zeros, as in a report.
  EXPECT_EQ(sheet->FindCell(1, 4)->ContentType, cctUTF8String);
  EXPECT_EQ(sheet->ReadAsUTF8Text(1, 4), "007");
  // When Python with openpyxl is present, a second reader checks the same cells, including the
  // empty one and the non-ASCII city.
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") == 0) {
    Dir.Write("check.py",
              "import openpyxl, sys\n"
              "ws = openpyxl.load_workbook(sys.argv[1])['Data']\n"
              "row = [c.value for c in ws[2]]\n"
              "assert row[0] == '123456789012345678' and row[1] == 3.5 and row[2] == '3,5', row\n"
              "assert row[3] in (None, '') and row[4] == '007' and row[5] == '北京', row\n");
    EXPECT_EQ(std::system(("/usr/bin/python3 " + Dir.File("check.py") + " " + xlsx).c_str()), 0);
  }
  // The SQL is written with a trailing newline added.
  EXPECT_EQ(FileUtils::ReadFile(txt), "SELECT '北京'\nFROM t\n");
  // Each export ends by saying what it wrote, with its path; its folder opens only
  // when asked (the first summary's Open Folder).
  EXPECT_TRUE(Messages.empty());
  EXPECT_EQ(Summaries, (std::vector<std::string>{"The rows of the preview were written to this file (rows: 1, columns: 6):\n" + xlsx,
                                                 "The SQL was written to this file:\n" + txt}));
  EXPECT_EQ(Desktop->Reveals, (std::vector<std::string>{xlsx}));
  // Nothing was opened as a file; only the folder reveal that was asked for happened.
  EXPECT_TRUE(Desktop->Files.empty());
}

// The file holds the header plus the 100 preview rows, so row 100 is the last, holding id 100, and
// row 101 does not exist.
TEST_F(DataSetEditTest, TheExportOfAPreviewOfALongerQuerySaysItHoldsThePreviewsRows) {
  TDataSetInfo info = Record("SELECT * FROM sales ORDER BY id", LocalID);  // 250 rows
  const std::string xlsx = Dir.File("first.xlsx");
  Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    SaveAs(xlsx, dlg);
    Click(dlg, "btnExport");
    Click(dlg, "btnCancel");
  });
  EXPECT_EQ(Summaries, (std::vector<std::string>{"The rows of the preview were written to this file (rows: 100, columns: "
                                                 "5). The query returns more rows; the file holds only the preview's:\n" +
                                                 xlsx}));
  EXPECT_TRUE(Desktop->Reveals.empty());  // nothing opened unasked
  TsWorkbook book;
  book.ReadFromFile(xlsx);
  EXPECT_EQ(book.GetFirstWorksheet()->ReadAsUTF8Text(100, 0), "100");
  EXPECT_EQ(book.GetFirstWorksheet()->FindCell(101, 0), nullptr);
}

// The dataset name and the surrounding text follow the window's language, while the database's own
// message ("incomplete input") passes through untranslated.
TEST_F(DataSetEditTest, AFailedDataPreviewNamesTheDataSetAndTheDatabasesOwnMessageInTheWindowsLanguage) {
  struct TCase {
    TLanguage Lang;
    const char* Expected;
  };
  const TCase cases[] = {
      {langEN, "The preview of the data set \"ds\" failed.\n\nThe database refused its SQL with this message of its "
               "own:\nincomplete input"},
      {langZH, "数据集“ds”的预览失败。\n\n数据库拒绝了它的 SQL，数据库自己的提示如下：\nincomplete input"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Expected);
    TLanguageScope lang(c.Lang);
    // The fixture lives across the cases, so errors from the previous language are cleared.
    Errors.clear();
    TDataSetInfo info = Record("SELECT * FROM sales WHERE", LocalID);
    Run(info, [&](QWidget* dlg) {
      Click(dlg, "btnDataPreview");
      ASSERT_TRUE(PanelGone());
      EXPECT_TRUE(PumpUntil(NoTaskRuns));
      Close(dlg, "btnCancel");
    });
    EXPECT_EQ(Errors, std::vector<std::string>{c.Expected});
  }
}

TEST_F(DataSetEditTest, ExportAsksBeforeOverwriting) {
  const std::string txt = Dir.File("old.txt");
  Dir.Write("old.txt", "old");
  TDataSetInfo info = Record("SELECT 1", LocalID);
  // Answers the overwrite question with Yes, so the old file is replaced.
  Answer = [](QMessageBox* box) {
    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
    else box->done(0);
  };
  Run(info, [&](QWidget* dlg) {
    Click(dlg, "btnSQLPreview");
    ASSERT_TRUE(PanelGone());
    SaveAs(txt, dlg);
    Click(dlg, "btnExport");
    Click(dlg, "btnCancel");
  });
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_THAT(Messages[0], HasSubstr("old.txt"));
  EXPECT_EQ(Summaries, std::vector<std::string>{"The SQL was written to this file:\n" + txt});
  // The file holds the new SQL, not "old".
  EXPECT_EQ(FileUtils::ReadFile(txt), "SELECT 1\n");
}

TEST_F(DataSetEditTest, ANameAnotherDataSetHasIsRefusedAndTheDialogKeepsIt) {
  struct TCase {
    int32_t ID;  // the record edited (0: a new one)
    const char* Name;
    bool Refused;
  };
  // Markers name data sets exactly: "Sales" is another name.
  const TCase cases[] = {{0, "sales", true}, {0, " sales ", true}, {0, "Sales", false}, {SalesID, "sales", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Messages.clear();
    TDataSetInfo info = Record("SELECT 1", LocalID);
    info.ID = c.ID;
    std::string kept;
    const bool ok = Run(info, [&](QWidget* dlg) {
      Find<QLineEdit>(dlg, "edtName")->setText(c.Name);
      Click(dlg, "btnOK");
      // If OK closed the editor, the name was accepted and Execute returns true.
      if (!dlg->isVisible()) return;
      kept = StdStr(Find<QLineEdit>(dlg, "edtName")->text());
      Click(dlg, "btnCancel");
    });
    EXPECT_EQ(ok, !c.Refused);
    if (c.Refused) {
      EXPECT_EQ(Messages,
                std::vector<std::string>{"A data set named \"sales\" exists already: markers could not tell the two apart."});
      // The refused name stays in the edit untrimmed, as typed.
      EXPECT_EQ(kept, c.Name);
    }
  }
}

TEST_F(DataSetEditTest, TheEditorGrowsAndThePreviewColumnsFitTheirContent) {
  TDataSetInfo info = Record("SELECT 1 AS n, '" + std::string(400, 'w') + "' AS long_text, 'ab' AS t", LocalID);
  Run(info, [&](QWidget* dlg) {
    // The designed size is also the minimum size.
    EXPECT_EQ(dlg->minimumSize(), QSize(680, 500));
    EXPECT_EQ(dlg->size(), QSize(680, 500));
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    const QFontMetrics fm(Grid()->font());
    // Each column as wide as its widest text, at most 300 pixels.
    const int least = Grid()->horizontalHeader()->minimumSectionSize();  // the header's own floor
    // A column is its text's width plus 16, but never less than the header's minimum section size;
    // the 400-character text is capped at 300.
    EXPECT_EQ(Grid()->columnWidth(0), std::max(least, fm.horizontalAdvance("n") + 16));
    EXPECT_EQ(Grid()->columnWidth(1), 300);
    EXPECT_EQ(Grid()->columnWidth(2), std::max(least, fm.horizontalAdvance("ab") + 16));
    const QSize sql = Sql()->size(), grid = Grid()->size();
    // Growing by 220×200 widens the SQL edit and the grid to the width minus 32, and shares the
    // 200 extra pixels of height between them, each taking some.
    dlg->resize(900, 700);
    EXPECT_EQ(Sql()->width(), 900 - 32);
    EXPECT_EQ(Grid()->width(), 900 - 32);
    EXPECT_EQ(Sql()->height() + Grid()->height(), sql.height() + grid.height() + 200);
    EXPECT_GT(Sql()->height(), sql.height());
    EXPECT_GT(Grid()->height(), grid.height());
    // Nothing overlaps, and the buttons stay at the bottom right.
    EXPECT_LT(Sql()->geometry().bottom(), Find<QPushButton>(dlg, "btnDataPreview")->geometry().top());
    EXPECT_LT(Find<QPushButton>(dlg, "btnDataPreview")->geometry().bottom(), Grid()->geometry().top());
    QWidget* bottom = Find<QWidget>(dlg, "pnlBottom");
    EXPECT_LT(Grid()->geometry().bottom(), bottom->geometry().top());
    // QRect::bottom is inclusive, so a 700-pixel-high dialog ends at 699.
    EXPECT_EQ(bottom->geometry().bottom(), 699);
    // Cancel is 80 wide, so its right edge sits 24 pixels from the right border.
    EXPECT_EQ(Find<QPushButton>(dlg, "btnCancel")->mapTo(dlg, QPoint(0, 0)).x() + 80, 900 - 24);
    // Smaller than designed it does not go.
    dlg->resize(400, 300);
    // Resizing below the minimum is clamped back to 680×500.
    EXPECT_EQ(dlg->size(), QSize(680, 500));
    Click(dlg, "btnCancel");
  });
}

TEST_F(DataSetEditTest, AfterAPreviewTheFocusIsWhereItWas) {
  TDataSetInfo info = Record("SELECT ${p} AS v", LocalID);
  std::string hint;
  Run(info, [&](QWidget* dlg) {
    Sql()->setFocus();
    QTextCursor c = Sql()->textCursor();
    c.setPosition(3);
    Sql()->setTextCursor(c);
    // Armed against the editor, because the parameter dialog opens over it; its edit is named
    // after the parameter, "p".
    WhenModal(
        [&](QWidget* params) {
          hint = StdStr(Find<QLabel>(params, "lblHint")->text());
          Find<QLineEdit>(params, "p")->setText("x");
          Click(params, "btnOK");
        },
        dlg);
    Click(dlg, "btnDataPreview");
    ASSERT_TRUE(PanelGone());
    // After the parameter dialog and the preview, the focus is back in the SQL edit with the
    // cursor at 3, and it never went to the name edit, which would have selected its text.
    EXPECT_EQ(dlg->focusWidget(), Sql());
    EXPECT_EQ(Sql()->textCursor().position(), 3);
    EXPECT_FALSE(Find<QLineEdit>(dlg, "edtName")->hasSelectedText());
    Click(dlg, "btnCancel");
  });
  // The preview's parameter dialog speaks of the preview, not of a report.
  EXPECT_EQ(hint, "Enter the values the preview needs:");
}

// A fresh editor for each language, shown so that its layout has geometry.
TEST_F(DataSetEditTest, ThePreviewButtonsFitTheirCaptionsInBothLanguages) {
  for (TLanguage lang : {langEN, langZH}) {
    TLanguageScope scope(lang);
    TfrmDataSetEdit dlg;
    dlg.show();
    int right = 0;
    for (const char* name : {"btnSQLPreview", "btnDataPreview", "btnExport"}) {
      SCOPED_TRACE(name);
      auto* b = Find<QPushButton>(&dlg, name);
      // Each button is at least its caption's width plus 16, and each starts right of the previous
      // one's right edge, so none overlap.
      EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 16);
      EXPECT_GT(b->x(), right);  // side by side, none over another
      right = b->geometry().right();
    }
  }
}

TEST_F(DataSetEditTest, ChineseCaptions) {
  TLanguageScope zh(langZH);
  TfrmDataSetEdit dlg;
  // The Chinese captions put their mnemonics in parentheses.
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnSQLPreview")->text(), QString::fromUtf8("SQL预览(&S)"));
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnDataPreview")->text(), QString::fromUtf8("数据预览(&D)"));
  EXPECT_EQ(Find<QPushButton>(&dlg, "btnAbortProgress")->text(), QString::fromUtf8("中止(&A)"));
}

// Typed work is never thrown away unasked: Cancel, Esc and the window's close button
// ask once something differs from what the editor opened with, and the question's
// default (Enter) keeps the editor open with the text as typed. Untouched, they close
// at once.
TEST_F(DataSetEditTest, ClosingAfterTypingAsksAndEnterKeepsTheWork) {
  const std::string question = "Close without saving? What you typed here is lost.";
  struct TCase {
    const char* Change;  // what is typed
    const char* How;     // how the editor is closed
  } cases[] = {{"sql", "btnCancel"}, {"sql", "Esc"}, {"sql", "close"}, {"name", "Esc"}, {"source", "btnCancel"}};
  for (bool newRecord : {true, false}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(newRecord ? "new " : "edit ") + c.Change + " " + c.How);
      DiscardQuestions.clear();
      TDataSetInfo info = newRecord ? TDataSetInfo() : Record("SELECT 1", LocalID);
      // A new record starts at "(none)", so choosing index 1 is a change; the existing record
      // starts at the local source, so index 0 is its change.
      if (newRecord) info.DataSourceID = -1;
      std::string keptSql;
      bool openAfterQuestion = false;
      // Checks that Keep Editing is the default and presses Enter, so the editor must stay open.
      AnswerDiscard = [](QDialog* q) {
        EXPECT_TRUE(Find<QPushButton>(q, "btnNo")->isDefault());
        EXPECT_EQ(Find<QPushButton>(q, "btnNo")->text(), "&Keep Editing");
        QTest::keyClick(q, Qt::Key_Return);
      };
      const auto close = [&c](QWidget* dlg) {
        if (std::string(c.How) == "Esc")
          QTest::keyClick(dlg, Qt::Key_Escape);
        else if (std::string(c.How) == "close")
          dlg->close();
        else
          Click(dlg, c.How);
      };
      const bool ok = Run(info, [&](QWidget* dlg) {
        const std::string change = c.Change;
        if (change == "sql") Sql()->setPlainText("SELECT * FROM typed_by_hand");
        if (change == "name") Find<QLineEdit>(dlg, "edtName")->setText("typed");
        if (change == "source") Sources_()->setCurrentIndex(newRecord ? 1 : 0);
        close(dlg);
        // Gives the close and its question time to run before visibility is read.
        PumpFor(std::chrono::milliseconds(50));
        openAfterQuestion = dlg->isVisible();
        keptSql = StdStr(Sql()->toPlainText());
        // Then Discard closes it.
        AnswerDiscard = nullptr;
        close(dlg);
      });
      EXPECT_FALSE(ok);
      EXPECT_TRUE(openAfterQuestion);
      EXPECT_EQ(DiscardQuestions, (std::vector<std::string>{question, question}));
      if (std::string(c.Change) == "sql") {
        EXPECT_EQ(keptSql, "SELECT * FROM typed_by_hand");
      }
    }
  }
  // Nothing typed: no question.
  DiscardQuestions.clear();
  TDataSetInfo info = Record("SELECT 1", LocalID);
  // Untouched, Esc closes at once and asks nothing.
  EXPECT_FALSE(Run(info, [&](QWidget* dlg) { QTest::keyClick(dlg, Qt::Key_Escape); }));
  EXPECT_TRUE(DiscardQuestions.empty());
}

// A name that reads as nothing, or as another data set's, is refused with why.
TEST_F(DataSetEditTest, ANameThatReadsAsNothingOrAsAnothersIsRefusedWithWhy) {
  struct TCase {
    const char* Name;
    const char* Said;
  } cases[] = {
      {"\u200b", "The name holds only invisible characters (U+200B): it would show as blank."},
      {"\u2800", "The name holds only invisible characters (U+2800): it would show as blank."},
      {"sa\u200bles",
       "The name \"sa\u200bles\" reads the same as \"sales\", which exists already: they differ only in characters "
       "that do not show (U+200B)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Messages.clear();
    TDataSetInfo info = Record("SELECT 1", LocalID);
    info.ID = 0;
    const bool ok = Run(info, [&](QWidget* dlg) {
      Find<QLineEdit>(dlg, "edtName")->setText(QString::fromUtf8(c.Name));
      Click(dlg, "btnOK");
      if (dlg->isVisible()) Click(dlg, "btnCancel");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(Messages, std::vector<std::string>{c.Said});
  }
}

// The export's dialog opens where the last export went, with the data set's name filled
// in, and large enough for its list's columns.
TEST_F(DataSetEditTest, TheExportDialogOpensInTheLastFolderWithTheDataSetsName) {
  // The first pass saves into this folder, and the second expects the file dialog to open there.
  const std::string folder = Dir.File("exports");
  std::filesystem::create_directories(folder);
  std::vector<std::string> shown;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    TDataSetInfo info = Record("SELECT 1", LocalID);
    info.Name = pass == 0 ? "月度 sales" : "a/b";
    Run(info, [&](QWidget* dlg) {
      Click(dlg, "btnSQLPreview");
      ASSERT_TRUE(PanelGone());
      WhenModal(
          [&, pass](QWidget* w) {
            auto* fd = qobject_cast<QFileDialog*>(w);
            ASSERT_TRUE(fd);
            // The file dialog must be at least 860×520 so that its list columns fit.
            EXPECT_GE(fd->width(), 860);
            EXPECT_GE(fd->height(), 520);
            shown.push_back(StdStr(fd->findChild<QLineEdit*>("fileNameEdit")->text()));
            if (pass == 1) {
              EXPECT_EQ(StdStr(fd->directory().absolutePath()), folder);
              fd->reject();
              return;
            }
            fd->findChild<QLineEdit*>("fileNameEdit")->setText(QStr(folder + "/first.txt"));
            QMetaObject::invokeMethod(fd, "accept");
          },
          dlg);
      Click(dlg, "btnExport");
      Click(dlg, "btnCancel");
    });
  }
  // The proposed file name is the data set's name plus .txt, with "/" turned into "_" ("a/b"
  // becomes "a_b.txt"); the first name keeps its non-ASCII characters.
  EXPECT_EQ(shown, (std::vector<std::string>{"月度 sales.txt", "a_b.txt"}));
  EXPECT_TRUE(FileUtils::FileExists(folder + "/first.txt"));
}

// Only a changed name is checked: a data set stored before the rule beside one whose
// name it reads as (the pair "ab" and "a\u200Bb") is opened and saved under its name;
// a name typed anew is refused as ever.
TEST_F(DataSetEditTest, ARecordStoredBeforeTheRuleIsSavedUnderItsUnchangedName) {
  // Two names that read alike are stored directly, bypassing the editor's check.
  const int32_t plain = AddDataSet("ab", "SELECT 1");
  const int32_t alike = AddDataSet("a\u200bb", "SELECT 2");
  struct TCase {
    int32_t ID;        // the record edited (0: a new one)
    const char* Name;  // typed; null leaves the name as stored
    bool Saved;
  } cases[] = {{alike, nullptr, true}, {plain, nullptr, true}, {alike, "a\u200bb2", true}, {0, "a\u2060b", false},
               {plain, "a\u2800b", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name ? c.Name : "unchanged");
    Messages.clear();
    TDataSetInfo info;
    // An existing record is loaded from the store, so the editor opens on its stored name.
    ASSERT_TRUE(c.ID == 0 || DataSets->Get(c.ID, info));
    if (c.ID == 0) info.QuerySQL = "SELECT 3";
    const bool ok = Run(info, [&](QWidget* dlg) {
      if (c.Name) Find<QLineEdit>(dlg, "edtName")->setText(QString::fromUtf8(c.Name));
      Sql()->setPlainText("SELECT 'edited'");
      Click(dlg, "btnOK");
      // Rejected directly instead of through Cancel, because the SQL was edited and Cancel would
      // ask the discard question first.
      if (dlg->isVisible()) qobject_cast<QDialog*>(dlg)->done(QDialog::Rejected);
    });
    EXPECT_EQ(ok, c.Saved);
    if (c.Saved) {
      EXPECT_TRUE(Messages.empty());
      EXPECT_EQ(info.QuerySQL, "SELECT 'edited'");
    } else {
      // Both refused cases are new names that read like "ab": one typed for a new record, one a
      // rename of the plain record.
      EXPECT_THAT(Messages, testing::ElementsAre(HasSubstr("reads the same as")));
    }
  }
}
