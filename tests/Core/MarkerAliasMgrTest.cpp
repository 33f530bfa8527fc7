/*
 * Tests the marker alias manager, which keeps alias names and target texts in a JSON file and
 * saves the file after every change. Names match without regard to ASCII case but keep the case
 * they were stored with. A failed save undoes the change and raises EFileError. A file that cannot
 * be read as an alias list loads empty and is copied aside before the next save. The file mode is
 * held at 0600 or stricter. ExpandText replaces each &name& with its target.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Base/Errors.h"
#include "Core/MarkerAliasMgr.h"
#include "TestUtil.h"

using ::testing::StrEq;
using ::testing::ThrowsMessage;

namespace {
// Each test gets its own temporary folder for the alias file.
struct TAliasFixture : ::testing::Test {
  TTempDir Dir;
  std::string File() const { return Dir.File("marker_aliases.json"); }
};
}  // namespace

TEST_F(TAliasFixture, AddUpdateRemoveAndTheFileFormat) {
  TMarkerAliasMgr m(File());
  EXPECT_TRUE(m.Add("sales", "{% ds.SUM(amount) %}"));
  EXPECT_TRUE(m.Add("Region", "华东 \"east\""));
  EXPECT_TRUE(m.Add("third", "t"));
  EXPECT_FALSE(m.Add("SALES", "dup"));  // names ignore ASCII case
  EXPECT_EQ(m.GetTarget("SaLeS"), "{% ds.SUM(amount) %}");
  EXPECT_TRUE(m.Update("REGION", "west"));
  EXPECT_EQ(m.GetAll()[1].Alias, "Region");  // the stored name keeps its case
  EXPECT_FALSE(m.Update("nobody", "x"));
  EXPECT_TRUE(m.Remove("region"));
  EXPECT_FALSE(m.Remove("region"));
  // Only two aliases remain after Remove, and they are written as one JSON array in the order they
  // were added.
  EXPECT_EQ(Dir.Read("marker_aliases.json"),
            "[{ \"alias\" : \"sales\", \"target\" : \"{% ds.SUM(amount) %}\" }, "
            "{ \"alias\" : \"third\", \"target\" : \"t\" }]\n");
  TMarkerAliasMgr again(File());
  ASSERT_EQ(again.Count(), 2);
  EXPECT_EQ(again.GetAll()[1].Alias, "third");
}

TEST_F(TAliasFixture, PutBatchUpdatesAppendsAndSkipsInvalidNamesInOneSave) {
  TMarkerAliasMgr m(File());
  ASSERT_TRUE(m.Add("Sales", "old"));
  // Worked count: SALES updates Sales, fresh is appended, 1bad and the empty name are skipped as
  // invalid, and the second fresh updates the new entry. That makes 3 of 5 entries applied, and
  // the file ends with two aliases.
  EXPECT_EQ(m.PutBatch({{"SALES", "new"}, {"fresh", "1"}, {"1bad", "x"}, {"fresh", "2"}, {"", "y"}}), 3);
  EXPECT_EQ(Dir.Read("marker_aliases.json"),
            "[{ \"alias\" : \"Sales\", \"target\" : \"new\" }, { \"alias\" : \"fresh\", \"target\" : \"2\" }]\n");

  TMarkerAliasMgr broken(Dir.File("missing/folder/marker_aliases.json"));
  EXPECT_THROW(broken.PutBatch({{"a", "1"}, {"b", "2"}}), EFileError);
  EXPECT_EQ(broken.Count(), 0);  // undone as a whole
}

// A valid name starts with an ASCII letter or underscore and continues with letters, digits or
// underscores.
TEST(MarkerAliasNames, Validity) {
  for (const char* ok : {"a", "_x", "Name_2", "A1"}) EXPECT_TRUE(TMarkerAliasMgr::IsValidAliasName(ok)) << ok;
  for (const char* bad : {"", "1a", "a b", "名字", "a-b", "a&"})
    EXPECT_FALSE(TMarkerAliasMgr::IsValidAliasName(bad)) << bad;
}

TEST_F(TAliasFixture, ExpandText) {
  TMarkerAliasMgr m(File());
  ASSERT_TRUE(m.Add("t", "T"));
  ASSERT_TRUE(m.Add("loop", "&t&"));
  ASSERT_TRUE(m.Add("empty", ""));
  struct Case { const char* in; const char* out; };
  // Expansion is a single pass. In "&&t&" the first & stays as text because no name lies between
  // the first two. In "&t&t&" the closing & of the first match is used up, so "t&" stays as text.
  const Case cases[] = {
      {"&t& and &T&", "T and T"},
      {"&unknown& stays", "&unknown& stays"},
      {"a & b", "a & b"},
      {"a&&b", "a&&b"},
      {"&&t&", "&T"},
      {"&loop&", "&t&"},        // targets are not expanded again
      {"&empty&", "&empty&"},   // an empty target counts as unknown
      {"&t&t&", "Tt&"},
      {"no ampersand", "no ampersand"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.ExpandText(c.in), c.out) << c.in;
}

// Text that is not an array of objects loads no aliases. An object with an alias but no target
// loads with an empty target, and unknown members are ignored.
TEST_F(TAliasFixture, MalformedOrUnexpectedFilesLoadEmpty) {
  for (const char* text : {"{\"alias\": \"a\"}", "[1, 2]", "", "   ", "[{\"alias\": "}) {
    Dir.Write("marker_aliases.json", text);
    TMarkerAliasMgr m(File());
    EXPECT_EQ(m.Count(), 0) << text;
  }
  Dir.Write("marker_aliases.json", R"([{"alias": "a", "extra": 1}])");
  TMarkerAliasMgr m(File());
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.GetAll()[0].Target, "");
}

// A file nesting 100,000 arrays overflowed the stack when an element that is no alias
// was quoted: it loads empty now, is kept aside before the next save, and elements that
// are no alias are quoted by their first members only.
TEST_F(TAliasFixture, DeeplyNestedFilesLoadEmptyWithoutRecursion) {
  // 100,000 nested arrays exceed the nesting bound, so the file loads empty and the first save
  // copies it to a .bad file.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Dir.Write("marker_aliases.json", deep);
  TMarkerAliasMgr m(File());
  EXPECT_EQ(m.Count(), 0);
  EXPECT_TRUE(TMarkerAliasMgr::NestsTooDeep(deep));
  std::vector<TMarkerAliasMgr::TElement> elements;
  EXPECT_FALSE(TMarkerAliasMgr::ParseElements(deep, elements));
  ASSERT_TRUE(m.Add("a", "b"));
  EXPECT_EQ(Dir.Read("marker_aliases.json.bad"), deep);

  // Within the bound: brackets in strings do not count, and the quote stays short.
  const std::string inner = std::string(14, '[') + std::string(14, ']');
  const std::string text = "[{\"alias\": \"ok\", \"target\": \"[[[[[[[[[[[[[[[[[[[[\"}, " + inner +
                           ", [1, 2, 3, {\"k\": [4, [5]]}], {\"target\": \"" + std::string(200, 'x') + "\"}]";
  EXPECT_FALSE(TMarkerAliasMgr::NestsTooDeep(text));
  ASSERT_TRUE(TMarkerAliasMgr::ParseElements(text, elements));
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_TRUE(elements[0].NameIsText);
  EXPECT_EQ(elements[1].Json, "[[[...]]]");
  // Quotes of elements that are not aliases show two levels of containers, and deeper ones become
  // "[...]", as with the "k" member here.
  EXPECT_EQ(elements[2].Json, "[1,2,3,{\"k\":[...]}]");
  // Long strings are cut so a quote stays within 60 characters.
  EXPECT_LE(elements[3].Json.size(), 60u);
  EXPECT_EQ(elements[3].Json.substr(0, 13), "{\"target\":\"xx");
}

TEST_F(TAliasFixture, MalformedFileIsKeptBeforeTheFirstSave) {
  Dir.Write("marker_aliases.json", "[{\"alias\": \"lost?\"");
  TMarkerAliasMgr m(File());
  ASSERT_TRUE(m.Add("a", "b"));
  EXPECT_EQ(Dir.Read("marker_aliases.json.bad"), "[{\"alias\": \"lost?\"");
  // A second damaged file gets a name of its own; the first copy stays.
  Dir.Write("marker_aliases.json", "{}");
  // Load reads the changed file again. Its next save finds .bad already taken and writes .2.bad
  // instead.
  m.Load();
  ASSERT_TRUE(m.Add("c", "d"));
  EXPECT_EQ(Dir.Read("marker_aliases.json.bad"), "[{\"alias\": \"lost?\"");
  EXPECT_EQ(Dir.Read("marker_aliases.json.2.bad"), "{}");
}

// A save creates the file as 0600, tightens a looser 0644 back to 0600, and leaves a stricter 0400
// as it is.
TEST_F(TAliasFixture, FileIsPrivateAndKeepsAStricterMode) {
  TMarkerAliasMgr m(File());
  ASSERT_TRUE(m.Add("a", "b"));
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::chmod(File().c_str(), 0644);
  ASSERT_TRUE(m.Update("a", "c"));
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::chmod(File().c_str(), 0400);
  ASSERT_TRUE(m.Remove("a"));
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
}

TEST_F(TAliasFixture, FailedSaveIsUndoneAndRaised) {
  // A file in a folder that does not exist: every write fails, even as root.
  std::string file = Dir.File("missing/folder/marker_aliases.json");
  TMarkerAliasMgr m(file);
  // The error message holds the path and the system's reason.
  EXPECT_THAT([&] { m.Add("a", "b"); },
              ThrowsMessage<EFileError>(StrEq("Cannot write file: " + file + " (No such file or directory)")));
  EXPECT_EQ(m.Count(), 0);
}

// Four readers expand text while the main thread adds and removes x0 to x49. Whether &x0& expands
// depends on timing, so only the "T " prefix is checked.
TEST_F(TAliasFixture, ReadersOnWorkerThreadsWhileTheListChanges) {
  TMarkerAliasMgr m(File());
  ASSERT_TRUE(m.Add("t", "T"));
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int k = 0; k < 4; ++k)
    readers.emplace_back([&] {
      while (!stop) {
        std::string s = m.ExpandText("&t& &x0&");
        EXPECT_EQ(s.substr(0, 2), "T ");
      }
    });
  for (int i = 0; i < 50; ++i) {
    m.Add("x" + std::to_string(i), "v");
    m.Remove("x" + std::to_string(i));
  }
  stop = true;
  for (auto& t : readers) t.join();
}
