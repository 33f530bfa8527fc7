// Number reading and general number text on arbitrary input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/StrUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  // The general text of any parsed number must itself go through the parser without fault; the two
  // values are not compared.
  if (auto v = StrUtils::ParseNumber(s)) {
    std::string text = StrUtils::FormatGeneralNumber(*v);
    (void)StrUtils::ParseNumber(text);
  }
  (void)StrUtils::SanitizeUtf8(s);
  (void)StrUtils::Utf8TruncateBytes(s, size / 2);
  return 0;
}
