#include "Spreadsheet/ExcelValueTyping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "Spreadsheet/FormatSettings.h"

// Which texts are numbers: at most 15 significant digits; blanks only before. Codes
// (leading zeros, a leading "+", an exponent letter, hexadecimal, thousands
// separators) stay text.
TEST(ExcelValueTyping, NumbersUpToFifteenSignificantDigits) {
  struct TCase {
    const char* Text;
    std::optional<double> Want;
  } cases[] = {
      {"007", std::nullopt},
      {"00123", std::nullopt},
      {"0012.50", std::nullopt},
      {"+5", std::nullopt},
      {"-0012.3400", std::nullopt},
      {"  12.50", 12.5},
      {"-12.3400", -12.34},
      {"0.0", 0},
      {"0", 0},
      {"-0.5", -0.5},
      {"0e5", std::nullopt},
      {"1e5", std::nullopt},
      {"1E5", std::nullopt},
      {"0x1F", std::nullopt},
      {"1,000", std::nullopt},
      {"1,234.5", std::nullopt},
      {"1e-400", std::nullopt},
      {"2e-308", std::nullopt},  // below the smallest normal double: digits lost
      {"2.5e-307", std::nullopt},
      {"123456789012345", 123456789012345.0},
      {"1234567890123456", std::nullopt},
      {"12345678901234.50", 12345678901234.5},
      {"0.000123456789012345", 0.000123456789012345},
      {"0.0001234567890123456", std::nullopt},
      {"100000000000000", 1e14},
      {"1000000000000000", std::nullopt},
      {"1.5e3", std::nullopt},
      {"1e400", std::nullopt},
      {"5 ", std::nullopt},
      {"", std::nullopt},
      {"name123", std::nullopt},
      {"12,5", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::optional<double> got = ReadCellNumber(c.Text);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.Want);
    }
  }
}

// A composed text is a number only in a number's plain form; a computed one also with
// an exponent, which the program's general number text uses for large magnitudes.
TEST(ExcelValueTyping, PlainAndComputedNumbers) {
  struct TCase {
    const char* Text;
    std::optional<double> Plain, Computed;
  } cases[] = {
      {"-3", -3, -3},
      {"0", 0, 0},
      {"12.5", 12.5, 12.5},
      {"-100", -100, -100},
      {"1.10", std::nullopt, 1.1},  // a version: its trailing zero is part of it
      {"1.", std::nullopt, 1},
      {".5", std::nullopt, 0.5},
      {"-0", std::nullopt, 0},
      {"01", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, 1000},
      {"1.5E+20", std::nullopt, 1.5e20},
      {" 7", std::nullopt, 7},
      {"7 ", std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt},
      {"2024-03-01", std::nullopt, std::nullopt},
      {"1234567890123456", std::nullopt, std::nullopt},  // more digits than a double keeps
      {"1,000", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::optional<double> plain = ReadPlainNumber(c.Text), computed = ReadComputedNumber(c.Text);
    ASSERT_EQ(plain.has_value(), c.Plain.has_value());
    if (plain) {
      EXPECT_DOUBLE_EQ(*plain, *c.Plain);
    }
    ASSERT_EQ(computed.has_value(), c.Computed.has_value());
    if (computed) {
      EXPECT_DOUBLE_EQ(*computed, *c.Computed);
    }
  }
}

// Dates in the settings' short format, with and without a time, and what is no date.
TEST(ExcelValueTyping, DatesInTheShortFormat) {
  TFormatSettings fs;  // M/d/yyyy, "/", ":", AM/PM
  const double march1 = 45352;  // 2024-03-01
  struct TCase {
    const char* Text;
    std::optional<double> Want;
    bool HasTime;
  } cases[] = {
      {"3/1/2024", march1, false},
      {"1900-01-01", 2, false},  // the first day a workbook shows
      {"1899-12-31", std::nullopt, false},
      {"1850-06-01 12:00", std::nullopt, false},
      {"12/31/1899", std::nullopt, false},
      {"2024-03-01", march1, false},
      {"3/1/2024 14:05", march1 + (14 * 60 + 5) / 1440.0, true},
      {"3/1/2024 2:05:30 PM", march1 + (14 * 3600 + 5 * 60 + 30) / 86400.0, true},
      {"3/1/24", march1, false},
      {"3/1", std::nullopt, false},
      {"3/1/2024/5", std::nullopt, false},
      {"2/30/2024", std::nullopt, false},
      {"3/1/2024 14", std::nullopt, false},
      {"3/1/2024 1:2:3:4", std::nullopt, false},
      {"name123", std::nullopt, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    bool hasTime = !c.HasTime;
    std::optional<double> got = ReadCellDateTime(c.Text, fs, &hasTime);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (!got) continue;
    EXPECT_NEAR(*got, *c.Want, 1e-9);
    EXPECT_EQ(hasTime, c.HasTime);
  }
}

// A database's text read by its column's kind: any number form; ISO dates and times to
// the millisecond, a finer fraction cut (never rounded into the next second, day or
// year), a zone offset dropped; durations past a day; booleans. Another form is none.
TEST(ExcelValueTyping, TextReadByItsColumnsKind) {
  using K = TTypedValue;
  const double dec31 = 45657;  // 2024-12-31
  const double lastDay = 2958465;  // 9999-12-31, the last a workbook holds
  struct TCase {
    K::TKind Kind;
    const char* Text;
    std::optional<K::TKind> Want;
    double Day;       // the whole days of the value (the number itself for a number)
    int64_t Ms = 0;   // the milliseconds into the day (the duration's, for a time)
  } cases[] = {
      {K::tvNumber, "0.30000000000000004", K::tvNumber, 0.30000000000000004},
      {K::tvNumber, "1e-05", K::tvNumber, 1e-05},
      {K::tvNumber, "1e15", K::tvNumber, 1e15},
      {K::tvNumber, "5E-5", K::tvNumber, 5e-5},
      {K::tvNumber, "1234567890123456789", K::tvNumber, 1234567890123456789.0},
      {K::tvNumber, "12345678901234567890123456789.0123456789", K::tvNumber, 12345678901234567890123456789.0123456789},
      {K::tvNumber, "-0", K::tvNumber, 0},
      {K::tvNumber, "007", K::tvNumber, 7},
      {K::tvNumber, "NaN", {}, 0},
      {K::tvNumber, "Infinity", {}, 0},
      {K::tvNumber, "1e400", {}, 0},
      {K::tvNumber, "1e-400", {}, 0},  // below a double's precision: its digits would be lost
      {K::tvNumber, "0e-400", K::tvNumber, 0},
      {K::tvNumber, "$1,234.00", {}, 0},
      {K::tvDate, "2024-12-31", K::tvDate, dec31},
      {K::tvDateTime, "2024-12-31", K::tvDate, dec31},
      {K::tvDateTime, "2024-12-31 23:59:59.999999", K::tvDateTime, dec31, 86399999},
      {K::tvDateTime, "2024-12-31 23:59:59.9995", K::tvDateTime, dec31, 86399999},
      {K::tvDateTime, "2024-12-31 23:59:59.5", K::tvDateTime, dec31, 86399500},
      {K::tvDateTime, "2024-12-31T08:30:00", K::tvDateTime, dec31, 30600000},
      {K::tvDateTime, "2024-12-31 23:59:59.999999+08", K::tvDateTime, dec31, 86399999},
      {K::tvDateTime, "2024-12-31 10:00:00-03:30", K::tvDateTime, dec31, 36000000},
      {K::tvDateTime, "9999-12-31 23:59:59.999999", K::tvDateTime, lastDay, 86399999},
      {K::tvDateTime, "infinity", {}, 0},
      {K::tvDateTime, "0000-00-00 00:00:00", {}, 0},
      {K::tvDateTime, "1899-12-31 12:00:00", {}, 0},
      {K::tvDateTime, "0044-03-15 BC", {}, 0},
      {K::tvDateTime, "2024-12-31 24:00:00", {}, 0},
      {K::tvDateTime, "2024-12-31 10:00:00+8x", {}, 0},
      {K::tvTime, "08:30:00", K::tvTime, 0, 30600000},
      {K::tvTime, "36:00:00", K::tvTime, 1, 43200000},
      {K::tvTime, "838:59:59", K::tvTime, 34, 82799000},
      {K::tvTime, "23:59:59.999999", K::tvTime, 0, 86399999},
      {K::tvTime, "12:00:00+02", K::tvTime, 0, 43200000},
      {K::tvTime, "-01:00:00", {}, 0},
      {K::tvTime, "12:60:00", {}, 0},
      {K::tvTime, "noon", {}, 0},
      {K::tvBoolean, "t", K::tvBoolean, 1},
      {K::tvBoolean, "f", K::tvBoolean, 0},
      {K::tvBoolean, "TRUE", K::tvBoolean, 1},
      {K::tvBoolean, "0", K::tvBoolean, 0},
      {K::tvBoolean, "2", {}, 0},
      {K::tvBoolean, "yes", {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    std::optional<TTypedValue> got = ReadTypedText(c.Kind, c.Text);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Kind, *c.Want);
    if (c.Kind == K::tvNumber || c.Kind == K::tvBoolean) {
      EXPECT_EQ(got->Value, c.Day);
      continue;
    }
    // As a reader takes the serial apart: whole days, then milliseconds rounded.
    const double day = std::floor(got->Value);
    EXPECT_EQ(day, c.Day);
    EXPECT_EQ(std::llround((got->Value - day) * 86400000.0), c.Ms);
  }
}
