#pragma once
// A file's size as the lists show it.
#include <cstdint>
#include <string>

// Empty for a negative size (a missing file); "1023 B"; from 1024 on, kibibytes with one
// decimal ("1.0 KB"); from 1048576 on, mebibytes ("1.0 MB"). The decimal point is "."
// whatever the locale.
std::string FormatFileSize(int64_t ASize);
// The same for a byte count, which is never negative (counts past INT64_MAX as that).
std::string FormatByteCount(uint64_t ASize);
