#pragma once
// A compiled PCRE2 pattern (UTF mode, invalid UTF-8 tolerated). Compile once, typically
// as a function-local static; matching is const and may run on several threads at once,
// since every call brings its own match data.
//
// Text that is not valid UTF-8 is matched as PCRE2's invalid-UTF mode matches it (an
// invalid sequence is a barrier that no match crosses), with one difference: \A and \G
// also hold right after an invalid sequence. The text's UTF-8 is checked once per
// search, so finding n matches costs time linear in the text, not n times its length.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

struct pcre2_real_code_8;

class TRegex {
 public:
  // One match: byte offsets (start, end) of group 0 (the whole match) and of each
  // capturing group; an unset group has start == npos.
  using TMatch = std::vector<std::pair<size_t, size_t>>;
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Throws EMarkerError when the pattern does not compile.
  explicit TRegex(std::string_view pattern, uint32_t extraOptions = 0);
  ~TRegex();
  TRegex(const TRegex&) = delete;
  TRegex& operator=(const TRegex&) = delete;

  // Every non-overlapping match in subject order. A match that hits the match limit
  // ends the search (what was found so far is returned).
  std::vector<TMatch> FindAll(std::string_view subject) const;

 private:
  pcre2_real_code_8* FCode = nullptr;
};
