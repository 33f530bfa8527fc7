#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/ListSearch.h"

TEST(ListSearch, MatchSearchWordsNeedsEveryWord) {
  struct TCase {
    const char* Search;
    const char* Target;
    bool Match;
  };
  const TCase cases[] = {
      {"", "anything", true},
      {"sa 2024", "sales 2024sales 2024.xlsx", true},
      {"sa 2024", "sales 2023sales 2023.xlsx", false},
      {"2024 sa", "sales 2024", true},        // any order
      {"sa  2024 ", "sales 2024", true},      // empty words skipped
      {" ", "x", true},
      {"es2", "sales2024", true},             // a word may span two joined fields
      {"Sa", "sales", false},                 // case-sensitive: callers lower-case both
      {"销售", "月度销售.xlsx", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Search) + " in " + c.Target);
    EXPECT_EQ(MatchSearchWords(c.Search, c.Target), c.Match);
  }
}

TEST(ListSearch, TargetMatchesTextOrPinyinInitials) {
  const TSearchTarget t = MakeSearchTarget("月度销售Report.xlsx");
  EXPECT_EQ(t.Text, "月度销售report.xlsx");
  EXPECT_EQ(t.Initials, "ydxsreport.xlsx");
  EXPECT_TRUE(MatchSearchTarget("xs", t));
  EXPECT_TRUE(MatchSearchTarget("report 销售", t));
  EXPECT_TRUE(MatchSearchTarget("ydxs report", t));
  // Each form is searched whole: one word in the text and the other only in the
  // initials is no match.
  EXPECT_FALSE(MatchSearchTarget("销售 ydxs", t));
}

TEST(ListSearch, CompareListTextIgnoresAsciiCase) {
  EXPECT_EQ(CompareListText("Alpha", "alpha"), 0);
  EXPECT_LT(CompareListText("alpha", "Beta"), 0);
  EXPECT_GT(CompareListText("b", "A"), 0);
  EXPECT_LT(CompareListText("z", "中"), 0);  // bytes above 127 sort after ASCII
  EXPECT_LT(CompareListText("10000", "3306"), 0);
}

TEST(ListSearch, SortIsTheExchangeSortWithItsTieOrder) {
  // b1 and B2 compare equal; the exchange of b1 with a3 moves b1 behind B2.
  std::vector<std::pair<std::string, int>> items = {{"b", 1}, {"B", 2}, {"a", 3}, {"b", 4}};
  SortListItems(items, [](const auto& x, const auto& y) { return CompareListText(x.first, y.first); });
  std::vector<int> order;
  for (const auto& i : items) order.push_back(i.second);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4}));
  SortListItems(items, [](const auto&, const auto&) { return 0; });
  order.clear();
  for (const auto& i : items) order.push_back(i.second);
  EXPECT_EQ(order, (std::vector<int>{3, 2, 1, 4}));
}

TEST(ListSearch, SortByKeyGivesTheExchangeOrderBothWays) {
  const std::vector<std::pair<std::string, int>> start = {{"b", 1}, {"B", 2}, {"a", 3}, {"b", 4}, {"A", 5}, {"c", 6}};
  for (bool asc : {true, false}) {
    SCOPED_TRACE(asc);
    auto byKey = start, byCompare = start;
    SortListItemsByKey(byKey, [](const auto& x) { return x.first; }, asc);
    SortListItems(byCompare, [asc](const auto& x, const auto& y) {
      const int c = CompareListText(x.first, y.first);
      return asc ? c : -c;
    });
    EXPECT_EQ(byKey, byCompare);
  }
}
