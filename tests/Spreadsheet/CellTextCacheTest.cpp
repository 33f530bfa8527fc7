#include "Spreadsheet/CellTextCache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Equal texts come back as one shared string; many distinct texts each come back as
// themselves, and a text taken earlier keeps its value when its slot is taken over.
TEST(CellTextCacheTest, SharesEqualTextsAndKeepsEveryText) {
  TsCellTextCache cache;
  TsCellText west = cache.Get("West");
  EXPECT_TRUE(cache.Get("West").SharesWith(west));
  EXPECT_FALSE(cache.Get("East").SharesWith(west));
  std::vector<TsCellText> held;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = "customer " + std::to_string(i);
    held.push_back(cache.Get(text));
    ASSERT_EQ(held.back().str(), text);
  }
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(held[size_t(i)].str(), "customer " + std::to_string(i));
  EXPECT_EQ(west.str(), "West");
  EXPECT_EQ(cache.Get("West").str(), "West");
}

// Pooled texts read as made, are shared by copying, and stay valid after the pool and
// over several chunks; an empty text costs nothing.
TEST(CellTextCacheTest, PooledTextsOutliveThePool) {
  std::vector<TsCellText> held;
  {
    TsCellTextPool pool;
    EXPECT_TRUE(pool.Make("").empty());
    for (int i = 0; i < 150000; ++i) {
      TsCellText t = pool.Make("text " + std::to_string(i));
      if (i % 5 == 0) held.push_back(t);
      ASSERT_EQ(t.str(), "text " + std::to_string(i));
    }
    TsCellText a = pool.Make("a long text that lives on the heap, not in the string");
    TsCellText b = a;
    EXPECT_TRUE(b.SharesWith(a));
    held.push_back(std::move(b));
  }
  for (size_t k = 0; k + 1 < held.size(); ++k) ASSERT_EQ(held[k].str(), "text " + std::to_string(k * 5));
  EXPECT_EQ(held.back().str(), "a long text that lives on the heap, not in the string");
  held.back() = "plain";
  EXPECT_EQ(held.back().str(), "plain");
}
