/*
 * Measures element depth in one scan of raw text. Each opening tag deepens it by one and each
 * closing tag undoes one, while comments, CDATA, declarations, processing instructions and
 * self-closing tags leave it alone. It answers true at the first level past AMax: "<a><b/></a>"
 * with AMax 0 is true at <a>, depth 1.
 */
#include "Engine/ExcelCarryOverXml.h"

namespace ExcelCarryOver {

bool NestsDeeperThan(std::string_view AText, size_t AMax) {
  size_t depth = 0;
  for (size_t p = AText.find('<'); p != std::string_view::npos; p = AText.find('<', p)) {
    if (AText.compare(p, 4, "<!--") == 0) {
      p = AText.find("-->", p + 4);
      if (p == std::string_view::npos) break;
      continue;
    }
    if (AText.compare(p, 9, "<![CDATA[") == 0) {
      p = AText.find("]]>", p + 9);
      if (p == std::string_view::npos) break;
      continue;
    }
    const char kind = p + 1 < AText.size() ? AText[p + 1] : '\0';
    // The tag's end, past quoted attribute values (they may hold ">").
    size_t e = p + 1;
    char quote = 0;
    for (; e < AText.size(); ++e) {
      const char c = AText[e];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A tag with no '>' ends the scan with false, as does an unclosed comment or CDATA section.
    if (e >= AText.size()) break;
    if (kind == '/') {
      // A stray closing tag at depth 0 does not wrap the count below zero.
      if (depth) --depth;
    } else if (kind != '?' && kind != '!' && AText[e - 1] != '/') {
      if (++depth > AMax) return true;
    }
    p = e + 1;
  }
  return false;
}

}  // namespace ExcelCarryOver
