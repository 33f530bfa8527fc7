#include "Forms/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "Forms/FormUtils.h"

namespace {

TDesktopLauncher& Launcher() {
  static TDesktopLauncher launcher;
  return launcher;
}

// The file manager's own call selects the file in its folder; only where a file
// manager offers it on the session bus (running, or started on demand).
bool ShowItemOnBus(const QString& APath) {
  const QString service = "org.freedesktop.FileManager1";
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusConnectionInterface* iface = bus.isConnected() ? bus.interface() : nullptr;
  if (!iface) return false;
  if (!iface->isServiceRegistered(service).value() && !iface->activatableServiceNames().value().contains(service))
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1", service, "ShowItems");
  call << QStringList{QUrl::fromLocalFile(APath).toString()} << QString();
  return bus.send(call);
}

bool Launch(TDesktopAction AAction, const std::string& ATarget) {
  if (Launcher()) return Launcher()(AAction, ATarget);
  switch (AAction) {
    case TDesktopAction::daOpenUrl:
      return QDesktopServices::openUrl(QUrl(QStr(ATarget)));
    case TDesktopAction::daOpenFile:
      return QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(ATarget)));
    case TDesktopAction::daRevealFile: {
      const QFileInfo file(QStr(ATarget));
      if (ShowItemOnBus(file.absoluteFilePath())) return true;
      // Without that call, the file's folder is the next best.
      return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
    }
  }
  return false;
}

}  // namespace

void SetDesktopLauncher(TDesktopLauncher ALauncher) { Launcher() = std::move(ALauncher); }

bool OpenUrl(const std::string& AUrl) { return Launch(TDesktopAction::daOpenUrl, AUrl); }
bool OpenFile(const std::string& APath) { return Launch(TDesktopAction::daOpenFile, APath); }
bool RevealFile(const std::string& APath) { return Launch(TDesktopAction::daRevealFile, APath); }
