/*
 * Checks that TsNumFormatParser splits a number-format code into sections of typed elements, and
 * that it derives each section's class, decimals, factor, fraction settings, colour and flags from
 * those elements. Each test builds a parser from a code under English settings and inspects
 * Sections(), Status() or FormatString(); the two helpers only shorten that. The fault cases check
 * that a nonzero status leaves every parsed section unclassified. The last test feeds every prefix
 * of some busy codes to the parser to show that truncated input is read without crashing.
 */
#include "Spreadsheet/NumFormatParser.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Every test here reads codes under the langEN settings, so anything that depends on the language
// is as that language defines it.
TFormatSettings En() { return FormatSettingsFor(langEN); }

// Reduces a section to its token sequence so a whole section can be compared with one vector
// literal; element values are checked separately.
std::vector<TsNumFormatToken> Tokens(const TsNumFormatSection& S) {
  std::vector<TsNumFormatToken> r;
  for (const auto& e : S.Elements) r.push_back(e.Token);
  return r;
}

}  // namespace

TEST(NumFormatParserTest, FixedAndThousands) {
  TsNumFormatParser p("0.00", En());
  ASSERT_EQ(p.ParsedSectionCount(), 1);
  const auto& s = p.Sections()[0];
  EXPECT_EQ(Tokens(s), (std::vector<TsNumFormatToken>{nftIntZeroDigit, nftDecSep, nftZeroDecs}));
  // IntValue of the integer digit group counts its '0' digits, and that of nftZeroDecs counts the
  // decimal zeros: "0.00" gives 1 and 2, matching Decimals.
  EXPECT_EQ(s.Elements[0].IntValue, 1);
  EXPECT_EQ(s.Elements[2].IntValue, 2);
  EXPECT_EQ(s.NumFormat, nfFixed);
  EXPECT_EQ(s.Decimals, 2);

  TsNumFormatParser t("#,##0.00", En());
  EXPECT_EQ(Tokens(t.Sections()[0]), (std::vector<TsNumFormatToken>{nftIntTh, nftDecSep, nftZeroDecs}));
  EXPECT_EQ(t.Sections()[0].Elements[0].IntValue, 1);
  EXPECT_EQ(t.Sections()[0].NumFormat, nfFixedTh);
  EXPECT_TRUE(t.Sections()[0].Kind.Has(nfkHasThSep));
  // Only the '0' placeholders count towards IntValue: "#,###" gives 0, "#,#00" gives 2 and "#,000"
  // gives 3.
  for (auto [code, v] : {std::pair{"#,###", 0}, std::pair{"#,#00", 2}, std::pair{"#,000", 3}}) {
    TsNumFormatParser q(code, En());
    ASSERT_EQ(q.Sections()[0].Elements[0].Token, nftIntTh) << code;
    EXPECT_EQ(q.Sections()[0].Elements[0].IntValue, v) << code;
  }

  // Each trailing comma scales by a thousand: two commas give IntValue 2 and Factor 1e-6, which is
  // 1000 to the power -2.
  TsNumFormatParser f("0.0,,", En());
  const auto& fs = f.Sections()[0];
  ASSERT_EQ(fs.Elements.back().Token, nftFactor);
  EXPECT_EQ(fs.Elements.back().IntValue, 2);
  EXPECT_DOUBLE_EQ(fs.Factor, 1e-6);
  EXPECT_TRUE(fs.Kind.Has(nfkHasFactor));
}

TEST(NumFormatParserTest, Fractions) {
  TsNumFormatParser p("# \?\?/\?\?", En());
  EXPECT_EQ(Tokens(p.Sections()[0]), (std::vector<TsNumFormatToken>{nftIntOptDigit, nftSpace, nftFracNumSpaceDigit,
                                                                     nftFracSymbol, nftFracDenomSpaceDigit}));
  // Two '?' numerator digits give IntValue 2; the leading "#" makes FracInt 1, while "?/?" with no
  // integer part gives 0 below.
  EXPECT_EQ(p.Sections()[0].Elements[2].IntValue, 2);
  EXPECT_EQ(p.Sections()[0].NumFormat, nfFraction);
  EXPECT_EQ(p.Sections()[0].FracInt, 1);
  TsNumFormatParser q("# ?/8", En());
  // A written denominator is held negated, so "/8" gives -8.
  EXPECT_EQ(q.Sections()[0].FracDenominator, -8);
  EXPECT_EQ(q.Sections()[0].NumFormat, nfFraction);
  TsNumFormatParser r("?/?", En());
  EXPECT_EQ(r.Sections()[0].FracInt, 0);
  EXPECT_EQ(r.Sections()[0].NumFormat, nfFraction);
  // A second '/' in one section ends the read with a fault rather than starting another fraction.
  EXPECT_EQ(TsNumFormatParser("0/0/0", En()).Status(), psErrMultipleFracSymbols);
}

TEST(NumFormatParserTest, DatesAndTimes) {
  TsNumFormatParser p("[h]:mm:ss", En());
  const auto& s = p.Sections()[0];
  EXPECT_EQ(s.Elements[0].Token, nftHour);
  // A bracketed interval part carries a negative IntValue whose size is its letter count: "[h]"
  // gives -1 and "[mm]" gives -2 further down.
  EXPECT_EQ(s.Elements[0].IntValue, -1);
  EXPECT_TRUE(s.Kind.Has(nfkTimeInterval));
  EXPECT_EQ(s.NumFormat, nfTimeInterval);
  EXPECT_TRUE(p.IsDateTimeFormat());

  TsNumFormatParser a("h:mm AM/PM", En());
  const auto& as = a.Sections()[0];
  // The first element's TextValue is "AM", while the closing nftAMPM element keeps the full
  // "AM/PM" text.
  EXPECT_EQ(as.Elements[0].TextValue, "AM");
  EXPECT_EQ(as.Elements.back().Token, nftAMPM);
  EXPECT_EQ(as.Elements.back().TextValue, "AM/PM");

  TsNumFormatParser d("yyyy-mm-dd hh:mm", En());
  // A literal '-' becomes nftText while ':' and '/' become nftDateTimeSep; "mm" reads as a month
  // next to "yyyy" but as a minute after "hh" or before ":ss".
  EXPECT_EQ(Tokens(d.Sections()[0]),
            (std::vector<TsNumFormatToken>{nftYear, nftText, nftMonth, nftText, nftDay, nftSpace, nftHour,
                                           nftDateTimeSep, nftMinute}));
  EXPECT_EQ(Tokens(TsNumFormatParser("mm:ss", En()).Sections()[0]),
            (std::vector<TsNumFormatToken>{nftMinute, nftDateTimeSep, nftSecond}));
  EXPECT_EQ(Tokens(TsNumFormatParser("yyyy/mm", En()).Sections()[0]),
            (std::vector<TsNumFormatToken>{nftYear, nftDateTimeSep, nftMonth}));
  TsNumFormatParser m("mmmm", En());
  EXPECT_EQ(m.Sections()[0].Elements[0].Token, nftMonth);
  EXPECT_TRUE(m.Sections()[0].Kind.Has(nfkDate));
  // Three zeros after the seconds give a milliseconds element with IntValue 3.
  TsNumFormatParser ms("mm:ss.000", En());
  EXPECT_EQ(ms.Sections()[0].Elements.back().Token, nftMilliseconds);
  EXPECT_EQ(ms.Sections()[0].Elements.back().IntValue, 3);
  TsNumFormatParser e("[mm]:ss", En());
  EXPECT_EQ(e.Sections()[0].Elements[0].Token, nftMinute);
  EXPECT_EQ(e.Sections()[0].Elements[0].IntValue, -2);
}

TEST(NumFormatParserTest, ColoursSectionsAndBrackets) {
  struct Case {
    const char* Code;
    int32_t Color;
  } colours[] = {{"[Red]0.00", 255}, {"[Magenta]0.00", 16711935}, {"[Yellow]0", 65535}, {"[color 5]0", 5}};
  for (const auto& c : colours) {
    TsNumFormatParser p(c.Code, En());
    ASSERT_EQ(p.Status(), 0) << c.Code;
    EXPECT_EQ(p.Sections()[0].Elements[0].Token, nftColor) << c.Code;
    EXPECT_EQ(p.Sections()[0].Elements[0].IntValue, c.Color) << c.Code;
    EXPECT_TRUE(p.Sections()[0].Kind.Has(nfkHasColor));
  }
  // Each section is classified on its own, so both carry nfkPercent; the second section's Color
  // field holds the same value "[Red]" gives in the table above.
  TsNumFormatParser two("0.00%;[Red]-0.00%", En());
  ASSERT_EQ(two.ParsedSectionCount(), 2);
  EXPECT_TRUE(two.Sections()[0].Kind.Has(nfkPercent));
  EXPECT_TRUE(two.Sections()[1].Kind.Has(nfkPercent));
  EXPECT_EQ(two.Sections()[1].Color, 255u);

  // A "[$symbol-code]" bracket yields two elements: nftCurrSymbol with the symbol alone, then
  // nftCountry whose TextValue joins the symbol and the code; the section becomes nfCurrency.
  TsNumFormatParser cur("[$\xE2\x82\xAC-407]#,##0", En());
  const auto& cs = cur.Sections()[0];
  EXPECT_EQ(cs.Elements[0].Token, nftCurrSymbol);
  EXPECT_EQ(cs.Elements[0].TextValue, "\xE2\x82\xAC");
  EXPECT_EQ(cs.Elements[1].Token, nftCountry);
  EXPECT_EQ(cs.Elements[1].TextValue, "\xE2\x82\xAC" "407");
  EXPECT_EQ(cs.NumFormat, nfCurrency);
  // With nothing between '$' and the dash, the bracket still yields a country element, here as the
  // first element.
  TsNumFormatParser country("[$-409]0", En());
  EXPECT_EQ(country.Sections()[0].Elements[0].Token, nftCountry);

  // A condition bracket becomes nftCompareOp with its number in FloatValue, and the code reads
  // without fault.
  TsNumFormatParser cond("[>=100]0;0.0", En());
  ASSERT_EQ(cond.Status(), 0);
  EXPECT_EQ(cond.Sections()[0].Elements[0].Token, nftCompareOp);
  EXPECT_DOUBLE_EQ(cond.Sections()[0].Elements[0].FloatValue, 100);
  // Two currency sections where the second is red: both become red.
  TsNumFormatParser red("[$$]0;[red][$$]-0", En());
  EXPECT_EQ(red.Sections()[0].NumFormat, nfCurrencyRed);
  EXPECT_EQ(red.Sections()[1].NumFormat, nfCurrencyRed);
}

TEST(NumFormatParserTest, FaultsStopReading) {
  struct Case {
    const char* Code;
    int Status;
  } cases[] = {{"\"abc", psErrQuoteExpected},        {"0% hh", psErrNoValidDateTimeFormat},
               {"[Orange]0", psErrNoValidBracket},    {"[colorx]0", psErrNoValidColorIndex},
               {"[>abc]0", psErrNoValidBracket},      {"[Red0", psErrNoValidBracket},
               {"Gx", psErrGeneralExpected},          {"[$$]0[$\xE2\x82\xAC]", psErrMultipleCurrSymbols},
               {"0E+00E+00", psErrMultipleExpChars},  {"0.00E+00%", 0},
               {"mm:ss%", 0},                         {"", 0}};
  // Each code must end with exactly its listed status; the last three cases read cleanly, so a
  // percent after an exponent or a time, and an empty code, are accepted.
  for (const auto& c : cases) {
    TsNumFormatParser p(c.Code, En());
    EXPECT_EQ(p.Status(), c.Status) << c.Code;
    // After a fault, every section read so far is left with no flags and class nfGeneral.
    if (c.Status != 0) {
      for (int i = 0; i < p.ParsedSectionCount(); ++i) {
        EXPECT_TRUE(p.ParsedSections(i).Kind.Empty()) << c.Code;
        EXPECT_EQ(p.ParsedSections(i).NumFormat, nfGeneral) << c.Code;
      }
    }
  }
  // Elements read before the fault are kept: "0.00" yields its three elements before the unclosed
  // quote stops the read.
  TsNumFormatParser partial("0.00\"abc", En());
  EXPECT_EQ(partial.Sections()[0].Elements.size(), 3u);
  TsNumFormatParser empty("", En());
  // An empty code reads as General, with a single nftGeneral element.
  EXPECT_EQ(empty.Sections()[0].Elements[0].Token, nftGeneral);
  EXPECT_EQ(empty.Sections()[0].NumFormat, nfGeneral);
}

// Odd input never crashes: every prefix of a set of busy codes and some byte soup.
TEST(NumFormatParserTest, TruncatedCodesNeverCrash) {
  const std::string codes[] = {"[$\xE2\x82\xAC-407]#,##0.00_);[Red](#,##0.00);\"-\"??;@",
                               "[h]:mm:ss.000;[<=0]\"x\"\\y*z_(", "yyyy\"\xE5\xB9\xB4\"m\"\xE6\x9C\x88\"d AM/PM",
                               "# \?\?/16;0.0E-00,,;G", "\xFF\xFE[\x01"};
  // n runs up to code.size() inclusive, so both the empty prefix and the whole code are tried;
  // FormatString is called so that regeneration also sees every half-read state.
  for (const std::string& code : codes)
    for (size_t n = 0; n <= code.size(); ++n) {
      TsNumFormatParser p(code.substr(0, n), En());
      (void)p.FormatString();
    }
}
