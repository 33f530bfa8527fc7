#pragma once
// Base64 text with the standard alphabet and "=" padding, no line breaks.
#include <optional>
#include <string>
#include <string_view>

namespace Base64 {

std::string Encode(std::string_view bytes);
// Decodes well-formed Base64 only: every character must be in the alphabet, the
// padded length a multiple of four and "=" only at the end. ASCII blanks (space,
// tab, CR, LF) are skipped so that wrapped text still reads. Anything else gives
// no value.
std::optional<std::string> Decode(std::string_view text);

}  // namespace Base64
