// The update flow offscreen, against the loopback HTTPS service of the update tests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>

#include "Base/FileUtils.h"
#include "Core/Translator.h"
#include "Forms/FormUtils.h"
#include "Forms/ProgressForm.h"
#include "Forms/UpdateForm.h"
#include "FormsTestUtil.h"
#include "UpdateTestServer.h"

namespace {


// The installer quit hook only counts calls in Quits, so the program is never ended. The
// destructor clears the hook so no later test calls into a destroyed fixture.
struct TUpdateFormFixture : ::testing::Test {
  TUpdateFormFixture() {
    FormsApp();
    SetInstallerQuitProc([this] { ++Quits; });
  }
  ~TUpdateFormFixture() override { SetInstallerQuitProc(nullptr); }
  TLanguageScope Lang{langEN};
  int Quits = 0;
};

// Counts the logged requests that begin with this scenario's version GET; rfind(..., 0) == 0 is a
// prefix test. The trailing space requires the path and query to end right after locale=en.
size_t VersionRequests(const std::string& AScenario) {
  const auto lines = Server().Requests();
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind("GET /" + AScenario + "/api/calvendrix/version?locale=en ", 0) == 0;
  }));
}

// Returns false if an update check controller still exists after kWaitBoundMs.
bool CheckEnded() {
  return QTest::qWaitFor([] { return UpdateCheckController() == nullptr; }, kWaitBoundMs);
}

// The text the user reads in the dialog: the error dialog's memo or a label.
QString MessageOf(QWidget* ADialog) {
  // The memo is checked first, so a dialog with both a memo and a label yields the memo's text.
  if (auto* memo = ADialog->findChild<QPlainTextEdit*>("mmoMessage")) return memo->toPlainText();
  if (auto* label = ADialog->findChild<QLabel*>("lblMessage")) return label->text();
  return {};
}

// Reports a failure naming the missing widget but still returns nullptr, so the caller decides
// whether to stop.
template <class T>
T* Get(QWidget* AParent, const char* AName) {
  auto* w = AParent->findChild<T*>(AName);
  EXPECT_TRUE(w) << AName;
  return w;
}

// Builds a TUpdateInfo with HasUpdate set, for tests that construct the update dialog directly
// without a version check.
TUpdateInfo Release(const std::string& ADownloadUrl) {
  TUpdateInfo info;
  info.CurrentVersion = "1.3.0.0";
  info.ReleaseDate = "2026-05-01";
  info.ReleaseNotes = "Faster reports.\r\nFixes.";
  info.DownloadUrl = ADownloadUrl;
  info.HasUpdate = true;
  return info;
}

}  // namespace

TEST_F(TUpdateFormFixture, TwoQuickChecksStartOneAndNoUpdateLetsTheNextClickCheckAgain) {
  Server().PutVersion("ui-same", R"({"current_version":"1.2.0.0"})");
  Server().ClearRequests();
  const TUpdateSettings settings = Server().Settings("ui-same");
  QString notice;
  WhenModal([&notice](QWidget* dlg) {
    notice = MessageOf(dlg);
    dlg->close();
  });
  // While the check runs, a 360x130 progress box is shown; a second call does not start another
  // check but keeps the same controller.
  CheckForUpdates(nullptr, settings);
  TUpdateCheckController* running = UpdateCheckController();
  ASSERT_TRUE(running);
  ASSERT_TRUE(ProgressFormInstance());
  EXPECT_TRUE(ProgressFormInstance()->isVisible());
  EXPECT_EQ(ProgressFormInstance()->size(), QSize(360, 130));
  CheckForUpdates(nullptr, settings);
  EXPECT_EQ(UpdateCheckController(), running);
  ASSERT_TRUE(CheckEnded());
  EXPECT_EQ(notice, QStr(T("about.noUpdate")));
  EXPECT_EQ(ProgressFormInstance(), nullptr);
  // Only one version request was made for the two calls; after the check ends, a new call sends a
  // second request.
  EXPECT_EQ(VersionRequests("ui-same"), 1u);

  WhenModal([](QWidget* dlg) { dlg->close(); });
  CheckForUpdates(nullptr, settings);
  ASSERT_TRUE(CheckEnded());
  EXPECT_EQ(VersionRequests("ui-same"), 2u);
}

TEST_F(TUpdateFormFixture, AServerThatCannotBeReachedIsNamedInTheWindowsLanguage) {
  TUpdateSettings settings = Server().Settings();
  // Port 1 on the loopback address refuses the connection, so the failure names the server in the
  // current language, not as an HTTP error.
  settings.Host = "https://127.0.0.1:1";
  const std::pair<TLanguage, const char*> cases[] = {
      {langEN, "The update check failed:\nThe update server https://127.0.0.1:1 could not be reached. Check the network "
               "connection, or the server set as UpdateHost in config.ini."},
      {langZH, "检查更新失败：\n无法连接更新服务器 https://127.0.0.1:1。请检查网络连接，或 config.ini 中 UpdateHost 设置的服务器。"},
  };
  for (const auto& [lang, text] : cases) {
    TLanguageScope scope(lang);
    QString message;
    WhenModal([&message](QWidget* dlg) {
      message = MessageOf(dlg);
      dlg->close();
    });
    CheckForUpdates(nullptr, settings);
    ASSERT_TRUE(CheckEnded());
    EXPECT_EQ(StdStr(message), text);
    EXPECT_FALSE(message.contains("HTTP error"));
  }
}

TEST_F(TUpdateFormFixture, NewerVersionDownloadsStartsTheInstallerAndEndsTheProgram) {
  TTempDir dir;
  const std::string marker = dir.File("installer-ran");
  const std::string installer = Server().Put("/dl/ui/setup.run", MarkerInstaller(marker));
  // Signing as the publisher makes the downloaded installer acceptable, so it is started.
  Server().Sign(installer, TSigner::Publisher);
  Server().PutVersion("ui-newer", R"({"current_version":"1.3.0.0","release_date":"2026-05-01",)"
                                  R"("release_notes":"Faster reports.\nNew \u4e2d\u6587 texts.",)"
                                  R"("download_url":")" + Server().Url("/dl/ui/setup.run") + "\"}");
  bool shown = false;
  WhenModal([&shown](QWidget* dlg) {
    shown = true;
    EXPECT_EQ(dlg->objectName(), "frmUpdate");
    EXPECT_EQ(dlg->windowTitle(), QStr(T("update.title")));
    EXPECT_EQ(dlg->size(), QSize(500, 420));
    EXPECT_EQ(Get<QLabel>(dlg, "lblNewVersion")->text(), "New version: 1.3.0.0");
    EXPECT_EQ(Get<QLabel>(dlg, "lblReleaseDate")->text(), "Release date: 2026-05-01");
    EXPECT_EQ(Get<QPlainTextEdit>(dlg, "mmoChangeLog")->toPlainText(), QString::fromUtf8("Faster reports.\nNew 中文 texts."));
    EXPECT_FALSE(Get<QProgressBar>(dlg, "pbProgress")->isVisible());
    EXPECT_FALSE(Get<QLabel>(dlg, "lblStatus")->isVisible());
    Get<QPushButton>(dlg, "btnDownload")->click();
  });
  CheckForUpdates(nullptr, Server().Settings("ui-newer"));
  ASSERT_TRUE(CheckEnded());
  EXPECT_TRUE(shown);
  // A successful start calls the quit hook once, and the installer proves it ran by writing the
  // marker file.
  EXPECT_EQ(Quits, 1);
  EXPECT_TRUE(WaitForFile(marker));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // The started installer stays where it ran from; this test's copy is the one that
  // names its marker.
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string file = (entry.path() / "Calvendrix_setup_en_1.3.0.0.run").string();
    if (entry.path().filename().string().rfind("calvendrix_update_", 0) != 0) continue;
    try {
      if (FileUtils::ReadFile(file) == MarkerInstaller(marker)) RemoveDownloadTarget(file);
    } catch (const std::exception&) {
      // another test's folder, gone or without an installer
    }
  }
}

TEST_F(TUpdateFormFixture, FailedDownloadEnablesBothButtonsAndHidesBarAndStatus) {
  const TUpdateInfo info = Release("/dl/ui/missing.run");
  TfrmUpdate dlg(nullptr, &info, "en", Server().Settings());
  dlg.show();
  auto* download = Get<QPushButton>(&dlg, "btnDownload");
  auto* later = Get<QPushButton>(&dlg, "btnLater");
  auto* bar = Get<QProgressBar>(&dlg, "pbProgress");
  auto* status = Get<QLabel>(&dlg, "lblStatus");
  QString message;
  WhenModal([&message](QWidget* box) {
    message = MessageOf(box);
    box->close();
  }, &dlg);
  download->click();
  // During the download both buttons are disabled and the bar shows; after the failure, both are
  // enabled again and the bar and status are hidden.
  EXPECT_FALSE(download->isEnabled());
  EXPECT_FALSE(later->isEnabled());
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(status->text(), QStr(T("update.downloading")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty() && download->isEnabled(); }, kWaitBoundMs));
  EXPECT_EQ(message, "The download failed:\nDownload failed");
  EXPECT_TRUE(later->isEnabled());
  EXPECT_FALSE(bar->isVisible());
  EXPECT_FALSE(status->isVisible());
  EXPECT_EQ(Quits, 0);
}

TEST_F(TUpdateFormFixture, RefusedInstallerShowsLaunchFailedWithTheReason) {
  const std::string installer = Server().Put("/dl/ui/othersigner.run", "#!/bin/sh\nexit 0\n");
  Server().Sign(installer, TSigner::OtherOrganisation);
  const TUpdateInfo info = Release("/dl/ui/othersigner.run");
  TfrmUpdate dlg(nullptr, &info, "en", Server().Settings());
  dlg.show();
  QString message;
  WhenModal([&message](QWidget* box) {
    message = MessageOf(box);
    box->close();
  }, &dlg);
  Get<QPushButton>(&dlg, "btnDownload")->click();
  // The target path is read right after the click, because the refused file must be gone
  // afterwards.
  const std::string target = dlg.DownloadTarget();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !message.isEmpty(); }, kWaitBoundMs));
  // The refusal reports the launch failure with its reason, does not quit, and re-enables
  // Download.
  EXPECT_EQ(message, QStr(T("update.launchFailed") + "\nThe installer is not signed by Calvendrix Test Publisher."));
  EXPECT_FALSE(FileUtils::FileExists(target));
  EXPECT_TRUE(Get<QPushButton>(&dlg, "btnDownload")->isEnabled());
  EXPECT_EQ(Quits, 0);
}

TEST_F(TUpdateFormFixture, ClosingDuringADownloadCancelsItAndDeletesThePartialFile) {
  const TUpdateInfo info = Release(Server().Url("/special/slow"));
  auto dlg = std::make_unique<TfrmUpdate>(nullptr, &info, "en", Server().Settings());
  std::string target;
  int percent = -1;
  WhenModal([&](QWidget* d) {
    Get<QPushButton>(d, "btnDownload")->click();
    target = dlg->DownloadTarget();
    auto* bar = Get<QProgressBar>(d, "pbProgress");
    // The slow endpoint keeps the download running, so some progress arrives before Esc closes the
    // modal dialog.
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->value() > 0; }, kWaitBoundMs)) << "no progress arrived";
    percent = bar->value();
    EXPECT_EQ(Get<QLabel>(d, "lblStatus")->text(), QStr(TF("update.downloadingPercent", {percent})));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d, Qt::Key_Escape);
  });
  dlg->exec();
  ASSERT_FALSE(target.empty());
  EXPECT_TRUE(FileUtils::FileExists(target));  // still running until the dialog goes
  dlg.reset();  // a slow 100 MiB download would take minutes: this returns at once
  // Destroying the dialog cancels the download and removes both the partial file and its folder;
  // the recorded percent lies strictly between 0 and 100.
  EXPECT_FALSE(FileUtils::FileExists(target));
  EXPECT_FALSE(FileUtils::DirectoryExists(std::filesystem::path(target).parent_path().string()));
  EXPECT_GT(percent, 0);
  EXPECT_LT(percent, 100);
  EXPECT_EQ(Quits, 0);
}

TEST_F(TUpdateFormFixture, ProgressBoxIsSingleAndSweeps) {
  ShowProgressForm("Title", "Working");
  TfrmProgress* box = ProgressFormInstance();
  ASSERT_TRUE(box);
  // A second Show reuses the single box and only replaces its title and caption.
  ShowProgressForm("Title 2", "Still working");
  EXPECT_EQ(ProgressFormInstance(), box);
  EXPECT_EQ(Get<QLabel>(box, "lblTitle")->text(), "Title 2");
  EXPECT_EQ(Get<QLabel>(box, "lblCaption")->text(), "Still working");
  EXPECT_EQ(box->findChild<QTimer*>("TimerMarquee")->interval(), 200);
  auto* bar = Get<QProgressBar>(box, "pbProgress");
  EXPECT_EQ(bar->value(), 0);
  ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->value() >= 20; }, kWaitBoundMs));
  // The marquee starts at 0 and moves in steps of 10 every 200 ms, so any value it reaches is a
  // multiple of 10.
  EXPECT_EQ(bar->value() % 10, 0);
  CloseProgressForm();
  EXPECT_EQ(ProgressFormInstance(), nullptr);
  CloseProgressForm();  // nothing to close

  ShowProgressForm("Title", "Working");
  // Closing the box directly also clears the single instance.
  ProgressFormInstance()->close();  // closed by other means
  EXPECT_TRUE(QTest::qWaitFor([] { return ProgressFormInstance() == nullptr; }, kWaitBoundMs));
}
