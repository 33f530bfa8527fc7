#include "Forms/DesktopServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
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

// How long a file manager started on demand has to answer the call to show a file.
constexpr int kBusAnswerMs = 20000;

// The file manager's own call shows the file selected in its folder, where a file
// manager offers it on the bus (running, or started on demand): false when none does.
// Sending the call does not show anything yet: only the file manager's answer says that
// it did; an error answer, or none in time, opens the folder through the launcher
// instead (AOnFailed as there).
bool ShowItemOnBus(QDBusConnection ABus, const QString& APath, const QString& AFolder, TLaunchFailed AOnFailed) {
  const QString service = "org.freedesktop.FileManager1";
  QDBusConnectionInterface* iface = ABus.isConnected() ? ABus.interface() : nullptr;
  if (!iface) return false;
  if (!iface->isServiceRegistered(service).value() && !iface->activatableServiceNames().value().contains(service))
    return false;
  QDBusMessage call = QDBusMessage::createMethodCall(service, "/org/freedesktop/FileManager1", service, "ShowItems");
  call << QStringList{QUrl::fromLocalFile(APath).toString()} << QString();
  auto* watcher = new QDBusPendingCallWatcher(ABus.asyncCall(call, kBusAnswerMs));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [watcher, AFolder, onFailed = std::move(AOnFailed)]() mutable {
                     watcher->deleteLater();
                     if (!watcher->isError()) return;
                     TLaunchFailed failed = onFailed;
                     if (!Launch(AFolder, std::move(onFailed)) && failed) failed();
                   });
  return true;
}

class TSystemDesktopServices : public IDesktopServices {
 public:
  explicit TSystemDesktopServices(std::string ABusAddress) : FBusAddress(std::move(ABusAddress)) {}
  bool OpenUrl(const std::string& AUrl) override { return QDesktopServices::openUrl(QUrl(QStr(AUrl))); }
  bool OpenFile(const std::string& APath, TLaunchFailed AOnFailed) override {
    return Launch(QFileInfo(QStr(APath)).absoluteFilePath(), std::move(AOnFailed));
  }
  bool RevealFile(const std::string& APath, TLaunchFailed AOnFailed) override {
    const QFileInfo file(QStr(APath));
    if (ShowItemOnBus(Bus(), file.absoluteFilePath(), file.absolutePath(), AOnFailed)) return true;
    // Without that call, the file's folder is the next best.
    return Launch(file.absolutePath(), std::move(AOnFailed));
  }

 private:
  QDBusConnection Bus() const {
    if (FBusAddress.empty()) return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(QStr(FBusAddress), QStringLiteral("calvendrix-desktop"));
  }
  std::string FBusAddress;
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

std::unique_ptr<IDesktopServices> MakeSystemDesktopServices(const std::string& ABusAddress) {
  return std::make_unique<TSystemDesktopServices>(ABusAddress);
}

void SetLauncherCommand(const std::string& AProgram, const std::vector<std::string>& AArgs) {
  TLauncherCommand command;
  command.Program = QStr(AProgram);
  for (const std::string& a : AArgs) command.Args << QStr(a);
  LauncherCommand() = std::move(command);
}
