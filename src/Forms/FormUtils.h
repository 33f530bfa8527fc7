#pragma once
// Small helpers every form shares: the one pair of text conversions at the form
// boundary, the window caption, and centring. UI thread only.
#include <QString>
#include <string>
#include <string_view>

class QFont;
class QWidget;

QString QStr(std::string_view s);
std::string StdStr(const QString& s);
// The text of a field without its leading and trailing blanks.
std::string TrimmedStdStr(const QString& s);

// A file dialog's filter: the translated name of AKey and the patterns, "Name (*.x *.y)".
QString FileFilter(const char* AKey, const char* APatterns);

// ACaption with the Alt letter ALetter (A-Z), for a caption put together in code: an "&"
// before the first ALetter in it (either case), else "(&L)" appended as a Chinese
// caption carries it. A caption that has its letter already is returned as it is.
QString WithMnemonic(const QString& ACaption, char ALetter);

// The fixed-pitch font of the SQL and preview memos.
QFont FixedFont();

// The translated application title, " v" and the version: the caption of the main
// window, the editors and the common dialogs.
QString AppCaption();

// Centres a window on the screen it is on.
void CenterOnScreen(QWidget* AWindow);
// Centres a window over the top-level window of AOver (any widget of it), kept on that
// window's screen; on the screen when AOver is null or not shown.
void CenterOver(QWidget* AWindow, QWidget* AOver);
// The program's main window (the first visible QMainWindow), or null.
QWidget* AppMainWindow();
// The window a dialog opens over: AParent's window when given, else the dialog or
// window the user works in (the active modal dialog, the active window), else the main
// window; null when none is shown.
QWidget* DialogOwner(QWidget* AParent = nullptr);
// Says AText in the status bar of AWidget's main window for AMs milliseconds; nothing
// when AWidget is in no main window.
void SayInStatusBar(QWidget* AWidget, const std::string& AText, int AMs);
// How long the status bar says what an Abort stopped.
inline constexpr int kStopNoticeMs = 30000;
