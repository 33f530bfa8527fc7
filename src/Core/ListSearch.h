#pragma once
// The search and sort rules that every list page shares, without widgets. A search is
// a lower-cased text of words split at single blanks; a row is shown when every word
// occurs in its match text (the row's fields joined, lower-cased), or else in the
// pinyin initials of that text, so Chinese names can be found by Latin letters.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Base/StrUtils.h"

// True for an empty search; otherwise every word of ASearch (split at each blank,
// empty words skipped) must occur in ATarget. Case-sensitive: callers lower-case both.
bool MatchSearchWords(std::string_view ASearch, std::string_view ATarget);

// A row's match text in both forms, made once per listing rather than per keystroke.
struct TSearchTarget {
  std::string Text;      // the joined fields, ASCII lower-cased
  std::string Initials;  // their pinyin initials, lower-cased
};
TSearchTarget MakeSearchTarget(std::string_view AJoinedFields);
// MatchSearchWords on the text, else on the initials. ALowerSearch is lower-cased.
bool MatchSearchTarget(std::string_view ALowerSearch, const TSearchTarget& ATarget);

// The comparison of a sortable text column: both lower-cased, then compared without
// regard to ASCII case, byte by byte. Negative, 0 or positive.
int CompareListText(std::string_view A, std::string_view B);

namespace ListSortDetail {
// The exchange sort on positions: AGreater(a, b) tells that item a goes after item b.
template <class TGreater>
std::vector<size_t> ExchangeOrder(size_t ACount, TGreater AGreater) {
  std::vector<size_t> order(ACount);
  for (size_t i = 0; i < ACount; ++i) order[i] = i;
  for (size_t i = 0; i + 1 < ACount; ++i)
    for (size_t j = i + 1; j < ACount; ++j)
      if (AGreater(order[i], order[j])) std::swap(order[i], order[j]);
  return order;
}
template <class T>
void ApplyOrder(std::vector<T>& AItems, const std::vector<size_t>& AOrder) {
  std::vector<T> sorted;
  sorted.reserve(AItems.size());
  for (size_t i : AOrder) sorted.push_back(std::move(AItems[i]));
  AItems = std::move(sorted);
}
}  // namespace ListSortDetail

// The lists' exchange sort: for each pair of positions i < j, the items are swapped when
// ACompare(item i, item j) is above 0. Its result is sorted; items that compare equal do
// not always keep their order (an exchange can move one past its equal), and that tie
// order is the lists' own, so no other sort stands in for it. A column that compares
// everything equal leaves the list as it came. Items are moved once, at the end.
template <class T, class TCompare>
void SortListItems(std::vector<T>& AItems, TCompare ACompare) {
  ListSortDetail::ApplyOrder(AItems, ListSortDetail::ExchangeOrder(AItems.size(), [&](size_t a, size_t b) {
                               return ACompare(AItems[a], AItems[b]) > 0;
                             }));
}

// The same exchange sort by one text key per item (AKey gives its text), lower-cased once
// per item rather than per comparison, and descending unless AAsc.
template <class T, class TKey>
void SortListItemsByKey(std::vector<T>& AItems, TKey AKey, bool AAsc) {
  std::vector<std::string> keys;
  keys.reserve(AItems.size());
  for (const T& item : AItems) keys.push_back(StrUtils::LowerCase(AKey(item)));
  ListSortDetail::ApplyOrder(AItems, ListSortDetail::ExchangeOrder(AItems.size(), [&](size_t a, size_t b) {
                               const int c = keys[a].compare(keys[b]);
                               return AAsc ? c > 0 : c < 0;
                             }));
}
