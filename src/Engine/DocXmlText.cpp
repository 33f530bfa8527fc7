#include "Engine/DocXmlText.h"

#include <utility>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"

namespace Doc {

std::string XmlEscape(std::string_view s) { return XmlText::EscapeText(s); }

std::string CleanForXml(std::string v) { return XmlText::Clean(v); }

std::string DecodeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string r(s);
  for (const auto& [from, to] : kEntities) r = StrUtils::ReplaceAll(r, from, to);
  return r;
}

}  // namespace Doc
