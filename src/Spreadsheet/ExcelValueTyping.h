#pragma once
// How a text value written into a report cell is typed: text in a cell formatted as
// text, else a number, else a date (and time), else it stays text.
#include <optional>
#include <string_view>

struct TFormatSettings;
class TsNumFormatParams;

// The language-neutral decimal syntax: leading blanks, sign, digits with "." and an
// exponent, nothing after. No number here, so that the text stays as written: a
// mantissa of more than 15 significant digits (an ID-card or account number: a double
// would lose its last digits), a code with leading zeros or a leading "+" ("007",
// "0012.50", "+5"), and a value too small for a double's full precision ("1e-400").
std::optional<double> ReadCellNumber(std::string_view AValue);
// A date with an optional time, as days from 30 December 1899: the ISO 8601 form that
// databases give ("yyyy-mm-dd", then " " or "T" and "hh:nn[:ss[.fraction]]"), or the
// short date format and separators of the settings (the order of day, month and year
// follows the format's letters; h:mm[:ss] with an optional AM/PM designator).
// AHasTime, when given, tells whether the text carried a time. A date before 1 January
// 1900 is none: a workbook cannot show it.
std::optional<double> ReadCellDateTime(std::string_view AValue, const TFormatSettings& AFormat,
                                       bool* AHasTime = nullptr);
// A text format ("@", or the built-in format 49): a single section holding the text
// placeholder. A value written
// into a cell formatted so stays text, as typing it there would keep it.
bool IsTextFormat(const TsNumFormatParams* AParams);
