#pragma once
// Text in the Windows code page 936 (GBK), as Chinese Windows systems write file names
// into zip archives, brought to UTF-8.
#include <optional>
#include <string>
#include <string_view>

// The UTF-8 text of AText read as code page 936; nothing when a byte sequence is not
// valid in that code page (or cut short). Any thread.
std::optional<std::string> Cp936ToUtf8(std::string_view AText);
