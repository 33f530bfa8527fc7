#include "Base/XmlLoad.h"

#include <new>

#include <pugixml.hpp>

TXmlLoad LoadXmlDocument(pugi::xml_document& ADoc, std::string_view AText, std::string* AProblem) {
  // parse_doctype keeps a DOCTYPE as a node, so that it can be seen and refused;
  // pugixml itself never expands the entities it declares.
  const unsigned opts = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                        pugi::parse_doctype;
  pugi::xml_parse_result res = ADoc.load_buffer(AText.data(), AText.size(), opts, pugi::encoding_auto);
  if (res.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!res) {
    if (AProblem) *AProblem = std::string(res.description()) + " at byte " + std::to_string(res.offset);
    return TXmlLoad::xlMalformed;
  }
  for (pugi::xml_node n = ADoc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) return TXmlLoad::xlDtd;
  return TXmlLoad::xlOk;
}
