// The repair of markers that Word has cut into several runs: "{", tags, "%", the
// shortest run, "%", tags, "}" becomes the same text without its tags.
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <vector>

#include "Base/StrUtils.h"
#include "Engine/DocMarkerText.h"
#include "Engine/DocSegText.h"

using Doc::kParaEnd;
using Doc::TForwardFind;
using Doc::TSegText;
using StrUtils::IsBlank;

namespace {

// The names of the elements open at a position, for positions that only move forward:
// removing the tags between two positions leaves well-formed XML exactly when the same
// names are open at both (the tags close some elements and open the same ones again).
class TOpenElements {
 public:
  explicit TOpenElements(std::string_view s) : FText(s), FTags(s, "<") {}
  const std::vector<std::string_view>& At(size_t pos) {
    for (size_t lt; (lt = FTags.From(FPos)) != std::string_view::npos && lt < pos;) {
      size_t gt = FText.find('>', lt);
      if (gt == std::string_view::npos) gt = FText.size() - 1;
      Read(FText.substr(lt + 1, gt - lt - 1));
      FPos = gt + 1;
    }
    return FOpen;
  }

 private:
  void Read(std::string_view tag) {
    if (tag.empty() || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') return;
    const bool closing = tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    size_t n = 0;
    while (n < tag.size() && !IsBlank(tag[n]) && tag[n] != '/') ++n;
    std::string_view name = tag.substr(0, n);
    if (!closing) {
      FOpen.push_back(name);
      return;
    }
    // In a well-formed part the innermost element closes; otherwise the nearest one of
    // that name, if any.
    auto it = std::find(FOpen.rbegin(), FOpen.rend(), name);
    if (it != FOpen.rend()) FOpen.erase(std::prev(it.base()), FOpen.end());
  }

  std::string_view FText;
  TForwardFind FTags;
  size_t FPos = 0;
  std::vector<std::string_view> FOpen;
};

std::string RemoveRunTags(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      size_t e = s.find('>', i);
      if (e == std::string_view::npos) break;
      i = e;
    } else {
      r.push_back(s[i]);
    }
  }
  return r;
}

size_t SkipTags(std::string_view s, size_t j) {
  while (j < s.size() && s[j] == '<') {
    size_t e = s.find('>', j);
    if (e == std::string_view::npos) return std::string_view::npos;
    j = e + 1;
  }
  return j;
}

// The split-marker repair of one text: "{", tags, "%", the shortest run, "%", tags, "}"
// becomes the same text without its tags. A match that would cross a paragraph end or
// whose tags do not pair up is left as it stands. One pass: every search moves forward
// only, so each opener costs what lies between it and the next.
void RepairSplitMarkers(std::string_view v, TSegText& out) {
  TForwardFind paras(v, kParaEnd), pcts(v, "%"), tags(v, "<");
  TOpenElements atOpen(v), atClose(v);
  // The next closer: a "%" at or after x followed by tags and "}"; cached since the
  // queries only move forward.
  size_t closePct = 0, closeEnd = 0;
  bool closeValid = false;
  auto nextClose = [&](size_t x) -> size_t {
    if (closeValid && (closePct == std::string_view::npos || closePct >= x)) return closePct;
    closeValid = true;
    for (size_t p = pcts.From(x); p != std::string_view::npos; p = pcts.From(p + 1)) {
      size_t j = SkipTags(v, p + 1);
      if (j != std::string_view::npos && j < v.size() && v[j] == '}') {
        closeEnd = j + 1;
        return closePct = p;
      }
    }
    return closePct = std::string_view::npos;
  };
  size_t i = 0, from = 0;
  for (;;) {
    size_t b = v.find('{', from);
    if (b == std::string_view::npos) break;
    size_t j = SkipTags(v, b + 1);
    if (j == std::string_view::npos || j >= v.size() || v[j] != '%') {
      from = b + 1;
      continue;
    }
    size_t c = nextClose(j + 1);
    if (c == std::string_view::npos) break;
    size_t e = closeEnd;
    size_t p = paras.From(b);
    bool hasTags = tags.From(b) < e;
    if ((p != std::string_view::npos && p < e) || (hasTags && atOpen.At(b) != atClose.At(e))) {
      from = b + 1;
      continue;
    }
    out.AddLiteral(v.substr(i, b - i));
    out.AddLiteral(hasTags ? RemoveRunTags(v.substr(b, e - b)) : v.substr(b, e - b));
    i = from = e;
  }
  out.AddLiteral(v.substr(i));
}

}  // namespace

std::string TDocTemplateProcessor::NormalizeDocxMarkers(const std::string& AContent) {
  TSegText t = TSegText::From(AContent, false);
  t.Sweep(RepairSplitMarkers);
  return t.JoinMarked();
}
