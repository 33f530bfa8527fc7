#pragma once
// A small date and time layer for the marker language: reads the date texts users
// and databases write, and formats with the pattern language templates use
// ("yyyy-mm-dd hh:nn:ss": m is the month, n the minute). Patterns are interpreted
// here, character by character; nothing reaches strftime or printf.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TDateTimeParts {
  int Year = 0;
  int Month = 1;   // 1..12
  int Day = 1;     // 1..31
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int MSec = 0;
};

namespace DateUtils {

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
int64_t DaysFromCivil(int year, int month, int day);
// 1 = Sunday .. 7 = Saturday.
int DayOfWeek(int year, int month, int day);

// Reads "yyyy-m-d", "yyyy/m/d" or "yyyy.m.d", optionally followed by a blank (or "T")
// and a time "h:n", "h:n:s" or "h:n:s.zzz". Blanks around the text are ignored. The
// date must exist; nullopt otherwise.
std::optional<TDateTimeParts> ParseDateTime(std::string_view text);

// Formats with the pattern language: y (yy, yyyy), m/mm/mmm/mmmm (month; minute right
// after an hour), d/dd/ddd/dddd, ddddd (date), h/hh, n/nn, s/ss, z/zzz, am/pm, a/p
// (12-hour clock), c (date and time), t/tt (time), text in single or double quotes as
// it stands; every other character is copied. Specifiers ignore case.
std::string FormatDateTime(std::string_view pattern, const TDateTimeParts& dt);

// The current local date and time.
TDateTimeParts Now();

}  // namespace DateUtils
