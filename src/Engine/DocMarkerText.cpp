/*
 * Helpers for marker bodies: the data-set name of a body, the expand-word test, a match's trimmed
 * body with entities decoded for .docx, and CSV field quoting.
 */
#include "Engine/DocMarkerText.h"

#include "Core/MarkerKeywords.h"
#include "Engine/DocXmlText.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace Doc {

// For example, " Orders(1).Total v " is trimmed, cut at "." to "Orders(1)", which has no blank,
// and cut at "(" to "Orders".
std::string DataSetNameOf(std::string_view body) {
  std::string_view n = TrimView(body);
  n = TrimView(n.substr(0, n.find('.')));
  size_t b = 0;
  while (b < n.size() && !IsBlank(n[b])) ++b;
  n = TrimView(n.substr(0, b));
  return Trim(n.substr(0, n.find('(')));
}

bool HasExpandWord(std::string_view body) { return HasRowsWord(body); }

std::string MatchBody(std::string_view match, size_t openLen, bool docx) {
  // The match holds the opener of openLen characters and the two-character "%}" at its end; both
  // are cut off before trimming.
  std::string_view body = TrimView(match.substr(openLen, match.size() - openLen - 2));
  return docx ? DecodeEntities(body) : std::string(body);
}

void AppendCsvField(std::string& AOut, std::string_view AValue, bool ABlanks) {
  bool quote = ABlanks && AValue.empty();
  for (char c : AValue)
    if (c == ',' || c == '"' || c == '\r' || c == '\n' || (ABlanks && static_cast<unsigned char>(c) <= ' '))
      quote = true;
  if (!quote) {
    AOut.append(AValue);
    return;
  }
  AOut.push_back('"');
  for (char c : AValue) {
    if (c == '"') AOut.push_back('"');
    AOut.push_back(c);
  }
  AOut.push_back('"');
}

}  // namespace Doc
