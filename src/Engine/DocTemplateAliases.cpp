// Alias expansion in a .docx main part (text templates use TMarkerAliasMgr::ExpandText).
#include "Engine/DocTemplate.h"

#include "Core/MarkerAliasMgr.h"
#include "Engine/DocSegText.h"
#include "Engine/DocXmlText.h"

namespace {

bool IsAsciiIdentByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The document stores "&name&" as "&amp;name&amp;". Targets go in XML-escaped; a name
// that is no alias keeps its text and the scan goes on from its second delimiter, which
// may open the next reference.
std::string TDocTemplateProcessor::ExpandAliases(const std::string& AText, const TMarkerAliasMgr& AAliasMgr) const {
  static constexpr std::string_view kAmp = "&amp;";
  Doc::TSegText t = Doc::TSegText::From(AText, false);
  t.Sweep([&](std::string_view v, Doc::TSegText& out) {
    size_t i = 0, from = 0;
    for (size_t b; (b = v.find(kAmp, from)) != std::string_view::npos;) {
      size_t s = b + kAmp.size(), e = s;
      while (e < v.size() && IsAsciiIdentByte(v[e])) ++e;
      std::string name(v.substr(s, e - s));
      std::string target;
      if (v.substr(e, kAmp.size()) == kAmp && TMarkerAliasMgr::IsValidAliasName(name))
        target = AAliasMgr.GetTarget(name);
      if (target.empty()) {
        from = b + 1;
        continue;
      }
      out.AddLiteral(v.substr(i, b - i));
      out.AddLiteral(Doc::XmlEscape(target));
      i = from = e + kAmp.size();
    }
    out.AddLiteral(v.substr(i));
  });
  return t.JoinMarked();
}
