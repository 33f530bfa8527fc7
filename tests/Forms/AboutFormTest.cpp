/*
 * Tests the about dialog: its texts in English and Chinese, the icon taken from icon.ico in the
 * program folder, links opened through the recording desktop, the privacy policy read from the
 * lang folder, closing with Esc or Close, and the update button. TAboutFixture points the
 * application paths at a fresh temporary folder for each test, so the only icon and policy files
 * the form sees are the ones a test writes there. Modal dialogs are answered by handlers that
 * WhenModal registers before the action that opens them, because that action blocks until the
 * dialog closes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "Core/Translator.h"
#include "Forms/AboutForm.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "Forms/UpdateForm.h"
#include "FormsTestUtil.h"
#include "UpdateTestServer.h"

namespace {

// The program's folder is a temporary one with its own "lang" folder for the policies.
struct TAboutFixture : ::testing::Test {
  // FOldPaths is read before the body calls SetAppPaths, so the destructor can put the previous
  // paths back.
  TAboutFixture() : FOldPaths(GetAppPaths()) {
    FormsApp();
    std::filesystem::create_directories(Dir.File("lang"));
    SetAppPaths(Dir.Paths());
  }
  // The destructor body runs before the members are destroyed, so the paths stop pointing at Dir
  // before its folder is removed.
  ~TAboutFixture() override {
    SetAppPaths(FOldPaths);
  }
  TTempDir Dir;
  TDesktopScope Desktop;

 private:
  TAppPaths FOldPaths;
};

// A label is looked up before a button of the same name. An unknown name records a non-fatal
// failure naming it and returns an empty string, so the remaining checks of the test still run.
QString Text(QWidget* AParent, const char* AName) {
  if (auto* label = AParent->findChild<QLabel*>(AName)) return label->text();
  if (auto* button = AParent->findChild<QPushButton*>(AName)) return button->text();
  ADD_FAILURE() << AName;
  return {};
}

void ClickLabel(QWidget* ALabel) {
  QTest::mouseClick(ALabel, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

// ReadOnly is set only when the detail memo exists, so a dialog without one leaves it false and
// fails the read-only check. HasCopy is always overwritten.
struct TPolicyView {
  QString Message;
  QString Detail;
  bool ReadOnly = false;
  bool HasCopy = true;
};

TPolicyView ShowPolicy(TfrmAbout& AForm) {
  TPolicyView view;
  // Registered before the click, because the click blocks inside the policy dialog until this
  // handler closes it.
  WhenModal([&view](QWidget* dlg) {
    view.Message = dlg->findChild<QLabel*>("lblMessage")->text();
    if (auto* memo = dlg->findChild<QPlainTextEdit*>("mmoDetail")) {
      view.Detail = memo->toPlainText();
      view.ReadOnly = memo->isReadOnly();
    }
    view.HasCopy = dlg->findChild<QPushButton*>("btnCopy") != nullptr;
    dlg->close();
  });
  // The dialog opens and closes within this call, so view is filled by the time it returns.
  AForm.findChild<QPushButton*>("btnPrivacyPolicy")->click();
  return view;
}

}  // namespace

TEST_F(TAboutFixture, TextsInBothLanguages) {
  struct TCase {
    TLanguage Lang;
    const char* Title;
    const char* Version;
    const char* Website;
    const char* Close;
    const char* Notice;
  };
  // One case per language; the same program name, version and address must appear in both.
  for (const TCase& c : {TCase{langEN, "About Calvendrix", "Version 1.2.0.0", "Website: calvendrix.org", "&Close",
                               "Copyright \u00A9 2026 The Calvendrix developers"},
                         TCase{langZH, "关于 Calvendrix", "版本 1.2.0.0", "网站: calvendrix.org", "关闭(&C)",
                               "版权所有 \u00A9 2026 Calvendrix 开发者"}}) {
    SCOPED_TRACE(c.Title);
    TLanguageScope lang(c.Lang);
    TfrmAbout dlg(nullptr, TUpdateSettings());
    // The dialog has a fixed size of 420 by 320 in either language.
    EXPECT_EQ(dlg.size(), QSize(420, 320));
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.Title));
    EXPECT_EQ(Text(&dlg, "lblAppName"), "Calvendrix");
    EXPECT_EQ(Text(&dlg, "lblVersion"), QString::fromUtf8(c.Version));
    EXPECT_EQ(Text(&dlg, "lblNotice"), QString::fromUtf8(c.Notice));
    EXPECT_EQ(Text(&dlg, "lblHomepage"), QString::fromUtf8(c.Website));
    // Only the part after the translated label is fixed, so the expected text follows whatever T
    // returns for "about.email".
    EXPECT_EQ(Text(&dlg, "lblEmail"), QStr(T("about.email") + ": support@calvendrix.org"));
    EXPECT_EQ(Text(&dlg, "btnClose"), QString::fromUtf8(c.Close));
    for (const char* button : {"btnCheckUpdate", "btnPrivacyPolicy"})
      EXPECT_FALSE(Text(&dlg, button).startsWith("about.")) << button;  // translated, not the key
    EXPECT_TRUE(dlg.findChild<QLabel*>("imgIcon")->pixmap().isNull());  // no icon.ico beside the program
  }
}

TEST_F(TAboutFixture, IconComesFromIconIcoBesideTheProgram) {
  TLanguageScope lang(langEN);
  // The image is saved before the form is built and checked right after construction, so the form
  // must load the icon in its constructor.
  QImage image(32, 32, QImage::Format_ARGB32);
  image.fill(Qt::darkBlue);
  ASSERT_TRUE(image.save(QStr(Dir.File("icon.ico")), "ICO"));
  TfrmAbout dlg(nullptr, TUpdateSettings());
  EXPECT_FALSE(dlg.findChild<QLabel*>("imgIcon")->pixmap().isNull());
  // The window icon comes from the same file as the picture in the label.
  EXPECT_FALSE(dlg.windowIcon().isNull());
}

TEST_F(TAboutFixture, TheProgramShipsItsIconAndTheAboutBoxShowsIt) {
  // The build puts the program's own icon beside the executable.
  const std::string shipped = BinDir() + "/icon.ico";
  ASSERT_TRUE(std::filesystem::exists(shipped));
  const QIcon icon(QStr(shipped));
  // The shipped file must hold every one of these four sizes.
  for (int size : {16, 32, 48, 256}) EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size))) << size;
  std::filesystem::copy_file(shipped, Dir.File("icon.ico"));
  TLanguageScope lang(langEN);
  TfrmAbout dlg(nullptr, TUpdateSettings());
  const QPixmap shown = dlg.findChild<QLabel*>("imgIcon")->pixmap();
  ASSERT_FALSE(shown.isNull());
  // Although the file holds larger sizes, the label shows the picture at 48 by 48.
  EXPECT_EQ(shown.size(), QSize(48, 48));
  // Not one colour: a picture, not an empty square.
  const QImage image = shown.toImage();
  // The centre (24, 24) is compared with a point near the left edge (4, 24); a one-coloured square
  // would give equal pixels.
  EXPECT_NE(image.pixel(24, 24), image.pixel(4, 24));
}

TEST_F(TAboutFixture, LinksOpenThroughTheDesktop) {
  TLanguageScope lang(langEN);
  TfrmAbout dlg(nullptr, TUpdateSettings());
  // Shown first, so the mouse clicks reach visible labels.
  dlg.show();
  ClickLabel(dlg.findChild<QLabel*>("lblHomepage"));
  ClickLabel(dlg.findChild<QLabel*>("lblEmail"));
  // The homepage label shows "calvendrix.org" but opens the full https address, and the order
  // follows the clicks. Files stays empty because neither link opens a file.
  EXPECT_EQ(Desktop->Urls, (std::vector<std::string>{"https://calvendrix.org/", "mailto:support@calvendrix.org"}));
  EXPECT_TRUE(Desktop->Files.empty());
}

// The policy file is chosen by language: privacy-policy-en.txt or privacy-policy-zh.txt in the
// lang folder.
TEST_F(TAboutFixture, PrivacyPolicyFileOrItsMissingNotice) {
  {
    TLanguageScope lang(langEN);
    Dir.Write("lang/privacy-policy-en.txt", "English policy.\nSecond line.\n");
    Dir.Write("lang/privacy-policy-zh.txt", "中文政策。\n");
    TfrmAbout dlg(nullptr, TUpdateSettings());
    TPolicyView view = ShowPolicy(dlg);
    EXPECT_EQ(view.Message, "Privacy Policy");
    EXPECT_EQ(view.Detail, "English policy.\nSecond line.\n");
    EXPECT_TRUE(view.ReadOnly);
    EXPECT_FALSE(view.HasCopy);

    // The same form is asked again after the file is removed, so the file is read on every press
    // and not once at construction.
    std::filesystem::remove(Dir.File("lang/privacy-policy-en.txt"));
    view = ShowPolicy(dlg);
    EXPECT_EQ(view.Detail, "The privacy policy is not available.");
  }
  // The inner block has ended the English scope and the first form before the Chinese one starts.
  TLanguageScope lang(langZH);
  TfrmAbout dlg(nullptr, TUpdateSettings());
  TPolicyView view = ShowPolicy(dlg);
  EXPECT_EQ(view.Message, QString::fromUtf8("隐私政策"));
  EXPECT_EQ(view.Detail, QString::fromUtf8("中文政策。\n"));
}

TEST_F(TAboutFixture, TheProgramsOwnPolicyFilesAreThere) {
  // These are the real files beside the test binary, not the temporary folder's, and each must
  // hold more than 200 bytes.
  for (const char* name : {"privacy-policy-en.txt", "privacy-policy-zh.txt"})
    EXPECT_GT(std::filesystem::file_size(BinDir() + "/lang/" + name), 200u) << name;
}

TEST_F(TAboutFixture, EscAndCloseCloseIt) {
  TLanguageScope lang(langEN);
  for (bool useEsc : {true, false}) {
    SCOPED_TRACE(useEsc ? "Esc" : "Close");
    bool seen = false;
    WhenModal([&](QWidget* dlg) {
      seen = true;
      if (useEsc)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Escape);
      else
        dlg->findChild<QPushButton*>("btnClose")->click();
    });
    // ShowAboutForm blocks until the handler has closed the dialog; afterwards no modal widget may
    // be left.
    ShowAboutForm(nullptr, TUpdateSettings());
    EXPECT_TRUE(seen);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
}

TEST_F(TAboutFixture, UpdateButtonPressedTwiceStartsOneCheck) {
  TLanguageScope lang(langEN);
  TUpdateTestServer& server = TUpdateTestServer::Get();
  // The served version equals the form's own 1.2.0.0.
  server.PutVersion("about-same", R"({"current_version":"1.2.0.0"})");
  // Cleared so that only this test's requests are counted below.
  server.ClearRequests();
  TfrmAbout dlg(nullptr, server.Settings("about-same"));
  dlg.show();
  // The notice the check shows is modal over dlg, so the handler is tied to it and closes it.
  WhenModal([](QWidget* notice) { notice->close(); }, &dlg);
  auto* button = dlg.findChild<QPushButton*>("btnCheckUpdate");
  button->click();
  button->click();
  EXPECT_TRUE(button->isEnabled());
  // Waits until no update check is running, with kWaitBoundMs as the limit, before counting the
  // requests.
  ASSERT_TRUE(QTest::qWaitFor([] { return UpdateCheckController() == nullptr; }, kWaitBoundMs));
  const auto requests = server.Requests();
  // Two presses must send exactly one request for this version path.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& l) { return l.find("/about-same/api/calvendrix/version") != std::string::npos; }),
            1);
}
