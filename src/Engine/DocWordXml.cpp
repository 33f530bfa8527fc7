#include "Engine/DocWordXml.h"

#include <cstring>
#include <pugixml.hpp>
#include <vector>

#include "Base/StrUtils.h"
#include "Engine/DocTemplate.h"

namespace Doc {

namespace {

bool IsTextElement(const pugi::xml_node& n) {
  return n.type() == pugi::node_element && std::strcmp(n.name(), "w:t") == 0;
}

template <class F>
void WalkTextElements(pugi::xml_node node, F&& fn) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (IsTextElement(c)) fn(c);
    else WalkTextElements(c, fn);
  }
}

bool IsContainer(std::string_view name) {
  return name == "w:body" || name == "w:hdr" || name == "w:ftr" || name == "w:footnote" || name == "w:endnote";
}

// Past the ">" of the tag starting at the "<" at i; quoted attribute values may hold ">".
size_t TagEnd(std::string_view s, size_t i) {
  char quote = 0;
  for (++i; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return s.size();
}

size_t PastText(std::string_view s, size_t i, std::string_view end) {
  size_t e = s.find(end, i);
  return e == std::string_view::npos ? s.size() : e + end.size();
}

}  // namespace

std::vector<std::vector<TXmlRange>> FindTableRows(std::string_view s) {
  // The open elements: name, and what they are to the pass.
  enum TRole { rOther, rContainer, rTable, rRow };
  struct TOpen {
    std::string_view Name;
    TRole Role;
    size_t Begin;
  };
  std::vector<TOpen> open;
  std::vector<std::vector<TXmlRange>> tables;
  for (size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
    if (s.compare(i, 4, "<!--") == 0) {
      i = PastText(s, i + 4, "-->");
      continue;
    }
    if (s.compare(i, 9, "<![CDATA[") == 0) {
      i = PastText(s, i + 9, "]]>");
      continue;
    }
    if (s.compare(i, 2, "<?") == 0) {
      i = PastText(s, i + 2, "?>");
      continue;
    }
    const size_t end = TagEnd(s, i);
    const bool closing = i + 1 < s.size() && s[i + 1] == '/';
    const bool empty = end >= 2 && s[end - 2] == '/';
    if (i + 1 < s.size() && s[i + 1] == '!') {
      i = end;
      continue;
    }
    size_t n = i + (closing ? 2 : 1), ne = n;
    while (ne < end && !StrUtils::IsBlank(s[ne]) && s[ne] != '>' && s[ne] != '/') ++ne;
    const std::string_view name = s.substr(n, ne - n);
    if (closing) {
      while (!open.empty() && open.back().Name != name) open.pop_back();  // never in a well-formed part
      if (!open.empty()) {
        if (open.back().Role == rRow) tables.back().push_back({open.back().Begin, end});
        open.pop_back();
      }
    } else {
      const TRole parent = open.empty() ? rOther : open.back().Role;
      TRole role = rOther;
      if (IsContainer(name)) role = rContainer;
      else if (name == "w:tbl" && parent == rContainer) role = rTable;
      else if (name == "w:tr" && parent == rTable) role = rRow;
      if (role == rTable) tables.emplace_back();
      if (empty) {
        if (role == rRow) tables.back().push_back({i, end});
      } else {
        open.push_back({name, role, i});
      }
    }
    i = end;
  }
  return tables;
}

pugi::xml_node TextChild(const pugi::xml_node& ATextElement) {
  pugi::xml_node c = ATextElement.first_child();
  return c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) ? c : pugi::xml_node();
}

std::string JoinedText(const pugi::xml_node& ANode) {
  std::vector<std::string> texts;
  TDocTemplateProcessor::CollectTextNodes(ANode, texts);
  std::string r;
  for (const auto& t : texts) r += t;
  return r;
}

}  // namespace Doc

void TDocTemplateProcessor::CollectTextNodes(const pugi::xml_node& ANode, std::vector<std::string>& AList) {
  if (Doc::IsTextElement(ANode)) {
    if (pugi::xml_node c = Doc::TextChild(ANode)) AList.emplace_back(c.value());
    return;
  }
  Doc::WalkTextElements(ANode, [&](pugi::xml_node t) {
    if (pugi::xml_node c = Doc::TextChild(t)) AList.emplace_back(c.value());
  });
}

void TDocTemplateProcessor::WriteTextsBack(pugi::xml_node ANode, std::vector<std::string> ATexts) {
  size_t next = 0;
  Doc::WalkTextElements(ANode, [&](pugi::xml_node t) {
    pugi::xml_node c = Doc::TextChild(t);
    if (!c || next >= ATexts.size()) return;
    c.set_value(ATexts[next++].c_str());
  });
}
