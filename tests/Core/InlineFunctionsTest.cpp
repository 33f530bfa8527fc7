/*
 * Tests the inline text functions reached through the registry from GetFuncRegistry, the formula
 * callbacks IfErrorResult and IfNaResult, and the date parser and pattern formatter in DateUtils.
 * Each function takes a list of strings and returns a string. The tables also pair short argument
 * lists with their results, such as an empty string for YYYYMM without a month and "0" for LEN
 * without text. Registry names match without regard to ASCII case.
 */
#include <gtest/gtest.h>

#include "Base/DateUtils.h"
#include "Core/InlineFuncRegistry.h"
#include "Core/InlineFunctions.h"
#include "Spreadsheet/ExprNodes.h"

namespace {

// One table row holds the function name, its string arguments and the exact string the call must
// return.
struct TFuncCase {
  const char* Name;
  std::vector<std::string> Args;
  std::string Want;
};

// Some rows traced: LEN counts UTF-8 bytes, so the two three-byte characters of "中文" give 6.
// SUBSTR takes a 0-based start, so ("abcdef", 3) gives "cdef", and a length that is no number runs
// to the end. IF treats "-0.5" as true and "abc" as false, so in these rows only a nonzero number
// is true. MONTHRANGETEXT clamps a month above 12 to 12.
TEST(InlineFunctions, Table) {
  const TFuncCase cases[] = {
      {"YYYYMM", {"2024", "5"}, "202405"},
      {"YYYYMM", {"2024", "12"}, "202412"},
      {"YYYYMM", {"2024"}, ""},
      {"YYYY_MM", {"2024", "5"}, "2024-05"},
      {"YYYY_MM", {}, ""},
      {"FORMATDATE", {"2024-05-07", "yyyy年m月d日"}, "2024年5月7日"},
      {"FORMATDATE", {"2024-05-07 08:09:03", "yyyy-mm-dd hh:nn:ss"}, "2024-05-07 08:09:03"},
      {"FORMATDATE", {"2024/5/7", "yyyymmdd"}, "20240507"},
      {"FORMATDATE", {"not a date", "yyyy"}, "not a date"},
      {"FORMATDATE", {"2024-05-07"}, "2024-05-07"},
      {"FORMATDATE", {}, ""},
      {"PADZERO", {"7", "3"}, "007"},
      {"PADZERO", {"1234", "3"}, "1234"},
      {"PADZERO", {"7", "x"}, "7"},
      {"PADZERO", {"7"}, ""},
      {"UPPER", {"abc中"}, "ABC中"},
      {"LOWER", {"ABC"}, "abc"},
      {"UPPER", {}, ""},
      {"TRIM", {" \t a b \r\n"}, "a b"},
      {"LEN", {"中文"}, "6"},
      {"LEN", {}, "0"},
      {"SUBSTR", {"abcdef", "0", "2"}, "ab"},
      {"SUBSTR", {"abcdef", "3"}, "cdef"},
      {"SUBSTR", {"abcdef", "3", "x"}, "cdef"},
      {"SUBSTR", {"abcdef", "9"}, ""},
      {"SUBSTR", {"abcdef", "2", "-1"}, ""},
      {"SUBSTR", {"abcdef"}, ""},
      {"SUBSTR", {"中文字", "4", "3"}, "文"},
      {"SUBSTR", {"中文字", "2", "5"}, "文"},   // partial characters at both ends dropped
      {"SUBSTR", {"中文字", "1", "4"}, "中"},
      {"CONCAT", {"a", "b", "c"}, "abc"},
      {"CONCAT", {}, ""},
      {"IF", {"1", "yes", "no"}, "yes"},
      {"IF", {"0", "yes", "no"}, "no"},
      {"IF", {"abc", "yes", "no"}, "no"},
      {"IF", {"1", "yes"}, "yes"},
      {"IF", {"0", "yes"}, ""},
      {"IF", {"1"}, ""},
      {"IF", {"-0.5", "y", "n"}, "y"},
      {"YEAR", {"2024-05-07"}, "2024"},
      {"MONTH", {"2024-05-07"}, "5"},
      {"DAY", {"2024-05-07 10:00"}, "7"},
      {"MONTH", {"soon"}, "soon"},
      {"REPLACE", {"a-b-c", "-", "+"}, "a+b+c"},
      {"REPLACE", {"aA", "a", "x"}, "xA"},
      {"REPLACE", {"abc", "b"}, ""},
      {"ABS", {"-2.50"}, "2.5"},
      {"ABS", {"x"}, "x"},
      {"ABS", {}, ""},
      {"STR", {"x y"}, "x y"},
      {"STR", {}, ""},
      {"MONTHRANGETEXT", {"1"}, "元"},
      {"MONTHRANGETEXT", {"5"}, "1-5"},
      {"MONTHRANGETEXT", {"13"}, "1-12"},
      {"MONTHRANGETEXT", {"0"}, "元"},
      {"MONTHRANGETEXT", {"x"}, "元"},
      {"MONTHRANGETEXT", {"6", "至"}, "元至6"},
      {"MONTHRANGETEXT", {"6", "~"}, "1~6"},
      {"MONTHRANGETEXT", {}, ""},
      {"PADLEFT", {"7", "3"}, "007"},
      {"PADLEFT", {"7", "3", "*#"}, "**7"},
      {"PADLEFT", {"7", "3", ""}, "007"},
      {"PADLEFT", {"ab", "5", "中x"}, "中ab"},  // the pad is the first whole character
      {"PADLEFT", {"7"}, ""},
      {"LISTVALUES", {"a,b", "c"}, "'a','b','c'"},
      {"LISTVALUES", {"O'Brien"}, "'O''Brien'"},
      {"LISTVALUES", {" a"}, "' a'"},
      {"LISTVALUES", {}, ""},
      {"VALUELIST", {"a; b ,c"}, "a,b,c"},
      {"VALUELIST", {"中 文"}, "中,文"},
      {"VALUELIST", {}, ""},
  };
  const TFuncRegistry& reg = GetFuncRegistry();
  // LISTVALUES splits on commas, quotes each value and doubles an inner quote, so O'Brien becomes
  // 'O''Brien'. VALUELIST splits on commas, semicolons and blanks and joins the parts with bare
  // commas.
  for (const auto& c : cases) EXPECT_EQ(reg.Execute(c.Name, c.Args), c.Want) << c.Name;
}

// kMaxPadLength caps the padded width. Both widths above the cap give a string of exactly that
// size, while 32767 and 100 are met exactly, so the cap lies between 32767 and 40000.
TEST(InlineFunctions, PadLengthsAreBounded) {
  const TFuncRegistry& reg = GetFuncRegistry();
  EXPECT_EQ(reg.Execute("PADZERO", {"1", "99999999999"}).size(), size_t(kMaxPadLength));
  EXPECT_EQ(reg.Execute("PADLEFT", {"1", "40000", "x"}).size(), size_t(kMaxPadLength));
  EXPECT_EQ(reg.Execute("PADZERO", {"1", "32767"}).size(), 32767u);
  EXPECT_EQ(reg.Execute("PADZERO", {"1", "100"}).size(), 100u);
}

// YEAR without an argument gives the current year. NOW without a pattern gives a 19-character
// stamp that ParseDateTime accepts. NOW with a pattern formats the current time with that pattern.
TEST(InlineFunctions, NowAndTodayUseTheClock) {
  const TFuncRegistry& reg = GetFuncRegistry();
  const TDateTimeParts now = DateUtils::Now();
  EXPECT_EQ(reg.Execute("YEAR", {}), std::to_string(now.Year));
  const std::string stamp = reg.Execute("NOW", {});
  ASSERT_EQ(stamp.size(), 19u);
  EXPECT_TRUE(DateUtils::ParseDateTime(stamp).has_value());
  EXPECT_EQ(reg.Execute("NOW", {"yyyy"}), std::to_string(DateUtils::Now().Year));
}

// A later registration under a name that differs only in case replaces the earlier one, so "Twice"
// runs the second lambda. An unknown name is not found, and calling it returns an empty string.
TEST(InlineFuncRegistry, RegisterExecuteContains) {
  TFuncRegistry r;
  r.RegisterFunc("twice", [](const TFuncArgs&) { return std::string("first"); });
  r.RegisterFunc("TWICE", [](const TFuncArgs&) { return std::string("second"); });
  EXPECT_EQ(r.Execute("Twice", {}), "second");
  EXPECT_TRUE(r.Contains("tWiCe"));
  EXPECT_FALSE(r.Contains("other"));
  EXPECT_EQ(r.Execute("other", {"x"}), "");
  EXPECT_TRUE(GetFuncRegistry().Contains("monthrangetext"));
  RegisterInlineFunctions();  // start-up step; harmless to repeat
  EXPECT_TRUE(GetFuncRegistry().Contains("VALUELIST"));
}

// Builds a string result for the callback table.
TsExpressionResult Text(const char* s) {
  TsExpressionResult r;
  r.ResultType = rtString;
  r.ResString = s;
  return r;
}

// Builds an error result carrying the given error value.
TsExpressionResult Error(TsErrorValue e) {
  TsExpressionResult r;
  r.ResultType = rtError;
  r.ResError = e;
  return r;
}

// Each row runs a callback on a result that starts as the string "stale" with ResInteger 7. The
// checks show that every call resets the type, string, error and integer fields. IfErrorResult
// replaces any error with its second argument. IfNaResult replaces only errArgError and passes
// errDivideByZero through. With fewer than two arguments both give an empty string.
TEST(InlineFunctions, IferrorAndIfnaFormulaCallbacks) {
  struct {
    void (*Fn)(TsExpressionResult&, const std::vector<TsExpressionResult>&);
    std::vector<TsExpressionResult> Args;
    TsResultType Type;
    std::string Text;
    TsErrorValue Err;
  } cases[] = {
      {IfErrorResult, {Error(errDivideByZero), Text("alt")}, rtString, "alt", errOK},
      {IfErrorResult, {Error(errArgError), Text("alt")}, rtString, "alt", errOK},
      {IfErrorResult, {Text("ok"), Text("alt")}, rtString, "ok", errOK},
      {IfErrorResult, {Error(errDivideByZero)}, rtString, "", errOK},
      {IfErrorResult, {}, rtString, "", errOK},
      {IfNaResult, {Error(errArgError), Text("alt")}, rtString, "alt", errOK},
      {IfNaResult, {Error(errDivideByZero), Text("alt")}, rtError, "", errDivideByZero},
      {IfNaResult, {Text("ok"), Error(errArgError)}, rtString, "ok", errOK},
      {IfNaResult, {Text("ok")}, rtString, "", errOK},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    TsExpressionResult r = Text("stale");
    r.ResInteger = 7;
    cases[i].Fn(r, cases[i].Args);
    EXPECT_EQ(r.ResultType, cases[i].Type);
    EXPECT_EQ(r.ResString, cases[i].Text);
    EXPECT_EQ(r.ResError, cases[i].Err);
    EXPECT_EQ(r.ResInteger, 0);
  }
}

// ParseDateTime accepts a four-digit year with one separator (-, / or .) used throughout, blanks
// around the text, a time after a blank or "T", and fractional seconds. It rejects impossible
// dates and times, two-digit years, trailing text and an hour without minutes. The fraction is
// read as a decimal part, so ".25" gives 250 milliseconds.
TEST(DateUtils, ParseAcceptsAndRejects) {
  struct {
    const char* Text;
    bool Ok;
  } cases[] = {
      {"2024-05-07", true},        {"2024/5/7", true},        {"2024.05.07", true},
      {" 2024-05-07 13:45 ", true}, {"2024-05-07T13:45:10", true}, {"2024-05-07 13:45:10.250", true},
      {"2024-02-29", true},        {"2023-02-29", false},     {"2024-13-01", false},
      {"2024-05-32", false},       {"2024-05-07 24:00", false}, {"2024-05/07", false},
      {"24-05-07", false},         {"2024-05-07x", false},    {"", false},
      {"hello", false},            {"2024-05-07 10", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DateUtils::ParseDateTime(c.Text).has_value(), c.Ok) << c.Text;
  auto dt = DateUtils::ParseDateTime("2024-05-07 13:45:10.25");
  ASSERT_TRUE(dt);
  EXPECT_EQ(dt->MSec, 250);
}

// Pattern letters work in either case. am/pm and A/P switch to a 12-hour clock written in the
// marker's case, so 13:04 becomes "01:04 pm". Quoted text is copied as it stands.
TEST(DateUtils, PatternLanguage) {
  TDateTimeParts dt{2024, 5, 7, 13, 4, 9, 21};
  struct {
    const char* Pattern;
    const char* Want;
  } cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-05-07 13:04:09"},
      {"yy/m/d", "24/5/7"},
      {"h:m", "13:4"},                 // m right after an hour is the minute
      {"hh时mm分", "13时04分"},
      {"mmm mmmm", "May May"},
      {"ddd dddd", "Tue Tuesday"},
      {"hh:nn am/pm", "01:04 pm"},
      {"h A/P", "1 P"},
      {"zzz", "021"},
      {"'yyyy' \"mm\" yyyy", "yyyy mm 2024"},
      {"YYYY-MM-DD", "2024-05-07"},
      {"c", "2024-05-07 13:04:09"},
      {"t|tt", "13:04|13:04:09"},
      {"%s %d %n", "%9 %7 %4"},         // printf-looking text is plain text here
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DateUtils::FormatDateTime(c.Pattern, dt), c.Want) << c.Pattern;
  // At 00:00:00 the hour shows as 12 under "ampm", and "c" leaves the time out.
  TDateTimeParts midnight{2024, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(DateUtils::FormatDateTime("h ampm", midnight), "12 AM");
  EXPECT_EQ(DateUtils::FormatDateTime("c", midnight), "2024-01-01");
}

}  // namespace
