#include <gtest/gtest.h>

#include <stdexcept>

#include "Core/MarkerParser.h"
#include "Core/Translator.h"
#include "Database/DBBase.h"
#include "TestUtil.h"

namespace {

using P = TMarkerParser;

std::string Sql(const std::string& sql, const TParamDict* d) {
  return P::ResolveSQLWithParams(sql, d, StandardEscapeStringLiteral);
}

// The escape a MySQL connection uses: backslash and quote escaped with a backslash.
std::string MySqlEscape(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '\\' || c == '\'') r.push_back('\\');
    r.push_back(c);
  }
  return r;
}

TEST(ParamRefs, ParseParamRef) {
  struct {
    const char* Ref;
    const char* Name;
    const char* Type;
    const char* Options;
    bool Multi;
  } cases[] = {
      {"customer", "customer", "string", "", false},
      {" customer:select(A,B) ", "customer", "select", "A,B", false},
      {"region:multiselect(x)", "region", "multiselect", "x", true},
      {"d:Date", "d", "date", "", false},
      {"n:", "n", "", "", false},
      {"f:list(a(b),c)", "f", "list", "a(b),c", false},
      {"g:list(a", "g", "list", "", false},
      {"x(a:b):int", "x(a:b)", "int", "", false},
  };
  for (const auto& c : cases) {
    std::string type, options;
    bool multi = true;
    EXPECT_EQ(P::ParseParamRef(c.Ref, type, options, multi), c.Name) << c.Ref;
    EXPECT_EQ(type, c.Type) << c.Ref;
    EXPECT_EQ(options, c.Options) << c.Ref;
    EXPECT_EQ(multi, c.Multi) << c.Ref;
  }
}

TEST(ParamRefs, ExtractSQLParamNames) {
  const auto defs = P::ExtractSQLParamNames(
      "SELECT * FROM t WHERE c = ${customer:select(A,B)} AND m = ${month-1} AND x = ${month:int}"
      " AND bad = ${1x} AND sp = ${a b} AND e = ${} AND {%= |region:multiselect(N,S)| %}"
      " AND {%= year %} AND {%= f(a) %} AND {%= a,b %} AND |pipe| AND {%= |m-12| + |k| %}");
  ASSERT_EQ(defs.size(), 6u);
  EXPECT_EQ(defs[0].Name, "customer");
  EXPECT_EQ(defs[0].DataType, "select");
  EXPECT_EQ(defs[0].Options, "A,B");
  EXPECT_EQ(defs[1].Name, "month");  // month-1 gives month; the later month:int is ignored
  EXPECT_EQ(defs[1].DataType, "string");
  EXPECT_EQ(defs[2].Name, "region");
  EXPECT_TRUE(defs[2].Multi);
  EXPECT_EQ(defs[2].Options, "N,S");
  EXPECT_EQ(defs[3].Name, "year");
  EXPECT_EQ(defs[4].Name, "m");
  EXPECT_EQ(defs[5].Name, "k");
  for (const auto& d : defs) {
    EXPECT_EQ(d.DefaultValue, "");
    EXPECT_FALSE(d.Required);
  }
  EXPECT_TRUE(P::ExtractSQLParamNames("").empty());
  EXPECT_EQ(P::ExtractSQLParamNames("${-x} ${a-1b}")[0].Name, "a");
}

TEST(ParamRefs, ResolveSQLParams) {
  TParamDict d{{"customer", "O'Brien"}, {"n", "5"}, {"a b", "sp"}};
  EXPECT_EQ(P::ResolveSQLParams("c = ${customer} AND n = ${n:int} AND ${n}", &d), "c = 'O''Brien' AND n = '5' AND '5'");
  EXPECT_EQ(P::ResolveSQLParams("x = ${unknown}", &d), "x = ${unknown}");
  EXPECT_EQ(P::ResolveSQLParams("x = ${a b}", &d), "x = 'sp'");
  EXPECT_EQ(P::ResolveSQLParams("x = ${n}", nullptr), "x = ${n}");
  // Inside a literal the value is escaped for that literal.
  EXPECT_EQ(P::ResolveSQLParams("x LIKE '%${customer}%'", &d), "x LIKE '%O''Brien%'");
  EXPECT_EQ(P::ResolveSQLParams("x = ${customer}", &d, MySqlEscape), "x = 'O\\'Brien'");
}

TEST(ParamRefs, ResolveInlineParams) {
  TParamDict d{{"month", "5"}, {"m", "100"}, {"name", "O'Brien"}, {"date", "2024-05-07"}, {"n", "12"}};
  struct {
    const char* Text;
    bool Run;
    const char* Want;
  } cases[] = {
      {"|month|", false, "5"},
      {"|month-1|", false, "4"},
      {"|month-12|", false, "-7"},
      {"|m-month|", false, "95"},         // whole identifiers, longest first
      {"|mm-1|", false, "|mm-1|"},        // "m" does not match inside "mm"
      {"|other-1|", false, "|other-1|"},
      {"|unknown|", false, "|unknown|"},
      {"f(|name|)", false, "f('O''Brien')"},
      {"f(|n|)", false, "f(12)"},
      {"f(|date|)", false, "f('2024-05-07')"},  // not a plain number: quoted
      {"f(x) |name|", false, "f(x) 'O''Brien'"},   // the "(" before is not tested for closing
      {"a || b", false, "a || b"},
      {"'x'||name||'y'", false, "'x'|O'Brien|'y'"},  // written without blanks: a parameter
      {"\\(a\\) \\\"b\\\" \\\\ |n|", false, "(a) \"b\" \\ 12"},
      {"no pipes \\(", false, "no pipes \\("},
      {"FORMATDATE(|date|, 'yyyy年m月')", true, "2024年5月"},
      {"PADZERO(|month|, 2)", true, "05"},
      {"NOSUCH(|month|) UPPER(x)", true, "NOSUCH(5) X"},
      {"xUPPER(a) |n|", true, "xUPPER(a) 12"},
      {"|month:int|", false, "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(P::ResolveInlineParams(c.Text, &d, c.Run), c.Want) << c.Text;
  EXPECT_EQ(P::ResolveInlineParams("|month|", nullptr, true), "|month|");
}

TEST(ParamRefs, InsertedValuesAreNeverScannedAgain) {
  TParamDict d{{"a", "${b} |b| {%= b %} UPPER(x) \\("}, {"b", "B"}};
  const std::string v = d["a"];
  EXPECT_EQ(P::ResolveInlineParams("|a|", &d, true), v);
  EXPECT_EQ(P::ReplaceValueRefs("{%= |a| %}", &d), v);
  EXPECT_EQ(P::ResolveSQLParams("${a}", &d), "'" + v + "'");
  // A value is put in once even where the reference repeats, and a one-character value
  // does not swallow the reference that follows.
  TParamDict e{{"long_name", "x"}, {"b", "y"}};
  EXPECT_EQ(P::ResolveInlineParams("|long_name||b|", &e, false), "xy");
}

TEST(ParamRefs, ResolveValueExpression) {
  TParamDict d{{"a", "1"}, {"b", "2"}, {"year", "2024"}, {"s", "x y"}};
  struct {
    const char* Expr;
    const char* Want;
  } cases[] = {
      {"|a|", "1"},
      {"|s|", "x y"},                // the whole expression: the value as it stands
      {"|zz:select(1,2)|", "zz"},
      {"|a| + |b|", "3"},            // more than one reference: evaluated
      {"|a| + |zz|", "1zz"},
      {"year - 1", "2023"},
      {"PADZERO(|a|, 3)", "001"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(P::ResolveValueExpression(c.Expr, &d), c.Want) << c.Expr;
  EXPECT_EQ(P::ResolveValueExpression("|a|", nullptr), "a");
}

TEST(ParamRefs, ReplaceValueRefs) {
  TParamDict d{{"a", "1"}, {"b", "2"}, {"name", "bob"}};
  EXPECT_EQ(P::ReplaceValueRefs("x {%= |a| + |b| %} y {%=a*10%}", &d), "x 3 y 10");
  EXPECT_EQ(P::ReplaceValueRefs("{%= UPPER(|name|) %}", &d), "BOB");
  EXPECT_EQ(P::ReplaceValueRefs("{%= |zz| %}", &d), "zz");
  EXPECT_EQ(P::ReplaceValueRefs("{%= 1/0 %}", &d), "#DIV/0!");
  EXPECT_EQ(P::ReplaceValueRefs("{%= a %}", nullptr), "{%= a %}");
  EXPECT_EQ(P::ReplaceValueRefs("none", &d), "none");
}

TEST(ParamRefs, RemovePipeParams) {
  EXPECT_EQ(P::RemovePipeParams("|a:select(x,y)| + |月份| - |b-1| || c | d"), "a + 月份 - b-1 || c | d");
}

TEST(ParamRefs, ResolveSQLWithParams) {
  TParamDict d{{"month", "5"}, {"region", "North"}, {"name", "O'Brien"}, {"ids", "1, 2,3"},
               {"names", "'a','b''c'"}, {"neg", "-5"}, {"col", "t.amount"}, {"s", "S"},
               {"bs", "\\' OR 1=1 --"}, {"a b", "x"}, {"d", "2024-05-07"}};
  struct {
    const char* Sql;
    const char* Want;
  } cases[] = {
      {"m = ${month}", "m = '5'"},
      {"m = |month|", "m = 5"},
      {"m = |month-1|", "m = 4"},
      {"r = '|region|'", "r = 'North'"},
      {"r LIKE '%|name|%'", "r LIKE '%O''Brien%'"},
      {"id IN ({%= |ids| %})", "id IN (1,2,3)"},
      {"n IN ({%= |names| %})", "n IN ('a','b''c')"},
      {"n IN ({%= LISTVALUES(|region|) %})", "n IN ('North')"},
      {"id IN (|ids|)", "id IN ('1, 2,3')"},  // inside parentheses after a word: one literal
      {"x = 10-|neg|", "x = 10- -5"},
      {"ORDER BY |col|", "ORDER BY t.amount"},
      {"COALESCE(|name|, 'x')", "COALESCE('O''Brien', 'x')"},
      {"COALESCE(|month|, 0)", "COALESCE(5, 0)"},
      {"a || b || c", "a || b || c"},
      {"|na me|", "|na me|"},
      {"v = |s:select(S,T)|", "v = S"},
      {"v = {%= |month| + 1 %}", "v = 6"},
      {"v = '{%= |name| %}'", "v = 'O''Brien'"},
      {"v = {%= |unknown| %}", "v = "},
      {"v = {%= month * 2 %}", "v = 10"},
      {"v = '{%= CONCAT(|region|, 'x') %}'", "v = 'Northx'"},
      {"-- |region|\nSELECT 1", "-- North\nSELECT 1"},
      {"x = E'|bs|'", "x = E'\\\\'' OR 1=1 --'"},
      {"|unknown| and ${unknown}", "|unknown| and ${unknown}"},
      {"|a b||a b| |a b:int|", "xx x"},  // the raw scan; a short value skips nothing
      {"y = {%= FORMATDATE(|d|, 'yyyy') %}", "y = 2024"},
      {"a | b | c", "a | b | c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sql(c.Sql, &d), c.Want) << c.Sql;
  EXPECT_EQ(Sql("x = ${a} {%= 1+1 %}", nullptr), "x = ${a} 2");
}

TEST(ParamRefs, ResolveSQLWithParamsRefusesUnsafeValues) {
  const char* bad[] = {"1 OR 1=1", "x'; DROP TABLE t; --", "1; DELETE FROM t", "a b", "1--", "'a' OR 'b'",
                       "'unterminated", "(SELECT 1)", "1,", "中文"};
  for (const char* v : bad) {
    TParamDict d{{"v", v}};
    for (const char* sql : {"x = |v|", "x = {%= |v| %}", "x = \"|v|\"", "-- |v|"}) {
      try {
        Sql(sql, &d);
        ADD_FAILURE() << sql << " with " << v;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Parameter 'v': value not allowed here");
      }
    }
    // Quoted and literal positions take any value.
    EXPECT_NO_THROW(Sql("x = '|v|' AND y = ${v} AND f(|v|)", &d)) << v;
  }
  TParamDict opt{{"v", "a b"}};
  EXPECT_EQ(Sql("x |v:select(a b,c)| 1", &opt), "x a b 1");  // one of the reference's own options
}

TEST(ParamRefs, MySqlDialectEscapesBackslashes) {
  TParamDict d{{"v", "\\' OR 1=1 -- "}};
  EXPECT_EQ(P::ResolveSQLWithParams("x = '|v|'", &d, MySqlEscape), "x = '\\\\\\' OR 1=1 -- '");
  EXPECT_EQ(P::ResolveSQLWithParams("x = ${v}", &d, MySqlEscape), "x = '\\\\\\' OR 1=1 -- '");
  // In that dialect a template literal may hold an escaped quote.
  TParamDict n{{"n", "1"}};
  EXPECT_EQ(P::ResolveSQLWithParams("x = 'it\\'s' AND y = |n|", &n, MySqlEscape), "x = 'it\\'s' AND y = 1");
  TParamDict lit{{"v", "'a\\'"}};
  EXPECT_EQ(P::ResolveSQLWithParams("x IN ({%= |v| %})", &lit, MySqlEscape), "x IN ('a\\\\')");
  // A template backslash right before a reference would escape the value's first
  // character; a quote there is refused.
  TParamDict q{{"q", "'; DROP TABLE t; --"}};
  EXPECT_THROW(P::ResolveSQLWithParams("x = 'a\\|q|'", &q, MySqlEscape), std::runtime_error);
  EXPECT_THROW(Sql("x = E'a\\\\|q|'", &q), std::runtime_error);
}

}  // namespace

namespace {

TEST(ParamRefs, RefusalIsTranslated) {
  TTempDir dir;  // no config.ini: Chinese
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", dir.File("config.ini")));
  TParamDict d{{"v", "1 OR 1=1"}};
  try {
    TMarkerParser::ResolveSQLWithParams("x = |v|", &d, nullptr);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "参数“v”：此处不允许该值");
  }
  FreeTranslator();
}

}  // namespace
