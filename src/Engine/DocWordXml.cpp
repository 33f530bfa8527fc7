/*
 * Reads and writes the texts of the "w:t" elements under a DOM node, in document order.
 * WalkTextElements visits element children depth first and hands each "w:t" it meets to a callback
 * without looking inside it. CollectTextNodes and WriteTextsBack both use that walk and both skip
 * a "w:t" that has no text child. The n-th text collected is therefore the one the n-th text
 * written replaces.
 */
#include "Engine/DocWordXml.h"

#include <cstring>
#include <pugixml.hpp>
#include <vector>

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
    // The walk stops at a "w:t" and never looks for elements nested inside one.
    if (IsTextElement(c)) fn(c);
    else WalkTextElements(c, fn);
  }
}

}  // namespace

pugi::xml_node TextChild(const pugi::xml_node& ATextElement) {
  pugi::xml_node c = ATextElement.first_child();
  // Only the first child counts, so an empty "<w:t/>" gives an empty node, and callers skip it.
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
    // Texts beyond the number of elements are ignored. Elements beyond the number of texts keep
    // their old value.
    if (!c || next >= ATexts.size()) return;
    c.set_value(ATexts[next++].c_str());
  });
}
