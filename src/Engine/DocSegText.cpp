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
  if (s.find(kInsStart) == std::string_view::npos) return std::string(s);
  std::string r;
  TSegText::From(s, false).ForEachPiece([&](std::string_view p, bool ins) {
    if (!ins) r.append(p);
  });
  return r;
}

namespace {
constexpr size_t kChunkSize = size_t(1) << 20;
}  // namespace

void TChunkWriter::Append(std::string_view s) {
  if (FOut.empty()) FOut.emplace_back().reserve(std::max(kChunkSize + kChunkSize / 4, s.size()));
  FOut.back().append(s);
}

void TChunkWriter::SafeEnd() {
  if (!FOut.empty() && FOut.back().size() >= kChunkSize) FOut.emplace_back().reserve(kChunkSize + kChunkSize / 4);
}

std::string JoinChunks(TChunks& AChunks) {
  size_t total = 0;
  for (const std::string& c : AChunks) total += c.size();
  std::string r;
  r.reserve(total + total / 64 + 2);
  bool lastCR = false;
  for (std::string& c : AChunks) {
    std::string_view v(c);
    size_t i = 0;
    while (i < v.size()) {
      size_t j = v.find_first_of(std::string_view("\x02\x03\r\n", 4), i);
      if (j == std::string_view::npos) j = v.size();
      if (j > i) lastCR = false;
      r.append(v.substr(i, j - i));
      if (j == v.size()) break;
      const char ch = v[j];
      if (ch == '\r') {
        r += "\r\n";
        lastCR = true;
      } else if (ch == '\n') {
        if (!lastCR) r += "\r\n";
        lastCR = false;
      }
      i = j + 1;
    }
    std::string().swap(c);
  }
  AChunks.clear();
  if (!r.empty() && (r.size() < 2 || r.compare(r.size() - 2, 2, "\r\n") != 0)) r += "\r\n";
  return r;
}

}  // namespace Doc
