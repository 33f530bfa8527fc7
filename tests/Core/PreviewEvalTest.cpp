#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Base/Errors.h"
#include "Core/PreviewEval.h"
#include "PreviewTestUtil.h"

using testing::HasSubstr;

namespace {

struct PreviewEvalTest : ::testing::Test, TPreviewWorld {
  std::string SqlPreview(const std::string& sql, const TParamDict& dict) {
    return PreviewSQLText(sql, &dict, LocalID, Env());
  }
};

}  // namespace

TEST_F(PreviewEvalTest, SqlPreviewQuotesValuesWithStandardDoubling) {
  EXPECT_EQ(SqlPreview("SELECT * FROM t WHERE name = ${p}", {{"p", "O'Brien"}}),
            "SELECT * FROM t WHERE name = 'O''Brien'");
  // No dictionary: the SQL as written.
  EXPECT_EQ(PreviewSQLText("SELECT ${p}", nullptr, LocalID, Env()), "SELECT ${p}");
}

TEST_F(PreviewEvalTest, RefusedValueStopsThePreview) {
  EXPECT_THAT([&] { SqlPreview("SELECT * FROM sales WHERE id = |id|", {{"id", "1 OR 1=1"}}); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr("Parameter 'id': value not allowed here")));
}

TEST_F(PreviewEvalTest, ValueReferenceLooksUpAnotherDataSet) {
  struct TCase {
    const char* Sql;
    const char* Expected;
  };
  const TCase cases[] = {
      // The first record's field, as a number in code.
      {"SELECT {%= totals.VALUE(total) %} AS t", "SELECT 42.5 AS t"},
      // A key looked up in column 0; the name of the data set ignores case.
      {"SELECT {%= TOTALS.VALUE(north) %}", "SELECT 10"},
      // COLUMN names the field as well; without a step, the first field. Without a
      // point the expression evaluator has it, and an unknown name is itself.
      {"SELECT '{%= totals.COLUMN(name) %}', '{%= totals %}'", "SELECT 'all', 'totals'"},
      {"SELECT '{%= totals.FILTER(x = 1) %}'", "SELECT 'all'"},
      // No such data set: empty text.
      {"SELECT '{%= nosuch.VALUE(x) %}'", "SELECT ''"},
      // Arithmetic with a point is no lookup.
      {"SELECT {%= 1.5 * 2 %}", "SELECT 3"},
      // A looked-up value goes in quoted and escaped where it stands.
      {"SELECT '{%= totals.VALUE(O'Brien) %}' AS k, {%= totals.VALUE(O'Brien) %}", "SELECT '7' AS k, 7"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(SqlPreview(c.Sql, {}), c.Expected);
  }
}

TEST_F(PreviewEvalTest, LookedUpTextIsCheckedAsAnyValue) {
  AddDataSet("words", "SELECT 'x; DROP TABLE t' AS w");
  EXPECT_EQ(SqlPreview("SELECT * FROM t WHERE w = '{%= words.VALUE(w) %}'", {}),
            "SELECT * FROM t WHERE w = 'x; DROP TABLE t'");
  EXPECT_THAT([&] { SqlPreview("SELECT * FROM t WHERE w = {%= words.VALUE(w) %}", {}); },
              testing::ThrowsMessage<std::runtime_error>(HasSubstr("value not allowed here")));
}

TEST_F(PreviewEvalTest, ValueHoldingAValueReferenceGoesInOnce) {
  // The value's "{%= %}" is text: it is not evaluated, and resolution ends.
  EXPECT_EQ(SqlPreview("SELECT * FROM t WHERE a = ${p} AND b = '|q|'", {{"p", "{%= x %}"}, {"q", "{%= totals %}"}}),
            "SELECT * FROM t WHERE a = '{%= x %}' AND b = '{%= totals %}'");
}

TEST_F(PreviewEvalTest, ReferencesAcrossLinesAreFoundAsTheRunFindsThem) {
  EXPECT_EQ(SqlPreview("SELECT {%=\n  totals.VALUE(total)\n%}", {}), "SELECT 42.5");
}

TEST_F(PreviewEvalTest, LookupInsideALookedUpDataSetsSql) {
  AddDataSet("chained", "SELECT name FROM totals WHERE total = {%= totals.VALUE(north) %}");
  EXPECT_EQ(SqlPreview("SELECT '{%= chained.VALUE(name) %}'", {}), "SELECT 'north'");
  // A data set whose SQL looks itself up ends instead of recursing for ever.
  AddDataSet("loop", "SELECT '{%= loop.VALUE(x) %}' AS x");
  EXPECT_EQ(SqlPreview("SELECT '{%= loop.VALUE(x) %}'", {}), "SELECT ''");
}

TEST_F(PreviewEvalTest, EvaluateValueRefDegradesToEmptyText) {
  const TPreviewEnv env = Env();
  EXPECT_EQ(EvaluateValueRef("totals", nullptr, env), "");
  EXPECT_EQ(EvaluateValueRef("nosuch.VALUE(x)", nullptr, env), "");
  AddDataSet("broken", "SELECT * FROM no_such_table");
  EXPECT_EQ(EvaluateValueRef("broken.VALUE(x)", nullptr, env), "");
  AddDataSet("none", "SELECT * FROM totals WHERE 1 = 0");
  EXPECT_EQ(EvaluateValueRef("none.VALUE(total)", nullptr, env), "");
  AddDataSet("orphan", "SELECT 1", -1);
  EXPECT_EQ(EvaluateValueRef("orphan.VALUE(x)", nullptr, env), "");
  EXPECT_EQ(EvaluateValueRef("sales.VALUE(地区)", nullptr, env), "南");
}

TEST_F(PreviewEvalTest, DataPreviewReadsAtMostOneHundredRows) {
  const TTextGrid grid = ReadPreviewData(LocalID, "SELECT * FROM sales ORDER BY id", nullptr, Env());
  EXPECT_EQ(grid.Header, (std::vector<std::string>{"id", "region", "地区", "amount", "note"}));
  ASSERT_EQ(grid.Rows.size(), 100u);
  EXPECT_EQ(grid.Rows[0], (std::vector<std::string>{"1", "South", "南", "1.5", "n1"}));
  EXPECT_EQ(grid.Rows[9][4], "");  // NULL
  EXPECT_EQ(grid.Rows[99][0], "100");
  // It knows that there were more; with 100 or fewer it says there were none.
  EXPECT_TRUE(grid.MoreRows);
  for (const char* sql : {"SELECT * FROM sales WHERE id <= 100", "SELECT * FROM sales WHERE id <= 3"})
    EXPECT_FALSE(ReadPreviewData(LocalID, sql, nullptr, Env()).MoreRows) << sql;
}

TEST_F(PreviewEvalTest, DataPreviewResolvesWithTheConnectionsQuoting) {
  const TParamDict dict{{"r", "North"}};
  const TTextGrid grid =
      ReadPreviewData(LocalID, "SELECT count(*) FROM sales WHERE region = ${r} AND id <= {%= totals.VALUE(north) %}",
                      &dict, Env());
  ASSERT_EQ(grid.Rows.size(), 1u);
  EXPECT_EQ(grid.Rows[0][0], "3");
}

TEST_F(PreviewEvalTest, DataPreviewWithoutConnectionOrResult) {
  EXPECT_THAT([&] { ReadPreviewData(9999, "SELECT 1", nullptr, Env()); },
              testing::ThrowsMessage<EDBError>("dsetedit.connectFailed"));
  EXPECT_THROW(ReadPreviewData(LocalID, "SELECT * FROM no_such_table", nullptr, Env()), EDBError);
}

TEST_F(PreviewEvalTest, NeedsParamDictForParametersOrValueReferences) {
  EXPECT_FALSE(NeedsParamDict("SELECT 1"));
  EXPECT_TRUE(NeedsParamDict("SELECT ${a}"));
  EXPECT_TRUE(NeedsParamDict("SELECT {%= totals %}"));
}

TEST_F(PreviewEvalTest, PostgresDataPreviewStopsAtOneHundred) {
  const int32_t pg = AddPostgres();
  if (!pg) GTEST_SKIP() << "CALVENDRIX_TEST_PG_* not set";
  const TTextGrid grid = ReadPreviewData(pg, "SELECT g AS n FROM generate_series(1, 250) AS g", nullptr, Env());
  EXPECT_EQ(grid.Header, std::vector<std::string>{"n"});
  EXPECT_EQ(grid.Rows.size(), 100u);
  EXPECT_TRUE(grid.MoreRows);
  // Quoting by the server's own escape.
  const TParamDict dict{{"p", "O'Brien\\"}};
  const TTextGrid quoted = ReadPreviewData(pg, "SELECT ${p} AS v", &dict, Env());
  EXPECT_EQ(quoted.Rows.at(0).at(0), "O'Brien\\");
}
