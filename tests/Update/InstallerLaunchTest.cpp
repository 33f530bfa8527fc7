// The signature check and the start of a downloaded installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Update/AutoUpdater.h"
#include "UpdateTestServer.h"

namespace {


// An installer script in its private download folder, as the download leaves it.
std::string PlaceInstaller(const std::string& AScript) {
  // Each call gets a new private folder from BuildDownloadTarget; the script is written at 0600,
  // not executable, as the download leaves it.
  const std::string target = BuildDownloadTarget("en", "1.3.0.0");
  EXPECT_FALSE(target.empty());
  FileUtils::WriteFileAtomic(target, AScript, 0600);
  return target;
}

// True when the installer, its .p7s signature and the private folder that held them are all gone,
// which is how every refused or failed launch in these tests must end.
bool FolderGone(const std::string& ATarget) {
  return !FileUtils::FileExists(ATarget) && !FileUtils::FileExists(ATarget + ".p7s") &&
         !FileUtils::DirectoryExists(std::filesystem::path(ATarget).parent_path().string());
}

}  // namespace

TEST(InstallerLaunch, CorrectlySignedInstallerIsStarted) {
  TTempDir dir;
  const std::string marker = dir.File("started");
  // The marker lies outside the download folder and should appear only if the installer actually
  // ran, which WaitForFile checks.
  const std::string target = PlaceInstaller(MarkerInstaller(marker));
  Server().Sign(target, TSigner::Publisher);
  std::string error;
  ASSERT_TRUE(LaunchInstaller(target, Server().Settings(), error)) << error;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(WaitForFile(marker));
  struct stat st;
  // The file was written at 0600; the launch must leave it executable by its owner only.
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The test removes the download folder itself.
  RemoveDownloadTarget(target);
}

TEST(InstallerLaunch, RefusedInstallersAreDeletedAndNotStarted) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Prepare;  // signs (or not) the placed file
    std::function<void(TUpdateSettings&)> Adjust;
    const char* Error;  // a prefix
  };
  // signedBy turns a signer kind into a Prepare step that signs the placed file with that signer.
  auto signedBy = [](TSigner ASigner) { return [ASigner](const std::string& AFile) { Server().Sign(AFile, ASigner); }; };
  auto none = [](TUpdateSettings&) {};
  // Every case must be refused before the script runs. Together the errors cover whether a
  // signature is present and readable, whether it is valid against the CA in the settings, whether
  // it comes from a code-signing certificate, and whether the publisher name matches exactly, case
  // included, and is not empty.
  const TCase cases[] = {
      {"unsigned", [](const std::string&) {}, none, "The installer has no signature."},
      {"tampered after signing",
       [](const std::string& AFile) {
         Server().Sign(AFile, TSigner::Publisher);
         // Appending after signing changes the content the signature covers.
         std::ofstream(AFile, std::ios::app) << "rm -rf \"$HOME\"\n";
       },
       none, "The installer's signature is not valid."},
      {"signature of another file",
       [](const std::string& AFile) {
         TTempDir other;
         FileUtils::WriteFileAtomic(other.File("x"), "#!/bin/sh\necho other\n");
         Server().Sign(other.File("x"), TSigner::Publisher);
         // A valid publisher signature, made for a different file, is placed as this installer's
         // .p7s.
         std::filesystem::copy_file(other.File("x.p7s"), AFile + ".p7s");
       },
       none, "The installer's signature is not valid."},
      {"not a signature",
       [](const std::string& AFile) { FileUtils::WriteFileAtomic(AFile + ".p7s", "garbage"); }, none,
       "The installer's signature cannot be read."},
      {"signer without a trusted root", signedBy(TSigner::Untrusted), none, "The installer's signature is not valid."},
      {"TLS server certificate", signedBy(TSigner::TlsServerOnly), none,
       "The installer's signer is not a code-signing certificate."},
      {"another organisation", signedBy(TSigner::OtherOrganisation), none,
       "The installer is not signed by Calvendrix Test Publisher."},
      {"publisher setting empty", signedBy(TSigner::Publisher), [](TUpdateSettings& s) { s.Publisher.clear(); },
       "No installer publisher is configured"},
      {"publisher differs in case", signedBy(TSigner::Publisher),
       [](TUpdateSettings& s) { s.Publisher = StrUtils::UpperCase(s.Publisher); }, "The installer is not signed by"},
      {"test CA not trusted", signedBy(TSigner::Publisher), [](TUpdateSettings& s) { s.CAFile.clear(); },
       "The installer's signature is not valid."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a fresh marker folder and a fresh private download folder, so no case sees
    // another's files.
    TTempDir dir;
    const std::string marker = dir.File("started");
    const std::string target = PlaceInstaller(MarkerInstaller(marker));
    c.Prepare(target);
    TUpdateSettings settings = Server().Settings();
    c.Adjust(settings);
    std::string error;
    EXPECT_FALSE(LaunchInstaller(target, settings, error));
    // rfind at position 0 checks that the message starts with the expected prefix.
    EXPECT_EQ(error.rfind(c.Error, 0), 0u) << error;
    EXPECT_TRUE(FolderGone(target));
    EXPECT_FALSE(FileUtils::FileExists(marker));  // refused before anything was started
  }
}

TEST(InstallerLaunch, OnlyFilesInTheirPrivateFolderAreStarted) {
  TTempDir dir;
  const std::string marker = dir.File("started");
  // Correctly signed but placed in an ordinary temporary folder, not one from BuildDownloadTarget,
  // so only its location can cause the refusal.
  dir.Write("setup.run", MarkerInstaller(marker));
  Server().Sign(dir.File("setup.run"), TSigner::Publisher);
  std::string error;
  EXPECT_FALSE(LaunchInstaller(dir.File("setup.run"), Server().Settings(), error));
  EXPECT_EQ(error, "The installer is not in its private download folder.");
  EXPECT_FALSE(FileUtils::FileExists(marker));
}

TEST(InstallerLaunch, AnInstallerThatCannotRunGivesTheReason) {
  // A valid signature over a script whose interpreter does not exist makes the start itself fail,
  // and the error carries the system's text for that exec failure.
  const std::string target = PlaceInstaller("#!/nonexistent/interpreter\n");
  Server().Sign(target, TSigner::Publisher);
  std::string error;
  EXPECT_FALSE(LaunchInstaller(target, Server().Settings(), error));
  EXPECT_EQ(error, "The installer cannot be started: No such file or directory");
  EXPECT_TRUE(FolderGone(target));
}

TEST(InstallerLaunch, NoexecTemporaryFolderGivesPermissionDenied) {
  // Any writable folder on a noexec mount stands in for such a temporary folder.
  std::string folder;
  // Each /proc/self/mounts line gives device, mount point, type and comma-separated options;
  // wrapping the options in commas makes ,noexec, match only the whole option.
  std::ifstream mounts("/proc/self/mounts");
  for (std::string line; std::getline(mounts, line) && folder.empty();) {
    std::istringstream fields(line);
    std::string device, mountPoint, type, options;
    fields >> device >> mountPoint >> type >> options;
    if (("," + options + ",").find(",noexec,") == std::string::npos || ::access(mountPoint.c_str(), W_OK) != 0)
      continue;
    std::string tmpl = mountPoint + "/calvendrix_update_XXXXXX";
    // The loop stops at the first folder mkdtemp manages to create, which has mode 0700.
    if (::mkdtemp(tmpl.data())) folder = tmpl;
  }
  if (folder.empty()) GTEST_SKIP() << "no writable noexec mount on this machine";
  // The expected error is the exec failure, so this folder and file name must pass the location
  // check; with a valid signature, only the mount's noexec can stop the start.
  const std::string target = folder + "/Calvendrix_setup_en_1.3.0.0.run";
  FileUtils::WriteFileAtomic(target, "#!/bin/sh\nexit 0\n", 0600);
  Server().Sign(target, TSigner::Publisher);
  std::string error;
  EXPECT_FALSE(LaunchInstaller(target, Server().Settings(), error));
  EXPECT_EQ(error, "The installer cannot be started: Permission denied");
  EXPECT_TRUE(FolderGone(target));
}
