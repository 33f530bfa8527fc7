#pragma once
// The XML text rules of the document processor's .docx main part, in one place: what a
// value put into the document becomes, and how marker text that Word stored with
// entities is read back.
#include <string>
#include <string_view>

namespace Doc {

// A value as document text, escaped by the one rule of every XML writer (XmlText): the
// attribute form inside a tag (a marker written in an attribute value), else the
// element text form.
std::string XmlEscape(std::string_view s, bool AInTag = false);

// Whether a position of a part lies inside a tag: fed the text in order, piece by
// piece, it is inside one when the last "<" or ">" read is "<".
struct TTagState {
  bool In = false;
  void Feed(std::string_view s) {
    size_t p = s.find_last_of("<>");
    if (p != std::string_view::npos) In = s[p] == '<';
  }
};

// The markup of a part made plain for the passes: every CDATA section becomes the
// escaped text it stands for, so a marker reads the same inside and across one. A
// document type declaration (DTD) is refused with an error naming the part.
void PrepareMarkup(std::string& APart, const std::string& APartName);

// A value as it may go into a DOM text node (the writer escapes): nothing that XML
// cannot carry.
std::string CleanForXml(std::string v);

// Every text element ("w:t") of a piece that holds an inserted value (between the
// delimiters of DocSegText) and starts or ends with a blank gets xml:space="preserve",
// so a value's own leading and trailing blanks show. Other elements stay as they are.
std::string PreserveInsertedBlanks(const std::string& APiece);

// The entities of marker text decoded once, "&amp;" last, so an escaped entity text
// decodes only one level.
std::string DecodeEntities(std::string_view s);

}  // namespace Doc
