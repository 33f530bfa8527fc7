#pragma once
// XML documents that come from outside (workbook parts, a backup's configuration),
// loaded with the settings every reader shares: whitespace-only text runs are data (a
// shared string " "), the declaration is kept, and a document that carries a DTD is
// refused, since nothing we read needs one and entities are an attack path.
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

enum class TXmlLoad { xlOk, xlMalformed, xlDtd };

// Parses AText into ADoc. For malformed XML, AProblem (when given) gets the parser's
// description and the byte offset. Running out of memory raises std::bad_alloc, which
// is no fault of the text.
TXmlLoad LoadXmlDocument(pugi::xml_document& ADoc, std::string_view AText, std::string* AProblem = nullptr);
