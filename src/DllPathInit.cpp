/*
 * Finds the executable's folder, makes it the working directory and the base of the process-wide
 * paths, then preloads libpq from that folder with its symbols made global.
 */
#include "DllPathInit.h"

#include <dlfcn.h>
#include <unistd.h>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"

std::string ExeDir;
void* LibPQHandle = nullptr;

void DllPathInit() {
  ExeDir = ExecutableDir();
  if (!ExeDir.empty()) {
    if (::chdir(ExeDir.c_str()) != 0) {
      // Paths are resolved against ExeDir explicitly, so a failed chdir is harmless.
    }
    SetAppPaths(TAppPaths{ExeDir});
  }
  std::string libpq = ExeDir + "libpq.so.5";
  // An empty ExeDir would leave the bare name "libpq.so.5", which dlopen would search for on the
  // library path instead.
  if (!ExeDir.empty() && FileUtils::FileExists(libpq)) LibPQHandle = ::dlopen(libpq.c_str(), RTLD_NOW | RTLD_GLOBAL);
}

void DllPathFinalize() {
  if (LibPQHandle) {
    ::dlclose(LibPQHandle);
    LibPQHandle = nullptr;
  }
}
