#pragma once
// Names the user reads in a list (template file names): what counts as blank around
// them, which characters a name may not hold, and when two names are the same.
// Unicode-aware where StrUtils folds ASCII only. Any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace NameText {

// A character that shows as nothing or as a blank: Unicode white space (U+0020,
// U+00A0, U+3000, ...), the default-ignorable characters (U+200B, U+FEFF, U+00AD,
// ...) and the blank Braille pattern U+2800. Trimming removes these at both ends.
bool IsBlankOrInvisible(uint32_t ACodePoint);
// The code point at AText[i] and the length of its UTF-8 sequence in ALen; 0 with
// ALen 0 for an invalid sequence.
uint32_t CodePointAt(std::string_view AText, size_t i, size_t& ALen);
// Of those, the ones that are no white space: a reader cannot see them at all, or
// takes them for a blank though no keyboard's space bar gives them.
bool IsInvisible(uint32_t ACodePoint);
// A noncharacter (U+FDD0..U+FDEF and the last two of every plane, U+FFFE among them).
bool IsNoncharacter(uint32_t ACodePoint);
// The text without blank or invisible characters at either end. Valid UTF-8 in;
// invalid sequences stop the trimming where they stand.
std::string Trim(std::string_view AText);
// The key under which two names are one: NFC normalisation, then Unicode case
// folding. Valid UTF-8 in; invalid text comes back as it is.
std::string Key(std::string_view AText);

// The text as a reader sees it: invisible characters dropped, every run of white space
// one U+0020, nothing blank at either end, NFC normalised. Two names with one visible
// form read the same in a list. Valid UTF-8 in; invalid text comes back as it is.
std::string Visible(std::string_view AText);
// The invisible characters of AText (IsInvisible), each once, in their order.
std::vector<uint32_t> InvisibleChars(std::string_view AText);
// The characters that one of the texts holds and the other does not, each once, those
// of A first: what sets apart two texts of one visible form.
std::vector<uint32_t> DifferingChars(std::string_view A, std::string_view B);
// "U+200B, U+2800": the code points as a reader can name them.
std::string CodePointList(const std::vector<uint32_t>& ACodePoints);

}  // namespace NameText
