#pragma once
// How a text value written into a report cell is typed: a number, else a date (and
// time), else it stays text.
#include <optional>
#include <string_view>

struct TFormatSettings;

// The language-neutral decimal syntax: leading blanks, sign, digits with "." and an
// exponent, nothing after. A mantissa of more than 15 significant digits (an ID-card
// or account number) is no number here: a double would lose its last digits.
std::optional<double> ReadCellNumber(std::string_view AValue);
// A date with an optional time in the short date format and separators of the
// settings (the order of day, month and year follows the format's letters; h:mm[:ss]
// with an optional AM/PM designator), as days from 30 December 1899.
std::optional<double> ReadCellDateTime(std::string_view AValue, const TFormatSettings& AFormat);
