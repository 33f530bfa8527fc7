#pragma once
// Helpers for the form tests and the screenshot program: the one application object,
// the program's language files in a chosen language, the desktop replaced by a
// recorder, modal dialogs driven from a timer, and mouse events with their buttons.
#include <QPoint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Base/Language.h"
#include "Forms/DesktopServices.h"
#include "TestUtil.h"

class QApplication;
class QWidget;

// The application object of the test program, created on first use (or the one that
// already exists).
QApplication& FormsApp();

// For its lifetime, the process-wide translator reads the program's own language files
// (the build's "lang" folder) in ALang; the translator is freed afterwards.
class TLanguageScope {
 public:
  explicit TLanguageScope(TLanguage ALang);
  ~TLanguageScope();

 private:
  TTempDir FDir;
};

// The desktop of the form tests: every call recorded, nothing launched. With Fail set
// every launch fails, at once (no launcher) or as a launcher that starts and then
// finds no program (its failure comes from the event loop).
struct TDesktopRecorder : IDesktopServices {
  enum TFail { dfNone, dfAtOnce, dfLater };
  TFail Fail = dfNone;
  std::vector<std::string> Urls, Files, Reveals;
  bool OpenUrl(const std::string& AUrl) override;
  bool OpenFile(const std::string& APath, TLaunchFailed AOnFailed) override;
  bool RevealFile(const std::string& APath, TLaunchFailed AOnFailed) override;

 private:
  bool Launched(TLaunchFailed AOnFailed);
};

// For its lifetime the process-wide desktop is a recorder.
class TDesktopScope {
 public:
  TDesktopScope();
  ~TDesktopScope();
  TDesktopRecorder* operator->() const { return FRecorder; }
  TDesktopRecorder& operator*() const { return *FRecorder; }

 private:
  TDesktopRecorder* FRecorder;
};

// Calls AAction once with the active modal dialog, as soon as one other than AOuter is
// open and active: start it before the call that shows the dialog modally. A dialog that never
// comes fails the test after kWaitBound.
void WhenModal(std::function<void(QWidget*)> AAction, QWidget* AOuter = nullptr);
// kWaitBound for Qt's waits, which count milliseconds.
inline constexpr int kWaitBoundMs = int(std::chrono::milliseconds(kWaitBound).count());
// Runs the event loop until APred holds; false when the time runs out first.
bool PumpUntil(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = kWaitBound);
// Runs the event loop for AWait.
void PumpFor(std::chrono::milliseconds AWait);
// Runs the event loop until every call queued before now (queued calls, zero timers)
// has been delivered: they run in the order they were queued, so a check of "nothing
// shown" made afterwards also rules out what a finished task queued. Call it after the
// event that decides (a worker joined, a process's end handled), never instead of it.
void DeliverQueuedCalls();
// Clicks the push button of that object name in AParent; fails the test when there is none.
void ClickButton(QWidget* AParent, const char* AName);

// The first child of AParent with that object name, or null.
QWidget* Child(QWidget* AParent, const char* AName);

// Sends one mouse event with explicit buttons to AWidget (a list's viewport).
void SendMouse(QWidget* AWidget, int AType, QPoint APos, int AButton, int AButtons, int AModifiers = 0);
