/*
 * Looks words up in the two keyword tables by a linear, exact comparison and builds the other
 * helpers on those lookups. HasRowsWord splits a text at spaces and asks RepeatsRows about each
 * short word.
 */
#include "Core/MarkerKeywords.h"

const TExpandKeyword* FindExpandKeyword(std::string_view AWord) {
  for (const TExpandKeyword& k : kExpandKeywords)
    if (k.Word == AWord) return &k;
  return nullptr;
}

const TEmptyKeyword* FindEmptyKeyword(std::string_view AWord) {
  for (const TEmptyKeyword& k : kEmptyKeywords)
    if (k.Word == AWord) return &k;
  return nullptr;
}

bool IsMarkerKeyword(std::string_view AWord) { return FindExpandKeyword(AWord) || FindEmptyKeyword(AWord); }

std::string_view EmptyKeywordText(std::string_view AWord) {
  const TEmptyKeyword* k = FindEmptyKeyword(AWord);
  return k ? k->Text : std::string_view();
}

bool RepeatsRows(std::string_view AWord) {
  const TExpandKeyword* k = FindExpandKeyword(AWord);
  return k && k->Axis == TExpandAxis::eaRows;
}

bool HasRowsWord(std::string_view AText) {
  const size_t n = AText.size();
  for (size_t i = 0; i < n;) {
    while (i < n && AText[i] == ' ') ++i;
    // A word ends only at a space or the text's end. In "a  v" the words are "a" and "v", and "v"
    // makes the result true; a tab stays inside a word.
    size_t e = i;
    while (e < n && AText[e] != ' ') ++e;
    // Only short words can be keywords.
    if (e > i && e - i <= kLongestMarkerKeyword && RepeatsRows(AText.substr(i, e - i))) return true;
    i = e;
  }
  return false;
}
