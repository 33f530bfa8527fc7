#pragma once
// The texts of a .docx DOM that the table pass reads and writes: the "w:t" elements
// under a node, in document order (TDocTemplateProcessor::CollectTextNodes and
// WriteTextsBack are defined beside these).
#include <string>

namespace pugi { class xml_node; }

namespace Doc {

// The text child of a "w:t" element; an empty node when it has none.
pugi::xml_node TextChild(const pugi::xml_node& ATextElement);

// The texts of the node's "w:t" elements joined without separators (a row's text, in
// which markers that Word split across runs are whole again).
std::string JoinedText(const pugi::xml_node& ANode);

}  // namespace Doc
