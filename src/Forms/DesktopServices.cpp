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

// The file manager's own call shows the file selected in its folder; only where a file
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

class TSystemDesktopServices : public IDesktopServices {
 public:
  bool OpenUrl(const std::string& AUrl) override { return QDesktopServices::openUrl(QUrl(QStr(AUrl))); }
  bool OpenFile(const std::string& APath) override {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QStr(APath)));
  }
  bool RevealFile(const std::string& APath) override {
    const QFileInfo file(QStr(APath));
    if (ShowItemOnBus(file.absoluteFilePath())) return true;
    // Without that call, the file's folder is the next best.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(file.absolutePath()));
  }
};

std::unique_ptr<IDesktopServices>& Instance() {
  static std::unique_ptr<IDesktopServices> instance;
  return instance;
}

}  // namespace

IDesktopServices& DesktopServices() {
  auto& instance = Instance();
  if (!instance) instance = std::make_unique<TSystemDesktopServices>();
  return *instance;
}

void SetDesktopServices(std::unique_ptr<IDesktopServices> AServices) { Instance() = std::move(AServices); }
