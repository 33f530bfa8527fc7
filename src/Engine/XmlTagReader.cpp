/*
 * Reads one tag at a time from a byte position without copying. XmlRootTag calls ReadXmlTag
 * repeatedly, skipping declarations, comments and end tags until the first named start tag.
 */
#include "Engine/XmlTagReader.h"

#include "Base/StrUtils.h"

TXmlTag ReadXmlTag(std::string_view s, size_t APos) {
  TXmlTag t;
  t.Start = APos;
  size_t i = APos + 1;
  // "<!" and "<?" constructs end at the first ">" and keep an empty name, which is how callers
  // tell them from elements.
  if (i < s.size() && (s[i] == '!' || s[i] == '?')) {
    size_t e = s.find('>', i);
    t.End = e == std::string_view::npos ? s.size() : e + 1;
    return t;
  }
  if (i < s.size() && s[i] == '/') {
    t.Closing = true;
    ++i;
  }
  size_t ns = i;
  while (i < s.size() && !StrUtils::IsBlank(s[i]) && s[i] != '>' && s[i] != '/') ++i;
  t.Name = s.substr(ns, i - ns);
  t.NameEnd = i;
  for (;;) {
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>' || s[i] == '/') {
      size_t e = s.find('>', i);
      t.End = e == std::string_view::npos ? s.size() : e + 1;
      return t;
    }
    size_t an = i;
    while (i < s.size() && s[i] != '=' && !StrUtils::IsBlank(s[i]) && s[i] != '>') ++i;
    TXmlAttr a;
    a.Name = s.substr(an, i - an);
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    // An attribute without "=" is skipped and not stored in Attrs.
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    // An unquoted value or a missing closing quote stops reading here, so End becomes the text's
    // size.
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) break;
    char q = s[i];
    size_t ve = s.find(q, i + 1);
    if (ve == std::string_view::npos) break;
    a.ValueStart = i + 1;
    a.ValueEnd = ve;
    t.Attrs.push_back(a);
    i = ve + 1;
  }
  t.End = s.size();
  return t;
}

std::string_view XmlPrefixOf(std::string_view AName) {
  size_t c = AName.find(':');
  return c == std::string_view::npos ? std::string_view() : AName.substr(0, c);
}

std::optional<TXmlTag> XmlRootTag(std::string_view APart) {
  for (size_t p = APart.find('<'); p != std::string_view::npos; p = APart.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(APart, p);
    if (!t.Name.empty() && !t.Closing) return t;
    // Resumes the search at t.End, so "<?xml?><w:document>" yields w:document.
    p = t.End ? t.End - 1 : p;
  }
  return std::nullopt;
}
