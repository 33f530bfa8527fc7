#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include <QDir>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Base/FileUtils.h"
#include "Core/AesCrypt.h"
#include "Core/Translator.h"
#include "Engine/BackupArchiveTestUtil.h"
#include "Base/ZipPackage.h"
#include "Core/BackgroundTask.h"
#include "Forms/BackupCommands.h"
#include "Forms/ProgressPanel.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "Forms/RecentFolder.h"
#include "FormsTestUtil.h"
#include "TemplateFormTestUtil.h"

namespace fs = std::filesystem;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

struct TBackupCommandsTest : ::testing::Test {
  TBackupCommandsTest() { FormsApp(); }

  TLanguageScope Lang{langEN};
  TTempDir Out;
  TDesktopScope Desktop;
};

// The text of a dialog's message label, and of its detail memo when it has one.
std::string Message(QWidget* ADlg) { return StdStr(ADlg->findChild<QLabel*>("lblMessage")->text()); }
std::string Detail(QWidget* ADlg) {
  auto* memo = ADlg->findChild<QPlainTextEdit*>("mmoDetail");
  return memo ? StdStr(memo->toPlainText()) : "";
}

// Presses OK in the selection dialog once it opens (after AOuter, when given); then
// AAfter, when given, gets the next dialog.
void AcceptSelection(QWidget* AOuter = nullptr, bool* ASeen = nullptr, std::function<void(QWidget*)> AAfter = {}) {
  WhenModal(
      [ASeen, after = std::move(AAfter)](QWidget* dlg) {
        EXPECT_EQ(dlg->objectName(), "frmTransferSelect");
        if (ASeen) *ASeen = true;
        if (after) WhenModal(after, dlg);
        ClickButton(dlg, "btnOK");
      },
      AOuter);
}

}  // namespace

TEST_F(TBackupCommandsTest, ExportAsksForTheFileThenTheRowsAndShowsTheArchive) {
  const std::string archive = Out.File("saved.cvx");
  TProgram p;
  p.AddSource("sales", "h", "pw");
  bool selection = false;
  std::string summary;
  WhenModal([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd->windowTitle(), QStr(T("tools.export")));
    EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(fd->testOption(QFileDialog::DontConfirmOverwrite));  // Qt asks before replacing
    EXPECT_EQ(fd->defaultSuffix(), "cvx");
    EXPECT_EQ(fd->nameFilters(), QStringList{"Calvendrix Files (*.cvx)"});
    ASSERT_FALSE(fd->selectedFiles().isEmpty());
    EXPECT_TRUE(fd->selectedFiles().first().endsWith("/backup.cvx"));
    fd->setDirectory(QStr(Out.Path()));
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setText("saved.cvx");
    AcceptSelection(fd, &selection, [&](QWidget* box) {
      summary = Message(box);
      ClickButton(box, "btnOpenFolder");
    });
    QMetaObject::invokeMethod(fd, "accept");
  });
  DoExport(nullptr, p.Mgrs());
  EXPECT_TRUE(selection);
  // It ends by saying what was written; its Open Folder button shows the file.
  EXPECT_EQ(summary, "The backup was written to:\n" + archive + "\n\nData sources: 1, data sets: 0, aliases: 0, templates: 0.");
  EXPECT_THAT(Desktop->Reveals, ElementsAre(archive));
  TZipLimits limits;
  limits.CheckNames = false;
  TZipReader r = TZipReader::OpenFile(archive, limits);
  EXPECT_THAT(*r.Read("config.xml"), HasSubstr("<Name>sales</Name>"));
}

TEST_F(TBackupCommandsTest, TheExportSummaryCountsWhatWasWrittenAndNamesWhatWasLeftOut) {
  const std::string archive = Out.File("some.cvx");
  TProgram p;
  p.Dir.Write("templates/kept.txt", "{%x%}");
  p.Dir.Write("templates/empty.txt", "");  // a text template may be empty
  p.Dir.Write("templates/fake.docx", "no document");
  std::string summary, detail;
  const auto readSummary = [&](QWidget* box) {
    summary = Message(box);
    detail = Detail(box);
    ClickButton(box, "btnOK");
  };
  AcceptSelection(nullptr, nullptr, readSummary);
  DoExportTo(archive, p.Mgrs());
  EXPECT_EQ(summary, "The backup was written to:\n" + archive + "\n\nData sources: 0, data sets: 0, aliases: 0, templates: 2.");
  EXPECT_EQ(detail, "\"fake.docx\" is no Word document: it is not a .docx file as a word processor saves it. It was not "
                    "exported: an import would refuse it.");
  // Closed with OK: the folder is not opened unasked.
  EXPECT_TRUE(Desktop->Reveals.empty());
  // In the Chinese window every line is Chinese.
  TLanguageScope zh{langZH};
  AcceptSelection(nullptr, nullptr, readSummary);
  DoExportTo(archive, p.Mgrs());
  EXPECT_EQ(summary, "备份已写入：\n" + archive + "\n\n数据源 0 个，数据集 0 个，别名 0 个，模板 2 个。");
  EXPECT_EQ(detail, "“fake.docx”不是 Word 文档：它不是文字处理程序保存的 .docx 文件。它未导出：导入时会被拒绝。");
}

TEST_F(TBackupCommandsTest, CancelledDialogsWriteNothing) {
  TProgram p;
  p.AddSource("x");
  WhenModal([](QWidget* w) { qobject_cast<QDialog*>(w)->reject(); });
  DoExport(nullptr, p.Mgrs());
  WhenModal([](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd->windowTitle(), QStr(T("tools.import")));
    EXPECT_EQ(fd->fileMode(), QFileDialog::ExistingFile);
    fd->reject();
  });
  int refreshed = 0;
  DoImport(nullptr, p.Mgrs(), [&refreshed] { ++refreshed; });

  const std::string archive = Out.File("cancelled.cvx");
  WhenModal([](QWidget* dlg) { ClickButton(dlg, "btnCancel"); });
  DoExportTo(archive, p.Mgrs());
  EXPECT_FALSE(FileUtils::FileExists(archive));
  EXPECT_TRUE(Desktop->Reveals.empty());
  EXPECT_EQ(refreshed, 0);
}

TEST_F(TBackupCommandsTest, TheImportSummaryNamesWhatWasSkippedAndThePasswordsToEnterAgain) {
  const std::string archive = Out.File("skips.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>enc</Name><EncryptedPassword>" +
                                         AesCrypt::EncryptString("pw", "another key 1234") +
                                         "</EncryptedPassword></DataSource><DataSource><Name>huge</Name><Password>" +
                                         std::string(10 * 1024 * 1024, 'x') +
                                         "</Password></DataSource></CalvendrixConfig>"},
                      {"marker_aliases.json", "{}"},
                      {"templates\\evil.sh", "#!/bin/sh"},
                      {"templates\\ok.txt", "ok"}}));
  TProgram p;
  std::string summary, detail;
  AcceptSelection(nullptr, nullptr, [&](QWidget* box) {
    summary = Message(box);
    detail = Detail(box);
    ClickButton(box, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), nullptr);
  // Nothing ticked failed: the information dialog with what came in and what was left
  // out, every skip in its detail.
  EXPECT_EQ(summary, "The backup was imported.\n\nData sources: 1 imported, 1 left out.\nData sets: 0 imported, 0 left "
                     "out.\nMarker aliases: 0 imported, 1 left out.\nTemplates: 1 imported, 1 left out.");
  EXPECT_THAT(detail, HasSubstr("Password could not be read: enc. Enter it again"));
  EXPECT_THAT(detail, HasSubstr("Data source \"huge\" was left out: its field Password holds 10.0 MB, far more than the "
                                "1.0 MB a field of a real backup ever holds."));
  EXPECT_THAT(detail, HasSubstr("No marker alias was imported: marker_aliases.json is no JSON array of aliases."));
  EXPECT_THAT(detail, HasSubstr("Entry \"templates\\evil.sh\" was left out: it is no template"));
  EXPECT_TRUE(FileUtils::FileExists(p.TemplateDir() + "/ok.txt"));
}

TEST_F(TBackupCommandsTest, ImportAsksOnceForTheConflictsAndRefreshesThePages) {
  const std::string archive = Out.File("in.cvx");
  const std::string other = AesCrypt::EncryptString("pw", "another key 1234");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>SALES</Name><Host>new</Host><EncryptedPassword>" +
                                         other + "</EncryptedPassword></DataSource></CalvendrixConfig>"},
                      {"marker_aliases.json", R"([{"alias": "fresh", "target": "1"}])"}}));
  TProgram p;
  p.AddSource("sales", "old", "mine");
  int refreshed = 0;
  bool question = false, info = false;
  WhenModal([&](QWidget* dlg) {
    WhenModal(
        [&](QWidget* confirm) {
          question = true;
          EXPECT_EQ(confirm->windowTitle(), QStr(T("transfer.overwriteTitle")));
          // The question names the clash, and its buttons say what they do.
          EXPECT_EQ(Message(confirm),
                    "These chosen items have the names of items that exist already:\n  - [Data sources] SALES\n\n"
                    "Replace them with the archive's, or keep yours and import the rest?");
          EXPECT_EQ(confirm->findChild<QPushButton*>("btnYes")->text(), "&Replace Them");
          EXPECT_EQ(confirm->findChild<QPushButton*>("btnNo")->text(), "&Keep Mine, Import the Rest");
          for (const char* b : {"btnYes", "btnNo"}) {
            auto* button = confirm->findChild<QPushButton*>(b);
            EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()) + 12) << b;
            EXPECT_LE(button->geometry().right(), confirm->width()) << b;
          }
          WhenModal(
              [&](QWidget* box) {
                info = true;
                EXPECT_THAT(Message(box), StartsWith("The backup was imported.\n\nData sources: 1 imported, 0 left out."));
                EXPECT_THAT(Detail(box), HasSubstr("Data source \"SALES\" kept its current password"));
                EXPECT_EQ(refreshed, 1);  // the pages show the import before the note
                ClickButton(box, "btnOK");
              },
              confirm);
          ClickButton(confirm, "btnYes");
        },
        dlg);
    ClickButton(dlg, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), [&refreshed] { ++refreshed; });
  EXPECT_TRUE(question);
  EXPECT_TRUE(info);
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(p.Source("SALES").Host, "new");
  EXPECT_EQ(p.Source("SALES").Password, "mine");
  EXPECT_EQ(p.Aliases->GetTarget("fresh"), "1");
}

TEST_F(TBackupCommandsTest, TheQuestionListsEveryClashAndKeepingMineImportsTheRest) {
  const std::string archive = Out.File("clash.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><ID>1</ID><Name>Sample</Name></DataSource>"
                                     "<DataSet><Name>sales</Name><QuerySQL>SELECT 2</QuerySQL></DataSet>"
                                     "<DataSet><Name>fresh</Name><QuerySQL>SELECT 3</QuerySQL></DataSet>"
                                     "</CalvendrixConfig>"},
                      {"marker_aliases.json", R"([{"alias": "Total", "target": "2"}])"},
                      {"templates\\notes.txt", "theirs"}}));
  TProgram p;
  p.AddSet("sales", p.AddSource("sample"), "SELECT 1");
  ASSERT_TRUE(p.Aliases->Add("total", "1"));
  p.Dir.Write("templates/notes.txt", "mine");
  std::string question, summary;
  WhenModal([&](QWidget* dlg) {
    WhenModal(
        [&](QWidget* confirm) {
          question = Message(confirm);
          WhenModal(
              [&](QWidget* box) {
                summary = Message(box) + "|" + Detail(box);
                ClickButton(box, "btnOK");
              },
              confirm);
          ClickButton(confirm, "btnNo");
        },
        dlg);
    ClickButton(dlg, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), [] {});
  EXPECT_EQ(question,
            "These chosen items have the names of items that exist already:\n"
            "  - [Data sources] Sample\n  - [Data sets] sales\n  - [Aliases] &Total&\n  - [Templates] notes.txt\n\n"
            "Replace them with the archive's, or keep yours and import the rest?");
  // Nothing to add: the import still ends with what it did, and what it left out.
  EXPECT_EQ(summary, "The backup was imported.\n\nData sources: 0 imported, 1 left out.\nData sets: 1 imported, 1 left "
                     "out.\nMarker aliases: 0 imported, 1 left out.\nTemplates: 0 imported, 1 left out.|");
  EXPECT_EQ(p.Set("sales").QuerySQL, "SELECT 1");
  EXPECT_EQ(p.Set("fresh").QuerySQL, "SELECT 3");
  EXPECT_EQ(p.Aliases->GetTarget("total"), "1");
  EXPECT_EQ(p.Dir.Read("templates/notes.txt"), "mine");
}

TEST_F(TBackupCommandsTest, AFolderTheDesktopCannotShowIsNamedWithItsPath) {
  const std::string archive = Out.File("shown.cvx");
  TProgram p;
  p.AddSource("sales");
  Desktop->Fail = TDesktopRecorder::dfLater;
  std::string path;
  bool folderButton = true;
  AcceptSelection(nullptr, nullptr, [&](QWidget* summary) {
    // After the summary, the desktop's failure brings the path dialog.
    WhenModal(
        [&](QWidget* dlg) {
          EXPECT_EQ(dlg->objectName(), "frmPathDialog");
          path = StdStr(dlg->findChild<QLineEdit*>("edtPath")->text());
          folderButton = dlg->findChild<QPushButton*>("btnOpenFolder") != nullptr;
          ClickButton(dlg, "btnOK");
        },
        summary);
    ClickButton(summary, "btnOpenFolder");
  });
  DoExportTo(archive, p.Mgrs());
  ASSERT_TRUE(PumpUntil([&] { return !path.empty(); }));
  EXPECT_EQ(path, fs::path(archive).parent_path().string());  // the folder that was not shown
  EXPECT_EQ(Desktop->Reveals, (std::vector<std::string>{archive}));
  EXPECT_FALSE(folderButton);  // opening the folder is what failed
}

// A zip that is no backup is named with why, and a file that is no zip at all gets its
// message in the window's language; nothing opens an empty window.
TEST_F(TBackupCommandsTest, AFileThatIsNoBackupIsNamedWithWhy) {
  TProgram p;
  const std::string zip = Out.File("photos.zip");
  FileUtils::WriteFileAtomic(zip, ZipOf({{"holiday.jpg", "jpeg"}, {"notes/readme.md", "x"}}));
  std::vector<std::string> shown;
  const auto record = [&](QWidget* dlg) {
    EXPECT_EQ(dlg->objectName(), "frmError");
    shown.push_back(StdStr(dlg->findChild<QPlainTextEdit*>()->toPlainText()));
    qobject_cast<QDialog*>(dlg)->accept();
  };
  WhenModal(record);
  DoImportFrom(zip, p.Mgrs(), nullptr);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "The file \"" + zip + "\" cannot be imported: it is no backup archive: it holds no config.xml, "
                      "the configuration part every backup has.");

  // A backup with nothing to offer says so instead of showing an empty selection.
  const std::string empty = Out.File("empty.cvx");
  FileUtils::WriteFileAtomic(empty, ZipOf({{"config.xml", "<CalvendrixConfig/>"}}));
  std::string info;
  WhenModal([&](QWidget* box) {
    info = Message(box);
    ClickButton(box, "btnOK");
  });
  DoImportFrom(empty, p.Mgrs(), nullptr);
  EXPECT_EQ(info, "The backup \"" + empty + "\" holds nothing that can be imported.");

  TLanguageScope zh{langZH};
  const std::string text = Out.File("letter.cvx");
  FileUtils::WriteFileAtomic(text, "Dear user, this is a letter and no zip file at all.");
  WhenModal(record);
  DoImportFrom(text, p.Mgrs(), nullptr);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1], "文件“" + text + "”无法导入：它不是 zip 压缩文件，或已损坏（被截断，或有两个同名条目）。");
}

// Cancel (and Esc) in the "Names already in use" question stops the whole import: the
// clashing items and the new ones stay out, the pages are not refreshed and no summary
// follows. Keep Mine on the same archive then imports the rest.
TEST_F(TBackupCommandsTest, CancelInTheNameQuestionStopsTheImport) {
  const std::string archive = Out.File("clash.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>sales</Name><Host>theirs</Host></DataSource>"
                                     "<DataSource><Name>fresh</Name></DataSource></CalvendrixConfig>"},
                      {"marker_aliases.json", R"([{"alias": "new_one", "target": "2"}])"},
                      {"templates\\notes.txt", "theirs"},
                      {"templates\\other.txt", "new"}}));
  TProgram p;
  p.AddSource("sales", "mine");
  p.Dir.Write("templates/notes.txt", "mine");
  int refreshed = 0;
  for (const char* how : {"btnCancel", "Esc"}) {
    SCOPED_TRACE(how);
    // Whatever opens after the question, however late: recorded and closed.
    std::optional<TemplateViewTest::TModalWatcher> after;
    WhenModal([&, how](QWidget* dlg) {
      WhenModal(
          [&, how](QWidget* confirm) {
            auto* cancel = confirm->findChild<QPushButton*>("btnCancel");
            ASSERT_TRUE(cancel);
            EXPECT_EQ(cancel->text(), "&Cancel");
            EXPECT_EQ(confirm->findChild<QPushButton*>("btnYes")->text(), "&Replace Them");
            EXPECT_EQ(confirm->findChild<QPushButton*>("btnNo")->text(), "&Keep Mine, Import the Rest");
            if (std::string(how) == "Esc")
              QTest::keyClick(confirm, Qt::Key_Escape);
            else
              ClickButton(confirm, "btnCancel");
            after.emplace();
          },
          dlg);
      ClickButton(dlg, "btnOK");
    });
    DoImportFrom(archive, p.Mgrs(), [&refreshed] { ++refreshed; });
    // The import has returned: what it showed is seen, and what it queued comes now.
    DeliverQueuedCalls();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Seen, 0) << testing::PrintToString(after->Texts);
    EXPECT_EQ(refreshed, 0);
    ASSERT_EQ(p.DataSources->GetAll().size(), 1u);
    EXPECT_EQ(p.Source("sales").Host, "mine");
    EXPECT_EQ(p.Aliases->Count(), 0);
    EXPECT_EQ(p.Dir.Read("templates/notes.txt"), "mine");
    EXPECT_FALSE(FileUtils::FileExists(p.TemplateDir() + "/other.txt"));
  }

  // Asked again, Keep Mine imports what does not clash.
  WhenModal([&](QWidget* dlg) {
    WhenModal(
        [&](QWidget* confirm) {
          WhenModal([](QWidget* box) { ClickButton(box, "btnOK"); }, confirm);
          ClickButton(confirm, "btnNo");
        },
        dlg);
    ClickButton(dlg, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), [&refreshed] { ++refreshed; });
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(p.Source("sales").Host, "mine");
  EXPECT_EQ(p.Source("fresh").Name, "fresh");
  EXPECT_EQ(p.Aliases->GetTarget("new_one"), "2");
  EXPECT_EQ(p.Dir.Read("templates/notes.txt"), "mine");
  EXPECT_EQ(p.Dir.Read("templates/other.txt"), "new");
}

namespace {

// Chooses AFile (in AFolder) in the backup file dialog once it opens, after checking
// the folder it opened in (unless AExpectedFolder is empty) and its filter.
void ChooseInFileDialog(const std::string& AExpectedFolder, const std::string& AFolder, const std::string& AFile,
                        const QString& AFilter, std::function<void(QWidget*)> AAfter = {}) {
  WhenModal([=](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(fd);
    if (!AExpectedFolder.empty()) {
      EXPECT_EQ(StdStr(fd->directory().absolutePath()), AExpectedFolder);
    }
    EXPECT_EQ(fd->nameFilters(), QStringList{AFilter});
    fd->setDirectory(QStr(AFolder));
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setText(QStr(AFile));
    if (AAfter) AAfter(fd);
    QMetaObject::invokeMethod(fd, "accept");
  });
}

}  // namespace

// Each backup dialog opens in the folder it was last used in, export and import apart
// (the file dialog itself only remembers the last folder of any dialog), and a folder
// that is gone is not offered.
TEST_F(TBackupCommandsTest, TheFileDialogsOpenInTheFolderUsedLast) {
  TProgram p;
  p.AddSource("sales");
  const std::string exports = Out.File("exports"), imports = Out.File("imports");
  fs::create_directories(exports);
  fs::create_directories(imports);
  const QString filter = "Calvendrix Files (*.cvx)";

  ChooseInFileDialog("", exports, "first.cvx", filter, [](QWidget* fd) {
    AcceptSelection(fd, nullptr, [](QWidget* box) { ClickButton(box, "btnOK"); });
  });
  DoExport(nullptr, p.Mgrs());
  ASSERT_TRUE(FileUtils::FileExists(exports + "/first.cvx"));
  fs::copy_file(exports + "/first.cvx", imports + "/in.cvx");
  EXPECT_EQ(RecentFolder("BackupExport"), exports);

  ChooseInFileDialog("", imports, "in.cvx", filter, [](QWidget* fd) {
    WhenModal(
        [](QWidget* dlg) {
          WhenModal(
              [dlg](QWidget* confirm) {
                WhenModal([](QWidget* box) { ClickButton(box, "btnOK"); }, confirm);
                ClickButton(confirm, "btnYes");
              },
              dlg);
          ClickButton(dlg, "btnOK");
        },
        fd);
  });
  DoImport(nullptr, p.Mgrs(), nullptr);

  // Then each where it was used.
  bool exportSeen = false, importSeen = false;
  WhenModal([&](QWidget* w) {
    exportSeen = true;
    EXPECT_EQ(StdStr(qobject_cast<QFileDialog*>(w)->directory().absolutePath()), exports);
    qobject_cast<QDialog*>(w)->reject();
  });
  DoExport(nullptr, p.Mgrs());
  WhenModal([&](QWidget* w) {
    importSeen = true;
    EXPECT_EQ(StdStr(qobject_cast<QFileDialog*>(w)->directory().absolutePath()), imports);
    qobject_cast<QDialog*>(w)->reject();
  });
  DoImport(nullptr, p.Mgrs(), nullptr);
  EXPECT_TRUE(exportSeen && importSeen);

  fs::remove_all(imports);
  EXPECT_EQ(RecentFolder("BackupImport"), "");
  WhenModal([&](QWidget* w) {
    EXPECT_NE(StdStr(qobject_cast<QFileDialog*>(w)->directory().absolutePath()), imports);
    qobject_cast<QDialog*>(w)->reject();
  });
  DoImport(nullptr, p.Mgrs(), nullptr);
}

// The filter of both dialogs is in the window's language.
TEST_F(TBackupCommandsTest, TheFileFilterIsInTheWindowsLanguage) {
  TProgram p;
  TLanguageScope zh{langZH};
  std::vector<QStringList> filters;
  const auto record = [&](QWidget* w) {
    filters.push_back(qobject_cast<QFileDialog*>(w)->nameFilters());
    qobject_cast<QDialog*>(w)->reject();
  };
  WhenModal(record);
  DoExport(nullptr, p.Mgrs());
  WhenModal(record);
  DoImport(nullptr, p.Mgrs(), nullptr);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0], QStringList{"Calvendrix 文件 (*.cvx)"});
  EXPECT_EQ(filters[1], QStringList{"Calvendrix 文件 (*.cvx)"});
}

// Saving over an existing archive asks first, and No (the default: Enter) keeps it;
// the export then goes on only with another name.
TEST_F(TBackupCommandsTest, ExportAsksBeforeReplacingAFileAndEnterKeepsIt) {
  const std::string archive = Out.File("en1.cvx");
  FileUtils::WriteFileAtomic(archive, "a full backup");
  TProgram p;
  p.AddSource("sales");
  bool asked = false;
  WhenModal([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(fd);
    fd->setDirectory(QStr(Out.Path()));
    fd->findChild<QLineEdit*>("fileNameEdit")->setText("en1.cvx");
    WhenModal(
        [&](QWidget* box) {
          auto* mb = qobject_cast<QMessageBox*>(box);
          if (!mb) {
            ADD_FAILURE() << "no question before replacing, but " << StdStr(box->objectName());
            qobject_cast<QDialog*>(box)->reject();
            return;
          }
          asked = true;
          EXPECT_THAT(StdStr(mb->text()), HasSubstr("en1.cvx"));
          EXPECT_EQ(mb->defaultButton(), mb->button(QMessageBox::No));
          QTest::keyClick(mb, Qt::Key_Return);
        },
        fd);
    QMetaObject::invokeMethod(fd, "accept");
    // Still open after No: nothing was chosen.
    if (fd->isVisible()) fd->reject();
  });
  DoExport(nullptr, p.Mgrs());
  EXPECT_TRUE(asked);
  EXPECT_EQ(FileUtils::ReadFile(archive), "a full backup");
}

// Nothing ticked: no archive is written, an existing one stays, and a sentence says why.
TEST_F(TBackupCommandsTest, AnExportWithNothingTickedIsRefused) {
  TProgram p;
  p.AddSource("sales");
  for (bool exists : {true, false}) {
    SCOPED_TRACE(exists);
    const std::string archive = Out.File(exists ? "old.cvx" : "new.cvx");
    if (exists) FileUtils::WriteFileAtomic(archive, "a full backup");
    std::string said;
    WhenModal([&](QWidget* dlg) {
      WhenModal(
          [&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            ASSERT_TRUE(mb);
            said = StdStr(mb->text());
            mb->accept();
          },
          dlg);
      ClickButton(dlg, "btnSelectNone");
      ClickButton(dlg, "btnOK");
    });
    DoExportTo(archive, p.Mgrs());
    EXPECT_EQ(said, "Nothing is ticked: no backup was written. Tick at least one item to export.");
    if (exists)
      EXPECT_EQ(FileUtils::ReadFile(archive), "a full backup");
    else
      EXPECT_FALSE(FileUtils::FileExists(archive));
  }
}

// Enter in the "Names already in use" question keeps the user's items and imports the
// rest; replacing takes a click on Replace Them.
TEST_F(TBackupCommandsTest, EnterInTheNameQuestionKeepsTheUsersItems) {
  const std::string archive = Out.File("clash.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>sales</Name><Host>theirs</Host></DataSource>"
                                     "<DataSource><Name>fresh</Name></DataSource></CalvendrixConfig>"}}));
  TProgram p;
  p.AddSource("sales", "mine");
  WhenModal([&](QWidget* dlg) {
    WhenModal(
        [&](QWidget* confirm) {
          auto* keep = confirm->findChild<QPushButton*>("btnNo");
          EXPECT_TRUE(keep->isDefault());
          EXPECT_FALSE(confirm->findChild<QPushButton*>("btnYes")->isDefault());
          WhenModal([](QWidget* box) { ClickButton(box, "btnOK"); }, confirm);
          QTest::keyClick(confirm, Qt::Key_Return);
        },
        dlg);
    ClickButton(dlg, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), nullptr);
  EXPECT_EQ(p.Source("sales").Host, "mine");
  EXPECT_EQ(p.DataSources->GetAll().size(), 2u);
}

namespace {

// Watches the backup's progress panel while a test runs.
struct TPanelWatch {
  explicit TPanelWatch(std::function<void(TProgressPanel&)> AWatcher) { SetBackupPanelWatcher(std::move(AWatcher)); }
  ~TPanelWatch() { SetBackupPanelWatcher({}); }
};

// A text template of a few deflate blocks, so that the export reports progress part way.
void WriteLargeTemplate(TProgram& AProgram) {
  std::string text = "{%x%}\n";
  for (int i = 0; text.size() < 3 * KDeflateBlockSize; ++i) text += std::to_string(i * 7919) + " line\n";
  AProgram.Dir.Write("templates/large.txt", text);
}

}  // namespace

// The archive is written on another thread: the progress comes to the UI thread's event
// loop while the archive is still being written, with an Abort button.
TEST_F(TBackupCommandsTest, TheExportRunsOnAWorkerWithProgress) {
  const std::string archive = Out.File("big.cvx");
  TProgram p;
  WriteLargeTemplate(p);
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> partWay;
  bool panelShown = false;
  TPanelWatch watch([&](TProgressPanel& APanel) {
    panelShown = true;
    EXPECT_TRUE(APanel.isVisible());
    EXPECT_TRUE(APanel.btnAbortProgress->isEnabled());
    QObject::connect(APanel.pbProgress, &QProgressBar::valueChanged, [&, ui](int AValue) {
      EXPECT_EQ(std::this_thread::get_id(), ui);
      if (AValue > 0 && AValue < 100) {
        partWay.push_back(AValue);
        EXPECT_FALSE(FileUtils::FileExists(archive));  // still being written beside it
      }
    });
  });
  std::string summary;
  AcceptSelection(nullptr, nullptr, [&](QWidget* box) {
    summary = Message(box);
    ClickButton(box, "btnOK");
  });
  DoExportTo(archive, p.Mgrs());
  EXPECT_TRUE(panelShown);
  EXPECT_FALSE(partWay.empty());
  EXPECT_THAT(summary, HasSubstr("templates: 1."));
  EXPECT_TRUE(FileUtils::FileExists(archive));
}

// Abort part way: no archive is left, and one that was there stays as it was; nothing
// else of the folder is left behind either.
TEST_F(TBackupCommandsTest, AbortDuringTheExportLeavesNoFileAndKeepsAnOldOne) {
  TProgram p;
  WriteLargeTemplate(p);
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists);
    TTempDir folder;
    const std::string archive = folder.File("backup.cvx");
    if (exists) FileUtils::WriteFileAtomic(archive, "the old backup");
    bool aborted = false;
    TPanelWatch watch([&](TProgressPanel& APanel) {
      QObject::connect(APanel.pbProgress, &QProgressBar::valueChanged, [&, panel = &APanel](int AValue) {
        if (AValue > 0 && !aborted) {
          aborted = true;
          panel->btnAbortProgress->click();
        }
      });
    });
    bool summary = false;
    AcceptSelection(nullptr, nullptr, [&](QWidget* box) {
      summary = true;
      ClickButton(box, "btnOK");
    });
    DoExportTo(archive, p.Mgrs());
    EXPECT_TRUE(aborted);
    EXPECT_FALSE(summary);
    // The summary's watcher still waits: a dialog of its own ends it here, so that it
    // answers no later test's dialog.
    QDialog sink;
    auto* ok = new QPushButton(&sink);
    ok->setObjectName("btnOK");
    QObject::connect(ok, &QPushButton::clicked, &sink, &QDialog::accept);
    sink.exec();
    // The worker goes on to its next check; then its temporary file is gone.
    ASSERT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(60),
                                                             [] { QCoreApplication::processEvents(); }));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder.Path())) left.push_back(e.path().filename().string());
    if (exists) {
      EXPECT_THAT(left, ElementsAre("backup.cvx"));
      EXPECT_EQ(FileUtils::ReadFile(archive), "the old backup");
    } else {
      EXPECT_TRUE(left.empty());
    }
  }
}

// Abort while the archive is read: no selection, no question, nothing changed.
TEST_F(TBackupCommandsTest, AbortDuringTheImportChangesNothing) {
  const std::string archive = Out.File("in.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>sales</Name><Host>theirs</Host></DataSource>"
                                     "<DataSource><Name>fresh</Name></DataSource></CalvendrixConfig>"},
                      {"marker_aliases.json", R"([{"alias": "fresh", "target": "1"}])"}}));
  TProgram p;
  p.AddSource("sales", "mine");
  bool watched = false;
  TPanelWatch watch([&](TProgressPanel& APanel) {
    watched = true;
    APanel.btnAbortProgress->click();
  });
  int refreshed = 0;
  DoImportFrom(archive, p.Mgrs(), [&refreshed] { ++refreshed; });
  EXPECT_TRUE(watched);
  EXPECT_EQ(refreshed, 0);
  ASSERT_EQ(p.DataSources->GetAll().size(), 1u);
  EXPECT_EQ(p.Source("sales").Host, "mine");
  EXPECT_EQ(p.Aliases->GetTarget("fresh"), "");
}

// An Abort that comes once the work has passed its last report (the archive renamed
// into place) cannot undo it: the write counts as done, so its summary comes; a read
// that the abort comes to is thrown away. The panel stays, its Abort spent, until the
// work has ended.
TEST_F(TBackupCommandsTest, AnAbortAfterTheLastReportKeepsAWriteAndDropsARead) {
  for (TTransferStep step : {tsWriteArchive, tsReadArchive}) {
    SCOPED_TRACE(step);
    std::promise<void> reached, go;
    std::future<void> reachedNow = reached.get_future();
    std::future<void> goNow = go.get_future();
    bool waited = false, ended = false;
    TPanelWatch watch([&](TProgressPanel& APanel) {
      auto* poll = new QTimer(&APanel);
      QObject::connect(poll, &QTimer::timeout, &APanel, [&, poll, panel = &APanel] {
        if (reachedNow.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        poll->stop();
        panel->btnAbortProgress->click();
        EXPECT_FALSE(panel->btnAbortProgress->isEnabled());
        EXPECT_TRUE(panel->isVisible());
        waited = true;
        go.set_value();
      });
      poll->start(1);
    });
    bool quitting = false;
    const bool done = RunBackupStep(nullptr, step, [&](const TBackupProgress& AProgress) {
      AProgress(1, 2);
      reached.set_value();
      goNow.wait();  // the abort comes here, after the last report
      ended = true;
    }, quitting);
    EXPECT_TRUE(waited);
    EXPECT_TRUE(ended);
    EXPECT_EQ(done, step == tsWriteArchive);
    EXPECT_FALSE(quitting);
  }
}

// The program quitting during an import's apply (its window closed, a signal) ends the
// event loops at once: the apply still ends whole before the command returns, the pages
// are refreshed, and no summary is shown to a program that is going.
TEST_F(TBackupCommandsTest, QuittingDuringTheApplyEndsItWholeAndShowsNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string archive = Out.File("in.cvx");
  std::string config = "<CalvendrixConfig>";
  for (int i = 0; i < 200; ++i) config += "<DataSource><Name>s" + std::to_string(i) + "</Name></DataSource>";
  FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", config + "</CalvendrixConfig>"},
                                             {"marker_aliases.json", R"([{"alias": "fresh", "target": "1"}])"}}));
  EXPECT_EXIT(
      {
        TProgram p;
        // Dialogs shown once the program quits: none should be.
        struct TShown : QObject {
          int Dialogs = 0;
          bool eventFilter(QObject* AObject, QEvent* AEvent) override {
            if (AEvent->type() == QEvent::Show && qobject_cast<QDialog*>(AObject)) ++Dialogs;
            return false;
          }
        } shown;
        TPanelWatch watch([&shown](TProgressPanel& APanel) {
          if (APanel.lblProgressTitle->text() != QStr(T("backup.importing"))) return;
          qApp->installEventFilter(&shown);
          QCoreApplication::exit(0);
        });
        AcceptSelection();
        int refreshed = 0;
        DoImportFrom(archive, p.Mgrs(), [&refreshed] { ++refreshed; });
        const bool whole = p.DataSources->GetAll().size() == 200 && p.Aliases->GetTarget("fresh") == "1";
        std::_Exit(whole && refreshed == 1 && shown.Dialogs == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// A data set whose data source stays out (its name reads as one in use, or its row was
// not ticked) comes in without one, and the summary names it with that data source; a
// data set that never had one is not named.
TEST_F(TBackupCommandsTest, TheImportSummaryNamesADataSetThatCameInWithoutItsDataSource) {
  const std::string archive = Out.File("owner.cvx");
  FileUtils::WriteFileAtomic(
      archive, ZipOf({{"config.xml", "<CalvendrixConfig>"
                                     "<DataSource><ID>3</ID><Name>sa\u200Bmple</Name></DataSource>"
                                     "<DataSet><Name>sales</Name><DataSourceID>3</DataSourceID>"
                                     "<OwnerName>sa\u200Bmple</OwnerName></DataSet>"
                                     "<DataSet><Name>by id</Name><DataSourceID>3</DataSourceID></DataSet>"
                                     "<DataSet><Name>loose</Name><DataSourceID>-1</DataSourceID></DataSet>"
                                     "</CalvendrixConfig>"}}));
  TProgram p;
  p.AddSource("sample");
  std::string detail;
  AcceptSelection(nullptr, nullptr, [&](QWidget* box) {
    detail = Detail(box);
    ClickButton(box, "btnOK");
  });
  DoImportFrom(archive, p.Mgrs(), nullptr);
  EXPECT_THAT(detail, HasSubstr("Data source \"sa\u200Bmple\" was left out"));
  EXPECT_THAT(detail, HasSubstr("Data set \"sales\" came in without its data source \"sa\u200Bmple\", which was not "
                                "imported: it has no data source now (choose one in its editor)."));
  EXPECT_THAT(detail, HasSubstr("Data set \"by id\" came in without its data source \"sa\u200Bmple\""));
  EXPECT_THAT(detail, ::testing::Not(HasSubstr("\"loose\"")));
  EXPECT_LE(p.Set("sales").DataSourceID, 0);
  EXPECT_NE(p.Set("sales").ID, 0);
}

// After Abort of an export the window's status bar says what it stopped: no archive
// written, or the old archive unchanged, naming it; after Abort of an import's reading,
// that nothing was imported.
TEST_F(TBackupCommandsTest, AfterAnAbortTheStatusBarSaysWhatWasStopped) {
  TProgram p;
  WriteLargeTemplate(p);
  for (TLanguage lang : {langEN, langZH}) {
    TLanguageScope scope(lang);
    for (bool exists : {false, true}) {
      SCOPED_TRACE(std::string(lang == langZH ? "zh " : "en ") + (exists ? "old archive" : "no archive"));
      TTempDir folder;
      const std::string archive = folder.File("backup.cvx");
      if (exists) FileUtils::WriteFileAtomic(archive, "the old backup");
      QMainWindow window;
      window.resize(700, 500);
      window.show();
      bool aborted = false;
      TPanelWatch watch([&](TProgressPanel& APanel) {
        QObject::connect(APanel.pbProgress, &QProgressBar::valueChanged, [&, panel = &APanel](int AValue) {
          if (AValue > 0 && !aborted) {
            aborted = true;
            panel->btnAbortProgress->click();
          }
        });
      });
      AcceptSelection();
      DoExportTo(archive, p.Mgrs(), &window);
      EXPECT_TRUE(aborted);
      const std::string expected =
          lang == langEN ? (exists ? "The export was stopped: the archive " + archive + " is unchanged."
                                   : std::string("The export was stopped: no archive was written."))
                         : (exists ? "已中止导出：备份文件 " + archive + " 未改变。" : std::string("已中止导出：未写入备份文件。"));
      EXPECT_EQ(StdStr(window.statusBar()->currentMessage()), expected);
      ASSERT_TRUE(TBackgroundRegistry::Default().WaitForWorkers(std::chrono::seconds(60),
                                                               [] { QCoreApplication::processEvents(); }));
    }
  }
  // The import's read, stopped at once.
  TLanguageScope en(langEN);
  const std::string archive = Out.File("in.cvx");
  FileUtils::WriteFileAtomic(archive, ZipOf({{"config.xml", "<CalvendrixConfig><DataSource><Name>fresh</Name>"
                                                            "</DataSource></CalvendrixConfig>"}}));
  QMainWindow window;
  window.show();
  TPanelWatch watch([](TProgressPanel& APanel) { APanel.btnAbortProgress->click(); });
  DoImportFrom(archive, p.Mgrs(), nullptr, &window);
  EXPECT_EQ(StdStr(window.statusBar()->currentMessage()), "The import was stopped: nothing was imported.");
  EXPECT_EQ(p.Source("fresh").ID, 0);
}
