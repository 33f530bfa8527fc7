/*
 * Tests the alias preview in two steps. PlanAliasPreview sorts a target into a value reference, a
 * single data set, a missing data set or mixed text, and lists its parameters. RunAliasPreview
 * then fills those parameters from a dictionary and writes the text. MixedPreviewParams collects
 * parameters from the markers and from the SQL of the data sets they name. EvaluateAliasMarker
 * reads a single marker. The data sets and aliases come from the TPreviewWorld fixture through
 * Env().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Base/Errors.h"
#include "Core/AliasPreview.h"
#include "PreviewTestUtil.h"

namespace {

using PK = TAliasPreviewKind;

struct AliasPreviewTest : ::testing::Test, TPreviewWorld {
  // Plans and runs against the same Env(), so a data set added in a test body is seen by both
  // steps.
  std::string Preview(const std::string& target, const TParamDict& dict = {}) {
    const TAliasPreviewPlan plan = PlanAliasPreview(target, Env());
    return RunAliasPreview(plan, dict, Env());
  }
  static std::vector<std::string> Names(const std::vector<TParamDef>& defs) {
    std::vector<std::string> r;
    for (const auto& d : defs) r.push_back(d.Name);
    return r;
  }
};

}  // namespace

// An alias between '&' signs is expanded before the target is classified. A data set whose SQL is
// only blanks counts as not found. Any text around a marker, or a second marker, makes the target
// mixed.
TEST_F(AliasPreviewTest, TargetsAreClassified) {
  AddDataSet("empty_sql", "  ");
  Aliases->Add("s", "{% sales.ROWCOUNT() %}");
  struct TCase {
    const char* Target;
    PK Kind;
  };
  const TCase cases[] = {
      {"{%= |a| + 1 %}", PK::apValueRef},
      {"{% sales.SUM(amount) %}", PK::apDataSet},
      {"sales.ROWCOUNT()", PK::apDataSet},  // a chain without braces
      {"&s&", PK::apDataSet},               // an alias expanded first
      {"{% nosuch.SUM(x) %}", PK::apDataSetNotFound},
      {"{% empty_sql.SUM(x) %}", PK::apDataSetNotFound},
      {"Total: {% sales.ROWCOUNT() %}", PK::apMixed},
      {"{% sales.ROWCOUNT() %} rows", PK::apMixed},
      {"{% sales.ROWCOUNT() %}{% totals.VALUE(all) %}", PK::apMixed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Target);
    EXPECT_EQ(PlanAliasPreview(c.Target, Env()).Kind, c.Kind);
  }
}

// Sum of the amounts: 1.5 × (1 + … + 250) = 1.5 × 31375 = 47062.5.
TEST_F(AliasPreviewTest, SingleMarkersGiveTheirChainResult) {
  // amount = id * 1.5 over 250 rows.
  EXPECT_EQ(Preview("{% sales.SUM(amount) %}"), "47062.5");
  EXPECT_EQ(Preview("sales.ROWCOUNT()"), "250");
  EXPECT_EQ(Preview("{% totals.VALUE(north) %}"), "10");
  EXPECT_EQ(Preview("{% sales.FILTER(地区 = '北').ROWCOUNT() %}"), "83");
  // 47062.5 / 4 = 11765.625, which TRIMROUND(1) writes as 11765.6.
  EXPECT_EQ(Preview("{% sales.SUM(amount).DIV(4).TRIMROUND(1) %}"), "11765.6");
}

TEST_F(AliasPreviewTest, FilterTakesPipeParametersAsQuotedLiterals) {
  const TAliasPreviewPlan plan = PlanAliasPreview("{% sales.FILTER(region = |r|).ROWCOUNT() %}", Env());
  ASSERT_EQ(Names(plan.Params), std::vector<std::string>{"r"});
  EXPECT_EQ(RunAliasPreview(plan, {{"r", "North"}}, Env()), "83");
  // The quote in O'Brien stays inside the literal instead of ending it, so the filter runs and
  // simply matches no row.
  EXPECT_EQ(RunAliasPreview(plan, {{"r", "O'Brien"}}, Env()), "0");
  // A value that would widen the filter stays one literal.
  EXPECT_EQ(RunAliasPreview(plan, {{"r", "x' OR region <> 'y"}}, Env()), "0");
}

TEST_F(AliasPreviewTest, WholeSetShowsFiftyRecordsTabSeparated) {
  AddDataSet("sixty", "SELECT id, region FROM sales WHERE id <= 60 ORDER BY id");
  const std::string text = Preview("{% sixty %}");
  const auto lines = StrUtils::Split(text, '\n');
  EXPECT_EQ(lines.size(), 50u);
  // Records are joined by "\r\n", so splitting on '\n' leaves a trailing '\r' on every line except
  // the last. The 60 rows are cut to 50.
  EXPECT_EQ(lines.front(), "1\tSouth\r");
  EXPECT_EQ(lines.back(), "50\tEast");
}

TEST_F(AliasPreviewTest, ValueReferencePreview) {
  EXPECT_EQ(PlanAliasPreview("{%= |a| + 1 %}", Env()).Params.size(), 1u);
  EXPECT_EQ(Preview("{%= |a| + 1 %}", {{"a", "41"}}), "42");
  EXPECT_EQ(Preview("{%= sales.SUM(amount) %}"), "47062.5");
  // The parameter text "2" is read as a number: 1.5 × 2 = 3.
  EXPECT_EQ(Preview("{%= 1.5 * |a| %}", {{"a", "2"}}), "3");
}

TEST_F(AliasPreviewTest, MixedTextReplacesEveryMarkerInPlace) {
  EXPECT_EQ(Preview("Rows: {% sales.ROWCOUNT() %}, north: {% totals.VALUE(north) %}; {%= |a| * 2 %} ok", {{"a", "4"}}),
            "Rows: 250, north: 10; 8 ok");
  // An inner marker goes first; an unknown data set gives empty text; a marker of no
  // data set stays.
  EXPECT_EQ(Preview("[{% totals.VALUE({% totals.VALUE(all) %}) %}] [{% nosuch.SUM(x) %}] [{% .x %}]"),
            "[] [] [{% .x %}]");
  // Inserted values are not read again.
  EXPECT_EQ(Preview("a {%= |v| %} b {% sales.ROWCOUNT() %}", {{"v", "{% sales.ROWCOUNT() %}"}}),
            "a {% sales.ROWCOUNT() %} b 250");
}

TEST_F(AliasPreviewTest, MixedParametersComeFromMarkersAndTheirDataSets) {
  AddDataSet("byRegion", "SELECT * FROM sales WHERE region = ${region} AND id < {%= |limit:integer| %}");
  const std::vector<TParamDef> params = MixedPreviewParams(
      "x {% byRegion.FILTER(a = | month-1| AND b = |c |).VALUE(|kind:select(a,b)|) %} {%= who %} {%= a + b %} {% sales.x %}",
      Env());
  // The pipe parameters of the marker come first, in the order written, then the data set's
  // ${region} and |limit|, then the bare name of a value marker. "a + b" and "sales.x" add no
  // name.
  EXPECT_EQ(Names(params), (std::vector<std::string>{"month", "kind", "region", "limit", "who"}));
  // The text after ':' gives the type "select", and the text inside its parentheses gives the
  // options.
  EXPECT_EQ(params[1].DataType, "select");
  EXPECT_EQ(params[1].Options, "a,b");
  EXPECT_EQ(params[3].DataType, "integer");
}

TEST_F(AliasPreviewTest, SingleDataSetWithoutConnectionOrResultRaises) {
  AddDataSet("orphan", "SELECT 1", 777);
  const TAliasPreviewPlan plan = PlanAliasPreview("{% orphan.ROWCOUNT() %}", Env());
  ASSERT_EQ(plan.Kind, PK::apDataSet);
  // With one data set the connect failure reaches the caller as EDBError with this message key.
  EXPECT_THAT([&] { RunAliasPreview(plan, {}, Env()); }, testing::ThrowsMessage<EDBError>("dsetedit.connectFailed"));
  // In mixed text the same degrades to empty text.
  EXPECT_EQ(Preview("n={% orphan.ROWCOUNT() %}"), "n=");
}

TEST_F(AliasPreviewTest, EmbeddedMarkerWithoutDataSetIsItsBody) {
  // A value marker whose data set is unknown gives back its body without braces. A bare chain on a
  // known set is evaluated.
  EXPECT_EQ(EvaluateAliasMarker("{%= nosuch.SUM(x) %}", {}, Env()), "nosuch.SUM(x)");
  EXPECT_EQ(EvaluateAliasMarker("totals.VALUE(all)", {}, Env()), "42.5");
}
