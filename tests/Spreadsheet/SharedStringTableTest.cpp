#include "Spreadsheet/SharedStringTable.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// Against a map: numbers in order of first appearance, each distinct text once, over
// enough texts to grow the slots many times, one at a time and in batches (equal texts
// in one string and in strings of their own); the empty text, texts that differ in one
// byte or only in length, and a long one. The table sees the texts where they lie.
TEST(SharedStringTableTest, NumbersTextsInOrderOfFirstAppearance) {
  std::vector<std::string> texts = {"", "a", std::string("a\0b", 3), "ab", std::string(3 << 20, 'x')};
  std::mt19937 rng(5);
  for (int i = 0; i < 300000; ++i) {
    const int n = int(rng() % 120000);
    texts.push_back((n % 3 ? "Customer " : "C") + std::to_string(n) + std::string(size_t(n % 40), 'z'));
  }
  texts.push_back("");
  std::vector<std::string_view> views(texts.begin(), texts.end());
  for (size_t i = 1000; i < views.size(); i += 7) views[i] = views[i - 1000];  // one string, many cells
  std::unordered_map<std::string_view, uint32_t> model;
  std::vector<std::string_view> order;
  std::vector<int32_t> expected;
  for (std::string_view t : views) {
    auto it = model.find(t);
    if (it == model.end()) {
      expected.push_back(int32_t(order.size()));
      model.emplace(t, uint32_t(order.size()));
      order.push_back(t);
    } else {
      expected.push_back(int32_t(it->second));
    }
  }
  for (bool batches : {false, true}) {
    SCOPED_TRACE(batches ? "in batches" : "one at a time");
    TsSharedStringTable table;
    std::vector<int32_t> got(views.size());
    if (batches) {
      std::vector<uint64_t> hashes;
      for (std::string_view t : views) hashes.push_back(TsSharedStringTable::HashOf(t));
      for (size_t from = 0; from < views.size(); from += 4099)
        table.AddAll(views.data() + from, hashes.data() + from, std::min<size_t>(4099, views.size() - from),
                     got.data() + from);
    } else {
      size_t fresh = 0;
      for (size_t i = 0; i < views.size(); ++i) {
        auto [index, isNew] = table.Add(views[i]);
        got[i] = int32_t(index);
        ASSERT_EQ(isNew, index == fresh) << i;
        fresh += isNew;
      }
    }
    ASSERT_EQ(got, expected);
    ASSERT_EQ(table.Count(), order.size());
    for (uint32_t k = 0; k < order.size(); ++k) ASSERT_EQ(table.Text(k), order[k]);
    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.Add("again"), std::make_pair(0u, true));
  }
}
