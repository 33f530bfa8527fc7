#pragma once
// How the carry-over reads and rewrites a carried part's XML: shared by the capture
// (relationship parts renamed) and the moves (anchors, references).
#include <exception>
#include <string>

#include <pugixml.hpp>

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

// AStep on every element below ANode, in document order.
template <class F>
void ForElements(const pugi::xml_node& ANode, F AStep) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) {
      AStep(c);
      ForElements(c, AStep);
    }
}

}  // namespace ExcelCarryOver
