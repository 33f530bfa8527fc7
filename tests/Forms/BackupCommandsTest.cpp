#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "Base/FileUtils.h"
#include "Core/AesCrypt.h"
#include "Core/Translator.h"
#include "Engine/BackupArchiveTestUtil.h"
#include "Forms/BackupCommands.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "FormsTestUtil.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

struct TBackupDesktop : IDesktopServices {
  std::vector<std::string>* Calls;
  explicit TBackupDesktop(std::vector<std::string>* ACalls) : Calls(ACalls) {}
  bool Record(std::string ACall) {
    Calls->push_back(std::move(ACall));
    return true;
  }
  bool OpenUrl(const std::string& AUrl) override { return Record("url " + AUrl); }
  bool OpenFile(const std::string& APath) override { return Record("file " + APath); }
  bool RevealFile(const std::string& APath) override { return Record("reveal " + APath); }
};

struct TBackupCommandsTest : ::testing::Test {
  TBackupCommandsTest() {
    FormsApp();
    SetDesktopServices(std::make_unique<TBackupDesktop>(&Launched));
  }
  ~TBackupCommandsTest() override { SetDesktopServices(nullptr); }

  TLanguageScope Lang{langEN};
  TTempDir Out;
  std::vector<std::string> Launched;
};

// Presses OK in the selection dialog once it opens (after AOuter, when given).
void AcceptSelection(QWidget* AOuter = nullptr, bool* ASeen = nullptr) {
  WhenModal(
      [ASeen](QWidget* dlg) {
        EXPECT_EQ(dlg->objectName(), "frmTransferSelect");
        if (ASeen) *ASeen = true;
        ClickButton(dlg, "btnOK");
      },
      AOuter);
}

}  // namespace

TEST_F(TBackupCommandsTest, ExportAsksForTheFileThenTheRowsAndShowsTheArchive) {
  const std::string archive = Out.File("saved.cvx");
  FileUtils::WriteFileAtomic(archive, "an old archive, replaced without a question");
  TProgram p;
  p.AddSource("sales", "h", "pw");
  bool selection = false;
  WhenModal([&](QWidget* w) {
    auto* fd = qobject_cast<QFileDialog*>(w);
    ASSERT_TRUE(fd);
    EXPECT_EQ(fd->windowTitle(), QStr(T("tools.export")));
    EXPECT_EQ(fd->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_TRUE(fd->testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_EQ(fd->defaultSuffix(), "cvx");
    EXPECT_EQ(fd->nameFilters(), QStringList{"Calvendrix Files (*.cvx)"});
    ASSERT_FALSE(fd->selectedFiles().isEmpty());
    EXPECT_TRUE(fd->selectedFiles().first().endsWith("/backup.cvx"));
    fd->setDirectory(QStr(Out.Path()));
    auto* name = fd->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    name->setText("saved.cvx");
    AcceptSelection(fd, &selection);
    QMetaObject::invokeMethod(fd, "accept");
  });
  DoExport(nullptr, p.Mgrs());
  EXPECT_TRUE(selection);
  EXPECT_THAT(Launched, ElementsAre("reveal " + archive));
  TZipLimits limits;
  limits.CheckNames = false;
  TZipReader r = TZipReader::FromFile(archive, limits);
  EXPECT_THAT(*r.Read("config.xml"), HasSubstr("<Name>sales</Name>"));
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
  EXPECT_TRUE(Launched.empty());
  EXPECT_EQ(refreshed, 0);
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
          EXPECT_EQ(confirm->findChild<QLabel*>("lblMessage")->text(), QStr(T("transfer.overwriteMsg")));
          WhenModal(
              [&](QWidget* box) {
                info = true;
                EXPECT_THAT(StdStr(box->findChild<QLabel*>("lblMessage")->text()),
                            HasSubstr("Data source \"SALES\" kept its current password"));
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
