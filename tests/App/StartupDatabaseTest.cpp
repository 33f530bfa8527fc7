// Start-up opens the configuration database and imports legacy files before the main
// window exists; a failure there ends the process with a non-zero code.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "Base/FileUtils.h"
#include "TestUtil.h"

extern char** environ;

namespace {

// Starts a copy of the executable in dir, with the single-instance socket kept in dir
// too so that other running instances cannot answer for it.
pid_t StartCopy(const TTempDir& dir) {
  std::filesystem::copy_file(BinDir() + "/Calvendrix", dir.File("Calvendrix"));
  std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir.Path(), "HOME=" + dir.Path(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = dir.File("Calvendrix");
  char* argv[] = {exe.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, dir.File("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// The exit code, or -1 when it did not end within the time (it is then killed).
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace

TEST(StartupDatabase, BadLegacyFileStopsStartup) {
  TTempDir dir;
  dir.Write("config_datasources.json", "[{\"name\":\"a\"}, 3]");
  pid_t pid = StartCopy(dir);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(60)), 1);
  EXPECT_NE(dir.Read("stderr.txt").find("config_datasources.json, element 2"), std::string::npos)
      << dir.Read("stderr.txt");
  EXPECT_TRUE(FileUtils::FileExists(dir.File("config_datasources.json")));
  struct stat sb{};
  ASSERT_EQ(::stat(dir.File("sqlite.db").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST(StartupDatabase, LegacyFilesAreImportedAtStart) {
  TTempDir dir;
  dir.Write("config_datasources.json", R"([{"id":3,"name":"a","dbtype":"sqlite","password":"p"}])");
  pid_t pid = StartCopy(dir);
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 600 && !FileUtils::FileExists(dir.File("config_datasources.json.bak")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(FileUtils::FileExists(dir.File("config_datasources.json.bak")));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(30)), 0) << dir.Read("stderr.txt");
}
