// The desktop's own launcher with a fake in place of xdg-open: the fake ends only when
// the test lets it, long after the click, as xdg-open does when it tries one program
// after another. Its failure is answered whenever it comes; success says nothing.
#include <gtest/gtest.h>

#include <QEvent>
#include <QLineEdit>
#include <QProcess>
#include <QWidget>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDialog>
#include <QMainWindow>
#include <QStatusBar>
#include <QUrl>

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

namespace {

// A bus of the test's own (dbus-daemon), with nothing that starts on demand.
class TPrivateBus {
 public:
  explicit TPrivateBus(const TTempDir& ADir) {
    ADir.Write("bus.conf", "<busconfig><type>session</type><listen>unix:path=" + ADir.File("bus") +
                               "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                               "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
    FDaemon.start("dbus-daemon", {"--nofork", "--print-address=1", "--config-file=" + QStr(ADir.File("bus.conf"))});
    if (FDaemon.waitForStarted(10000) && FDaemon.waitForReadyRead(10000))
      Address = StdStr(QString::fromUtf8(FDaemon.readLine()).trimmed());
  }
  ~TPrivateBus() {
    FDaemon.terminate();
    FDaemon.waitForFinished(5000);
  }
  std::string Address;

 private:
  QProcess FDaemon;
};

// The file manager's call on the bus, answered as the test says: done, or an error.
class TFakeFileManager : public QDBusVirtualObject {
 public:
  explicit TFakeFileManager(bool AFails) : FFails(AFails) {}
  std::vector<QStringList> Shown;
  bool handleMessage(const QDBusMessage& AMessage, const QDBusConnection& AConnection) override {
    if (AMessage.member() != "ShowItems") return false;
    Shown.push_back(AMessage.arguments().value(0).toStringList());
    AConnection.send(FFails ? AMessage.createErrorReply("org.freedesktop.DBus.Error.Failed", "no window")
                            : AMessage.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }

 private:
  bool FFails;
};

}  // namespace

// Showing a file in its folder through the file manager on the bus counts as done when
// the file manager answers that it did; an error answer opens the folder through the
// launcher instead.
TEST_F(TFakeLauncher, ShowingAFileOnTheBusIsDoneOnlyWhenTheFileManagerAnswers) {
  TPrivateBus bus(Dir);
  ASSERT_FALSE(bus.Address.empty()) << "dbus-daemon did not start";
  Dir.Write("report.xlsx", "x");
  const std::string path = Dir.File("report.xlsx");
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "error answer" : "done");
    std::filesystem::remove(Go);
    std::filesystem::remove(Go + ".seen");
    const QString name = fails ? "fake-fm-failing" : "fake-fm";
    QDBusConnection fm = QDBusConnection::connectToBus(QStr(bus.Address), name);
    ASSERT_TRUE(fm.isConnected());
    TFakeFileManager manager(fails);
    ASSERT_TRUE(fm.registerVirtualObject("/org/freedesktop/FileManager1", &manager));
    ASSERT_TRUE(fm.registerService("org.freedesktop.FileManager1"));
    std::unique_ptr<IDesktopServices> desktop = MakeSystemDesktopServices(bus.Address);
    bool failed = false;
    EXPECT_TRUE(desktop->RevealFile(path, [&failed] { failed = true; }));
    ASSERT_TRUE(WaitFor([&] { return !manager.Shown.empty(); }));
    EXPECT_EQ(manager.Shown.front(), QStringList{QUrl::fromLocalFile(QStr(path)).toString()});
    if (fails) {
      // The folder instead, through the launcher; its failure is answered as before.
      ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Go + ".seen"); }));
      EXPECT_EQ(Dir.Read("go.seen"), std::filesystem::path(path).parent_path().string());
      Dir.Write("go", "3");
      EXPECT_TRUE(WaitFor([&] { return failed; }));
    } else {
      PumpFor(std::chrono::milliseconds(300));
      EXPECT_FALSE(std::filesystem::exists(Go + ".seen"));  // no launcher
      EXPECT_FALSE(failed);
    }
    fm.unregisterService("org.freedesktop.FileManager1");
    fm.unregisterObject("/org/freedesktop/FileManager1");
    QDBusConnection::disconnectFromBus(name);
  }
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
