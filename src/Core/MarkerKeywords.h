#pragma once
// The marker keywords and what each means, in one table: the marker scan, the chain
// parser, the evaluator, the run and both engines read them here, so that a keyword is
// added or changed in one place. Keywords are lower case and matched exactly.
//
// Expand keywords say how a marker of many records is laid out; empty-value keywords
// name the text that stands for an empty value.
#include <cstddef>
#include <cstdint>
#include <string_view>

enum class TExpandAxis : uint8_t {
  eaRows,     // one row per record, down from the marker's row
  eaColumns,  // one column per record, right of the marker's column
  eaBoth,     // the fields across, the records down
};

struct TExpandKeyword {
  std::string_view Word;
  TExpandAxis Axis;
  // The rows or columns made take the data row's (column's) formats and formulas,
  // filling the block with every value as it is.
  bool Fill;
};

// In the order the scan tries them at one position: a longer keyword before a shorter
// one that starts it ("vfill" before "v").
inline constexpr TExpandKeyword kExpandKeywords[] = {
    {"vfill", TExpandAxis::eaRows, true},     {"hfill", TExpandAxis::eaColumns, true},
    {"fill", TExpandAxis::eaBoth, true},      {"v", TExpandAxis::eaRows, false},
    {"h", TExpandAxis::eaColumns, false},
};

struct TEmptyKeyword {
  std::string_view Word;
  std::string_view Text;  // what an empty value becomes
};

inline constexpr TEmptyKeyword kEmptyKeywords[] = {
    {"dash", "\xE2\x80\x94"},  // U+2014
    {"zero", "0"},
};

// The longest keyword of either kind, in bytes.
inline constexpr size_t kLongestMarkerKeyword = 5;

// A character that starts some expand keyword: a quick test before the table's.
constexpr bool StartsExpandKeyword(char c) {
  for (const TExpandKeyword& k : kExpandKeywords)
    if (k.Word[0] == c) return true;
  return false;
}

// The expand keyword the word is; null when it is none.
const TExpandKeyword* FindExpandKeyword(std::string_view AWord);
// The empty-value keyword the word is; null when it is none.
const TEmptyKeyword* FindEmptyKeyword(std::string_view AWord);
// The word is a keyword of either kind.
bool IsMarkerKeyword(std::string_view AWord);
// The text an empty value becomes under the empty-value keyword; empty for none.
std::string_view EmptyKeywordText(std::string_view AWord);
// The keyword makes one row per record (a letter's table row and a text line repeat
// for these).
bool RepeatsRows(std::string_view AWord);
// Some word of the text, between blanks (or the text's ends), is a keyword that makes
// one row per record.
bool HasRowsWord(std::string_view AText);
