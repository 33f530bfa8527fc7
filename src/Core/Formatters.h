#pragma once
// Number formatters of the chain language and the fixed Chinese phrases of statistical
// reports (year-on-year change, percentage points, schedule progress, rank changes).
// Text in, text out; stateless. The phrases are fixed texts, never translated.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The value text as a number: trimmed, every "," removed, then the strict number grammar.
std::optional<double> ReadFormatterNumber(std::string_view value);

// Rounded to n decimals (halves to even), written with n decimals, then trailing zeros
// and a trailing point removed when the text holds a point. Negative zero is "0".
std::string FormatRoundedNumber(double v, int32_t digits);
// Written with exactly n decimals without rounding first (to_chars' correct rounding of
// the binary value), then trimmed as above.
std::string FormatFixedTrimmed(double v, int32_t digits);

std::string FmtTbNum(double v, int32_t digits);

std::string FormatTB_BFB(std::string_view value, int32_t digits);
std::string FormatTB_BFD(std::string_view value, int32_t digits);
std::string FormatTB_ZJS(std::string_view value, int32_t digits);
std::string FormatXS_BFD(std::string_view value, int32_t digits);

std::string FormatAdd(std::string_view value, double operand);
std::string FormatSubtract(std::string_view value, double operand);
std::string FormatMulti(std::string_view value, double operand);
std::string FormatDiv(std::string_view value, double operand);

std::string FormatWC_BH(std::string_view value);
std::string FormatWC_TEXT2(std::string_view value);
std::string FormatWC_INT1(std::string_view value);
std::string FormatWC_INT2(std::string_view value);
