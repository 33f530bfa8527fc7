#include "Core/RegexUtil.h"

#include <pcre2.h>

#include <memory>
#include <string>

#include "Base/Errors.h"

namespace {
// Bounds backtracking so a hostile text cannot stall a run.
constexpr uint32_t kMatchLimit = 10'000'000;
}  // namespace

TRegex::TRegex(std::string_view pattern, uint32_t extraOptions) {
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                        PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | extraOptions, &err, &errOffset,
                        nullptr);
  if (!FCode) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw EMarkerError(std::string("Invalid regular expression: ") +
                                reinterpret_cast<const char*>(msg));
  }
}

TRegex::~TRegex() { pcre2_code_free(FCode); }

std::vector<TRegex::TMatch> TRegex::FindAll(std::string_view subject) const {
  std::vector<TMatch> result;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
      pcre2_match_data_create_from_pattern(FCode, nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> mc(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  if (!md || !mc) throw std::bad_alloc();
  pcre2_set_match_limit(mc.get(), kMatchLimit);
  auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data());
  size_t start = 0;
  while (start <= subject.size()) {
    int rc = pcre2_match(FCode, subj, subject.size(), start, 0, md.get(), mc.get());
    if (rc <= 0) break;  // no match, limit reached or other error
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    uint32_t pairs = pcre2_get_ovector_count(md.get());
    TMatch m;
    m.reserve(pairs);
    for (uint32_t g = 0; g < pairs; ++g) {
      if (g < uint32_t(rc) && ov[2 * g] != PCRE2_UNSET)
        m.emplace_back(ov[2 * g], ov[2 * g + 1]);
      else
        m.emplace_back(npos, npos);
    }
    size_t end = ov[1];
    size_t mstart = ov[0];
    result.push_back(std::move(m));
    if (end == mstart) {
      // Empty match: step over one character so the search moves on.
      if (end >= subject.size()) break;
      ++end;
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) ++end;
    }
    start = end;
  }
  return result;
}

