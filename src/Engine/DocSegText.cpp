/*
 * Converts between text with delimiters and TSegText: From splits at the delimiters, JoinMarked
 * puts the raw delimiters back, and OwnText keeps only the literal pieces.
 */
#include "Engine/DocSegText.h"

#include <algorithm>

namespace Doc {

TSegText TSegText::From(std::string_view s, bool refs) {
  TSegText t;
  t.Text.reserve(s.size());
  std::string_view open = refs ? kInsStartRef : std::string_view(&kInsStart, 1);
  std::string_view close = refs ? kInsEndRef : std::string_view(&kInsEnd, 1);
  size_t i = 0;
  while (i < s.size()) {
    size_t a = s.find(open, i);
    size_t b = a == std::string_view::npos ? a : s.find(close, a + open.size());
    // An opener without a closer ends the split, and the rest, opener included, stays literal:
    // "a\x02b" becomes the single literal "a\x02b".
    if (b == std::string_view::npos) break;
    t.AddLiteral(s.substr(i, a - i));
    t.AddInserted(s.substr(a + open.size(), b - a - open.size()));
    i = b + close.size();
  }
  t.AddLiteral(s.substr(std::min(i, s.size())));
  return t;
}

std::string TSegText::JoinMarked() const {
  std::string r;
  r.reserve(Text.size() + 2 * Ins.size());
  ForEachPiece([&](std::string_view p, bool ins) {
    if (ins) r.push_back(kInsStart);
    r.append(p);
    if (ins) r.push_back(kInsEnd);
  });
  return r;
}

std::string OwnText(std::string_view s) {
  // Text without an opening delimiter is copied as it is, without building segments.
  if (s.find(kInsStart) == std::string_view::npos) return std::string(s);
  std::string r;
  TSegText::From(s, false).ForEachPiece([&](std::string_view p, bool ins) {
    if (!ins) r.append(p);
  });
  return r;
}

}  // namespace Doc
