/*
 * Tests the text ConvertFloatToStr makes from a number under a format code and format settings.
 * Show parses the code into a fresh TsNumFormatList built with the settings and renders with the
 * item at the index AddFormat returns; passing a null format instead gives the general text. The
 * cases run from a table of codes under English settings, through other separators and languages,
 * to non-finite and huge values and codes the parser stops on.
 */
#include "Spreadsheet/NumDisplayText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Spreadsheet/NumFormatParser.h"

namespace {

std::string Show(double AValue, const std::string& ACode, const TFormatSettings& AFs = FormatSettingsFor(langEN)) {
  TsNumFormatList list(AFs);
  return ConvertFloatToStr(AValue, list.Items(list.AddFormat(ACode)), AFs);
}

}  // namespace

// Worked cases: halves round away from zero, 2.5 to 3 and -2.5 to -3; each trailing comma divides
// by 1000, so 1234567 under "0.0,," becomes 1.234567, shown "1.2"; "?" pads with a blank, giving
// "0.5 "; and 0.999 under "# ?/8" rounds to 1, leaving blanks where the fraction would stand.
TEST(NumDisplayTextTest, Table) {
  struct Case {
    double Value;
    const char* Code;
    const char* Text;
  } cases[] = {
      // Plain numbers and rounding.
      {1234.5, "#,##0.00", "1,234.50"},
      {1234.5, "0", "1235"},
      {0.999, "0.00", "1.00"},
      {-5, "0;(0)", "(5)"},
      {-5, "0.0", "-5.0"},
      {0, "0;-0;\"zero\"", "zero"},
      {0.5, "#.00", ".50"},
      {0.5, "0.0#", "0.5"},
      {0.25, "0.0?", "0.25"},
      {0.5, "0.0?", "0.5 "},
      {7, "000", "007"},
      {7, "??0", "  7"},
      {1234567.891, "#,##0", "1,234,568"},
      {0.1, "0.00000000000000000000", "0.10000000000000000000"},
      {2.5, "0", "3"},
      {-2.5, "0", "-3"},
      {1e20, "0", "100000000000000000000"},
      // Percentages and factors.
      {0.25, "0%", "25%"},
      {0.123, "0.0%", "12.3%"},
      {1234567, "0.0,,", "1.2"},
      {1234567, "#,##0,", "1,235"},
      // Fractions.
      {1.5, "# ?/2", "1 1/2"},
      {0.5, "# ?/2", "1/2"},
      {2, "# #/#", "2"},
      {0.75, "?/?", "3/4"},
      {0, "#/#", "0"},
      {2.25, "# \?\?/\?\?", "2  1/ 4"},  // the denominator laid out like integer digits
      {3.14159265, "# ?/?", "3 1/7"},
      {0.999, "# ?/8", "1    "},
      {-1.75, "# ?/4", "-1 3/4"},
      // Scientific.
      {1234.5, "0.00E+00", "1.23E+03"},
      {0.00012, "0.0E+00", "1.2E-04"},
      {9.999, "0.0E+0", "1.0E+1"},
      {0, "0.00E+00", "0.00E+00"},
      {12345, "0E+00", "1E+04"},
      // Dates and times.
      {45000.5, "yyyy-mm-dd hh:mm", "2023-03-15 12:00"},
      {1.25, "[h]:mm", "30:00"},
      {1.25, "[mm]:ss", "1800:00"},
      {0.5 + 1.0 / 86400, "[ss]", "43201"},
      {13.5 / 24, "h:mm AM/PM", "1:30 PM"},
      {0.25, "h:mm AM/PM", "6:00 AM"},
      {0, "h AM/PM", "12 AM"},
      {13.5 / 24, "h:mm A/P", "1:30 P"},
      {45000, "dddd d mmmm yyyy", "Wednesday 15 March 2023"},
      {45000, "ddd d mmm yy", "Wed 15 Mar 23"},
      {45000, "d/m/yyyy", "15/3/2023"},
      {45000.75, "hh:mm:ss.000", "18:00:00.000"},
      {(12 * 3600 + 34 * 60 + 56.789) / 86400, "hh:mm:ss.00", "12:34:56.79"},
      {0.999999999, "hh:mm:ss", "00:00:00"},
      {(12 * 3600 + 34 * 60 + 56.789) / 86400, "hh:mm:ss", "12:34:57"},
      {45000.99999, "yyyy-mm-dd", "2023-03-15"},
      {61, "yyyy-mm-dd", "1900-03-01"},
      // Text, general and currency sections.
      {-3, "0;\"minus\"", "minus"},
      {42, "\"Total: \"0", "Total: 42"},
      {42, "General", "42"},
      {-42.5, "General;(General)", "(42.5)"},
      {42, "0 \"pcs\";@", "42 pcs"},
      {1234.5, "[$\xE2\x82\xAC-407]#,##0.00", "\xE2\x82\xAC" "1,234.50"},
      {-1234.5, "#,##0.00_);[Red](#,##0.00)", "(1,234.50)"},
      {1234.5, "#,##0.00_);[Red](#,##0.00)", "1,234.50 "},
      {5, "[>100]0;0.0", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(Show(c.Value, c.Code), c.Text) << c.Value << " under " << c.Code;
}

TEST(NumDisplayTextTest, GeneralAndSettings) {
  TFormatSettings en = FormatSettingsFor(langEN);
  // With no format the general text is used: 0.1 + 0.2 shows "0.3", so the last binary digits are
  // not printed, and 1e15 switches to the exponent form.
  EXPECT_EQ(ConvertFloatToStr(0.5, nullptr, en), "0.5");
  EXPECT_EQ(ConvertFloatToStr(12, nullptr, en), "12");
  EXPECT_EQ(ConvertFloatToStr(0.1, nullptr, en), "0.1");
  EXPECT_EQ(ConvertFloatToStr(0.1 + 0.2, nullptr, en), "0.3");
  EXPECT_EQ(ConvertFloatToStr(1e15, nullptr, en), "1E15");
  EXPECT_EQ(ConvertFloatToStr(-0.0, nullptr, en), "0");
  TFormatSettings comma = en;
  comma.DecimalSeparator = ",";
  comma.ThousandSeparator = ".";
  EXPECT_EQ(ConvertFloatToStr(0.5, nullptr, comma), "0,5");
  EXPECT_EQ(Show(1234.5, "#,##0.00", comma), "1.234,50");
  TFormatSettings zh = FormatSettingsFor(langZH);
  // The AM/PM marker, the day names and the quoted literals come out in the zh settings' own text.
  EXPECT_EQ(Show(13.5 / 24, "h:mm AMPM", zh), "1:30 \xE4\xB8\x8B\xE5\x8D\x88");
  EXPECT_EQ(Show(45000, "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\"", zh),
            "2023\xE5\xB9\xB4" "3\xE6\x9C\x88" "15\xE6\x97\xA5");
  EXPECT_EQ(Show(45000, "dddd", zh), "\xE6\x98\x9F\xE6\x9C\x9F\xE4\xB8\x89");
}

// Values a format cannot show come back as text, never an exception, and NaN or
// infinities never as "nan" or "inf".
TEST(NumDisplayTextTest, HugeAndNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const char* code : {"?/?", "# ?/?", "# ?/8", "0.00E+00", "0", "#,##0.00", "yyyy-mm-dd", "[h]:mm", "0%",
                           "General", ""}) {
    // The values include the smallest positive double and magnitudes past what a 64-bit integer
    // holds, each under every code including the empty one.
    for (double v : {1e300, -1e300, 1e19, 9.3e18, inf, -inf, nan, 5e-324}) {
      std::string t;
      ASSERT_NO_THROW(t = Show(v, code)) << v << " under " << code;
      EXPECT_EQ(t.find("nan"), std::string::npos) << code;
      EXPECT_EQ(t.find("inf"), std::string::npos) << code;
    }
  }
  // NaN under a plain code shows as empty text; a value too large for a fraction falls back to
  // exponent form, "1E300"; and a serial past the last date prints as a plain number.
  EXPECT_EQ(Show(nan, "0.00"), "");
  EXPECT_EQ(Show(1e300, "?/?"), "1E300");
  EXPECT_EQ(Show(1e300, "0.00E+00"), "1.00E+300");
  EXPECT_EQ(Show(1e7, "yyyy-mm-dd"), "10000000");
}

// A code the parser stops on shows the general text.
TEST(NumDisplayTextTest, FaultyCodeShowsGeneral) {
  EXPECT_EQ(Show(1234.5, "[DBNum1][$-804]General"), "1234.5");
  EXPECT_EQ(Show(0.25, "0.00\"abc"), "0.25");
}
