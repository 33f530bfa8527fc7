#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Base/FileUtils.h"
#include "Core/ParamCache.h"
#include "TestUtil.h"

namespace {
struct TCacheFixture : ::testing::Test {
  TTempDir Dir;
  TCacheFixture() {
    TParamCache::FreeInstance();
    SetAppPaths(Dir.Paths());
  }
  ~TCacheFixture() override { TParamCache::FreeInstance(); }
};
}  // namespace

TEST_F(TCacheFixture, RoundTripInOneLine) {
  EXPECT_EQ(TParamCache::Instance().GetValue("month", "def"), "def");
  TParamDict values{{"month", "2026-11"}, {"Month", "大写"}, {"region", "华东"}};
  TParamCache::Instance().SetValues(&values);
  std::string text = Dir.Read("param_cache.json");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  TParamCache::FreeInstance();
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("month", ""), "2026-11");
  EXPECT_EQ(c.GetValue("Month", ""), "大写");  // names differ by case: two entries
  EXPECT_EQ(c.GetValue("region", ""), "华东");
}

TEST_F(TCacheFixture, EmptyCacheWritesEmptyObject) {
  TParamCache::Instance();
  TParamCache::FreeInstance();  // shut-down writes once more
  EXPECT_EQ(Dir.Read("param_cache.json"), "{}");
}

TEST_F(TCacheFixture, MalformedFileIsKeptAsBad) {
  Dir.Write("param_cache.json", "{\"a\": ");
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("a", "none"), "none");
  EXPECT_EQ(Dir.Read("param_cache.json.bad"), "{\"a\": ");
  c.SetValue("b", "1");
  EXPECT_EQ(Dir.Read("param_cache.json"), R"({"b":"1"})");
}

TEST_F(TCacheFixture, ArrayLoadsNothingAndNextSaveWritesAnObject) {
  Dir.Write("param_cache.json", R"(["a", "b"])");
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("a", "none"), "none");
  c.SetValue("k", "v");
  EXPECT_EQ(Dir.Read("param_cache.json"), R"({"k":"v"})");
}

TEST_F(TCacheFixture, OtherWriterIsOverwrittenByTheNextSave) {
  auto& c = TParamCache::Instance();
  c.SetValue("a", "1");
  Dir.Write("param_cache.json", R"({"other":"x"})");
  c.SetValue("b", "2");
  EXPECT_EQ(Dir.Read("param_cache.json"), R"({"a":"1","b":"2"})");
}

// A write that fails half way (the file size limit hit) leaves the old file whole and
// no temporary file behind. Runs in a child so the limit cannot touch the test process.
TEST(AtomicWrite, FailedWriteLeavesOldFile) {
  TTempDir dir;
  dir.Write("f.json", "old content");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    try {
      FileUtils::WriteFileAtomic(dir.File("f.json"), std::string(1 << 20, 'x'));
    } catch (const std::runtime_error&) {
      _exit(7);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(dir.Read("f.json"), "old content");
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) (void)e, ++files;
  EXPECT_EQ(files, 1);
}
