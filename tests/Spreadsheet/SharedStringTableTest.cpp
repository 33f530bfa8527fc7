#include "Spreadsheet/SharedStringTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Against a map: numbers in order of first appearance, each distinct text once, over
// enough texts to grow the slots many times and fill several chunks; the empty text,
// texts that differ in one byte or only in length, and one larger than a chunk.
TEST(SharedStringTableTest, NumbersTextsInOrderOfFirstAppearance) {
  TsSharedStringTable table;
  std::unordered_map<std::string, uint32_t> model;
  std::vector<std::string> order;
  std::mt19937 rng(5);
  auto add = [&](const std::string& AText) {
    auto [index, isNew] = table.Add(AText);
    auto it = model.find(AText);
    if (it == model.end()) {
      ASSERT_TRUE(isNew) << AText;
      ASSERT_EQ(index, order.size());
      model.emplace(AText, index);
      order.push_back(AText);
    } else {
      ASSERT_FALSE(isNew) << AText;
      ASSERT_EQ(index, it->second);
    }
  };
  add("");
  add("a");
  add(std::string("a\0b", 3));
  add("ab");
  add(std::string(3 << 20, 'x'));  // longer than a chunk
  for (int i = 0; i < 300000; ++i) {
    const int n = int(rng() % 120000);
    add((n % 3 ? "Customer " : "C") + std::to_string(n) + std::string(size_t(n % 40), 'z'));
  }
  add("");
  ASSERT_EQ(table.Count(), order.size());
  for (uint32_t k = 0; k < order.size(); ++k) ASSERT_EQ(table.Text(k), order[k]);
  table.Clear();
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Add("again"), std::make_pair(0u, true));
}
