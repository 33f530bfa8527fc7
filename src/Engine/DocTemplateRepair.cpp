// The repair of markers that Word has cut into several runs: "{", tags, "%", the
// shortest run, "%", tags, "}" becomes the same text without its tags.
#include "Engine/DocTemplate.h"

#include <algorithm>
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

// Tags removed from a split marker leave well-formed XML only when, read in order, they
// close some elements and open the same ones again.
bool TagsBalanced(std::string_view s) {
  std::vector<std::string_view> opened, closedOuter;
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i + 1)) {
    size_t e = s.find('>', i);
    if (e == std::string_view::npos) return false;
    std::string_view tag = s.substr(i + 1, e - i - 1);
    i = e;
    if (tag.empty() || tag[0] == '?' || tag[0] == '!' || tag.back() == '/') continue;
    bool closing = tag[0] == '/';
    if (closing) tag.remove_prefix(1);
    size_t n = 0;
    while (n < tag.size() && !IsBlank(tag[n]) && tag[n] != '/') ++n;
    std::string_view name = tag.substr(0, n);
    if (!closing) opened.push_back(name);
    else if (!opened.empty() && opened.back() == name) opened.pop_back();
    else if (opened.empty()) closedOuter.push_back(name);
    else return false;
  }
  return std::equal(opened.begin(), opened.end(), closedOuter.rbegin(), closedOuter.rend());
}

std::string RemoveTags(std::string_view s) {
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
// whose tags do not pair up is left as it stands.
void RepairSplitMarkers(std::string_view v, TSegText& out) {
  TForwardFind paras(v, kParaEnd), pcts(v, "%");
  // The next closer: a "%" at or after x followed by tags and "}"; cached since the
  // queries only move forward.
  size_t closePct = 0, closeEnd = 0;
  bool closeValid = false;
  auto nextClose = [&](size_t x) -> size_t {
    if (closeValid && (closePct == std::string_view::npos || closePct >= x)) return closePct;
    closeValid = true;
    for (size_t p = pcts.From(x); p != std::string_view::npos; p = v.find('%', p + 1)) {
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
    std::string_view m = v.substr(b, e - b);
    if ((p != std::string_view::npos && p < e) || (m.find('<') != std::string_view::npos && !TagsBalanced(m))) {
      from = b + 1;
      continue;
    }
    out.AddLiteral(v.substr(i, b - i));
    out.AddLiteral(RemoveTags(m));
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
