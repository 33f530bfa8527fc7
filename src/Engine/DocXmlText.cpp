#include "Engine/DocXmlText.h"

#include <utility>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Base/XmlText.h"

namespace Doc {

std::string XmlEscape(std::string_view s, bool AInTag) {
  return AInTag ? XmlText::EscapeAttr(s) : XmlText::EscapeText(s);
}

void PrepareMarkup(std::string& APart, const std::string& APartName) {
  if (APart.find("<!") == std::string::npos) return;
  std::string out;
  size_t copied = 0;
  auto past = [&](size_t i, std::string_view end) {
    size_t e = APart.find(end, i);
    return e == std::string::npos ? APart.size() : e + end.size();
  };
  for (size_t i = APart.find('<'); i != std::string::npos; i = APart.find('<', i + 1)) {
    if (APart.compare(i, 4, "<!--") == 0) {
      i = past(i + 4, "-->") - 1;
    } else if (APart.compare(i, 2, "<?") == 0) {
      i = past(i + 2, "?>") - 1;
    } else if (APart.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = APart.find("]]>", i + 9);
      if (e == std::string::npos) break;  // not well-formed: left for the parser to refuse
      out.append(APart, copied, i - copied);
      XmlText::AppendText(out, std::string_view(APart).substr(i + 9, e - i - 9));
      copied = e + 3;
      i = e + 2;
    } else if (APart.compare(i, 2, "<!") == 0) {
      throw EPackageError("Document part " + APartName + " carries a DTD, which is not allowed.");
    }
  }
  if (copied == 0) return;
  out.append(APart, copied);
  APart = std::move(out);
}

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
