#include "Forms/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include "Forms/FormUtils.h"

namespace {

// The launcher: empty for xdg-open from the PATH.
struct TLauncherCommand {
  QString Program;
  QStringList Args;
};

TLauncherCommand& LauncherCommand() {
  static TLauncherCommand command;
  return command;
}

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

// xdg-open tells by its exit code whether it found a program, but only when it ends,
// which may be many seconds later (it tries one program after another): it is watched,
// not waited for, and its failure is answered whenever it comes. Without xdg-open, Qt's
// own search for a launcher.
bool Launch(const QString& APath, TLaunchFailed AOnFailed) {
  QString exe = LauncherCommand().Program;
  QStringList args = LauncherCommand().Args;
  if (exe.isEmpty()) exe = QStandardPaths::findExecutable("xdg-open");
  if (exe.isEmpty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(APath));
  args << APath;
  // Never parented: a launcher still running when the program ends is left alone (a
  // QProcess that is destroyed kills its process).
  auto* proc = new QProcess();
  proc->setProcessChannelMode(QProcess::ForwardedChannels);
  proc->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(proc, &QProcess::finished, proc,
                   [proc, onFailed = std::move(AOnFailed)](int ACode, QProcess::ExitStatus AStatus) {
                     proc->deleteLater();
                     if ((AStatus != QProcess::NormalExit || ACode != 0) && onFailed) onFailed();
                   });
  proc->start(exe, args);
  if (proc->waitForStarted(5000)) return true;
  delete proc;
  return false;
}

class TSystemDesktopServices : public IDesktopServices {
 public:
  bool OpenUrl(const std::string& AUrl) override { return QDesktopServices::openUrl(QUrl(QStr(AUrl))); }
  bool OpenFile(const std::string& APath, TLaunchFailed AOnFailed) override {
    return Launch(QFileInfo(QStr(APath)).absoluteFilePath(), std::move(AOnFailed));
  }
  bool RevealFile(const std::string& APath, TLaunchFailed AOnFailed) override {
    const QFileInfo file(QStr(APath));
    if (ShowItemOnBus(file.absoluteFilePath())) return true;
    // Without that call, the file's folder is the next best.
    return Launch(file.absolutePath(), std::move(AOnFailed));
  }
};

std::unique_ptr<IDesktopServices>& Instance() {
  static std::unique_ptr<IDesktopServices> instance;
  return instance;
}

}  // namespace

IDesktopServices& DesktopServices() {
  auto& instance = Instance();
  if (!instance) instance = MakeSystemDesktopServices();
  return *instance;
}

void SetDesktopServices(std::unique_ptr<IDesktopServices> AServices) { Instance() = std::move(AServices); }

std::unique_ptr<IDesktopServices> MakeSystemDesktopServices() { return std::make_unique<TSystemDesktopServices>(); }

void SetLauncherCommand(const std::string& AProgram, const std::vector<std::string>& AArgs) {
  TLauncherCommand command;
  command.Program = QStr(AProgram);
  for (const std::string& a : AArgs) command.Args << QStr(a);
  LauncherCommand() = std::move(command);
}
