#pragma once
// The two searches that read a marker's body: its closing "%}" and its expand keyword.
// Each runs from the body's start (the position after "{%"). ScanMarkerBody runs them
// once; a text with many "{%" asks them for every start, and a start that never closes
// would scan to the end of the text each time, so TMarkerBodyIndex answers them for
// all starts of one text after one pass over it.
//
// The closing search: "\" skips the next character; inside double quotes only the
// closing quote counts; outside, "(" and ")" count the depth, and "%" followed by "}" at
// depth 0 closes. The keyword search, over the body less its trailing blanks: at depth 0
// outside single and double quotes ("\" again skipping a character), the first position
// where an expand keyword stands alone (after the body's start, a blank or ")"; before
// the body's end, a blank or "(").
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

// The "%" of the closing "%}"; npos when the body never closes.
size_t FindMarkerClose(std::string_view AText, size_t ABodyStart);
// The first expand keyword of the body [ABodyStart, ABodyEnd) and its length in ALen;
// npos when there is none.
size_t FindExpandKeyword(std::string_view AText, size_t ABodyStart, size_t ABodyEnd, size_t& ALen);

// Both searches for every body start of one text (a position right after "{%"), each
// answered in logarithmic time, with the answers of the functions above. Holds a view
// of the text, which must outlive it.
//
// Why one pass serves every start: a body starts after "{%", so a search from it skips
// the same characters as one run from the text's start. Its quote state is one of those
// that such runs can be in: the closing search knows two (outside and inside double
// quotes), the keyword search three (outside, in single, in double quotes). A quote
// character maps these states one to one, so runs started in each of them stay in
// distinct states; a search from a body start is the run that is outside quotes there,
// with its depth counted from that run's depth there. The index keeps, per run and per
// depth, the positions where the search would stop.
class TMarkerBodyIndex {
 public:
  explicit TMarkerBodyIndex(std::string_view AText);

  size_t FindClose(size_t ABodyStart) const;
  size_t FindKeyword(size_t ABodyStart, size_t ABodyEnd, size_t& ALen) const;
  // AClose less the blanks before it, but not before ABodyStart.
  size_t TrimmedEnd(size_t ABodyStart, size_t AClose) const;
  // [AFrom, ATo) holds an ASCII letter or a byte of 128 or more.
  bool HasLetter(size_t AFrom, size_t ATo) const;

  // What every run is at one position, before its character is read.
  struct TState {
    bool Skipped = false;       // the character after a "\"
    bool CloseQuoted = false;   // closing run 0 is inside double quotes (run 1 then is not)
    int64_t CloseDepth[2] = {0, 0};
    char KeyQuote[3] = {0, '\'', '"'};
    int64_t KeyDepth[3] = {0, 0, 0};

    int CloseRun() const { return CloseQuoted ? 1 : 0; }
    int KeyRun() const { return KeyQuote[0] == 0 ? 0 : KeyQuote[1] == 0 ? 1 : 2; }
    void Read(char c);
  };

 private:
  static constexpr size_t kStride = 64;
  using TStops = std::unordered_map<int64_t, std::vector<size_t>>;

  TState StateAt(size_t APos) const;

  std::string_view FText;
  std::vector<TState> FCheckpoints;  // the state at every kStride-th position
  TStops FCloses[2];                 // per closing run and depth: where "%}" closes
  TStops FKeywords[3];               // per keyword run and depth: where a keyword stands,
                                     // for bodies ending 6 or more bytes later
  std::vector<uint64_t> FLetterBits; // one bit per byte: a letter
  std::vector<size_t> FLettersBefore;    // letters before each 64-byte word
  mutable std::unordered_map<size_t, size_t> FTrimmedEnds;  // per close, scanned once
};
