#include "Forms/FormUtils.h"

#include <QApplication>
#include <QFont>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QStatusBar>
#include <QWidget>

#include <algorithm>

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

QString WithMnemonic(const QString& ACaption, char ALetter) {
  for (qsizetype i = 0; i + 1 < ACaption.size(); ++i) {
    if (ACaption[i] != '&') continue;
    if (ACaption[i + 1] != '&') return ACaption;
    ++i;  // "&&" is a plain ampersand
  }
  const qsizetype at = ACaption.indexOf(QChar(ALetter), 0, Qt::CaseInsensitive);
  if (at >= 0) return ACaption.left(at) + '&' + ACaption.mid(at);
  return ACaption + "(&" + QChar(ALetter) + ')';
}

QString FileFilter(const char* AKey, const char* APatterns) {
  return QStr(T(AKey)) + QStringLiteral(" (") + QString::fromLatin1(APatterns) + QStringLiteral(")");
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
  // A child widget's geometry is relative to its parent: the top-level window's frame
  // is the one in screen coordinates.
  QWidget* over = AOver ? AOver->window() : nullptr;
  if (!over || over == AWindow || !over->isVisible()) {
    CenterOnScreen(AWindow);
    return;
  }
  QRect frame = AWindow->frameGeometry();
  frame.moveCenter(over->frameGeometry().center());
  if (QScreen* screen = over->screen()) {
    // A dialog larger than the space beside its window's edge stays whole on the screen.
    const QRect area = screen->availableGeometry();
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
  }
  AWindow->move(frame.topLeft());
}

QWidget* AppMainWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
  return nullptr;
}

QWidget* DialogOwner(QWidget* AParent) {
  // Right after a dialog closes no window may be active yet: the window the last
  // dialog opened over is the one the user still works in.
  static QPointer<QWidget> last;
  QWidget* owner = AParent ? AParent->window() : nullptr;
  for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activeWindow()})
    if (!owner && w && w->isVisible()) owner = w->window();
  if (!owner && last && last->isVisible()) owner = last;
  if (!owner) owner = AppMainWindow();
  if (owner) last = owner;
  return owner;
}

void SayInStatusBar(QWidget* AWidget, const std::string& AText, int AMs) {
  if (auto* main = qobject_cast<QMainWindow*>(AWidget ? AWidget->window() : nullptr))
    main->statusBar()->showMessage(QStr(AText), AMs);
}
