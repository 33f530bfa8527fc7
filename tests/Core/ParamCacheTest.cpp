#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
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

TEST_F(TCacheFixture, RoundTripInTheIndentedLayout) {
  EXPECT_EQ(TParamCache::Instance().GetValue("month", "def"), "def");
  TParamDict values{{"month", "2026-11"}, {"Month", "大写"}, {"region", "华东"}};
  EXPECT_TRUE(TParamCache::Instance().SetValues(&values));
  EXPECT_EQ(Dir.Read("param_cache.json"),
            "{\r\n\t\t\"Month\" : \"大写\",\r\n\t\t\"month\" : \"2026-11\",\r\n\t\t\"region\" : \"华东\"\r\n}\r\n");
  TParamCache::FreeInstance();
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("month", ""), "2026-11");
  EXPECT_EQ(c.GetValue("Month", ""), "大写");  // names differ by case: two entries
  EXPECT_EQ(c.GetValue("region", ""), "华东");
}

TEST_F(TCacheFixture, NothingRememberedWritesNothing) {
  TParamCache::Instance();
  TParamCache::FreeInstance();  // shut-down writes once more, here nothing
  EXPECT_FALSE(FileUtils::FileExists(Dir.File("param_cache.json")));
  // A file that holds every value already is left as it stands, in any layout.
  Dir.Write("param_cache.json", R"({"a":"1"})");
  TParamDict same{{"a", "1"}};
  EXPECT_TRUE(TParamCache::Instance().SetValues(&same));
  TParamCache::FreeInstance();
  EXPECT_EQ(Dir.Read("param_cache.json"), R"({"a":"1"})");
}

// Every write reads the file again and puts the new values over it: a value written
// meanwhile by anyone else survives, and a value entered always wins.
TEST_F(TCacheFixture, WritesMergeWithTheFileAsItIsNow) {
  auto& c = TParamCache::Instance();
  TParamDict first{{"month", "2024-01"}, {"region", "North"}};
  c.SetValues(&first);
  Dir.Write("param_cache.json", R"({"month":"2024-03","region":"North","year":"2024"})");
  TParamDict region{{"region", "South"}};
  c.SetValues(&region);
  EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values,
            (TParamDict{{"month", "2024-03"}, {"region", "South"}, {"year", "2024"}}));
  EXPECT_EQ(c.GetValue("month", ""), "2024-03");
  // The same value entered again where the file holds another: the entered one wins.
  Dir.Write("param_cache.json", R"({"month":"2024-05","region":"South","year":"2024"})");
  TParamDict month{{"month", "2024-03"}};
  c.SetValues(&month);
  EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values.at("month"), "2024-03");
  // Shut-down writes what is held over the file: nothing of it is lost either.
  Dir.Write("param_cache.json", R"({"other":"x"})");
  TParamCache::FreeInstance();
  EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values,
            (TParamDict{{"month", "2024-03"}, {"other", "x"}, {"region", "South"}, {"year", "2024"}}));
}

// A value that could not be written stays remembered, wins over the file's and goes
// out with the next write that can be made.
TEST_F(TCacheFixture, AFailedWriteIsReportedAndTriedAgain) {
  auto& c = TParamCache::Instance();
  TParamDict v1{{"a", "1"}};
  c.SetValues(&v1);
  std::filesystem::remove(Dir.File("param_cache.json"));
  std::filesystem::create_directory(Dir.File("param_cache.json"));  // the name is taken by a folder
  std::string error;
  TParamDict v2{{"a", "2"}};
  EXPECT_FALSE(c.SetValues(&v2, &error));
  EXPECT_THAT(error, ::testing::HasSubstr(Dir.File("param_cache.json")));
  EXPECT_EQ(c.GetValue("a", ""), "2");
  std::filesystem::remove(Dir.File("param_cache.json"));
  Dir.Write("param_cache.json", R"({"a":"old","b":"x"})");
  c.Reload();
  EXPECT_EQ(c.GetValue("a", ""), "2");
  EXPECT_EQ(c.GetValue("b", ""), "x");
  EXPECT_TRUE(c.Save());
  EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values, (TParamDict{{"a", "2"}, {"b", "x"}}));
}

TEST_F(TCacheFixture, MalformedFileIsKeptAsBad) {
  Dir.Write("param_cache.json", "{\"a\": ");
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("a", "none"), "none");
  EXPECT_EQ(Dir.Read("param_cache.json.bad"), "{\"a\": ");
  c.SetValue("b", "1");
  EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values, (TParamDict{{"b", "1"}}));
}

TEST_F(TCacheFixture, ArrayLoadsNothingIsKeptAsBadAndNextSaveWritesAnObject) {
  Dir.Write("param_cache.json", R"(["a", "b"])");
  auto& c = TParamCache::Instance();
  EXPECT_EQ(c.GetValue("a", "none"), "none");
  c.SetValue("k", "v");
  EXPECT_EQ(Dir.Read("param_cache.json"), "{\r\n\t\t\"k\" : \"v\"\r\n}\r\n");
  EXPECT_EQ(Dir.Read("param_cache.json.bad"), R"(["a", "b"])");
}

// Every string entry survives a load and a save; numbers and booleans keep their text;
// only null, array and object members are skipped, and never the members after them.
TEST_F(TCacheFixture, EveryEntryWithATextFormSurvives) {
  struct {
    const char* File;
    TParamDict Want;
  } cases[] = {
      {R"({"region":"east","n":null,"later":"keep"})", {{"region", "east"}, {"later", "keep"}}},
      {R"({"a":5,"b":1.50,"c":true,"d":[1,{"x":2}],"e":{"x":"y"},"f":-3,"g":false,"h":"z"})",
       {{"a", "5"}, {"b", "1.50"}, {"c", "true"}, {"f", "-3"}, {"g", "false"}, {"h", "z"}}},
      {R"({"big":123456789012345678901234567890,"e":1e-7})", {{"big", "123456789012345678901234567890"}, {"e", "1e-7"}}},
      {"{\"bad\":\"a\xFF\xFE" "b\",\"ok\":\"1\"}", {{"bad", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"}, {"ok", "1"}}},
      {R"({"k":"1","k":"2"})", {{"k", "2"}}},
      {"\xEF\xBB\xBF{\"bom\":\"x\"}", {{"bom", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    Dir.Write("param_cache.json", c.File);
    TParamCacheRead r = ReadParamCacheFile(Dir.File("param_cache.json"));
    EXPECT_FALSE(r.Damaged);
    EXPECT_EQ(r.Values, c.Want);
    // The parameter cache saves back what it read.
    TParamCache::FreeInstance();
    TParamCache::Instance().SetValues(nullptr);
    TParamCache::FreeInstance();
    EXPECT_EQ(ReadParamCacheFile(Dir.File("param_cache.json")).Values, c.Want);
  }
}

// A file that is not a JSON object is moved aside under a name of its own: a second
// damaged file never replaces the first copy.
TEST_F(TCacheFixture, DamagedFilesAreKeptUnderNumberedNames) {
  const std::string file = Dir.File("param_cache.json");
  const char* damaged[] = {"{\"a\": ", "[1, 2]", "\"text\"", "null", "{} {}"};
  for (size_t k = 0; k < std::size(damaged); ++k) {
    SCOPED_TRACE(damaged[k]);
    Dir.Write("param_cache.json", damaged[k]);
    TParamCacheRead r = ReadParamCacheFile(file);
    EXPECT_TRUE(r.Damaged);
    const std::string want = k == 0 ? file + ".bad" : file + "." + std::to_string(k + 1) + ".bad";
    EXPECT_EQ(r.BadCopy, want);
    EXPECT_FALSE(FileUtils::FileExists(file));
  }
  for (size_t k = 0; k < std::size(damaged); ++k) {
    const std::string name = k == 0 ? "param_cache.json.bad" : "param_cache.json." + std::to_string(k + 1) + ".bad";
    EXPECT_EQ(Dir.Read(name), damaged[k]);
  }
  // Missing, empty and blank files are no damage.
  for (const char* text : {"", " \r\n"}) {
    Dir.Write("param_cache.json", text);
    EXPECT_FALSE(ReadParamCacheFile(file).Damaged);
  }
  EXPECT_FALSE(ReadParamCacheFile(Dir.File("none.json")).Damaged);
}

TEST(ParamCacheFile, IndentedLayout) {
  const TParamDict values{{"a", "1"}, {"b\"q", "中\\"}};
  EXPECT_EQ(FormatParamCache(values), "{\r\n\t\t\"a\" : \"1\",\r\n\t\t\"b\\\"q\" : \"中\\\\\"\r\n}\r\n");
  EXPECT_EQ(FormatParamCache({}), "{\r\n}\r\n");
  TTempDir dir;
  WriteParamCacheFile(dir.File("p.json"), values);
  EXPECT_EQ(ReadParamCacheFile(dir.File("p.json")).Values, values);
}

mode_t ModeOf(const std::string& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
  return st.st_mode & 07777;
}

// The remembered values are the user's own: written 0600, every rewrite too, and a
// stricter mode the user gave the file is kept.
TEST_F(TCacheFixture, FileIsPrivateAndKeepsAStricterMode) {
  const std::string file = Dir.File("param_cache.json");
  TParamCache::Instance().SetValue("a", "1");
  EXPECT_EQ(ModeOf(file), 0600u);
  ::chmod(file.c_str(), 0644);
  TParamCache::Instance().SetValue("a", "2");
  EXPECT_EQ(ModeOf(file), 0600u);
  ::chmod(file.c_str(), 0400);
  TParamCache::Instance().SetValue("a", "3");
  EXPECT_EQ(ModeOf(file), 0400u);
  EXPECT_EQ(TParamCache::Instance().GetValue("a", ""), "3");
  Dir.Write("bad.json", "[");
  ::chmod(Dir.File("bad.json").c_str(), 0644);
  EXPECT_EQ(ModeOf(ReadParamCacheFile(Dir.File("bad.json")).BadCopy), 0600u);
}

// Another writer's file is merged, not overwritten, and comes out in the indented layout.
TEST_F(TCacheFixture, OtherWriterIsMergedByTheNextSave) {
  auto& c = TParamCache::Instance();
  c.SetValue("a", "1");
  Dir.Write("param_cache.json", R"({"other":"x"})");
  c.SetValue("b", "2");
  EXPECT_EQ(Dir.Read("param_cache.json"), "{\r\n\t\t\"a\" : \"1\",\r\n\t\t\"b\" : \"2\",\r\n\t\t\"other\" : \"x\"\r\n}\r\n");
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
    } catch (const EFileError& e) {
      _exit(std::string(e.what()) == "Cannot write file: " + dir.File("f.json") + " (File too large)" ? 7 : 8);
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
