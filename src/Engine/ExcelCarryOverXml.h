#pragma once
// How the carry-over reads and rewrites a carried part's XML: shared by the capture
// (relationship parts renamed) and the moves (anchors, references).
#include <exception>
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "Engine/ExcelCarryOver.h"
#include "Spreadsheet/XlsxCommon.h"

namespace ExcelCarryOver {

// Edits a part through its document; the text is rewritten only when AEdit changed
// something, and kept as it is when it cannot be read.
template <class F>
void EditXml(std::string& AText, F AEdit) {
  pugi::xml_document doc;
  try {
    Xlsx::LoadXmlPart(doc, AText, "carried part");
  } catch (const std::exception&) {
    return;
  }
  if (!AEdit(doc)) return;
  struct TWriter : pugi::xml_writer {
    std::string Out;
    void write(const void* AData, size_t ASize) override { Out.append(static_cast<const char*>(AData), ASize); }
  } w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration);
  AText = std::move(w.Out);
}

// AStep on every element below ANode, in document order. Iterative: a carried part
// may nest as deep as it likes without costing stack. AStep must not remove nodes.
template <class F>
void ForElements(const pugi::xml_node& ANode, F AStep) {
  pugi::xml_node n = ANode.first_child();
  while (n) {
    if (n.type() == pugi::node_element) AStep(n);
    if (pugi::xml_node c = n.first_child()) {
      n = c;
      continue;
    }
    while (n && n != ANode && !n.next_sibling()) n = n.parent();
    if (!n || n == ANode) break;
    n = n.next_sibling();
  }
}

// True when the elements of the XML text nest deeper than AMax. One pass over the
// text, whatever its shape.
bool NestsDeeperThan(std::string_view AText, size_t AMax);

}  // namespace ExcelCarryOver
