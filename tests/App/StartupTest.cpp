// Starts the real executable (offscreen) from a private folder and checks start-up,
// the single-instance guard and shut-down from the outside.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <filesystem>
#include <signal.h>

#include "SingleInstance.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

int Argc = 1;
char Arg0[] = "test_app";
char* Argv[] = {Arg0, nullptr};

QCoreApplication& App() {
  static QCoreApplication app(Argc, Argv);
  return app;
}

// A copy of the executable and its language files in a temporary folder, so that
// ExeDir is that folder.
struct TInstallFixture : ::testing::Test {
  TTempDir Dir;
  std::string Exe;
  // The guard's socket lies in the temporary folder: one of the test's own, so that a
  // program another user of this account runs meanwhile is never the one that answers.
  QByteArray OldTmp = qgetenv("TMPDIR");
  TInstallFixture() {
    App();
    Exe = Dir.File("Calvendrix");
    fs::copy_file(BinDir() + "/Calvendrix", Exe);
    fs::copy(BinDir() + "/lang", Dir.File("lang"), fs::copy_options::recursive);
    fs::create_directories(Dir.File("tmp"));
    qputenv("TMPDIR", QByteArray::fromStdString(Dir.File("tmp")));
  }
  ~TInstallFixture() override {
    if (OldTmp.isEmpty())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", OldTmp);
  }

  std::unique_ptr<QProcess> Start(const std::string& cwd = "/") {
    auto p = std::make_unique<QProcess>();
    p->setWorkingDirectory(QString::fromStdString(cwd));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p->setProcessEnvironment(env);
    p->start(QString::fromStdString(Exe), {});
    EXPECT_TRUE(p->waitForStarted(10000));
    return p;
  }

  // Asks the running instance to come forward, as a second start does; returns the
  // title of the window it raised, or nothing when no instance answers in time.
  static std::optional<QString> Activate(int waitMs = 15000) {
    for (int waited = 0; waited < waitMs; waited += 100) {
      QLocalSocket s;
      s.connectToServer(TSingleInstanceGuard::ServerName());
      if (s.waitForConnected(500)) {
        s.write("activate\n");
        s.flush();
        if (s.waitForReadyRead(3000)) return QString::fromUtf8(s.readLine()).trimmed();
      }
      QThread::msleep(100);
    }
    return std::nullopt;
  }

  static void Stop(QProcess& p) {
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
};

}  // namespace

TEST_F(TInstallFixture, StartsWithCaptionAndClosesCleanly) {
  auto p = Start();
  auto title = Activate();
  ASSERT_TRUE(title.has_value()) << p->readAllStandardError().toStdString();
  // No config.ini: Chinese; the caption is the translated title, " v" and the version.
  EXPECT_TRUE(title->endsWith(" v1.2.0.0")) << title->toStdString();
  EXPECT_TRUE(title->contains("Calvendrix"));
  Stop(*p);
}

TEST_F(TInstallFixture, SecondStartExitsZeroAndRaisesTheFirst) {
  auto first = Start();
  ASSERT_TRUE(Activate().has_value());
  auto second = Start();
  ASSERT_TRUE(second->waitForFinished(15000));
  EXPECT_EQ(second->exitCode(), 0);
  EXPECT_EQ(first->state(), QProcess::Running);  // the first one goes on
  Stop(*first);
}

TEST_F(TInstallFixture, StaleGuardDoesNotBlockTheNextStart) {
  auto first = Start();
  ASSERT_TRUE(Activate().has_value());
  ::kill(pid_t(first->processId()), SIGKILL);  // a crash leaves the socket behind
  first->waitForFinished(10000);
  auto next = Start();
  auto title = Activate();
  ASSERT_TRUE(title.has_value()) << "the next start did not take the guard over";
  EXPECT_EQ(next->state(), QProcess::Running);
  Stop(*next);
}

TEST_F(TInstallFixture, ResolvesFilesAgainstExeDirFromAnotherWorkingDirectory) {
  Dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
  Dir.Write("lang/en.json", R"({"app.title": "Calvendrix EN"})");
  TTempDir elsewhere;
  elsewhere.Write("config.ini", "[Settings]\nLanguage=ZH\n");
  auto p = Start(elsewhere.Path());
  auto title = Activate();
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->toStdString(), "Calvendrix EN v1.2.0.0");
  Stop(*p);
}

TEST_F(TInstallFixture, BadLanguageFileStopsStartUp) {
  Dir.Write("lang/zh.json", "{ this is not json");
  auto p = Start();
  ASSERT_TRUE(p->waitForFinished(15000));
  EXPECT_EQ(p->exitCode(), 1);
  EXPECT_NE(p->readAllStandardError().toStdString().find("zh.json"), std::string::npos);
}

// An alias file nesting 100,000 arrays beside the program crashed every start: the
// program starts now with no aliases, and the file stays for the user to look at.
TEST_F(TInstallFixture, ADeepAliasFileDoesNotStopStartUp) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Dir.Write("marker_aliases.json", deep);
  auto p = Start();
  auto title = Activate();
  ASSERT_TRUE(title.has_value()) << p->readAllStandardError().toStdString();
  Stop(*p);
  EXPECT_EQ(Dir.Read("marker_aliases.json"), deep);
}
