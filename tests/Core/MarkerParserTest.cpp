/*
 * Tests the marker scanner of TMarkerParser. ScanMarkerBody splits one "{% ... %}" marker into its
 * name, expand word and empty-value keyword. ParseCellText and FindCellMarkers collect the markers
 * of a whole cell text, and FindValueRefs picks out "{%= ... %}" references. ParseMarkerChain and
 * ParseFuncArgs break a marker name into its dataset and call chain. Where cases are too many to
 * list by hand, results are compared with the ScanReference functions over fixed and seeded random
 * texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/MarkerParser.h"
#include "fuzz/ScanReference.h"

namespace {

// One row of ScanMarkerBody's table: the text, whether the scan succeeds, and the name, expand
// word and empty-value keyword it should give, each empty where nothing is expected.
struct ScanCase {
  const char* text;
  bool ok;
  const char* marker;
  const char* expand;
  const char* emptyType;
};

TEST(MarkerParser, ScanMarkerBody) {
  // Quotes guard "%}" differently by place: inside parentheses both kinds do, outside them only a
  // double quote does, so "{% ds 'a%}' %}" ends at the first "%}" with the name "ds 'a". A
  // backslash also keeps "%}" from closing, and a name with no letter, such as "2024", fails.
  const ScanCase cases[] = {
      {"{% sales.FILTER(region = 'North').SORTBY(amount, desc) v dash %}", true,
       "sales.FILTER(region = 'North').SORTBY(amount, desc)", "v", "dash"},
      {"{% sales.FIRSTN(3)v %}", true, "sales.FIRSTN(3)", "v", ""},
      {"{% total dash %}", true, "total", "", "dash"},
      {"{% total zero %}", true, "total", "", "zero"},
      {"{% ds.SUM(x)zero %}", true, "ds.SUM(x)", "", "zero"},
      {"{% dash %}", false, "", "", "dash"},
      {"{% 2024 %}", false, "2024", "", ""},
      {"{% 销售 %}", true, "销售", "", ""},
      {"{% a) %}", false, "", "", ""},
      {"{% ds.FILTER(a = \"%}\") %}", true, "ds.FILTER(a = \"%}\")", "", ""},
      {"{% ds.F(x %} y) %}", true, "ds.F(x %} y)", "", ""},
      {"{% ds.F('%}') %}", true, "ds.F('%}')", "", ""},
      {"{% ds 'a%}' %}", true, "ds 'a", "", ""},
      {"{% ds \"a%}\" %}", true, "ds \"a%}\"", "", ""},
      {"{% ds \\%} x %}", true, "ds \\%} x", "", ""},
      {"{% ds vfill zero %}", true, "ds", "vfill", "zero"},
      {"{% ds hfill %}", true, "ds", "hfill", ""},
      {"{% ds fill %}", true, "ds", "fill", ""},
      {"{% ds h %}", true, "ds", "h", ""},
      {"{% ds v x dash %}", true, "ds", "v x dash", ""},
      {"{% ds.FILTER(a = 1 AND h > 2) %}", true, "ds.FILTER(a = 1 AND h > 2)", "", ""},
      {"{% ds.FILTER(a = 'x v') v %}", true, "ds.FILTER(a = 'x v')", "v", ""},
      {"{%=x%}", false, "", "", ""},
      {"{% = x %}", false, "", "", ""},
      {"{% unclosed", false, "", "", ""},
      {"no marker", false, "", "", ""},
      {"{%%}", false, "", "", ""},
  };
  for (const auto& c : cases) {
    // m, e, t and emp receive the name, expand word, tail and empty-value keyword; end receives
    // the position the scan reached.
    std::string m, e, t, emp;
    size_t end = 0;
    EXPECT_EQ(TMarkerParser::ScanMarkerBody(c.text, m, e, t, end, emp), c.ok) << c.text;
    // A failed scan may still fill the name, as "{% 2024 %}" fills "2024", so on failure the name
    // is checked only when the row gives one; expand and empty words are checked only on success.
    if (c.ok || *c.marker) {
      EXPECT_EQ(m, c.marker) << c.text;
    }
    if (c.ok) {
      EXPECT_EQ(e, c.expand) << c.text;
      EXPECT_EQ(emp, c.emptyType) << c.text;
    }
  }
}

TEST(MarkerParser, ScanEndPositionAndTail) {
  std::string m, e, t, emp;
  size_t end = 0;
  ASSERT_TRUE(TMarkerParser::ScanMarkerBody("ab{% ds v dash %}cd", m, e, t, end, emp));
  // The marker starts at index 2 and is 15 characters long, so end is 16: the index of its closing
  // "}", not the position past it.
  EXPECT_EQ(end, std::string("{% ds v dash %}").size() + 1);
  EXPECT_EQ(t, "dash");
}

TEST(MarkerParser, ParseCellText) {
  // Of the five candidates, "{%= y %}" is a value reference and "{% 12 %}" has no letter, so three
  // remain; "{%c%}" is found without any blanks.
  auto ms = TMarkerParser::ParseCellText("A {% a.SUM(x) %} {%= y %} {% 12 %} {% b v zero %}{%c%}");
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].DataSetName, "a.SUM(x)");
  EXPECT_EQ(ms[1].DataSetName, "b");
  EXPECT_EQ(ms[1].ExpandType, "v");
  EXPECT_EQ(ms[1].EmptyType, "zero");
  EXPECT_EQ(ms[2].DataSetName, "c");
  EXPECT_FALSE(ms[0].IsValueRef);
  EXPECT_TRUE(TMarkerParser::ParseCellText("plain text").empty());
  // An unbalanced ")" never closes; the scan moves on and finds the next marker.
  auto ms2 = TMarkerParser::ParseCellText("{% a) %} {% b %}");
  ASSERT_EQ(ms2.size(), 1u);
  EXPECT_EQ(ms2[0].DataSetName, "b");
}

// Starts that never close, or close without a name, cost no more than the text's
// length, and still give way to the markers after them.
TEST(MarkerParser, ParseCellTextAfterStartsThatFail) {
  struct Case {
    std::string text;
    // Markers are compared as the three strings the reference returns, so the parser's output goes
    // through ScanReference::Fields first.
    std::vector<std::vector<std::string>> markers;  // name, expand, empty-value keyword
  };
  const Case cases[] = {
      {"{%( {%\" {% a %}", {{"a", "", ""}}},                // neither "(" nor the quote closes
      {"{%( {% a %} ) %}", {{"( {% a %} )", "", ""}}},         // the first start closes after all
      {"{%{%{%   %} {% b v %}", {{"b", "v", ""}}},             // no letters: every start fails
      {"{% 1 {% 2 v %}", {}},                                  // the name before "v" holds no letter
      {"{% a) {% b %}", {{"b", "", ""}}},                      // depth -1 at the first "%}"
      {"{% \\%} %} {% c dash %}", {{"c", "", "dash"}}},        // "\" keeps "%}" open, no letter
      {std::string(3000, '(') + "{% d h zero %}", {{"d", "h", "zero"}}},
  };
  for (const Case& c : cases) {
    // Both the parser and the reference must match the listed markers, so a fault shared by the
    // two still shows.
    EXPECT_EQ(ScanReference::Fields(TMarkerParser::ParseCellText(c.text)), c.markers) << c.text;
    EXPECT_EQ(ScanReference::ParseCellText(c.text), c.markers) << c.text;
  }
}

// The scan of a whole text finds what reading from each "{%" on its own finds, in the
// same places.
TEST(MarkerParser, ParseCellTextAsEachStartAlone) {
  const char* const pieces[] = {"{%", "%}", "{%=", "(", ")", "\"", "'", "\\", " ", "\t", "v", "h",
                                "fill", "vfill", "hfill", "dash", "zero", "a", "1", ".", "}", "%",
                                "(x)", "销"};
  // A fixed seed makes every run build the same 2000 texts, so a failing text printed by ASSERT_EQ
  // can be replayed.
  std::mt19937 rng(38);
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    // Each text joins up to 79 random pieces, mixing starts, ends, quotes, escapes and keywords.
    for (int k = int(rng() % 80); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    ASSERT_EQ(ScanReference::Fields(TMarkerParser::ParseCellText(s)), ScanReference::ParseCellText(s)) << s;
    ASSERT_EQ(ScanReference::Fields(TMarkerParser::FindCellMarkers(s)), ScanReference::FindCellMarkers(s)) << s;
  }
}

TEST(MarkerParser, FindValueRefs) {
  // Unlike "{% %}" markers, value references take no account of quotes, and the blank "{%=  %}"
  // still counts as the third reference.
  auto r = TMarkerParser::FindValueRefs("x {%= a + 1 %} and {%=ds.F(\"%}\")%} {%=  %}");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, "{%= a + 1 %}");
  EXPECT_EQ(r[0].second, "a + 1");
  EXPECT_EQ(r[1].first, "{%=ds.F(\"%}");  // the first "%}" ends the reference
  EXPECT_EQ(r[1].second, "ds.F(\"");
  EXPECT_TRUE(TMarkerParser::FindValueRefs("{% a %}").empty());
  auto zh = TMarkerParser::FindValueRefs("{%=销售额%}");
  ASSERT_EQ(zh.size(), 1u);
  EXPECT_EQ(zh[0].second, "销售额");
}

TEST(MarkerParser, ParseMarkerChain) {
  auto c = TMarkerParser::ParseMarkerChain("{% sales.FILTER(region = 'North').SORTBY(amount, desc) v dash %}");
  // The dataset name is the text before the first "."; each "NAME(args)" after it becomes one
  // call, and the expand and empty words come off the end.
  EXPECT_EQ(c.DataSetName, "sales");
  ASSERT_EQ(c.FuncCalls.size(), 2u);
  EXPECT_EQ(c.FuncCalls[0].Name, "FILTER");
  ASSERT_EQ(c.FuncCalls[0].Args.size(), 1u);
  EXPECT_EQ(c.FuncCalls[0].Args[0].Value, "region = 'North'");
  EXPECT_FALSE(c.FuncCalls[0].Args[0].IsString);
  ASSERT_EQ(c.FuncCalls[1].Args.size(), 2u);
  EXPECT_EQ(c.FuncCalls[1].Args[0].Value, "amount");
  EXPECT_EQ(c.FuncCalls[1].Args[1].Value, "desc");
  EXPECT_EQ(c.ExpandType, "v");
  EXPECT_EQ(c.EmptyType, "dash");

  auto v = TMarkerParser::ParseMarkerChain("{%= x %}");
  EXPECT_TRUE(v.IsValueRef);
  EXPECT_EQ(v.Expression, "x");
  EXPECT_TRUE(v.DataSetName.empty());

  // A segment without parentheses is a field, not a call, so no call is recorded.
  auto f = TMarkerParser::ParseMarkerChain("orders.amount");
  EXPECT_EQ(f.DataSetName, "orders");
  EXPECT_TRUE(f.FuncCalls.empty());
  auto k = TMarkerParser::ParseMarkerChain("orders v");
  EXPECT_EQ(k.DataSetName, "orders");
  EXPECT_EQ(k.ExpandType, "v");
  auto whole = TMarkerParser::ParseMarkerChain("orders");
  EXPECT_EQ(whole.DataSetName, "orders");

  // A call cut off before its ")" is dropped, leaving only the complete ROWCOUNT().
  auto cut = TMarkerParser::ParseMarkerChain("ds.ROWCOUNT().SUM(amount,");
  ASSERT_EQ(cut.FuncCalls.size(), 1u);
  EXPECT_EQ(cut.FuncCalls[0].Name, "ROWCOUNT");
  EXPECT_TRUE(cut.FuncCalls[0].Args.empty());

  // The operation name is all text before "(", a field segment included.
  EXPECT_EQ(TMarkerParser::ParseMarkerChain("ds.f.SUM(x)").FuncCalls.at(0).Name, "f.SUM");
  auto lower = TMarkerParser::ParseMarkerChain("ds.sum(amount) hfill zero");
  ASSERT_EQ(lower.FuncCalls.size(), 1u);
  EXPECT_EQ(lower.FuncCalls[0].Name, "sum");
  EXPECT_EQ(lower.ExpandType, "hfill");
  EXPECT_EQ(lower.EmptyType, "zero");

  auto nested = TMarkerParser::ParseMarkerChain("a.ADD(b.SUM(x)).DIV(2)");
  ASSERT_EQ(nested.FuncCalls.size(), 2u);
  // Arguments are kept as text; the inner chain b.SUM(x) is not parsed here.
  EXPECT_EQ(nested.FuncCalls[0].Args[0].Value, "b.SUM(x)");

  EXPECT_TRUE(TMarkerParser::ParseMarkerChain("").DataSetName.empty());
  EXPECT_TRUE(TMarkerParser::ParseMarkerChain("{%").DataSetName.empty());
  EXPECT_TRUE(TMarkerParser::ParseMarkerChain("{%=").Expression.empty());
}

TEST(MarkerParser, ParseFuncArgs) {
  // An empty argument between two commas is kept, but none follows the trailing comma, giving
  // four.
  auto a = TMarkerParser::ParseFuncArgs("'a,b', \"c\", , d,");
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].Value, "a,b");
  EXPECT_TRUE(a[0].IsString);
  EXPECT_EQ(a[1].Value, "c");
  EXPECT_TRUE(a[1].IsString);
  EXPECT_EQ(a[2].Value, "");
  EXPECT_FALSE(a[2].IsString);
  EXPECT_EQ(a[3].Value, "d");
  // A lone quote that never closes stays as plain text, not a string.
  auto q = TMarkerParser::ParseFuncArgs("'");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].Value, "'");
  EXPECT_FALSE(q[0].IsString);
  EXPECT_TRUE(TMarkerParser::ParseFuncArgs("").empty());
  auto nested = TMarkerParser::ParseFuncArgs("f(a, b), 'x\\'y', 2");
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0].Value, "f(a, b)");
  EXPECT_EQ(nested[1].Value, "x\\'y");  // escapes stay as written
}

TEST(MarkerParser, SmallHelpers) {
  // Quotes are removed only as a matching pair around the trimmed text.
  EXPECT_EQ(TMarkerParser::StripQuotes("  'ab'  "), "ab");
  EXPECT_EQ(TMarkerParser::StripQuotes("\"ab'"), "\"ab'");
  EXPECT_EQ(TMarkerParser::StripQuotes("'"), "'");
  EXPECT_EQ(TMarkerParser::StripQuotes("''"), "");
  EXPECT_TRUE(TMarkerParser::HasChineseOrEnglish("12a"));
  // The Chinese character counts even among full-width digits; digits and "_" alone do not.
  EXPECT_TRUE(TMarkerParser::HasChineseOrEnglish("１２金"));
  EXPECT_FALSE(TMarkerParser::HasChineseOrEnglish("12_3"));
  EXPECT_TRUE(TMarkerParser::IsValidParamName("_x"));
  EXPECT_TRUE(TMarkerParser::IsValidParamName("月份"));
  EXPECT_TRUE(TMarkerParser::IsValidParamName("a b"));  // only the first character counts
  EXPECT_FALSE(TMarkerParser::IsValidParamName("1a"));
  EXPECT_FALSE(TMarkerParser::IsValidParamName(""));
}

}  // namespace
