#include "Engine/DocMarkerText.h"

#include "Engine/DocXmlText.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace Doc {

std::string DataSetNameOf(std::string_view body) {
  std::string_view n = TrimView(body);
  n = TrimView(n.substr(0, n.find('.')));
  size_t b = 0;
  while (b < n.size() && !IsBlank(n[b])) ++b;
  n = TrimView(n.substr(0, b));
  return Trim(n.substr(0, n.find('(')));
}

namespace {
bool HasWord(std::string_view body, std::string_view word) {
  std::string padded = " " + std::string(body) + " ";
  return padded.find(" " + std::string(word) + " ") != std::string::npos;
}
}  // namespace

bool HasExpandWord(std::string_view body) { return HasWord(body, "v") || HasWord(body, "vfill"); }

std::string MatchBody(std::string_view match, size_t openLen, bool docx) {
  std::string_view body = TrimView(match.substr(openLen, match.size() - openLen - 2));
  return docx ? DecodeEntities(body) : std::string(body);
}

}  // namespace Doc
