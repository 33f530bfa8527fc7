/*
 * Tests the number-format layer built on the parser: the free builders that write date, time,
 * currency, number and fraction codes; the table of built-in codes for a language; regeneration of
 * a code from its parsed sections; the TsNumFormatList that stores parsed formats under ids; and
 * display through ConvertFloatToStr. Settings come either straight from FormatSettingsFor or,
 * through BookSettings, from a workbook created after its language's currency is registered.
 * RegeneratesEquivalently is the shared check: it parses, regenerates, parses again and compares
 * both the structure and the shown text. The corpus test collects the custom codes of every xlsx
 * in a test directory and runs that check on each one.
 */
#include "Spreadsheet/NumFormat.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <pugixml.hpp>
#include <set>

#include "TestUtil.h"

#include "Spreadsheet/NumDisplayText.h"
#include "Spreadsheet/NumFormatParser.h"
#include "Spreadsheet/Workbook.h"

namespace {

// Settings as a workbook of the language holds them.
TFormatSettings BookSettings(TLanguage ALang) {
  // Registering the language's currency string first lets the parser take that string, quoted in
  // the built-in codes, as a currency symbol; the settings returned are those the new workbook
  // holds.
  RegisterCurrency(FormatSettingsFor(ALang).CurrencyString);
  TsWorkbook b(ALang);
  return b.FormatSettings;
}

// A regenerated code is equivalent to the code it came from when it reads back
// without fault, its own regeneration reads back to the same sections, and it shows
// the same texts (blanks aside: the regeneration drops "_x" padding by design).
::testing::AssertionResult RegeneratesEquivalently(const std::string& ACode, const TFormatSettings& AFs) {
  // Three generations are read: the original, its regeneration, and the regeneration of that. The
  // second and third must have equal sections, so regeneration settles after one step even where
  // the first step drops parts such as conditions or padding.
  TsNumFormatParser p(ACode, AFs);
  std::string regen = p.FormatString();
  TsNumFormatParser again(regen, AFs);
  if (again.Status() != 0) return ::testing::AssertionFailure() << "regenerated [" << regen << "] is faulty";
  TsNumFormatParser third(again.FormatString(), AFs);
  if (!NumFormatSectionsEqual(again.Sections(), third.Sections()))
    return ::testing::AssertionFailure() << "[" << regen << "] does not settle";
  // The sections are copied into bare params so ConvertFloatToStr formats with them directly, with
  // no list or id involved.
  TsNumFormatParams a, b;
  a.Sections = p.Sections();
  b.Sections = again.Sections();
  auto strip = [](std::string t) {
    std::erase(t, ' ');
    return t;
  };
  // The values cover zero, both signs, a fraction below one, thousands grouping, a value with a
  // fractional day part and a large integer.
  for (double v : {0.0, 1.0, -1.0, 0.5, 1234.5678, -0.0042, 45000.75, 1e9, 12.25}) {
    std::string x = strip(ConvertFloatToStr(v, &a, AFs)), y = strip(ConvertFloatToStr(v, &b, AFs));
    if (x != y)
      return ::testing::AssertionFailure() << v << " shows [" << x << "] under [" << ACode << "] but [" << y
                                           << "] under [" << regen << "]";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(NumFormatTest, DateFormatRewrites) {
  EXPECT_EQ(MakeShortDateFormat("yyyy/M/d"), "yy/MM/d");
  EXPECT_EQ(MakeLongDateFormat("yy/MM/d"), "yyyy/MMM/d");
  EXPECT_EQ(MakeShortDateFormat("M/d/yyyy"), "MM/d/yy");
  EXPECT_EQ(AddIntervalBrackets("mm:ss"), "[mm]:ss");
  EXPECT_EQ(AddIntervalBrackets("[h]:mm"), "[h]:mm");
  EXPECT_EQ(AddIntervalBrackets("hh"), "[hh]");
  EXPECT_EQ(StripAMPM("h:mm AM/PM"), "h:mm");
  EXPECT_EQ(StripAMPM("h:mm:ss am/pm"), "h:mm:ss");
  TFormatSettings en = FormatSettingsFor(langEN);
  EXPECT_EQ(AddAMPM("h:mm", en), "h:mm AM/PM");
  EXPECT_EQ(AddAMPM("H:mm", FormatSettingsFor(langZH)), "H:mm AMPM");
  EXPECT_EQ(BuildDateTimeFormatString(nfTimeInterval, en), "[h]:nn:ss");
  EXPECT_EQ(BuildDateTimeFormatString(nfTimeInterval, en, "h:mm"), "[h]:mm");
  EXPECT_EQ(BuildDateTimeFormatString(nfFixed, en), "");
}

// The built-in codes that depend on the settings, under both languages, and what
// 45000.5625 (15 March 2023, 13:30) and -1234.5 show under them.
TEST(NumFormatTest, BuiltinCodesUnderBothSettings) {
  struct Case {
    int Index;
    const char* Code;
    const char* Date;
    const char* Negative;
  };
  const Case en[] = {
      {5, "\"$\"#,##0;(\"$\"#,##0);\"$\"0", "$45,001", "($1,235)"},
      {6, "\"$\"#,##0;[red](\"$\"#,##0);\"$\"0", "$45,001", "($1,235)"},
      {7, "\"$\"#,##0.00;(\"$\"#,##0.00);\"$\"0.00", "$45,000.56", "($1,234.50)"},
      {8, "\"$\"#,##0.00;[red](\"$\"#,##0.00);\"$\"0.00", "$45,000.56", "($1,234.50)"},
      {14, "MM/d/yy", "03/15/23", "05/18/03"},
      {15, "MMM/d/yyyy", "Mar/15/2023", "May/18/1903"},
      {16, "MMM/d", "Mar/15", "May/18"},
      {17, "MMM/yy", "Mar/23", "May/03"},
      {18, "h:mm AM/PM", "1:30 PM", "12:00 PM"},
      {19, "h:mm:ss AM/PM", "1:30:00 PM", "12:00:00 PM"},
      {20, "h:mm", "13:30", "12:00"},
      {21, "h:mm:ss", "13:30:00", "12:00:00"},
      {22, "MM/d/yy h:mm AM/PM", "03/15/23 1:30 PM", "05/18/03 12:00 PM"},
      {41, "_(\"$\"* #,##0_);_(\"$\"* (#,##0);_(\"$\"* \"-\"_);_(@_)", " $45,001 ", " $(1,235)"},
      {43, "_(\"$\"* #,##0.00_);_(\"$\"* (#,##0.00);_(\"$\"* \"-\"\?\?_);_(@_)", " $45,000.56 ", " $(1,234.50)"},
  };
  const Case zh[] = {
      {5, "\"\xC2\xA5\"#,##0;\"\xC2\xA5\"-#,##0;\"\xC2\xA5\"0", "\xC2\xA5" "45,001", "\xC2\xA5-1,235"},
      {7, "\"\xC2\xA5\"#,##0.00;\"\xC2\xA5\"-#,##0.00;\"\xC2\xA5\"0.00", "\xC2\xA5" "45,000.56", "\xC2\xA5-1,234.50"},
      {8, "\"\xC2\xA5\"#,##0.00;[red]\"\xC2\xA5\"-#,##0.00;\"\xC2\xA5\"0.00", "\xC2\xA5" "45,000.56",
       "\xC2\xA5-1,234.50"},
      {14, "yy/MM/d", "23/03/15", "03/05/18"},
      {15, "yyyy/MMM/d", "2023/3\xE6\x9C\x88/15", "1903/5\xE6\x9C\x88/18"},
      {16, "MMM/d", "3\xE6\x9C\x88/15", "5\xE6\x9C\x88/18"},
      {17, "yy/MMM", "23/3\xE6\x9C\x88", "03/5\xE6\x9C\x88"},
      {18, "H:mm AMPM", "1:30 \xE4\xB8\x8B\xE5\x8D\x88", "12:00 \xE4\xB8\x8B\xE5\x8D\x88"},
      {20, "H:mm", "13:30", "12:00"},
      {21, "H:mm:ss", "13:30:00", "12:00:00"},
      {22, "yy/MM/d H:mm", "23/03/15 13:30", "03/05/18 12:00"},
  };
  // One loop runs both languages; each tuple carries its case array and that array's length, since
  // the arrays differ in size.
  for (auto [lang, cases, n] : {std::tuple{langEN, en, std::size(en)}, std::tuple{langZH, zh, std::size(zh)}}) {
    TFormatSettings fs = BookSettings(lang);
    std::vector<std::string> list;
    // 163 is the last index requested, so the list holds indices 0 to 163, which is 164 entries;
    // unassigned indices are empty strings, as the checks of 0, 30 and 100 below show.
    AddBuiltinBiffFormats(list, fs, 163);
    ASSERT_EQ(list.size(), 164u);
    for (size_t i = 0; i < n; ++i) {
      const Case& c = cases[i];
      // The list index is the built-in id, so each case checks both the code these settings
      // produce and what that code displays.
      EXPECT_EQ(list[size_t(c.Index)], c.Code) << lang << " " << c.Index;
      TsNumFormatList nl(fs);
      // AddFormat returns the list index of the parsed format, and Items turns that index into the
      // params ConvertFloatToStr needs.
      TsNumFormatParams* p = nl.Items(nl.AddFormat(list[size_t(c.Index)]));
      EXPECT_EQ(p->Status, 0) << c.Index;
      EXPECT_EQ(ConvertFloatToStr(45000.5625, p, fs), c.Date) << lang << " " << c.Index;
      // The negative value is rounded to the code's decimals: -1234.5 shows 1,235 with no decimals
      // and 1,234.50 with two, wrapped in parentheses where the second section has them.
      EXPECT_EQ(ConvertFloatToStr(-1234.5, p, fs), c.Negative) << lang << " " << c.Index;
    }
    // Empty entries are gaps in the table and are skipped; every filled built-in code must
    // regenerate equivalently.
    for (const std::string& code : list) {
      if (!code.empty()) {
        EXPECT_TRUE(RegeneratesEquivalently(code, fs));
      }
    }
    EXPECT_EQ(list[0], "");
    EXPECT_EQ(list[3], "#,##0");
    EXPECT_EQ(list[13], "# \?\?/\?\?");
    EXPECT_EQ(list[30], "");
    EXPECT_EQ(list[46], "[h]:nn:ss");
    EXPECT_EQ(list[48], "##0.0E+00");
    EXPECT_EQ(list[100], "");
  }
}

TEST(NumFormatTest, BuiltinClasses) {
  // Workbook settings are used so that the quoted currency in codes 5 and 6 is recognised, giving
  // nfCurrency, and nfCurrencyRed where the negative section is red.
  TFormatSettings fs = BookSettings(langEN);
  std::vector<std::string> list;
  AddBuiltinBiffFormats(list, fs, 163);
  struct Case {
    int Index;
    TsNumberFormat Class;
  } cases[] = {{1, nfFixed},      {2, nfFixed},       {3, nfFixedTh},      {4, nfFixedTh},
               {5, nfCurrency},   {6, nfCurrencyRed}, {9, nfPercentage},   {10, nfPercentage},
               {11, nfExp},       {13, nfFraction},   {14, nfShortDate},   {15, nfLongDate},
               {16, nfDayMonth},  {17, nfMonthYear},  {18, nfShortTimeAM}, {19, nfLongTimeAM},
               {20, nfShortTime}, {21, nfLongTime},   {22, nfShortDateTime}, {46, nfTimeInterval}};
  for (const auto& c : cases) {
    TsNumFormatParser p(list[size_t(c.Index)], fs);
    EXPECT_EQ(p.Sections()[0].NumFormat, c.Class) << c.Index << " " << list[size_t(c.Index)];
  }
  TsNumFormatParser g("", fs);
  EXPECT_EQ(g.Sections()[0].NumFormat, nfGeneral);
}

TEST(NumFormatTest, CurrencyAndNumberBuilders) {
  TFormatSettings fs = FormatSettingsFor(langEN);
  // The third argument sets the decimals ("0.00", "0", "0.0"). The fourth and fifth choose where
  // the symbol and sign go: 3 puts the symbol after the number with a space, 8 gives a leading
  // minus, 15 parentheses and 13 a trailing minus. The three sections are positive, negative and
  // zero.
  EXPECT_EQ(BuildCurrencyFormatString(nfCurrency, fs, 2, 3, 8, "EUR"),
            "#,##0.00 \"EUR\";-#,##0.00 \"EUR\";0.00 \"EUR\"");
  // nfCurrencyRed adds "[red]" in front of the negative section only.
  EXPECT_EQ(BuildCurrencyFormatString(nfCurrencyRed, fs, 0, 0, 1, ""), "#,##0;[red]-#,##0;0");
  EXPECT_EQ(BuildCurrencyFormatString(nfCurrency, fs, 1, 0, 15, ""), "#,##0.0;(#,##0.0);0.0");
  EXPECT_EQ(BuildCurrencyFormatString(nfCurrency, fs, 0, 0, 13, ""), "#,##0;#,##0-;0");
  EXPECT_EQ(BuildNumberFormatString(nfFixed, fs, 2), "0.00");
  EXPECT_EQ(BuildNumberFormatString(nfFixedTh, fs, 0), "#,##0");
  EXPECT_EQ(BuildNumberFormatString(nfExp, fs, 1), "0.0E+00");
  // For a percentage, a decimals value of -1 produces two decimals.
  EXPECT_EQ(BuildNumberFormatString(nfPercentage, fs, -1), "0.00%");
  EXPECT_EQ(BuildNumberFormatString(nfFraction, fs, 0), "# \?\?/\?\?");
  EXPECT_EQ(BuildNumberFormatString(nfFraction, fs, 1), "# ?/?");
  EXPECT_EQ(BuildNumberFormatString(nfGeneral, fs), "");
  // A date class has no number code, so the number builder throws instead of returning one.
  EXPECT_THROW(BuildNumberFormatString(nfShortDate, fs), ESpreadsheetError);
  // true adds the "# " integer part; a negative denominator writes that denominator fixed, and a
  // positive one writes that many '?' digits.
  EXPECT_EQ(BuildFractionFormatString(true, 1, -8), "# ?/8");
  EXPECT_EQ(BuildFractionFormatString(false, 2, 2), "\?\?/\?\?");
}

TEST(NumFormatTest, RegenerationTable) {
  TFormatSettings fs = BookSettings(langEN);
  struct Case {
    const char* Code;
    const char* Regen;
  } cases[] = {
      {"#,##0.00;[Red]-#,##0.00", "#,##0.00;[red]-#,##0.00"},
      {"[$\xE2\x82\xAC-407]#,##0", "[$\xE2\x82\xAC]#,##0"},
      {"[Blue]0;[Red]-0", "[blue]0;[red]-0"},
      {"yyyy/mm/dd", "YYYY/MM/DD"},
      {"yyyy-mm-dd", "YYYY\"-\"MM\"-\"DD"},
      {"[>100]0.0;0", "0.0;0"},
      {"0.00_);(0.00)", "0.00;(0.00)"},
      {"[Color12]0", "[Color12]0"},
      {"[h]:mm:ss", "[h]:mm:ss"},
      {"mm:ss.000", "mm:ss.000"},
      {"\"$\"#,##0", "[$$]#,##0"},
      {"0.0,,", "0.0,,"},
      {"# ?/8", "# ?/8"},
      {"@", "@"},
      {"General", "General"},
      {"\\A0", "\"A\"0"},
  };
  // In this table FormatString lower-cases colour names, drops conditions, "_x" padding and the
  // code after a currency symbol, and upper-cases date letters. It quotes literal separators other
  // than '/', turns a quoted currency into a "[$...]" bracket, and turns a backslash escape into a
  // quoted literal.
  for (const auto& c : cases) {
    TsNumFormatParser p(c.Code, fs);
    EXPECT_EQ(p.Status(), 0) << c.Code;
    EXPECT_EQ(p.FormatString(), c.Regen) << c.Code;
    // Beyond the exact text, each original code must still show the same texts as its
    // regeneration.
    EXPECT_TRUE(RegeneratesEquivalently(c.Code, fs));
  }
}

TEST(NumFormatTest, ListKeepsCodeTextAndIds) {
  TFormatSettings fs = FormatSettingsFor(langEN);
  TsNumFormatList list(fs);
  // Adding an identical code returns the existing index rather than creating a new entry.
  int a = list.AddFormat("0.00");
  EXPECT_EQ(list.AddFormat("0.00"), a);
  int b = list.AddFormat("0.000");
  EXPECT_NE(a, b);
  // Codes differing only in what regeneration drops stay apart, each with its text.
  int c = list.AddFormat("[$-804]0.00");
  EXPECT_NE(c, a);
  // The stored FormatCode is the text as given, not the regenerated text.
  EXPECT_EQ(list.Items(c)->FormatCode, "[$-804]0.00");
  // An explicit id is stored as given even when the code reads with a fault, and the item keeps
  // the nonzero status.
  int d = list.AddFormat("[DBNum1][$-804]General", 180);
  EXPECT_EQ(list.Items(d)->ID, 180);
  EXPECT_NE(list.Items(d)->Status, 0);
  // A built-in id without a code keeps its id.
  int e = list.AddFormat("", 30);
  EXPECT_EQ(list.Items(e)->ID, 30);
  EXPECT_EQ(list.Items(e)->FormatCode, "");
  // Find and the sections overload of AddFormat match by parsed sections, so b's own sections lead
  // back to b without adding an entry.
  EXPECT_EQ(list.Find(list.Items(b)->Sections), b);
  EXPECT_EQ(list.AddFormat(list.Items(b)->Sections), b);
  // Items returns null for an index past the end and for a negative one.
  EXPECT_EQ(list.Items(99), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  // A faulty code is added with what was read before the fault.
  int f = list.AddFormat("0.00\"abc");
  // The item keeps the parser's nonzero status together with the three elements of "0.00" read
  // before the unclosed quote.
  EXPECT_EQ(list.Items(f)->Status, 8);
  EXPECT_EQ(list.Items(f)->Sections[0].Elements.size(), 3u);
}

TEST(NumFormatTest, DateTimeQueriesAndCurrencyRegistry) {
  TFormatSettings fs = FormatSettingsFor(langEN);
  TsNumFormatList list(fs);
  // IsDateTimeFormat on params goes by the first section: a date in the second section does not
  // count, but a date in the first does.
  EXPECT_FALSE(IsDateTimeFormat(list.Items(list.AddFormat("0.00;dd/mm/yyyy"))));
  EXPECT_TRUE(IsDateTimeFormat(list.Items(list.AddFormat("dd/mm/yyyy;0.00"))));
  EXPECT_TRUE(IsDateTimeFormat(list.Items(list.AddFormat("hh:mm"))));
  EXPECT_TRUE(IsTimeIntervalFormat(list.Items(list.AddFormat("[h]:mm"))));
  EXPECT_FALSE(IsTimeIntervalFormat(list.Items(list.AddFormat("h:mm"))));
  // A null params pointer gives false.
  EXPECT_FALSE(IsDateTimeFormat(static_cast<const TsNumFormatParams*>(nullptr)));
  // The overloads that take a class answer from the class alone.
  EXPECT_TRUE(IsDateTimeFormat(nfShortDateTime));
  EXPECT_TRUE(IsDateTimeFormat(nfTimeInterval));
  EXPECT_FALSE(IsDateTimeFormat(nfCurrency));
  EXPECT_TRUE(IsCurrencyFormat(nfCurrencyRed));
  // Registry lookups ignore case: "usd" is found, and after "CHF" and "chf" are registered, "Chf"
  // matches.
  EXPECT_TRUE(CurrencyRegistered("usd"));
  EXPECT_TRUE(CurrencyRegistered("$"));
  EXPECT_FALSE(CurrencyRegistered("CHF"));
  RegisterCurrency("CHF");
  RegisterCurrency("chf");
  EXPECT_TRUE(CurrencyRegistered("Chf"));
  // Once registered, a quoted "CHF" is read as a currency symbol and makes the section nfCurrency.
  TsNumFormatParser p("\"CHF\" 0.00", fs);
  EXPECT_EQ(p.Sections()[0].Elements[0].Token, nftCurrSymbol);
  EXPECT_EQ(p.Sections()[0].NumFormat, nfCurrency);
}

namespace {

// Codes that real workbooks hold, with what the display must show.
struct TRealCode {
  const char* Code;
  double Value;
  const char* Text;
};
// A backslash in a code makes the next character a literal, so the date parts are joined by spaces
// or dashes and "$" prints before the digits; the colour in the percent case does not appear in
// the text.
const TRealCode kRealCodes[] = {{"d\\ mmm\\ yyyy", 45000, "15 Mar 2023"},
                                {"d\\-m\\-yyyy", 45000, "15-3-2023"},
                                {"dd/mm/yy\\ hh:mm", 45000.75, "15/03/23 18:00"},
                                {"mmm\\ d\\ yyyy\\ hh:mm\\ AM/PM", 45000.75, "Mar 15 2023 06:00 PM"},
                                {"[Red]0.0%\\ \"a\"", 0.123, "12.3% a"},
                                {"\\$#,##0", 1234567, "$1,234,567"}};

}  // namespace

TEST(NumFormatTest, RealWorkbookCodesDisplay) {
  TFormatSettings fs = BookSettings(langEN);
  TsNumFormatList list(fs);
  for (const auto& c : kRealCodes)
    EXPECT_EQ(ConvertFloatToStr(c.Value, list.Items(list.AddFormat(c.Code)), fs), c.Text) << c.Code;
}

// Every distinct number format of the real workbooks in the corpus: the parser never
// crashes, and each code it accepts regenerates to an equivalent code.
TEST(NumFormatTest, CorpusFormatCodes) {
  SKIP_WITHOUT_CORPUS();
  std::set<std::string> codes;
  // Only entries with the .xlsx extension in the corpus's xlsx folder are opened, and archives zip
  // cannot open are passed over.
  for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() + "/xlsx")) {
    if (entry.path().extension() != ".xlsx") continue;
    int err = 0;
    zip_t* z = zip_open(entry.path().c_str(), ZIP_RDONLY, &err);
    if (!z) continue;
    zip_stat_t st;
    // The styles part is read only when it exists and is under 8u << 20 bytes (8 MiB), which
    // bounds the buffer allocated next.
    if (zip_stat(z, "xl/styles.xml", 0, &st) == 0 && st.size < (8u << 20)) {
      std::string xml(size_t(st.size), '\0');
      if (zip_file_t* f = zip_fopen(z, "xl/styles.xml", 0)) {
        zip_int64_t n = zip_fread(f, xml.data(), st.size);
        zip_fclose(f);
        pugi::xml_document doc;
        // XML is parsed only when zip_fread returned the full size, so a short read never reaches
        // pugixml. Each formatCode under styleSheet/numFmts/numFmt goes into a set, which removes
        // duplicates across workbooks.
        if (n == zip_int64_t(st.size) && doc.load_buffer(xml.data(), xml.size()))
          for (pugi::xml_node nf : doc.child("styleSheet").child("numFmts").children("numFmt"))
            codes.insert(nf.attribute("formatCode").value());
      }
    }
    // Every archive that opened is closed, whether or not its styles part was read.
    zip_close(z);
  }
  ASSERT_FALSE(codes.empty()) << "no number formats in the workbooks under " << CorpusDir();
  // Each code is checked under both languages' settings; codes the parser faults on are skipped,
  // since only accepted codes must regenerate.
  for (TLanguage lang : {langEN, langZH}) {
    TFormatSettings fs = BookSettings(lang);
    for (const std::string& code : codes) {
      TsNumFormatParser p(code, fs);
      if (p.Status() != 0) continue;
      EXPECT_TRUE(RegeneratesEquivalently(code, fs)) << code;
    }
  }
  // The display cases above come from these workbooks.
  for (const auto& c : kRealCodes) EXPECT_TRUE(codes.count(c.Code)) << c.Code;
}
