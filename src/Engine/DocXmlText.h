#pragma once
// The XML text rules of the document processor's .docx main part, in one place: what a
// value put into the document becomes, and how marker text that Word stored with
// entities is read back.
#include <string>
#include <string_view>

namespace Doc {

// A value as document text, escaped by the one rule of every XML writer (XmlText).
std::string XmlEscape(std::string_view s);

// A value as it may go into a DOM text node (the writer escapes): nothing that XML
// cannot carry.
std::string CleanForXml(std::string v);

// The entities of marker text decoded once, "&amp;" last, so an escaped entity text
// decodes only one level.
std::string DecodeEntities(std::string_view s);

}  // namespace Doc
