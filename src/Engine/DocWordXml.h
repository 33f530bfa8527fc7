#pragma once
// The texts of a .docx DOM that the table pass reads and writes: the "w:t" elements
// under a node, in document order (TDocTemplateProcessor::CollectTextNodes and
// WriteTextsBack are defined beside these).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pugi { class xml_node; }

namespace Doc {

// The byte range of one element: its start tag's "<" up to just past its end tag.
struct TXmlRange {
  size_t Begin = 0, End = 0;
};

// The rows a table pass may expand: for each table that stands directly in a
// container of body text ("w:body", a header's "w:hdr", a footer's "w:ftr", each
// "w:footnote" and "w:endnote"), in document order, the ranges of its own "w:tr"
// children. Nested tables are not listed. The part must be well-formed.
std::vector<std::vector<TXmlRange>> FindTableRows(std::string_view APart);

// The text child of a "w:t" element; an empty node when it has none.
pugi::xml_node TextChild(const pugi::xml_node& ATextElement);

// The texts of the node's "w:t" elements joined without separators (a row's text, in
// which markers that Word split across runs are whole again).
std::string JoinedText(const pugi::xml_node& ANode);

}  // namespace Doc
