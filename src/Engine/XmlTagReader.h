#pragma once
// Reads the start and end tags of XML text in place, keeping byte positions, so that a
// caller can copy the text around what it changes exactly as it stands (the
// conditional-format blocks of a workbook are carried over verbatim).
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

struct TXmlAttr {
  std::string_view Name;
  size_t ValueStart = 0, ValueEnd = 0;  // positions of the value within the text
};

struct TXmlTag {
  size_t Start = 0, End = 0;  // "<" .. past ">"
  std::string_view Name;
  size_t NameEnd = 0;
  bool Closing = false;
  std::vector<TXmlAttr> Attrs;
};

// The tag starting at the "<" at APos of the text. Elements only: comments,
// declarations and processing instructions come back with an empty name; a tag cut
// short ends at the end of the text.
TXmlTag ReadXmlTag(std::string_view AText, size_t APos);
// "x14" of "x14:id"; empty without a prefix.
std::string_view XmlPrefixOf(std::string_view AName);
// The first element start tag of a part (its root), or none.
std::optional<TXmlTag> XmlRootTag(std::string_view APart);
