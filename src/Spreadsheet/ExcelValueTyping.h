#pragma once
// How a text value written into a report cell is typed: text in a cell formatted as
// text, else a number, else a date (and time), else it stays text.
#include <optional>
#include <string_view>

struct TFormatSettings;
class TsNumFormatParams;

// The language-neutral decimal syntax: leading blanks, "-", digits with ".", nothing
// after. No number here, so that the text stays as written: more than 15 significant
// digits (an ID-card or account number: a double would lose its last digits), a code
// with leading zeros or a leading "+" ("007", "0012.50", "+5"), an exponent ("1e5"),
// hexadecimal ("0x1F") or thousands separators ("1,000").
std::optional<double> ReadCellNumber(std::string_view AValue);
// A text composed of several values (markers with text around them) is a number only in
// a number's plain form: "-" or nothing, digits without a leading zero, a point only
// before digits that do not end in 0 ("-3", "12.5"; not "1.10", "01", "1e3", " 7").
std::optional<double> ReadPlainNumber(std::string_view AValue);
// A number the program computed and wrote in general number text, exponent form
// included ("1.5E+20"), as ReadCellNumber reads the rest.
std::optional<double> ReadComputedNumber(std::string_view AValue);
// A date with an optional time, as days from 30 December 1899: the ISO 8601 form that
// databases give ("yyyy-mm-dd", then " " or "T" and "hh:nn[:ss[.fraction]]"), or the
// short date format and separators of the settings (the order of day, month and year
// follows the format's letters; h:mm[:ss] with an optional AM/PM designator).
// AHasTime, when given, tells whether the text carried a time. A date before 1 January
// 1900 is none: a workbook cannot show it.
std::optional<double> ReadCellDateTime(std::string_view AValue, const TFormatSettings& AFormat,
                                       bool* AHasTime = nullptr);
// A value whose cell type is known before its text is read, as a database column's
// kind tells it.
struct TTypedValue {
  enum TKind : uint8_t { tvNumber, tvDate, tvDateTime, tvTime, tvBoolean };
  TKind Kind = tvNumber;
  // The number; days from 30 December 1899 (a date, with the time as fraction); the
  // days of a duration (a time, which may pass one day); 1 or 0.
  double Value = 0;
  static TTypedValue Number(double AValue) { return {tvNumber, AValue}; }
};
// A database's text of a value of kind AKind, read as that kind; nullopt when the text
// has another form (the text rule decides then). A number: any decimal form with an
// optional exponent ("1e-05", "0.30000000000000004", 38 digits), the nearest double. A
// date (tvDate and tvDateTime alike): the ISO form, with an optional zone offset after
// the time ("+08", "-03:30"), which is dropped; tvDate comes back without a time, else
// tvDateTime. A time: "h:mm[:ss[.fraction]]" with any count of hours (a duration
// "36:00:00" keeps them) and an optional zone offset; a negative one is none. A
// boolean: "t", "f", "true", "false", "1", "0" in any case. A fraction of a second is
// cut to whole milliseconds, the finest a cell shows, so that no reader rounds
// "23:59:59.999999" up into the next day.
std::optional<TTypedValue> ReadTypedText(TTypedValue::TKind AKind, std::string_view AText);
// A text format ("@", or the built-in format 49): a single section holding the text
// placeholder. A value written
// into a cell formatted so stays text, as typing it there would keep it.
bool IsTextFormat(const TsNumFormatParams* AParams);
