#pragma once
// The working text of the document processor, with the ranges that steps put in: a later
// sweep scans only the rest, so a value holding "{%", "${x}" or "&alias&" is never read
// as a marker. Between steps the inserted ranges travel inside the text itself, wrapped in
// two control characters that no XML 1.0 text may hold (the XML writer turns them into
// character references, which From reads back).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Doc {

constexpr char kInsStart = '\x02';
constexpr char kInsEnd = '\x03';
constexpr std::string_view kInsStartRef = "&#02;";
constexpr std::string_view kInsEndRef = "&#03;";

// The first occurrence of a needle at or after a position, for queries whose positions
// never go back: each occurrence is searched for once, so a sweep stays linear however
// many openers lack a closer.
class TForwardFind {
 public:
  TForwardFind(std::string_view text, std::string_view needle) : FText(text), FNeedle(needle) {}
  size_t From(size_t x) {
    if (!FValid || (FPos != std::string_view::npos && FPos < x)) {
      FPos = FText.find(FNeedle, x);
      FValid = true;
    }
    return FPos;
  }

 private:
  std::string_view FText, FNeedle;
  size_t FPos = 0;
  bool FValid = false;
};

// One buffer with the inserted ranges, so a sweep over a large document is two
// allocations, not one per value.
struct TSegText {
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Ins;  // [begin, end) of inserted text, in order

  void AddLiteral(std::string_view s) { Text.append(s); }
  void AddInserted(std::string_view s) {
    if (s.empty()) return;
    Ins.emplace_back(Text.size(), Text.size() + s.size());
    Text.append(s);
  }
  // Splits at the delimiters of inserted text: the character references the XML writer
  // made of them (refs), else the raw characters.
  static TSegText From(std::string_view s, bool refs);
  // Calls fn(piece, inserted) for the pieces in order.
  template <class F>
  void ForEachPiece(F&& fn) const {
    std::string_view v(Text);
    size_t i = 0;
    for (const auto& [b, e] : Ins) {
      if (b > i) fn(v.substr(i, b - i), false);
      fn(v.substr(b, e - b), true);
      i = e;
    }
    if (i < v.size()) fn(v.substr(i), false);
  }
  const std::string& Join() const { return Text; }
  // Inserted pieces wrapped in the raw delimiters again.
  std::string JoinMarked() const;
  // One sweep over every literal piece: scan(text, out) appends what stands for it.
  template <class F>
  void Sweep(F&& scan) {
    TSegText out;
    out.Text.reserve(Text.size() + Text.size() / 8);
    out.Ins.reserve(Ins.size());
    ForEachPiece([&](std::string_view p, bool ins) {
      if (ins) out.AddInserted(p);
      else scan(p, out);
    });
    *this = std::move(out);
  }
};

// A text with delimited inserted ranges, less those ranges: the document's own text.
std::string OwnText(std::string_view s);

}  // namespace Doc
