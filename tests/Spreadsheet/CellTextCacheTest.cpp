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
