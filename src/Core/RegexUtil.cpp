#include "Core/RegexUtil.h"

#include <pcre2.h>

#include <memory>
#include <string>

#include "Base/Errors.h"
#include "Base/StrUtils.h"

namespace {
// Bounds backtracking so a hostile text cannot stall a run.
constexpr uint32_t kMatchLimit = 10'000'000;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

TRegex::TRegex(std::string_view pattern, uint32_t extraOptions) {
  int err = 0;
  PCRE2_SIZE errOffset = 0;
  FCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_UTF | extraOptions,
                        &err, &errOffset, nullptr);
  if (!FCode) {
    PCRE2_UCHAR msg[256];
    pcre2_get_error_message(err, msg, sizeof msg);
    throw EMarkerError(EMarkerError::mrBadPattern,
                       std::string("Invalid regular expression: ") + reinterpret_cast<const char*>(msg),
                       std::string(pattern));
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

  // PCRE2 checks the UTF-8 of everything after the start offset on every call (also in
  // its invalid-UTF mode), which makes a search for many matches quadratic. So the text
  // is checked here, once, and each stretch of valid UTF-8 between invalid sequences is
  // matched on its own without that check, with the results of PCRE2's invalid-UTF mode:
  // invalid bytes are a barrier no match crosses, a stretch's edges are no line starts
  // or ends, and the search never starts on a continuation byte.
  const size_t n = subject.size();
  size_t from = 0;
  // The search came to this stretch by stepping over an empty match rather than by
  // failing in the stretch before: only then does PCRE2 try an empty stretch.
  bool stepped = true;
  while (true) {
    size_t to = from;
    while (to < n) {
      size_t len = StrUtils::Utf8SeqLen(subject, to);
      if (len == 0) break;
      to += len;
    }
    const bool last = to == n;
    const size_t size = to - from;
    const bool tryStretch = (size > 0 || stepped) && !(from < n && IsContinuationByte(subject[from]));
    const uint32_t options = PCRE2_NO_UTF_CHECK | (from > 0 ? PCRE2_NOTBOL : 0) | (last ? 0 : PCRE2_NOTEOL);
    auto subj = reinterpret_cast<PCRE2_SPTR>(subject.data() + from);
    if (tryStretch) stepped = false;
    for (size_t start = 0; tryStretch && start <= size;) {
      int rc = pcre2_match(FCode, subj, size, start, options, md.get(), mc.get());
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc <= 0) return result;  // the match limit or another error ends the search
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      uint32_t pairs = pcre2_get_ovector_count(md.get());
      TMatch m;
      m.reserve(pairs);
      for (uint32_t g = 0; g < pairs; ++g) {
        if (g < uint32_t(rc) && ov[2 * g] != PCRE2_UNSET)
          m.emplace_back(from + ov[2 * g], from + ov[2 * g + 1]);
        else
          m.emplace_back(npos, npos);
      }
      result.push_back(std::move(m));
      start = ov[1];
      // After an empty match the search steps over one character. A search that would
      // start on the continuation bytes after the stretch starts past them.
      if (ov[1] == ov[0]) start = start < size ? start + StrUtils::Utf8SeqLen(subject, from + start) : size + 1;
      if (start > size || (start == size && !last && IsContinuationByte(subject[to]))) {
        stepped = true;
        break;
      }
    }
    if (last) break;
    // Past the invalid sequence: its first byte and the continuation bytes after it.
    from = to + 1;
    while (from < n && IsContinuationByte(subject[from])) ++from;
  }
  return result;
}
