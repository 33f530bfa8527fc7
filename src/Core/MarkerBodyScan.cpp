/*
 * Locates the "%}" that closes a marker body and the first expand keyword in it, ignoring quoted
 * text, backslash escapes and parenthesised parts. The free functions scan the bytes on every
 * call. TMarkerBodyIndex scans the text once: it files each close and each keyword candidate under
 * the run and depth of the scanner state found there, keeps a TState checkpoint every kStride
 * bytes, and keeps a letter bitmap with prefix counts per 64 bytes. A query rebuilds the state at
 * the body start with StateAt and looks up the first stop filed under it.
 */
#include "Core/MarkerBodyScan.h"

#include <algorithm>
#include <bit>

#include "Base/StrUtils.h"
#include "Core/MarkerKeywords.h"

using StrUtils::IsBlank;

namespace {

constexpr size_t kLongestWord = kLongestMarkerKeyword;

// The length of the expand keyword that stands alone at p in a body ending at AEnd, or
// 0. Only the first keyword written at p is tried ("vfillx" is no "v" either).
size_t KeywordLenAt(std::string_view AText, size_t p, size_t AEnd, bool AAtBodyStart) {
  // Away from the body start, p needs a blank or ')' before it, and p must then be above 0.
  if (!AAtBodyStart && !IsBlank(AText[p - 1]) && AText[p - 1] != ')') return 0;
  for (const TExpandKeyword& k : kExpandKeywords) {
    const std::string_view w = k.Word;
    if (p + w.size() > AEnd || AText.substr(p, w.size()) != w) continue;
    size_t a = p + w.size();
    // The first word matching at p decides: if the end, a blank or '(' does not follow it, the
    // result is 0 and later words are not tried.
    return a == AEnd || IsBlank(AText[a]) || AText[a] == '(' ? w.size() : 0;
  }
  return 0;
}

bool IsClosingPercent(std::string_view AText, size_t j) {
  return AText[j] == '%' && j + 1 < AText.size() && AText[j + 1] == '}';
}

// The first stop at or after AFrom of a run at a depth; npos when none.
template <class TStops>
size_t FirstStop(const TStops& AStops, int64_t ADepth, size_t AFrom) {
  auto it = AStops.find(ADepth);
  if (it == AStops.end()) return std::string_view::npos;
  auto p = std::lower_bound(it->second.begin(), it->second.end(), AFrom);
  return p == it->second.end() ? std::string_view::npos : *p;
}

}  // namespace

size_t FindMarkerClose(std::string_view AText, size_t ABodyStart) {
  long depth = 0;
  bool inQuote = false;
  for (size_t j = ABodyStart; j < AText.size(); ++j) {
    char c = AText[j];
    // The escape test comes before the quote test, so \" inside quotes does not close them; only
    // double quotes count here.
    if (c == '\\') {
      ++j;
      continue;
    }
    if (inQuote) {
      if (c == '"') inQuote = false;
      continue;
    }
    if (c == '"') inQuote = true;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0 && IsClosingPercent(AText, j)) return j;
  }
  return std::string_view::npos;
}

size_t FindExpandKeyword(std::string_view AText, size_t ABodyStart, size_t ABodyEnd, size_t& ALen) {
  long depth = 0;
  char quote = 0;
  ALen = 0;
  for (size_t p = ABodyStart; p < ABodyEnd; ++p) {
    char c = AText[p];
    // The keyword test runs before the byte is read, so the byte that starts a keyword is seen at
    // the depth and quote state that come before it.
    if (depth == 0 && quote == 0 && (ALen = KeywordLenAt(AText, p, ABodyEnd, p == ABodyStart)) > 0) return p;
    if (c == '\\') {
      ++p;
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      --depth;
    }
  }
  return std::string_view::npos;
}

void TMarkerBodyIndex::TState::Read(char c) {
  if (Skipped) {
    Skipped = false;
    return;
  }
  switch (c) {
    case '\\':
      Skipped = true;
      return;
    case '"':
    case '\'':
    case '(':
    case ')':
      break;
    default:
      return;  // changes no run
  }
  const int out = CloseRun();
  if (c == '"') CloseQuoted = !CloseQuoted;
  else if (c == '(') ++CloseDepth[out];
  else if (c == ')') --CloseDepth[out];
  for (int k = 0; k < 3; ++k) {
    if (KeyQuote[k]) {
      if (c == KeyQuote[k]) KeyQuote[k] = 0;
    } else if (c == '"' || c == '\'') {
      KeyQuote[k] = c;
    } else if (c == '(') {
      ++KeyDepth[k];
    } else if (c == ')') {
      --KeyDepth[k];
    }
  }
}

TMarkerBodyIndex::TMarkerBodyIndex(std::string_view AText) : FText(AText) {
  const size_t n = AText.size();
  FCheckpoints.reserve(n / kStride + 1);
  FLetterBits.assign(n / 64 + 1, 0);
  FLettersBefore.assign(n / 64 + 1, 0);
  TState s;
  size_t letters = 0;
  for (size_t j = 0; j < n; ++j) {
    // Checkpoints hold the state before byte j, so StateAt replays from a block start up to APos,
    // not including it.
    if (j % kStride == 0) FCheckpoints.push_back(s);
    if (j % 64 == 0) FLettersBefore[j / 64] = letters;
    if (StrUtils::IsLetterOrNonAscii(AText[j])) {
      FLetterBits[j / 64] |= uint64_t(1) << (j % 64);
      ++letters;
    }
    const char c = AText[j];
    if (!s.Skipped) {
      if (c == '%' && IsClosingPercent(AText, j)) FCloses[s.CloseRun()][s.CloseDepth[s.CloseRun()]].push_back(j);
      // A keyword of a body that ends further on: its test does not depend on the end.
      if (StartsExpandKeyword(c) && j > 0 && j + kLongestWord < n && KeywordLenAt(AText, j, n, false) > 0)
        FKeywords[s.KeyRun()][s.KeyDepth[s.KeyRun()]].push_back(j);
    }
    s.Read(c);
  }
  // These two close the tables when n is a multiple of the block size, so every position up to n
  // can be queried, n = 0 included.
  if (n % 64 == 0) FLettersBefore[n / 64] = letters;
  if (n % kStride == 0) FCheckpoints.push_back(s);
}

TMarkerBodyIndex::TState TMarkerBodyIndex::StateAt(size_t APos) const {
  TState s = FCheckpoints[APos / kStride];
  for (size_t j = APos / kStride * kStride; j < APos; ++j) s.Read(FText[j]);
  return s;
}

size_t TMarkerBodyIndex::FindClose(size_t ABodyStart) const {
  const TState s = StateAt(ABodyStart);
  const int run = s.CloseRun();
  return FirstStop(FCloses[run], s.CloseDepth[run], ABodyStart);
}

size_t TMarkerBodyIndex::FindKeyword(size_t ABodyStart, size_t ABodyEnd, size_t& ALen) const {
  ALen = 0;
  // The body start is tested on its own: it needs no blank or ')' before it, while the index filed
  // its candidates under that rule.
  if (ABodyStart >= ABodyEnd) return std::string_view::npos;
  if ((ALen = KeywordLenAt(FText, ABodyStart, ABodyEnd, true)) > 0) return ABodyStart;
  const TState s = StateAt(ABodyStart);
  const int run = s.KeyRun();
  const int64_t depth = s.KeyDepth[run];
  // Within a keyword's length of the end the test depends on the end: those few
  // positions are tested here.
  const size_t nearEnd = std::max(ABodyStart + 1, ABodyEnd > kLongestWord ? ABodyEnd - kLongestWord : 0);
  size_t p = FirstStop(FKeywords[run], depth, ABodyStart + 1);
  // A hit below nearEnd has both the word and its next byte inside the body, so the index's test
  // agrees with a test at ABodyEnd.
  if (p < nearEnd) {
    ALen = KeywordLenAt(FText, p, ABodyEnd, false);
    return p;
  }
  TState t = StateAt(nearEnd);
  // The replayed state must match the body start's run and depth, outside quotes and escapes, as
  // FindExpandKeyword requires.
  for (p = nearEnd; p < ABodyEnd; t.Read(FText[p]), ++p)
    if (!t.Skipped && t.KeyQuote[run] == 0 && t.KeyDepth[run] == depth &&
        (ALen = KeywordLenAt(FText, p, ABodyEnd, false)) > 0)
      return p;
  return std::string_view::npos;
}

size_t TMarkerBodyIndex::TrimmedEnd(size_t ABodyStart, size_t AClose) const {
  auto it = FTrimmedEnds.find(AClose);
  if (it == FTrimmedEnds.end()) {
    size_t e = AClose;
    while (e > 0 && IsBlank(FText[e - 1])) --e;
    it = FTrimmedEnds.emplace(AClose, e).first;
  }
  // The cache is keyed by the close alone, and the trim may run past this body's start, so the
  // start bounds it here.
  return std::max(it->second, ABodyStart);
}

bool TMarkerBodyIndex::HasLetter(size_t AFrom, size_t ATo) const {
  auto before = [this](size_t x) {
    const size_t k = x / 64, r = x % 64;
    // before(x) counts the letters in [0, x): with letters at 3 and 70, before(70) = 1 + 0 and
    // before(71) = 1 + 1, so HasLetter(70, 71) is true.
    return FLettersBefore[k] + (r ? size_t(std::popcount(FLetterBits[k] & ((uint64_t(1) << r) - 1))) : 0);
  };
  return ATo > AFrom && before(ATo) > before(AFrom);
}
