// The desktop's own launcher with a fake in place of xdg-open: the fake ends only when
// the test lets it, long after the click, as xdg-open does when it tries one program
// after another. Its failure is answered whenever it comes; success says nothing.
#include <gtest/gtest.h>

#include <QEvent>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>
#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QStatusBar>

#include "Forms/PathDialog.h"
#include "TemplateFormTestUtil.h"

using namespace TemplateViewTest;

namespace {

struct TFakeLauncher : ::testing::Test {
  TLanguageScope Lang{langEN};
  TTempDir Dir;
  // The launcher's exit code, once written; beside it, "go.seen" holds the path it got.
  std::string Go = Dir.File("go");
  TFakeLauncher() {
    FormsApp();
    SetDesktopServices(MakeSystemDesktopServices());
    // "go.seen" comes whole (renamed into place): the test reads it as soon as it is there.
    SetLauncherCommand("/bin/sh", {"-c", "printf %s \"$2\" > \"$1.part\"; mv \"$1.part\" \"$1.seen\"; "
                                         "while [ ! -e \"$1\" ]; do sleep 0.02; done; "
                                         "exit \"$(cat \"$1\")\"",
                                   "fake-xdg-open", Go});
  }
  ~TFakeLauncher() override {
    SetLauncherCommand("");
    SetDesktopServices(nullptr);
  }
};

// Counts the launchers whose end has been answered: the launch lets go of its process
// (deleteLater) in the handler of the process's end, which also decides whether a box
// is shown. Earlier ends still to be let go are let go first.
class TLauncherEnds : public QObject {
 public:
  TLauncherEnds() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TLauncherEnds() override { QCoreApplication::instance()->removeEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject* AObject, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::DeferredDelete && qobject_cast<QProcess*>(AObject)) ++Count;
    return false;
  }
};

// Answers the path box, keeping the path it shows and its text.
void AnswerPathBox(TModalWatcher& AWatcher, std::string& AShown, std::string& AMessage) {
  AWatcher.OnDialog = [&AShown, &AMessage](QWidget* dlg) {
    if (dlg->objectName() != "frmPathDialog") return false;
    AShown = StdStr(dlg->findChild<QLineEdit*>("edtPath")->text());
    AMessage = DialogText(dlg);
    static_cast<QDialog*>(dlg)->accept();
    return true;
  };
}

}  // namespace

TEST_F(TFakeLauncher, AFailureLongAfterTheClickShowsThePathAndSuccessShowsNothing) {
  Dir.Write("report.xlsx", "x");
  const std::string path = Dir.File("report.xlsx");
  QWidget owner;
  owner.show();
  struct TCase {
    const char* ExitCode;
    bool PathBox;
  };
  for (const TCase& c : {TCase{"3", true}, TCase{"0", false}, TCase{"4", true}}) {
    SCOPED_TRACE(c.ExitCode);
    std::filesystem::remove(Go);
    std::filesystem::remove(Go + ".seen");
    TModalWatcher watcher;
    std::string shown, message;
    AnswerPathBox(watcher, shown, message);
    TLauncherEnds ends;
    OpenPath(path, &owner);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Go + ".seen"); }));
    EXPECT_EQ(Dir.Read("go.seen"), path);
    // While the launcher works, the window goes on and nothing is said.
    PumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(watcher.Seen, 0);
    Dir.Write("go", c.ExitCode);
    if (c.PathBox) {
      ASSERT_TRUE(WaitFor([&] { return !shown.empty(); }));
      EXPECT_EQ(shown, path);
      // It started, so what failed is not known: a program it found may have.
      EXPECT_EQ(message, "The desktop could not open it. It is here:");
    } else {
      // Once its end is answered, and a box it queued would have come.
      ASSERT_TRUE(WaitFor([&] { return ends.Count == 1; }));
      DeliverQueuedCalls();
      EXPECT_EQ(watcher.Seen, 0);
    }
  }
}

TEST_F(TFakeLauncher, ALauncherThatCannotStartIsNamedAsTheCauseAtOnce) {
  SetLauncherCommand(Dir.File("no-such-launcher"));
  Dir.Write("report.xlsx", "x");
  TModalWatcher watcher;
  std::string shown, message;
  AnswerPathBox(watcher, shown, message);
  OpenPath(Dir.File("report.xlsx"), nullptr);
  ASSERT_TRUE(WaitFor([&] { return !shown.empty(); }));
  EXPECT_EQ(shown, Dir.File("report.xlsx"));
  EXPECT_EQ(message, "The desktop could not open it: its launcher (xdg-open) is missing or would not start. It is here:");
}

// Opening a report says so at once in the main window's status bar, with the path; a
// launcher's late failure waits until a dialog of another action is closed, and only
// then brings up the path box.
TEST(TOpeningNotice, TheStatusBarSaysItAtOnceAndALateBoxWaitsForTheOpenDialog) {
  FormsApp();
  TLanguageScope lang(langEN);
  TDesktopScope desktop;
  desktop->Fail = TDesktopRecorder::dfLater;
  QMainWindow main;
  main.show();
  const std::string path = "/tmp/reports/~sales_20260302_140509.xlsx";
  QDialog other(&main);
  other.setObjectName("frmOtherAction");
  std::string status, modalMeanwhile, box;
  WhenModal([&](QWidget* dlg) {
    OpenPath(path, &main);
    status = StdStr(main.statusBar()->currentMessage());
    PumpFor(std::chrono::milliseconds(400));  // the failure has come by now
    modalMeanwhile = StdStr(QApplication::activeModalWidget()->objectName());
    // The path box, once it comes after this dialog.
    WhenModal(
        [&box](QWidget* m) {
          EXPECT_EQ(m->objectName(), "frmPathDialog");
          box = StdStr(m->findChild<QLineEdit*>("edtPath")->text());
          static_cast<QDialog*>(m)->accept();
        },
        dlg);
    static_cast<QDialog*>(dlg)->accept();
  });
  other.exec();
  EXPECT_EQ(status, "Opening " + path + " …");
  EXPECT_EQ(modalMeanwhile, "frmOtherAction");
  ASSERT_TRUE(PumpUntil([&] { return !box.empty(); }));
  EXPECT_EQ(box, path);
  EXPECT_EQ(desktop->Files, std::vector<std::string>{path});
}
