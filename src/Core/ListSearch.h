#pragma once
// The search and sort rules that every list page shares, without widgets. A search is
// a lower-cased text of words split at single blanks; a row is shown when every word
// occurs in its match text (the row's fields joined, lower-cased), or else in the
// pinyin initials of that text, so Chinese names can be found by Latin letters.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

// Sorts by ACompare (negative, 0, positive). Items that compare equal keep their order,
// so a column that compares everything equal leaves the list as it came.
template <class T, class TCompare>
void SortListItems(std::vector<T>& AItems, TCompare ACompare) {
  std::stable_sort(AItems.begin(), AItems.end(), [&](const T& a, const T& b) { return ACompare(a, b) < 0; });
}
