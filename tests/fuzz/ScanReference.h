#pragma once
// Plain, slow forms of the marker scan's searches, kept to check the fast ones against:
// the tests compare them on tables of texts, FuzzMarkerParser on every input.
#include <pcre2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Core/MarkerParser.h"
#include "Core/RegexUtil.h"

namespace ScanReference {

// Every match as PCRE2's own invalid-UTF mode finds them, one call per match (PCRE2
// checks the rest of the text on each). Null when the pattern does not compile.
inline std::unique_ptr<std::vector<TRegex::TMatch>> FindAll(std::string_view APattern, std::string_view ASubject) {
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(APattern.data()), APattern.size(),
                    PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &err, &errOffset, nullptr),
      &pcre2_code_free);
  if (!code) return nullptr;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(code.get(), nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mc(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  pcre2_set_match_limit(mc.get(), 10'000'000);
  auto result = std::make_unique<std::vector<TRegex::TMatch>>();
  auto subj = reinterpret_cast<PCRE2_SPTR>(ASubject.data());
  size_t start = 0;
  while (start <= ASubject.size()) {
    int rc = pcre2_match(code.get(), subj, ASubject.size(), start, 0, md.get(), mc.get());
    if (rc <= 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    uint32_t pairs = pcre2_get_ovector_count(md.get());
    TRegex::TMatch m;
    for (uint32_t g = 0; g < pairs; ++g) {
      if (g < uint32_t(rc) && ov[2 * g] != PCRE2_UNSET)
        m.emplace_back(ov[2 * g], ov[2 * g + 1]);
      else
        m.emplace_back(TRegex::npos, TRegex::npos);
    }
    size_t end = ov[1];
    const size_t mstart = ov[0];
    result->push_back(std::move(m));
    if (end == mstart) {
      if (end >= ASubject.size()) break;
      ++end;
      while (end < ASubject.size() && (static_cast<unsigned char>(ASubject[end]) & 0xC0) == 0x80) ++end;
    }
    start = end;
  }
  return result;
}

// The markers of a text found by reading from every "{%" on its own, to the end of the
// text if need be: the marker, its expand text, its empty-value keyword, and the byte
// offset and length of its "{%" through its "%}", in order.
inline std::vector<std::vector<std::string>> FindCellMarkers(std::string_view AText) {
  std::vector<std::vector<std::string>> result;
  std::string marker, expand, tail, emptyType;
  size_t endPos = 0;
  for (size_t i = AText.find("{%"); i != std::string_view::npos; i = AText.find("{%", i)) {
    if (TMarkerParser::ScanMarkerBody(AText.substr(i), marker, expand, tail, endPos, emptyType)) {
      result.push_back({marker, expand, emptyType, std::to_string(i), std::to_string(endPos - 1)});
      i += endPos - 1;
    } else {
      i += 1;
    }
  }
  return result;
}

// The same without the places.
inline std::vector<std::vector<std::string>> ParseCellText(std::string_view AText) {
  std::vector<std::vector<std::string>> result = FindCellMarkers(AText);
  for (std::vector<std::string>& m : result) m.resize(3);
  return result;
}

// The same of TMarkerParser::ParseCellText's records.
inline std::vector<std::vector<std::string>> Fields(const std::vector<TMarkerInfo>& AMarkers) {
  std::vector<std::vector<std::string>> r;
  for (const TMarkerInfo& m : AMarkers) r.push_back({m.DataSetName, m.ExpandType, m.EmptyType});
  return r;
}

// The same of TMarkerParser::FindCellMarkers's records, with their places.
inline std::vector<std::vector<std::string>> Fields(const std::vector<TCellMarker>& AMarkers) {
  std::vector<std::vector<std::string>> r;
  for (const TCellMarker& m : AMarkers)
    r.push_back({m.Info.DataSetName, m.Info.ExpandType, m.Info.EmptyType, std::to_string(m.Pos), std::to_string(m.Len)});
  return r;
}

}  // namespace ScanReference
