#pragma once
// Text in the XML we write, and read back: one escaping rule for every writer (the
// workbook parts, the document processor, the conditional-format blocks moved in a
// workbook), in a form for element text and a form for attribute values.
//
// Every "&" is escaped, also one that already starts an entity: the text is literal,
// so "&amp;" in a value is the text "&amp;" and reads back as such. What XML cannot
// carry is replaced, never dropped, so the reader sees that something was there:
// control characters other than TAB, LF and CR, and U+FFFE/U+FFFF, become U+2395
// ("⎕"); bytes that are no UTF-8 become U+FFFD. Each Append function tells whether it
// had to replace anything.
#include <optional>
#include <string>
#include <string_view>

namespace XmlText {

// Element text: "&", "<", ">" and '"' become entities; "'" stays.
bool AppendText(std::string& AOut, std::string_view AText);
std::string EscapeText(std::string_view AText);

// Attribute values, quoted with either quote: the text form, and "'" as "&apos;".
bool AppendAttr(std::string& AOut, std::string_view AText);
std::string EscapeAttr(std::string_view AText);

// Element text of workbook cells and comments, which may carry any character as
// "_xHHHH_": control characters and U+FFFE/U+FFFF are written that way, so nothing is
// lost, and a literal "_xHHHH_" gets "_x005F_" for its "_" so that it reads back as
// itself. Only bytes that are no UTF-8 count as replaced.
bool AppendXString(std::string& AOut, std::string_view AText);
// The reading side: each "_xHHHH_" back to its character (surrogate halves stay).
std::string DecodeXString(std::string_view AText);

// The replacements of the text form alone, nothing escaped: for text that a DOM
// escapes when it is saved.
std::string Clean(std::string_view AText);

// Escaped text back to plain text: the five named entities and character references
// ("&#37;", "&#x25;") of characters XML allows. None when the text holds any other
// "&" (another entity, a bare "&"), which a caller that must not guess keeps verbatim.
std::optional<std::string> Unescape(std::string_view AText);

}  // namespace XmlText
