/*
 * Keeps one process-wide set of program paths and finds the executable's folder through the /proc
 * link.
 */
#include "Base/AppPaths.h"

#include <climits>
#include <unistd.h>

namespace {
TAppPaths& Paths() {
  static TAppPaths paths;
  return paths;
}
}  // namespace

const TAppPaths& GetAppPaths() { return Paths(); }
void SetAppPaths(const TAppPaths& paths) {
  Paths() = paths;
  // Adds the trailing slash that TAppPaths's path builders rely on; an empty folder stays empty.
  if (!Paths().ExeDir.empty() && Paths().ExeDir.back() != '/') Paths().ExeDir += '/';
}

std::string ExecutableDir() {
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return "";
  std::string exe(buf, size_t(n));
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? "" : exe.substr(0, slash + 1);
}
