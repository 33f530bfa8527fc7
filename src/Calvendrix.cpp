// Start-up and shut-down of the program.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <unistd.h>

#include "AppErrorHandler.h"
#include "Base/AppPaths.h"
#include "Core/InlineFuncRegistry.h"
#include "Core/InlineFunctions.h"
#include "Core/Migration.h"
#include "Core/ParamCache.h"
#include "Core/SqliteDb.h"
#include "Core/Translator.h"
#include "Database/MySQL.h"
#include "Database/Oracle.h"
#include "Database/PostgreSQL.h"
#include "DllPathInit.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ErrorText.h"
#include "Forms/MainForm.h"
#include "Forms/QtTranslations.h"
#include "SingleInstance.h"
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/XlsxReader.h"

namespace {

TAppErrorHandler* AppErrorHandler = nullptr;

class TCalvendrixApp : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      if (AppErrorHandler) AppErrorHandler->HandleException(receiver, e);
    } catch (...) {
      if (AppErrorHandler) AppErrorHandler->HandleException(receiver, std::runtime_error("Unknown error"));
    }
    return false;
  }
};

void SetAppIcon(QApplication& app) {
  QString path = QString::fromStdString(ExeDir + "icon.ico");
  if (!QFileInfo::exists(path)) return;
  QIcon icon(path);
  if (!icon.isNull()) app.setWindowIcon(icon);  // an unreadable file keeps the default icon
}

// The built-in formula functions come first, then the inline functions, then "IFERROR"
// and "IFNA" join the formula table. The number-format settings and the currency registry follow the
// run's language; the .xlsx format is registered. All of this runs before any worker
// thread exists.
void RegisterFunctionTables() {
  RegisterStdBuiltins(BuiltinIdentifiers());
  RegisterInlineFunctions();
  // Templates use IFERROR and IFNA in cell formulas, which the standard table lacks; a
  // formula the parser cannot read keeps its references unmoved.
  if (BuiltinIdentifiers().IndexOfIdentifier("IFERROR") < 0) RegisterFunction("IFERROR", '?', "??", -1, IfErrorResult);
  if (BuiltinIdentifiers().IndexOfIdentifier("IFNA") < 0) RegisterFunction("IFNA", '?', "??", -2, IfNaResult);
  InitUTF8FormatSettings(GetTranslator() ? GetTranslator()->GetLanguage() : langZH);
  RegisterXlsxFormat();
  TOracleConnection::InitEnvironment();
}
void FreeFunctionTables() { FreeBuiltinIdentifiers(); }

// Opens or creates the configuration database and migrates legacy JSON files; a
// failure stops start-up.
void OpenConfigurationDatabase() {
  InitDatabase();
  MigrateIfNeeded();
}

// Releases the client libraries that the MySQL and PostgreSQL drivers loaded.
void ReleaseClientLibraries() {
  ReleasePostgresLib();
  ReleaseMySQLLib();
}

// SIGTERM and SIGINT end the program as closing its window does (parameter cache
// written, connections closed), through a pipe watched on the UI thread.
int SignalPipe[2] = {-1, -1};
void OnSignal(int) {
  char c = 1;
  ssize_t ignored = ::write(SignalPipe[1], &c, 1);
  (void)ignored;
}

bool Headless() {
  QString platform = QGuiApplication::platformName();
  return platform == "offscreen" || platform == "minimal";
}

// An error that stops start-up: on stderr always, and in a message box when a display exists.
int StartupFailed(const std::string& message) {
  std::fprintf(stderr, "Calvendrix: %s\n", message.c_str());
  if (qApp && !Headless()) QMessageBox::critical(nullptr, "Calvendrix", QString::fromStdString(message));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // 1. Process-wide preparations.
  DllPathInit();
  std::string translatorError;
  try {
    SetTranslator(std::make_unique<TTranslator>(GetAppPaths().LangDir(), GetAppPaths().ConfigIni()));
  } catch (const std::exception& e) {
    translatorError = e.what();
  }
  if (translatorError.empty()) RegisterFunctionTables();

  TCalvendrixApp app(argc, argv);
  if (!translatorError.empty()) return StartupFailed(translatorError);
  InstallQtTranslations(GetTranslator()->GetLanguage());

  // 2. The working directory once more.
  if (!ExeDir.empty() && ::chdir(ExeDir.c_str()) != 0) {
  }

  int exitCode = 0;
  {
    // 3. Single-instance guard.
    std::unique_ptr<TfrmMain> mainForm;
    TSingleInstanceGuard guard;
    auto result = guard.Acquire([&mainForm]() -> QString {
      return mainForm ? mainForm->BringToFront() : QString();
    });
    if (result == TSingleInstanceGuard::grOtherInstance) {
      FreeFunctionTables();
      FreeTranslator();
      DllPathFinalize();
      return 0;
    }

    // 4.-6. Title, error handler, icon.
    app.setApplicationName("Calvendrix");
    TAppErrorHandler errorHandler;
    AppErrorHandler = &errorHandler;
    SetAppIcon(app);

    if (::pipe(SignalPipe) == 0) {
      std::signal(SIGTERM, OnSignal);
      std::signal(SIGINT, OnSignal);
    }
    QSocketNotifier signalNotifier(SignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });

    // 7. Configuration database.
    try {
      OpenConfigurationDatabase();
    } catch (const std::exception& e) {
      AppErrorHandler = nullptr;
      return StartupFailed(UserErrorText(e));  // a file the system would not give, in the window's language
    }

    // 8.-9. Main window and message loop.
    mainForm = std::make_unique<TfrmMain>();
    mainForm->show();
    exitCode = app.exec();

    // Shut-down: error handler and guard first, then the background tasks (which may
    // end the process here), then the windows with the managers.
    AppErrorHandler = nullptr;
    guard.Release();
    ShutDownBackgroundTasks();
    mainForm.reset();
  }
  FreeFunctionTables();
  TParamCache::FreeInstance();
  ReleaseClientLibraries();
  FreeTranslator();
  DllPathFinalize();
  return exitCode;
}
