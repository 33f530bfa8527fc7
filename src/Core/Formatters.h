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

// The text of sums and rounded values: rounded to 15 significant digits, so the binary
// noise of a double never shows (0.1 + 0.2 is 0.3), and to at most maxDecimals
// decimals; fixed notation, never an exponent; trailing zeros and a trailing point
// removed. Negative zero is "0"; non-finite values give "". Arithmetic, WC_BH and the
// phrases without a digit count write the general number text instead
// (StrUtils::FormatGeneralNumber: 1 / 3 is 0.333333333333333).
std::string FormatNumberText(double v, int32_t maxDecimals = 10);
// Rounded to n decimals (halves to even), then written as FormatNumberText with at most
// n decimals. Negative zero is "0".
std::string FormatRoundedNumber(double v, int32_t digits);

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
