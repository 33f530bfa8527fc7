#pragma once
// Opening URLs, files and folders with the desktop's own programs, behind one small
// interface so that tests record the calls instead of launching anything. UI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Called on the UI thread when a launch that was handed to the desktop fails afterwards
// (its launcher found no program for the file, or ended with an error).
using TLaunchFailed = std::function<void()>;

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;
  // A web address or "mailto:" link, in the default browser or mail program.
  virtual bool OpenUrl(const std::string& AUrl) = 0;
  // A file or folder in its associated program. False when no launcher could be
  // started; one that starts and then fails calls AOnFailed (when set) when it ends,
  // however late.
  virtual bool OpenFile(const std::string& APath, TLaunchFailed AOnFailed) = 0;
  // The folder that holds APath, in the file manager; failures as for OpenFile.
  virtual bool RevealFile(const std::string& APath, TLaunchFailed AOnFailed) = 0;
};

// The process-wide instance: the desktop's own unless one was set.
IDesktopServices& DesktopServices();
// Replaces it (tests put a recorder in); null puts the desktop's own back.
void SetDesktopServices(std::unique_ptr<IDesktopServices> AServices);
// The desktop's own services, apart from the process-wide instance; the file manager is
// asked over the session bus, or over the bus at ABusAddress when one is given.
std::unique_ptr<IDesktopServices> MakeSystemDesktopServices(const std::string& ABusAddress = "");
// The launcher that opens files and folders: AProgram with AArgs, then the path. An
// empty program puts back xdg-open from the PATH (tests put a fake launcher in).
void SetLauncherCommand(const std::string& AProgram, const std::vector<std::string>& AArgs = {});
