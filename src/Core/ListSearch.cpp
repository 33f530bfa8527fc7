/*
 * Word-by-word search over a row's lower-cased text and its pinyin initials, made once per row,
 * and the case-folded three-way comparison for text columns.
 */
#include "Core/ListSearch.h"

#include "Base/StrUtils.h"
#include "Core/PinyinUtils.h"

bool MatchSearchWords(std::string_view ASearch, std::string_view ATarget) {
  size_t start = 0;
  // The <= allows one last pass at start == size, which reads an empty word; blanks in a row also
  // give empty words, so "ab  c" tests only "ab" and "c".
  while (start <= ASearch.size()) {
    size_t blank = ASearch.find(' ', start);
    if (blank == std::string_view::npos) blank = ASearch.size();
    const std::string_view word = ASearch.substr(start, blank - start);
    if (!word.empty() && ATarget.find(word) == std::string_view::npos) return false;
    start = blank + 1;
  }
  return true;
}

TSearchTarget MakeSearchTarget(std::string_view AJoinedFields) {
  TSearchTarget t;
  t.Text = StrUtils::LowerCase(AJoinedFields);
  t.Initials = StrUtils::LowerCase(ChineseToPinyinInitials(std::string(AJoinedFields)));
  return t;
}

bool MatchSearchTarget(std::string_view ALowerSearch, const TSearchTarget& ATarget) {
  return MatchSearchWords(ALowerSearch, ATarget.Text) || MatchSearchWords(ALowerSearch, ATarget.Initials);
}

int CompareListText(std::string_view A, std::string_view B) {
  const std::string a = StrUtils::LowerCase(A), b = StrUtils::LowerCase(B);
  const int c = a.compare(b);
  // Only the sign of compare is kept.
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
