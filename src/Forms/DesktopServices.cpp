#include "Forms/DesktopServices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "Forms/FormUtils.h"

namespace {

TDesktopLauncher& Launcher() {
  static TDesktopLauncher launcher;
  return launcher;
}

bool Launch(TDesktopAction AAction, const std::string& ATarget) {
  if (Launcher()) return Launcher()(AAction, ATarget);
  switch (AAction) {
    case TDesktopAction::daOpenUrl:
      return QDesktopServices::openUrl(QUrl(QStr(ATarget)));
    case TDesktopAction::daOpenFile:
      return QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(ATarget)));
    case TDesktopAction::daRevealFile:
      // No portable way selects the file itself; its folder is the next best.
      return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QStr(ATarget)).absolutePath()));
  }
  return false;
}

}  // namespace

void SetDesktopLauncher(TDesktopLauncher ALauncher) { Launcher() = std::move(ALauncher); }

bool OpenUrl(const std::string& AUrl) { return Launch(TDesktopAction::daOpenUrl, AUrl); }
bool OpenFile(const std::string& APath) { return Launch(TDesktopAction::daOpenFile, APath); }
bool RevealFile(const std::string& APath) { return Launch(TDesktopAction::daRevealFile, APath); }
