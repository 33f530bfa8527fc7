#pragma once
// Opening URLs, files and folders with the desktop's own programs, behind one small
// interface so that tests record the calls instead of launching anything. UI thread only.
#include <functional>
#include <memory>
#include <string>

// Called on the UI thread when a launch that was handed to the desktop fails afterwards
// (its launcher found no program for the file, or ended with an error).
using TLaunchFailed = std::function<void()>;

class IDesktopServices {
 public:
  virtual ~IDesktopServices() = default;
  // A web address or "mailto:" link, in the default browser or mail program.
  virtual bool OpenUrl(const std::string& AUrl) = 0;
  // A file or folder in its associated program. False when no launcher could be
  // started; one that starts and then fails calls AOnFailed (when set) later.
  virtual bool OpenFile(const std::string& APath, TLaunchFailed AOnFailed) = 0;
  // The folder that holds APath, in the file manager; failures as for OpenFile.
  virtual bool RevealFile(const std::string& APath, TLaunchFailed AOnFailed) = 0;
};

// The process-wide instance: the desktop's own unless one was set.
IDesktopServices& DesktopServices();
// Replaces it (tests put a recorder in); null puts the desktop's own back.
void SetDesktopServices(std::unique_ptr<IDesktopServices> AServices);
