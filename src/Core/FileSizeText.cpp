/*
 * Formats byte counts in binary units with std::to_chars, so the decimal point does not depend on
 * the locale.
 */
#include "Core/FileSizeText.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace {

// Example: 1536 bytes is 1.5 here, then " KB" is added, giving "1.5 KB".
std::string OneDecimal(double AValue, const char* AUnit) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr) + AUnit;
}

}  // namespace

std::string FormatFileSize(int64_t ASize) {
  if (ASize < 0) return "";
  if (ASize < 1024) return std::to_string(ASize) + " B";
  if (ASize < 1048576) return OneDecimal(double(ASize) / 1024.0, " KB");
  return OneDecimal(double(ASize) / 1048576.0, " MB");
}

std::string FormatByteCount(uint64_t ASize) {
  // The clamp keeps the cast to int64_t from turning a huge count negative, which would give empty
  // text.
  return FormatFileSize(int64_t(std::min<uint64_t>(ASize, uint64_t(std::numeric_limits<int64_t>::max()))));
}
