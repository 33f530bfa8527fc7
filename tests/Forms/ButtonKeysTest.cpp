// Every window of the program answers to the keyboard: each button carries an Alt
// letter, no letter serves two controls of one window (its menus, tabs, labels and the
// main window's own Alt+X included), in both languages; the letters and F2 act through
// the main window's key handling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/ParamCache.h"
#include "Core/SqliteDb.h"
#include "Core/Translator.h"
#include "Engine/BackupArchiveTestUtil.h"
#include "Forms/AboutForm.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/BackupCommands.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/DataSetEditForm.h"
#include "Forms/DataSourceEditForm.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MainForm.h"
#include "Forms/MarkerAliasEditForm.h"
#include "Forms/MessageDialog.h"
#include "Forms/ParamInputForm.h"
#include "Forms/PathDialog.h"
#include "Forms/RenameDialog.h"
#include "Forms/TransferSelectForm.h"
#include "Forms/UpdateForm.h"
#include "FormsTestUtil.h"

namespace ButtonKeysTest {

// The Alt letter of a caption: the character after a single "&", upper-cased; none
// (a null character) without one.
QChar AltLetter(const QString& AText) {
  for (qsizetype i = 0; i + 1 < AText.size(); ++i) {
    if (AText[i] != '&') continue;
    if (AText[i + 1] != '&') return AText[i + 1].toUpper();
    ++i;
  }
  return QChar();
}

// On a page of a tab or stack that is not the one shown: its keys do not count now.
bool OnAnotherPage(const QWidget* AWidget, const QWidget* AWindow) {
  for (const QWidget* w = AWidget; w && w != AWindow; w = w->parentWidget())
    if (auto* stack = qobject_cast<const QStackedWidget*>(w->parentWidget()))
      if (stack->currentWidget() != w) return true;
  return false;
}

struct TKey {
  QChar Letter;
  std::string Owner;  // what carries it, for the failure message
  bool Shown;         // false: on a panel that appears only over the window (Abort)
};

// The Alt letters of AWindow as it stands: its buttons (also those of a hidden panel
// that appears over it, such as a progress panel), labels with a buddy, tabs and menu
// titles, with AReserved for letters the window takes itself. A button without a letter
// fails the test. The letters shown must differ from each other and from those of
// the hidden panels; hidden panels show one at a time.
void ExpectOwnLetters(QWidget* AWindow, const std::string& AName, const std::string& AReserved = "") {
  SCOPED_TRACE(AName);
  std::vector<TKey> keys;
  for (char c : AReserved) keys.push_back({QChar(c), std::string("the window's Alt+") + c, true});
  for (QAbstractButton* b : AWindow->findChildren<QAbstractButton*>()) {
    if (b->window() != AWindow || OnAnotherPage(b, AWindow) || b->text().isEmpty()) continue;
    const std::string owner = StdStr(b->objectName()) + " \"" + StdStr(b->text()) + "\"";
    const QChar letter = AltLetter(b->text());
    EXPECT_FALSE(letter.isNull()) << owner << " has no Alt letter";
    if (!letter.isNull()) keys.push_back({letter, owner, b->isVisibleTo(AWindow)});
  }
  for (QLabel* l : AWindow->findChildren<QLabel*>())
    if (l->window() == AWindow && l->buddy() && !OnAnotherPage(l, AWindow) && !AltLetter(l->text()).isNull())
      keys.push_back({AltLetter(l->text()), "label \"" + StdStr(l->text()) + "\"", l->isVisibleTo(AWindow)});
  for (QTabBar* tabs : AWindow->findChildren<QTabBar*>())
    if (tabs->window() == AWindow && !OnAnotherPage(tabs, AWindow))
      for (int i = 0; i < tabs->count(); ++i)
        if (!AltLetter(tabs->tabText(i)).isNull())
          keys.push_back({AltLetter(tabs->tabText(i)), "tab \"" + StdStr(tabs->tabText(i)) + "\"", true});
  for (QMenuBar* bar : AWindow->findChildren<QMenuBar*>())
    for (QAction* a : bar->actions())
      if (!AltLetter(a->text()).isNull())
        keys.push_back({AltLetter(a->text()), "menu \"" + StdStr(a->text()) + "\"", true});
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i].Letter == keys[j].Letter && (keys[i].Shown || keys[j].Shown))
        ADD_FAILURE() << "Alt+" << StdStr(QString(keys[i].Letter)) << ": " << keys[i].Owner << " and " << keys[j].Owner;
}

// Checks the modal dialog that AShow opens, then closes it.
void ExpectOwnLettersOfModal(const std::string& AName, const std::function<void()>& AShow) {
  bool seen = false;
  WhenModal([&](QWidget* dlg) {
    seen = true;
    ExpectOwnLetters(dlg, AName);
    dlg->close();
  });
  AShow();
  EXPECT_TRUE(seen) << AName;
}

// The main window over a program folder of its own.
struct TButtonKeys : ::testing::Test {
  TTempDir Dir;
  std::unique_ptr<TLanguageScope> Lang;
  std::unique_ptr<TfrmMain> Form;

  TButtonKeys() {
    FormsApp();
    SetAppPaths(Dir.Paths());
    CloseDatabase();
    InitDatabase();
    SetDesktopServices(std::make_unique<TDesktopRecorder>());
    TParamCache::FreeInstance();
  }
  ~TButtonKeys() override {
    CloseMain();
    Lang.reset();
    SetDesktopServices(nullptr);
    TParamCache::FreeInstance();
    CloseDatabase();
  }
  void OpenMain(TLanguage ALang) {
    CloseMain();
    Lang.reset();
    Lang = std::make_unique<TLanguageScope>(ALang);
    Form = std::make_unique<TfrmMain>();
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), kWaitBoundMs));
  }
  void CloseMain() {
    if (!Form) return;
    Form->close();
    EXPECT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(30),
                                                             [] { QCoreApplication::processEvents(); }));
    Form.reset();
  }
  QTabWidget* Pages() const { return Form->findChild<QTabWidget*>("pgMain"); }
  void GoTo(const char* ASheet) const { Pages()->setCurrentWidget(Form->findChild<QWidget*>(ASheet)); }
  QWidget* Page(const char* ASheet) const { return Form->findChild<QWidget*>(ASheet); }
};

}  // namespace ButtonKeysTest

using namespace ButtonKeysTest;

TEST_F(TButtonKeys, EveryWindowGivesEachButtonALetterOfItsOwnInBothLanguages) {
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    OpenMain(lang);
    for (const char* sheet : {"tsDataSource", "tsDataSet", "tsMarkerAlias", "tsTemplate"}) {
      GoTo(sheet);
      // Alt+X goes to the page's search box.
      ExpectOwnLetters(Form.get(), std::string("main window, ") + sheet, "X");
    }
    TfrmDataSourceEdit sourceEdit;
    ExpectOwnLetters(&sourceEdit, "data-source editor");
    TfrmDataSetEdit setEdit;
    ExpectOwnLetters(&setEdit, "data-set editor");
    TfrmMarkerAliasEdit aliasEdit;
    ExpectOwnLetters(&aliasEdit, "marker-alias editor");
    TfrmError error;
    ExpectOwnLetters(&error, "error dialog");
    TfrmMessageDialog info("A message.", "Its detail.", true);
    ExpectOwnLetters(&info, "information dialog");
    TfrmRenameDialog rename;
    ExpectOwnLetters(&rename, "rename dialog");
    TfrmPathDialog path("It is here:", Dir.Path(), true);
    ExpectOwnLetters(&path, "path dialog");
    TParamDef param;
    param.Name = "year";
    param.DataType = "integer";
    TfrmParamInput params(nullptr, {param});
    ExpectOwnLetters(&params, "parameter dialog");
    TfrmAbout about(nullptr, TUpdateSettings());
    ExpectOwnLetters(&about, "about box");
    TUpdateInfo update;
    update.CurrentVersion = "9.9.9.9";
    TfrmUpdate updateForm(nullptr, &update, "en", TUpdateSettings());
    ExpectOwnLetters(&updateForm, "update dialog");
    std::vector<TTransferGroup> groups;
    for (auto [kind, key] : {std::pair{gkDS, "transfer.group.datasources"}, {gkDataSet, "transfer.group.datasets"},
                             {gkAlias, "transfer.group.aliases"}, {gkTemplate, "transfer.group.templates"}}) {
      TTransferGroup g;
      g.Title = T(key);
      g.Kind = kind;
      g.Items = {"x"};
      groups.push_back(g);
    }
    TfrmTransferSelect transfer(T("transfer.title.import"), groups);
    ExpectOwnLetters(&transfer, "backup selection");

    ExpectOwnLettersOfModal("notice", [] { ShowMessage("A notice."); });
    ExpectOwnLettersOfModal("question", [] { ShowConfirmDialog("", "Delete it?"); });
    ExpectOwnLettersOfModal("overwrite question", [] {
      ShowChoiceDialog("", "Replace?", T("transfer.overwriteYes"), T("transfer.overwriteNo"), T("common.cancel"));
    });
    ExpectOwnLettersOfModal("discard question", [&] { ConfirmDiscard(&setEdit); });
  }
}

// The summary after a backup export, with its Open Folder button.
TEST_F(TButtonKeys, TheExportSummaryGivesEachButtonALetterOfItsOwnInBothLanguages) {
  for (TLanguage lang : {langEN, langZH}) {
    SCOPED_TRACE(lang == langZH ? "zh" : "en");
    TLanguageScope scope(lang);
    TProgram p;
    p.AddSource("sales");
    bool summary = false;
    WhenModal([&](QWidget* select) {
      WhenModal(
          [&](QWidget* box) {
            summary = box->findChild<QPushButton*>("btnOpenFolder") != nullptr;
            ExpectOwnLetters(box, "export summary");
            box->close();
          },
          select);
      ClickButton(select, "btnOK");
    });
    DoExportTo(Dir.File("keys.cvx"), p.Mgrs());
    EXPECT_TRUE(summary);
  }
}

// The letters reach their buttons through the window's key handling, and F2 in the
// templates list renames.
TEST_F(TButtonKeys, AnAltLetterPressesItsButtonAndF2Renames) {
  OpenMain(langEN);
  Dir.Write("templates/sales.txt", "{% s.v %}");
  GoTo("tsTemplate");
  auto* list = Page("tsTemplate")->findChild<QTreeWidget*>();
  ASSERT_TRUE(list);
  Page("tsTemplate")->findChild<QPushButton*>("btnRefresh")->click();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  list->setCurrentItem(list->topLevelItem(0));
  struct TCase {
    const char* Sheet;
    QWidget* Target;
    int Key;
    Qt::KeyboardModifiers Mods;
    const char* Dialog;
  };
  const TCase cases[] = {
      {"tsTemplate", list, Qt::Key_F2, Qt::NoModifier, "frmRenameDialog"},
      {"tsTemplate", Page("tsTemplate")->findChild<QLineEdit*>("edSearch"), Qt::Key_F2, Qt::NoModifier,
       "frmRenameDialog"},
      {"tsTemplate", list, Qt::Key_N, Qt::AltModifier, "frmRenameDialog"},
      {"tsDataSource", Page("tsDataSource")->findChild<QLineEdit*>("edSearch"), Qt::Key_N, Qt::AltModifier,
       "frmDataSourceEdit"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Sheet) + " " + c.Dialog);
    GoTo(c.Sheet);
    // The window is active again after the last case's dialog, as the letters need.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), kWaitBoundMs));
    c.Target->setFocus();
    ASSERT_TRUE(PumpUntil([&] { return c.Target->hasFocus(); }));
    std::string opened;
    WhenModal(
        [&](QWidget* dlg) {
          opened = StdStr(dlg->objectName());
          qobject_cast<QDialog*>(dlg)->reject();
        },
        Form.get());
    QTest::keyClick(c.Target, Qt::Key(c.Key), c.Mods);
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, c.Dialog);
  }
}
