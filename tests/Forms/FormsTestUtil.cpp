/*
 * Implements the form-test helpers around one event loop: FormsApp makes or reuses the single
 * QApplication, and the timers here are parented to it. TLanguageScope and TDesktopScope install
 * process-wide objects for their lifetime. WhenModal polls from a 5 ms timer, so its action runs
 * only while events are pumped, by a modal dialog's own loop or by PumpUntil, which PumpFor and
 * DeliverQueuedCalls build on.
 */
#include "FormsTestUtil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include "Core/Translator.h"

QApplication& FormsApp() {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
  // QApplication keeps references to argc and argv for its whole life, so they are static rather
  // than locals of this call.
  static int argc = 1;
  static char arg0[] = "test_forms";
  static char* argv[] = {arg0, nullptr};
  // Never destroyed: at exit Qt's own statics go first, and an application object
  // destroyed after them crashes the program.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TLanguageScope::TLanguageScope(TLanguage ALang) {
  // The file lives in the scope's temporary folder; any language other than langZH is written as
  // EN.
  FDir.Write("config.ini", ALang == langZH ? "[Settings]\nLanguage=ZH\n" : "[Settings]\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(BinDir() + "/lang", FDir.File("config.ini")));
}

TLanguageScope::~TLanguageScope() { FreeTranslator(); }

bool TDesktopRecorder::OpenUrl(const std::string& AUrl) {
  Urls.push_back(AUrl);
  // URLs take no failure callback, so dfAtOnce and dfLater both fail here at once; only dfNone
  // succeeds.
  return Fail == dfNone;
}

bool TDesktopRecorder::OpenFile(const std::string& APath, TLaunchFailed AOnFailed) {
  Files.push_back(APath);
  return Launched(std::move(AOnFailed));
}

bool TDesktopRecorder::RevealFile(const std::string& APath, TLaunchFailed AOnFailed) {
  Reveals.push_back(APath);
  return Launched(std::move(AOnFailed));
}

bool TDesktopRecorder::Launched(TLaunchFailed AOnFailed) {
  // With dfLater the call still returns true and AOnFailed runs on a later pass of the event loop;
  // without a callback dfLater looks like success.
  if (Fail == dfAtOnce) return false;
  if (Fail == dfLater && AOnFailed) QTimer::singleShot(0, &FormsApp(), std::move(AOnFailed));
  return true;
}

TDesktopScope::TDesktopScope() {
  auto recorder = std::make_unique<TDesktopRecorder>();
  // The raw pointer is taken before ownership moves into the desktop services.
  FRecorder = recorder.get();
  SetDesktopServices(std::move(recorder));
}

TDesktopScope::~TDesktopScope() { SetDesktopServices(nullptr); }

void WhenModal(std::function<void(QWidget*)> AAction, QWidget* AOuter) {
  // Parented to the application so it outlives this call; it removes itself with deleteLater once
  // it acts or gives up. The tick count is shared because the lambda is not mutable.
  auto* timer = new QTimer(&FormsApp());
  auto ticks = std::make_shared<int>(0);
  const auto giveUp = std::chrono::steady_clock::now() + kWaitBound;
  QObject::connect(timer, &QTimer::timeout, timer, [timer, ticks, giveUp, AOuter, action = std::move(AAction)] {
    QWidget* modal = QApplication::activeModalWidget();
    // Activation comes asynchronously after the dialog shows, and with it the focus that
    // keyboard tests need; after a second the action runs regardless.
    const bool ready = modal && modal != AOuter && modal->isVisible() &&
                       (QApplication::activeWindow() == modal || *ticks > 200);
    if (ready) {
      timer->stop();
      timer->deleteLater();
      action(modal);
      return;
    }
    ++*ticks;
    // On giving up only a failure is recorded: the action is never called and the test goes on.
    if (std::chrono::steady_clock::now() >= giveUp) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "no modal dialog appeared";
    }
  });
  timer->start(5);
}

bool PumpUntil(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout) {
  const auto deadline = std::chrono::steady_clock::now() + ATimeout;
  // The predicate is checked before the deadline, so one that already holds returns true even with
  // a zero timeout; each pass handles events for up to 5 ms, then sleeps 1 ms.
  while (!APred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

QWidget* Child(QWidget* AParent, const char* AName) {
  return AParent ? AParent->findChild<QWidget*>(QString::fromUtf8(AName)) : nullptr;
}

void SendMouse(QWidget* AWidget, int AType, QPoint APos, int AButton, int AButtons, int AModifiers) {
  // The integers are cast back to Qt's enums; the global position comes from the widget's own
  // mapping.
  QMouseEvent e(static_cast<QEvent::Type>(AType), QPointF(APos), AWidget->mapToGlobal(QPointF(APos)),
                static_cast<Qt::MouseButton>(AButton), Qt::MouseButtons(AButtons),
                Qt::KeyboardModifiers(AModifiers));
  QApplication::sendEvent(AWidget, &e);
}

void PumpFor(std::chrono::milliseconds AWait) {
  // A predicate that never holds makes PumpUntil run for the full AWait; its false result is
  // dropped.
  PumpUntil([] { return false; }, AWait);
}

void DeliverQueuedCalls() {
  bool delivered = false;
  QObject receiver;  // gone with this call: a call still queued then is dropped
  QMetaObject::invokeMethod(&receiver, [&delivered] { delivered = true; }, Qt::QueuedConnection);
  // A dialog that a queued call shows runs its own loop, which delivers this one too.
  EXPECT_TRUE(PumpUntil([&delivered] { return delivered; })) << "the queued calls were not delivered";
}

void ClickButton(QWidget* AParent, const char* AName) {
  auto* b = AParent ? AParent->findChild<QPushButton*>(AName) : nullptr;
  ASSERT_TRUE(b) << AName;
  b->click();
}
