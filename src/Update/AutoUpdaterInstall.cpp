// Where the installer lands and how it is started.
#include "Update/AutoUpdater.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/StrUtils.h"
#include "Update/CodeSignature.h"

// Passed to posix_spawn, so the installer inherits the program's environment.
extern char** environ;

namespace {

// BuildDownloadTarget's folder template and IsPrivateTargetFolder's name test both use this
// prefix, so the two must agree.
constexpr const char* kTargetFolderPrefix = "calvendrix_update_";

// Example: "/tmp/x/a.run" gives "/tmp/x". A path with no slash gives "", which then fails the
// prefix test.
std::string FolderOf(const std::string& APath) {
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? std::string() : APath.substr(0, slash);
}

// The folder BuildDownloadTarget made: ours alone, so nobody else can swap the file
// between its check and its start.
bool IsPrivateTargetFolder(const std::string& AFolder) {
  // lstat makes a symlink fail S_ISDIR. The folder must also belong to the effective user and have
  // no group or other permission bits.
  struct stat st;
  return StrUtils::StartsWith(std::filesystem::path(AFolder).filename().string(), kTargetFolderPrefix) &&
         ::lstat(AFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The installer in a session of its own, so that it outlives the program it replaces.
int SpawnAlone(const std::string& AFile) {
  // Returns posix_spawn's error number, 0 on success, and never waits for the child. SETSIGMASK
  // with an empty set and SETSIGDEF with a full set start the installer with no blocked signals
  // and default handling for all of them, whatever the program had set.
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr)) return rc;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // argv needs non-const char pointers, hence the copy.
  std::string path = AFile;
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  return rc;
}

}  // namespace

std::string BuildDownloadTarget(const std::string& ALocale, const std::string& AVersion) {
  if (!IsSafeVersionText(ALocale) || !IsSafeVersionText(AVersion)) return {};
  std::error_code ec;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::string folder = (temp / (std::string(kTargetFolderPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place and fails when it cannot create a new folder.
  if (!::mkdtemp(folder.data())) return {};  // mode 0700
  return folder + "/Calvendrix_setup_" + ALocale + "_" + AVersion + ".run";
}

// unlink failures are ignored. rmdir is tried only on a private folder and succeeds only once that
// folder is empty.
void RemoveDownloadTarget(const std::string& ATarget) {
  if (ATarget.empty()) return;
  ::unlink(ATarget.c_str());
  ::unlink((ATarget + ".p7s").c_str());
  const std::string folder = FolderOf(ATarget);
  if (IsPrivateTargetFolder(folder)) ::rmdir(folder.c_str());
}

// The location is checked before the signature, the signature before chmod and chmod before the
// spawn. Every failure removes the installer, its signature and the folder.
bool LaunchInstaller(const std::string& ExeFile, const TUpdateSettings& ASettings, std::string& AError) {
  AError.clear();
  auto fail = [&](std::string AWhy) {
    RemoveDownloadTarget(ExeFile);
    AError = std::move(AWhy);
    return false;
  };
  struct stat st;
  if (!IsPrivateTargetFolder(FolderOf(ExeFile)) || ::lstat(ExeFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return fail("The installer is not in its private download folder.");
  std::string why;
  if (!VerifyInstallerSignature(ExeFile, ExeFile + ".p7s", ASettings.Publisher, ASettings.CAFile, why))
    return fail(why);
  // DownloadFileEx creates the file with mode 0600, so the execute bit is added here, after
  // verification.
  if (::chmod(ExeFile.c_str(), 0700) != 0) return fail(std::string("The installer cannot be made executable: ") + std::strerror(errno));
  if (int rc = SpawnAlone(ExeFile)) return fail(std::string("The installer cannot be started: ") + std::strerror(rc));
  return true;
}
