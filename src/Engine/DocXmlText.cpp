/*
 * Applies the XML text rules of a .docx main part: escaping values, turning CDATA into plain text
 * and refusing a DTD, adding xml:space to text elements that hold inserted values, and decoding
 * entities. PrepareMarkup and PreserveInsertedBlanks work on raw markup strings with find-based
 * scans rather than a parser. Each returns or keeps its input unchanged when nothing needs
 * rewriting.
 */
#include "Engine/DocXmlText.h"

#include <utility>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Engine/DocSegText.h"

namespace Doc {

std::string PreserveInsertedBlanks(const std::string& APiece) {
  // Without an insertion start mark no element can hold a value, so the piece is returned as is.
  if (APiece.find(kInsStart) == std::string::npos) return APiece;
  auto isMark = [](char c) { return c == kInsStart || c == kInsEnd; };
  std::string out;
  size_t copied = 0;
  for (size_t pos = APiece.find("<w:t"); pos != std::string::npos; pos = APiece.find("<w:t", pos)) {
    const size_t nameEnd = pos + 4;
    if (nameEnd >= APiece.size()) break;
    const char after = APiece[nameEnd];
    // Only a "<w:t" followed by ">" or a blank is a text element. Longer names are stepped over
    // past the four name characters.
    if (after != '>' && !StrUtils::IsBlank(after)) {  // "<w:tbl", "<w:tc", ...
      pos = nameEnd;
      continue;
    }
    const size_t tagEnd = APiece.find('>', nameEnd);
    if (tagEnd == std::string::npos) break;
    if (APiece[tagEnd - 1] == '/') {  // an empty element
      pos = tagEnd;
      continue;
    }
    const size_t close = APiece.find("</w:t>", tagEnd);
    if (close == std::string::npos) break;
    std::string_view content(APiece.data() + tagEnd + 1, close - tagEnd - 1);
    pos = close + 6;
    // Elements without an inserted value keep their markup.
    if (content.find(kInsStart) == std::string_view::npos) continue;
    size_t b = 0, e = content.size();
    while (b < e && isMark(content[b])) ++b;
    while (e > b && isMark(content[e - 1])) --e;
    // The marks are trimmed from both ends first. For example, content kInsStart " 5" kInsEnd
    // trims to " 5"; its leading blank qualifies it. Content made of marks alone, or with no blank
    // at either end, is left as it is.
    if (b == e || (!StrUtils::IsBlank(content[b]) && !StrUtils::IsBlank(content[e - 1]))) continue;
    // An element that already declares xml:space is not given a second one.
    if (std::string_view(APiece.data() + nameEnd, tagEnd - nameEnd).find("xml:space") != std::string_view::npos)
      continue;
    out.append(APiece, copied, tagEnd - copied);
    out += " xml:space=\"preserve\"";
    // The attribute goes before the tag's ">". Since copied stops at tagEnd, the ">" is copied
    // with the next chunk.
    copied = tagEnd;
  }
  if (copied == 0) return APiece;
  out.append(APiece, copied, std::string::npos);
  return out;
}

std::string XmlEscape(std::string_view s, bool AInTag) {
  return AInTag ? XmlText::EscapeAttr(s) : XmlText::EscapeText(s);
}

void PrepareMarkup(std::string& APart, const std::string& APartName) {
  // CDATA, comments and a DTD all begin with "<!". Without one, the part needs no change.
  if (APart.find("<!") == std::string::npos) return;
  std::string out;
  size_t copied = 0;
  auto past = [&](size_t i, std::string_view end) {
    size_t e = APart.find(end, i);
    return e == std::string::npos ? APart.size() : e + end.size();
  };
  for (size_t i = APart.find('<'); i != std::string::npos; i = APart.find('<', i + 1)) {
    if (APart.compare(i, 4, "<!--") == 0) {
      // Comments and processing instructions are skipped whole, so a "<!" inside them is not taken
      // for a DTD. An unterminated one runs to the end of the part and ends the loop.
      i = past(i + 4, "-->") - 1;
    } else if (APart.compare(i, 2, "<?") == 0) {
      i = past(i + 2, "?>") - 1;
    } else if (APart.compare(i, 9, "<![CDATA[") == 0) {
      size_t e = APart.find("]]>", i + 9);
      if (e == std::string::npos) break;  // not well-formed: left for the parser to refuse
      out.append(APart, copied, i - copied);
      // The section's content is appended as escaped text, and scanning resumes after its "]]>".
      XmlText::AppendText(out, std::string_view(APart).substr(i + 9, e - i - 9));
      copied = e + 3;
      i = e + 2;
    } else if (APart.compare(i, 2, "<!") == 0) {
      throw EPackageError(EPackageError::pfDtd, "Document part " + APartName + " carries a DTD, which is not allowed.", APartName);
    }
  }
  if (copied == 0) return;
  out.append(APart, copied);
  APart = std::move(out);
}

std::string CleanForXml(std::string v) { return XmlText::Clean(v); }

std::string DecodeEntities(std::string_view s) {
  // No "&" means nothing to decode.
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  std::string r(s);
  // Replacements run in table order, with "&amp;" last. For example, "&amp;lt;" becomes "&lt;" and
  // not "<".
  for (const auto& [from, to] : kEntities) r = StrUtils::ReplaceAll(r, from, to);
  return r;
}

}  // namespace Doc
