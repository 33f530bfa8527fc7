#include "Forms/FormUtils.h"

#include <QApplication>
#include <QFont>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>

#include "Base/StrUtils.h"
#include "Core/Translator.h"

namespace {
const char* const kAppVersion = "1.2.0.0";
}

QString QStr(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

std::string StdStr(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return std::string(utf8.constData(), size_t(utf8.size()));
}

std::string TrimmedStdStr(const QString& s) { return StrUtils::Trim(StdStr(s)); }

QFont FixedFont() {
  QFont f("Consolas");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(12);
  return f;
}

QString AppCaption() { return QStr(T("app.title") + " v" + kAppVersion); }

void CenterOnScreen(QWidget* AWindow) {
  QScreen* screen = AWindow->screen() ? AWindow->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = AWindow->frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  AWindow->move(frame.topLeft());
}

void CenterOver(QWidget* AWindow, QWidget* AOver) {
  if (!AOver) {
    CenterOnScreen(AWindow);
    return;
  }
  QRect frame = AWindow->frameGeometry();
  frame.moveCenter(AOver->frameGeometry().center());
  AWindow->move(frame.topLeft());
}

QWidget* AppMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}
