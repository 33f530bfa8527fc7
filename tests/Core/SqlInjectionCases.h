#pragma once
// The injection table run against every database: each value is resolved into a set
// of queries through ResolveSQLWithParams and executed; every query must return exactly
// the rows that the literal value selects, and the tables must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Base/Errors.h"
#include "Core/MarkerParser.h"
#include "Database/DBBase.h"

namespace SqlInjection {

// The rows of table t (one text column "name"); the values below are among them, so a
// correct query returns exactly one row for "=", and every row holding it for LIKE.
inline const std::vector<std::string>& Rows() {
  static const std::vector<std::string> rows = {
      "alice", "bob", "O'Brien", "' OR 1=1 --", "\\' OR 1=1 -- ", "x'; DROP TABLE t; --", "${other}",
      "|other|", "back\\slash", " OR 1=1 OR name="};
  return rows;
}

inline const std::vector<std::string>& Values() {
  static const std::vector<std::string> values = {
      "' OR 1=1 --", "\\' OR 1=1 -- ", "x'; DROP TABLE t; --", "${other}", "|other|", "O'Brien", "back\\slash",
      " OR 1=1 OR name="};
  return values;
}

// SQL to create the fixture: tables t and victim. Inserted through the standard form,
// with backslashes doubled where the dialect escapes them.
inline std::vector<std::string> SetupStatements(bool backslashEscapes) {
  std::vector<std::string> st = {"CREATE TABLE t (name VARCHAR(100))", "CREATE TABLE victim (id INT)",
                                 "INSERT INTO victim VALUES (1)"};
  for (const auto& r : Rows()) {
    std::string lit;
    for (char c : r) {
      if (c == '\'') lit += "''";
      else if (c == '\\' && backslashEscapes) lit += "\\\\";
      else lit.push_back(c);
    }
    st.push_back("INSERT INTO t VALUES ('" + lit + "')");
  }
  return st;
}

using TQuery = std::function<std::vector<std::string>(const std::string& sql)>;

struct TForm {
  const char* Sql;
  bool Contains = false;  // LIKE '%v%': every row holding the value
};

// Templates whose comments only that server reads so: the value must stay in its
// literal there (read another way, the quote of "don't" would let it out).
inline std::vector<TForm> DialectForms(TSqlDialect dialect) {
  switch (dialect) {
    case TSqlDialect::sdPostgreSQL:
    case TSqlDialect::sdMSSQL:
    case TSqlDialect::sdDuckDB:
      return {{"SELECT name FROM t /* outer /* inner */ don't */ WHERE name = '${v}'"}};
    case TSqlDialect::sdMySQL:
      return {{"SELECT name FROM t # don't\nWHERE name = '${v}'"},
              {"SELECT name FROM t WHERE 2=1--1 AND name = '${v}'"},
              {"SELECT name FROM t /*! WHERE name = '${v}' */"},
              {"SELECT name FROM t /*M! WHERE name = '${v}' */"}};  // MariaDB runs it; MySQL would not
    case TSqlDialect::sdSQLite:
      return {{"SELECT name FROM t /* not /* nested */ WHERE name = '${v}'"}};
    default:
      return {};
  }
}

// Runs the table. exec runs one SQL text and returns the first column of its rows
// (throwing on a database error); quoter is the connection's escape.
inline void Run(const TQuery& exec, const TSqlQuoter& quoter, TSqlDialect dialect) {
  std::vector<TForm> forms = {
      {"SELECT name FROM t WHERE name = ${v}"},
      {"SELECT name FROM t WHERE name = '|v|'"},
      {"SELECT name FROM t WHERE name = '{%= |v| %}'"},
      {"SELECT name FROM t WHERE name = COALESCE(|v|, 'none')"},
      {"SELECT name FROM t WHERE name LIKE '%|v|%'", true},
      // Commented out: the value goes into the comment and stays there.
      {"SELECT name FROM t WHERE name = '${v}' -- AND name = '${v}'"},
      {"SELECT name FROM t /* AND name = '${v}' */ WHERE name = '|v|'"},
  };
  for (const TForm& f : DialectForms(dialect)) forms.push_back(f);
  for (const auto& v : Values()) {
    TParamDict dict{{"v", v}, {"other", "alice"}};
    for (const auto& f : forms) {
      SCOPED_TRACE(std::string(f.Sql) + " with " + v);
      const std::string sql = TMarkerParser::ResolveSQLWithParams(f.Sql, &dict, quoter, dialect);
      std::vector<std::string> got = exec(sql);
      std::vector<std::string> want;
      // LIKE reads a backslash as its escape on some servers; those values are for "=".
      if (f.Contains && v.find('\\') != std::string::npos) continue;
      for (const auto& r : Rows())
        if (f.Contains ? r.find(v) != std::string::npos : r == v) want.push_back(r);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << sql;
    }
    // In an unquoted position such a value is refused before anything runs.
    EXPECT_THROW(TMarkerParser::ResolveSQLWithParams("SELECT name FROM t WHERE name = |v|", &dict, quoter, dialect),
                 EMarkerError)
        << v;
  }
  // A typed reference takes only its type: a column name would make the condition true
  // for every row.
  for (const char* sql : {"SELECT name FROM t WHERE name = |v:int|", "SELECT name FROM t WHERE name = |v:select(1,2)|",
                          "SELECT name FROM t WHERE name = {%= |v| %}"}) {
    TParamDict dict{{"v", "name"}};
    EXPECT_THROW(TMarkerParser::ResolveSQLWithParams(sql, &dict, quoter, dialect), EMarkerError) << sql;
  }
  EXPECT_EQ(exec("SELECT CAST(COUNT(*) AS CHAR(10)) FROM victim").size(), 1u);
  EXPECT_EQ(exec("SELECT name FROM t").size(), Rows().size());
}

}  // namespace SqlInjection
