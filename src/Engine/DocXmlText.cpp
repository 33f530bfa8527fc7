#include "Engine/DocXmlText.h"

#include <algorithm>
#include <utility>

#include "Base/StrUtils.h"

namespace Doc {

bool IsXmlForbidden(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

std::string XmlEscape(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default:
        if (!IsXmlForbidden(c)) r.push_back(c);
    }
  }
  return r;
}

std::string CleanForXml(std::string v) {
  v.erase(std::remove_if(v.begin(), v.end(), IsXmlForbidden), v.end());
  return v;
}

std::string DecodeEntities(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string r(s);
  for (const auto& [from, to] : kEntities) r = StrUtils::ReplaceAll(r, from, to);
  return r;
}

}  // namespace Doc
