#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Base/Errors.h"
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
  EXPECT_EQ(P::ResolveSQLParams("c = ${customer} AND n = ${n:int} AND ${n}", &d), "c = 'O''Brien' AND n = 5 AND '5'");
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
      {"|a b||a b| |a b:text|", "xx x"},  // the raw scan; a short value skips nothing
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
    for (const char* sql : {"x = |v|", "x = {%= |v| %}", "x = \"|v|\""}) {
      try {
        Sql(sql, &d);
        ADD_FAILURE() << sql << " with " << v;
      } catch (const EMarkerError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'v': value not allowed here");
      }
    }
    // Quoted and literal positions take any value.
    EXPECT_NO_THROW(Sql("x = '|v|' AND y = ${v} AND f(|v|)", &d)) << v;
  }
  TParamDict opt{{"v", "a b"}};
  EXPECT_EQ(Sql("x |v:select(\"a b\",c)| 1", &opt), "x a b 1");  // one of the reference's own options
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
  EXPECT_THROW(P::ResolveSQLWithParams("x = 'a\\|q|'", &q, MySqlEscape), EMarkerError);
  EXPECT_THROW(Sql("x = E'a\\\\|q|'", &q), EMarkerError);
}

// One resolution: the SQL, or nullopt when a value was refused.
std::optional<std::string> Resolve(const std::string& sql, const std::string& value, TSqlDialect dialect,
                                   bool mysqlQuoter = false) {
  TParamDict d{{"v", value}, {"region", value}};
  try {
    return P::ResolveSQLWithParams(sql, &d, mysqlQuoter ? TSqlQuoter(MySqlEscape) : TSqlQuoter(StandardEscapeStringLiteral),
                                   dialect);
  } catch (const EMarkerError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'v': value not allowed here");
    return std::nullopt;
  }
}

struct TResolveCase {
  const char* Sql;
  const char* Value;
  const char* Want;  // nullptr: refused
};

void RunCases(const std::vector<TResolveCase>& cases, TSqlDialect dialect, bool mysqlQuoter = false) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Sql) + " with " + c.Value);
    const std::optional<std::string> got = Resolve(c.Sql, c.Value, dialect, mysqlQuoter);
    if (!c.Want) {
      EXPECT_FALSE(got) << *got;
    } else {
      EXPECT_TRUE(got);
      if (got) {
        EXPECT_EQ(*got, c.Want);
      }
    }
  }
}

TEST(ParamRefs, TypedReferencesTakeOnlyTheirType) {
  RunCases(
      {
          {"WHERE id = |v:int|", "id", nullptr},  // "id = id" would be true for every row
          {"WHERE id = |v:int|", "ROWID", nullptr},
          {"WHERE id = |v:int|", " 7 ", "WHERE id = 7"},
          {"WHERE id = |v:integer|", "-2.5e3", "WHERE id = -2.5e3"},
          {"WHERE id = |v:int|", "", "WHERE id = "},  // an empty value, as the dialog takes it
          {"WHERE id = |v:select(1,2,3)|", "id", nullptr},
          {"WHERE id = |v:select(1,2,3)|", "4", nullptr},
          {"WHERE id = |v:select(1,2,3)|", "2", "WHERE id = 2"},
          {"WHERE id = |v:select(1 2 3)|", "3", "WHERE id = 3"},  // blanks separate options too
          {"x = |v:multiselect(N,S)|", "S N", "x = S,N"},
          {"x = |v:multiselect(N,S)|", "N,X", nullptr},
          {"x = |v:multiselect(N,S)|", "N,S", "x = N,S"},
          {"name = {%=|v|%}", "name", nullptr},  // a value reference gives a value, never a name
          {"name = {%=|v|%}", "5", "name = 5"},
          {"name = {%=|v|%}", "'a','b'", "name = 'a','b'"},
          {"name = {%= |v:select(a,b)| %}", "b", "name = b"},
          {"name = {%= |v:select(a,b)| %}", "name", nullptr},
          // A "${}" declared a number stands in code as that number, where SQL wants
          // one; only a plain number of its type is taken, a text stays quoted.
          {"x = ${v:int}", "abc", nullptr},
          {"x = ${v:int}", "5", "x = 5"},
          {"LIMIT ${v:int}", " 10 ", "LIMIT 10"},
          {"x -${v:int}", "-5", "x - -5"},  // "--" would start a comment
          {"x = ${v:integer}", "007", "x = 007"},
          {"x = ${v:int}", "5.5", nullptr},
          {"x = ${v:int}", "1e3", nullptr},
          {"x = ${v:int}", "+5", nullptr},
          {"x = ${v:int}", "5 OR 1=1", nullptr},
          {"x = ${v:int}", "5; DROP TABLE t", nullptr},
          {"x = ${v:int}", "", "x = ''"},  // an empty value, as the dialog takes it
          {"x = ${v:float}", "-2.5e3", "x = -2.5e3"},
          {"x = ${v:float}", "0.125", "x = 0.125"},
          {"x = ${v:float}", "0x10", nullptr},
          {"x = ${v:float}", "1.", nullptr},
          {"x = '${v:int}'", "5", "x = '5'"},  // inside a literal it stays the literal's text
          {"x = ${v}", "5", "x = '5'"},
          {"x = ${v:month}", "3", "x = '3'"},
          {"x = '|v:int|'", "id", nullptr},
          {"x = '|v:month|'", "3", "x = '3'"},
          {"f(|v:int|)", "id", nullptr},
          {"ORDER BY |v|", "t.amount", "ORDER BY t.amount"},  // untyped: names still go in
          {"x = |v:date|", "id", "x = id"},                    // a type that restricts nothing
          {"-- |v:int|", "abc", "-- abc"},                     // inside a comment nothing matters
      },
      TSqlDialect::sdStandard);
}

TEST(ParamRefs, SplitOptions) {
  struct {
    const char* Text;
    std::vector<std::string> Want;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {" a , b ,, c ", {"a", "b", "c"}},
      {"New York,Boston", {"New", "York", "Boston"}},
      {"\"New York\",Boston", {"New York", "Boston"}},
      {"'x',\"y\"", {"x", "y"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(P::SplitOptions(c.Text), c.Want) << c.Text;
}

TEST(ParamRefs, EachDialectReadsItsOwnComments) {
  const char* const kBreakOut = " OR 1=1 OR name=";
  // PostgreSQL, SQL Server and DuckDB nest block comments: the first "*/" does not end
  // this one, so the quote of "don't" is comment and the reference stands in a literal.
  const std::vector<TResolveCase> nested = {
      {"SELECT 1 /* outer /* inner */ don't */ WHERE name = '${v}'", kBreakOut,
       "SELECT 1 /* outer /* inner */ don't */ WHERE name = ' OR 1=1 OR name='"},
      {"/* a /* b */ |v| */", "1 OR 1=1", "/* a /* b */ 1 OR 1=1 */"},
      {"/* |v| */", "x /* y", nullptr},  // would open a level that the template never closes
  };
  for (TSqlDialect d : {TSqlDialect::sdPostgreSQL, TSqlDialect::sdMSSQL, TSqlDialect::sdDuckDB}) RunCases(nested, d);
  // Read without nesting, the same template would let the value out of its literal.
  EXPECT_EQ(Resolve(nested[0].Sql, kBreakOut, TSqlDialect::sdSQLite),
            "SELECT 1 /* outer /* inner */ don't */ WHERE name = '' OR 1=1 OR name=''");
  RunCases(
      {
          {"SELECT 1 /* a /* b */ WHERE name = '${v}'", kBreakOut, "SELECT 1 /* a /* b */ WHERE name = ' OR 1=1 OR name='"},
          {"/* |v| */", "x /* y", "/* x /* y */"},
      },
      TSqlDialect::sdSQLite);
  // MySQL and MariaDB: "#" runs to the line's end; "--" is a comment only before a blank
  // or control character; "/*!" and "/*M!" hold code that runs.
  RunCases(
      {
          {"SELECT 1 # don't\nWHERE name = '${v}'", kBreakOut, "SELECT 1 # don't\nWHERE name = ' OR 1=1 OR name='"},
          {"WHERE 2=1--1 AND name = '${v}'", "O'Brien", "WHERE 2=1--1 AND name = 'O\\'Brien'"},
          {"WHERE 1=1 --\tAND name = '${v}'", "O'Brien", "WHERE 1=1 --\tAND name = 'O'Brien'"},
          {"WHERE 1=1 --", "x", "WHERE 1=1 --"},
          {"x = 10--|v|", "-5", "x = 10---5"},  // "-- -5" would be a comment
          {"x = 10-|v|", "-5", "x = 10- -5"},
          {"SELECT 1 /*! WHERE name = '${v}' */", "O'Brien", "SELECT 1 /*! WHERE name = 'O\\'Brien' */"},
          {"SELECT 1 /*M! WHERE name = '${v}' */", "O'Brien", "SELECT 1 /*M! WHERE name = 'O\\'Brien' */"},
          {"SELECT 1 /*!50110 WHERE name = '${v}' */", kBreakOut, "SELECT 1 /*!50110 WHERE name = ' OR 1=1 OR name=' */"},
          {"/*! x = '|v|' */", "a*/b", nullptr},  // the first "*/" may end the code
          {"/*! x = |v:select(\"a*/b\",c)| */", "a*/b", nullptr},
          {"/*|v| */", "!1=1", nullptr},  // would turn the comment into code
          {"/*|v|! */", "M", nullptr},
          {"SELECT 1 /*|v| */", "M1", "SELECT 1 /*M1 */"},
      },
      TSqlDialect::sdMySQL, true);
  // SQL Server: "]]" inside a bracketed name is one "]".
  RunCases({{"SELECT [x]]'] , '${v}'", "a", "SELECT [x]]'] , 'a'"}}, TSqlDialect::sdMSSQL);
  EXPECT_EQ(Resolve("SELECT [x]]'] , '${v}'", "a", TSqlDialect::sdSQLite), "SELECT [x]]'] , ''a''");
}

TEST(ParamRefs, CommentedOutReferencesTakeValuesThatCannotEndTheComment) {
  const std::vector<TResolveCase> cases = {
      {"-- AND name = '${region}'", "New York", "-- AND name = 'New York'"},
      {"/* … '${region}' */", "O'Brien", "/* … 'O'Brien' */"},
      {"SELECT 1 -- |v|\nFROM t", "x'; DROP TABLE t; --", "SELECT 1 -- x'; DROP TABLE t; --\nFROM t"},
      {"-- {%= |v| %}", "1 OR 1=1", "-- 1 OR 1=1"},
      {"-- |v|\nSELECT 1", "a\nDROP TABLE t", nullptr},  // a line break ends a line comment
      {"-- |v|\nSELECT 1", "a\rb", nullptr},
      {"/* |v| */", "x */ DROP TABLE t; /*", nullptr},
      {"/* a*|v| */", "/ OR 1=1", nullptr},  // "*" + "/" across the reference's edge
      {"/* |v|/ */", "x*", nullptr},
      {"/* |v| */ WHERE 1=1", "*", "/* * */ WHERE 1=1"},
  };
  for (TSqlDialect d : {TSqlDialect::sdStandard, TSqlDialect::sdPostgreSQL, TSqlDialect::sdSQLite, TSqlDialect::sdOracle})
    RunCases(cases, d);
  RunCases(cases, TSqlDialect::sdMySQL, true);
}

TEST(ParamRefs, DialectOfTypeAndConnection) {
  EXPECT_EQ(SqlDialectOfType("PostgreSQL"), TSqlDialect::sdPostgreSQL);
  EXPECT_EQ(SqlDialectOfType("MySQL"), TSqlDialect::sdMySQL);
  EXPECT_EQ(SqlDialectOfType("duckdb"), TSqlDialect::sdDuckDB);
  EXPECT_EQ(SqlDialectOfType("postgres"), TSqlDialect::sdStandard);
  EXPECT_EQ(SqlDialectOf(*TDBFactory::CreateConnection("mssql", "h", 1, "u", "p", "d", "")), TSqlDialect::sdMSSQL);
  EXPECT_EQ(SqlDialectOf(*TDBFactory::CreateConnection("sqlite", "", 0, "", "", "", "x.db")), TSqlDialect::sdSQLite);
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
  } catch (const EMarkerError& e) {
    EXPECT_STREQ(e.what(), "参数“v”：此处不允许该值");
  }
  FreeTranslator();
}

}  // namespace
