#include <gtest/gtest.h>

#include "Core/ChainEval.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "TextTable.h"

namespace {


TDataSet Orders() {
  return TextTable({"city", "amount", "kind"},
               {{"北京", "100", "1"}, {"上海", "20", "2"}, {"北京", "1.5", "2"}, {"广州", "2", "1"}});
}

std::string Eval(const char* marker, TChainEvaluator kind = TChainEvaluator::ceDocument,
                 TChainHooks hooks = {}) {
  TDataSet ds = Orders();
  return EvaluateChain(&ds, TMarkerParser::ParseMarkerChain(marker), kind, hooks).Value;
}

TEST(ChainEval, DocumentCases) {
  const std::pair<const char*, const char*> cases[] = {
      {"ds.SUM(amount)", "123.5"},
      {"ds.SUM(1)", "123.5"},
      {"ds.sum(AMOUNT)", "123.5"},
      {"ds.SUM(nosuch)", "0"},
      {"ds.SUM()", "0"},
      {"ds.FILTER(city = '北京').SUM(amount)", "101.5"},
      {"ds.SORTBY(amount).FILTER(kind = 2)", "北京"},  // filter first, then sort
      {"ds.FILTER(kind = 2).SORTBY(amount)", "北京"},
      {"ds.FILTER(kind = 2).FILTER(amount > 10).ROWCOUNT()", "1"},
      {"ds.FILTER(kind = 9).ROWCOUNT()", "0"},
      {"ds.SUM(1).ROWCOUNT()", "4"},
      {"ds.ROWCOUNT().TRIMROUND(2)", "4"},
      {"ds.LISTTEXT(city)", "北京、上海、北京和广州"},
      {"ds.VALUE(上海)", "20"},
      {"ds.VALUE(20, \"true\")", "上海"},
      {"ds.VALUE(amount)", "100"},
      {"ds.VALUE(amount).ADD(19.6).TRIMROUND(0)", "120"},
      {"ds.VALUE(上海).DIV(0)", "20"},
      {"ds.VALUE(上海).DIV(8).MULTI(2)", "5"},
      {"ds.COLUMN(1)", "100"},
      {"ds.COLUMN(amount).TRIMROUND(1)", "100"},
      {"ds.SORTBY(amount, d).COLUMN(1)", "100"},
      {"ds.SORTBY(amount).FIRSTN(1).ADDNO(no)", "1"},
      {"ds.ADDNO(no).FILTER(kind = 2).LISTTEXT(no)", "1、2"},
      {"ds.FILTER(kind = 9).EMPTY('none')", "none"},
      {"ds.VALUE(上海).TB_BFB(1)", "同比增长20%"},
      {"ds.VALUE(上海).TB_BFB().WC_BH()", "比上年同期前进20位"},
      {"ds.VALUE(北京).WC_INT1()", "1"},
      {"ds.VALUE(上海).XS_BFD(0)", "高出序时进度20个百分点"},
      {"ds.VALUE(广州).TRIMROUND(2).WC_TEXT2()", "第1位和第3位"},
      {"ds.VALUE(上海).NOSUCH(1)", "20"},
      {"ds.VALUE(city).TRIMROUND(1)", "0"},  // no number: 0 in the document evaluator
  };
  for (const auto& [marker, expect] : cases) EXPECT_EQ(Eval(marker), expect) << marker;
}

TEST(ChainEval, EvaluatorDifferences) {
  using K = TChainEvaluator;
  // FILTER: joined in the document and alias evaluators, last one in the spreadsheet run.
  EXPECT_EQ(Eval("ds.FILTER(kind = 2).FILTER(amount > 10).ROWCOUNT()", K::ceAliasPreview), "1");
  EXPECT_EQ(Eval("ds.FILTER(kind = 2).FILTER(amount > 10).ROWCOUNT()", K::ceSpreadsheet), "2");
  // FIRSTN, ADDNO and XS_BFD are ignored by the spreadsheet run; SKIPCOLUMN only there.
  EXPECT_EQ(Eval("ds.FIRSTN(1).ROWCOUNT()", K::ceSpreadsheet), "4");
  EXPECT_EQ(Eval("ds.FIRSTN(1).ROWCOUNT()", K::ceAliasPreview), "1");
  EXPECT_EQ(Eval("ds.SKIPCOLUMN(1)", K::ceSpreadsheet), "100");
  EXPECT_EQ(Eval("ds.SKIPCOLUMN(1)", K::ceDocument), "北京");
  EXPECT_EQ(Eval("ds.VALUE(上海).XS_BFD()", K::ceSpreadsheet), "20");
  // LISTTEXT in the spreadsheet run joins with "、" only and fails on an unknown field.
  EXPECT_EQ(Eval("ds.LISTTEXT(city)", K::ceSpreadsheet), "北京、上海、北京、广州");
  EXPECT_THROW(Eval("ds.LISTTEXT(nosuch)", K::ceSpreadsheet), std::runtime_error);
  EXPECT_EQ(Eval("ds.LISTTEXT(nosuch)", K::ceDocument), "");
  // TRIMROUND on a value that is no number; EMPTY not in the alias preview.
  EXPECT_EQ(Eval("ds.VALUE(city).TRIMROUND(1)", K::ceSpreadsheet), "北京");
  EXPECT_EQ(Eval("ds.FILTER(kind = 9).EMPTY('none')", K::ceAliasPreview), "");
  EXPECT_EQ(Eval("ds.FILTER(kind = 9).EMPTY('none')", K::ceSpreadsheet), "none");
  // SUM: 10 decimals in document and spreadsheet, the general form in the preview.
  TDataSet tiny = TextTable({"a"}, {{"0.00000000001"}});
  EXPECT_EQ(EvaluateChain(&tiny, TMarkerParser::ParseMarkerChain("t.SUM(a)"), K::ceDocument).Value, "0");
  EXPECT_EQ(EvaluateChain(&tiny, TMarkerParser::ParseMarkerChain("t.SUM(a)"), K::ceAliasPreview).Value, "1E-11");
  // Alias preview: TRIMROUND of the first value reads commas away; no number gives empty.
  TDataSet commas = TextTable({"a"}, {{"1,234.56"}});
  EXPECT_EQ(EvaluateChain(&commas, TMarkerParser::ParseMarkerChain("t.VALUE(a).TRIMROUND(1)"), K::ceAliasPreview).Value, "1234.6");
  EXPECT_EQ(EvaluateChain(&commas, TMarkerParser::ParseMarkerChain("t.TRIMROUND(1)"), K::ceAliasPreview).Value, "");
  // The document evaluator gives nothing at all for a set without records.
  TDataSet none = TextTable({"a"}, {});
  EXPECT_EQ(EvaluateChain(&none, TMarkerParser::ParseMarkerChain("t.EMPTY(x)"), K::ceDocument).Value, "");
}

TEST(ChainEval, TrimRoundOnFirstValue) {
  for (auto [v, n, expect] : {std::tuple{"120", "", "120"}, {"2.5", "", "2"}, {"3.14159", "2", "3.14"},
                              {"2.50", "1", "2.5"}, {"-0.4", "0", "0"}}) {
    TDataSet ds = TextTable({"a"}, {{v}, {"9.99"}});
    std::string marker = std::string("t.TRIMROUND(") + n + ")";
    auto r = EvaluateChain(&ds, TMarkerParser::ParseMarkerChain(marker), TChainEvaluator::ceDocument);
    EXPECT_EQ(r.Value, expect) << v;
    EXPECT_EQ(ds.StringAt(0, 0), v);  // the given set is not rounded
  }
  TDataSet bad = TextTable({"a"}, {{"x"}});
  EXPECT_THROW(EvaluateChain(&bad, TMarkerParser::ParseMarkerChain("t.TRIMROUND(1)"), TChainEvaluator::ceDocument),
               EConvertError);
}

TEST(ChainEval, DocumentReadsTheCurrentRecord) {
  TDataSet ds = Orders();
  ds.SetRecNo(2);
  EXPECT_EQ(EvaluateChain(&ds, TMarkerParser::ParseMarkerChain("ds"), TChainEvaluator::ceDocument).Value, "北京");
  EXPECT_EQ(ds.StringAt(ds.RecNo(), 1), "1.5");
  EXPECT_EQ(EvaluateChain(&ds, TMarkerParser::ParseMarkerChain("ds.VALUE(amount)"), TChainEvaluator::ceDocument).Value, "100");
  ds.SetRecNo(1);
  EXPECT_EQ(EvaluateChain(&ds, TMarkerParser::ParseMarkerChain("ds"), TChainEvaluator::ceSpreadsheet).Value, "北京");
  ds.SetRecNo(1);
  EXPECT_EQ(EvaluateChain(&ds, TMarkerParser::ParseMarkerChain("ds"), TChainEvaluator::ceDocument).Value, "上海");
}

TEST(ChainEval, InPlaceOperationsChangeTheGivenSet) {
  TDataSet ds = Orders();
  EvaluateChain(&ds, TMarkerParser::ParseMarkerChain("ds.SORTBY(amount).FIRSTN(3)"), TChainEvaluator::ceDocument);
  ASSERT_EQ(ds.RecordCount(), 3u);
  EXPECT_EQ(ds.StringAt(0, 1), "1.5");
  TDataSet kept = Orders();
  EvaluateChain(&kept, TMarkerParser::ParseMarkerChain("ds.FILTER(kind = 1).SORTBY(amount).FIRSTN(1)"),
                TChainEvaluator::ceDocument);
  EXPECT_EQ(kept.RecordCount(), 4u);
  EXPECT_EQ(kept.StringAt(0, 1), "100");
}

TEST(ChainEval, HooksForEmbeddedChainsAndFilters) {
  TChainHooks hooks;
  std::vector<std::string> seen;
  hooks.EvaluateEmbedded = [&seen](const std::string& text) {
    seen.push_back(text);
    return std::string(text.find("SUM") != std::string::npos ? "10" : "上海");
  };
  hooks.ResolveFilter = [](const std::string& f) { return f == "kind = |k|" ? std::string("kind = 1") : f; };
  EXPECT_EQ(Eval("ds.VALUE(上海).ADD(other.SUM(x))", TChainEvaluator::ceDocument, hooks), "30");
  EXPECT_EQ(Eval("ds.VALUE(other.VALUE(k))", TChainEvaluator::ceDocument, hooks), "20");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "{%=other.VALUE(k)%}");
  EXPECT_EQ(Eval("ds.FILTER('kind = |k|').ROWCOUNT()", TChainEvaluator::ceDocument, hooks), "2");
  // The spreadsheet run takes a key that evaluates to another chain as the value.
  TChainHooks twice;
  twice.EvaluateEmbedded = [](const std::string& text) {
    return std::string(text.find("first") != std::string::npos ? "b.VALUE(second)" : "42");
  };
  EXPECT_EQ(Eval("ds.VALUE(a.VALUE(first))", TChainEvaluator::ceSpreadsheet, twice), "42");
  EXPECT_EQ(Eval("ds.VALUE(a.VALUE(first))", TChainEvaluator::ceDocument, twice), "");
  // Without hooks an embedded operand counts as 0.
  EXPECT_EQ(Eval("ds.VALUE(上海).ADD(other.SUM(x))"), "20");
}

TEST(ChainEval, CollectReadsArguments) {
  auto s = CollectChain(TMarkerParser::ParseMarkerChain("ds.FIRSTN(x).MAXN(2).TRIMROUND().TB_BFD(y).TB_ZJS().ADD(1.5).SUBTRACT(z)"),
                        TChainEvaluator::ceDocument);
  EXPECT_EQ(s.FirstN, -1);
  EXPECT_EQ(s.MaxN, 2);
  EXPECT_EQ(s.TrimRoundDigits, 0);
  EXPECT_EQ(s.TB_BFDDigits, 0);
  EXPECT_EQ(s.TB_ZJSDigits, -1);
  ASSERT_EQ(s.ArithOps.size(), 2u);
  EXPECT_EQ(s.ArithOps[0].OpValue, 1.5);
  EXPECT_EQ(s.ArithOps[1].OpName, "SUBTRACT");
  EXPECT_EQ(s.ArithOps[1].OpValue, 0);
  auto cols = CollectChain(TMarkerParser::ParseMarkerChain("ds.SORTBY('region,amount', 'a,d').COLUMN('a', b)"),
                           TChainEvaluator::ceSpreadsheet);
  EXPECT_EQ(cols.SortFields, "region,amount");
  EXPECT_EQ(cols.SortDirs, "a,d");
  EXPECT_EQ(cols.ColumnSpec, "a,b");
}

}  // namespace
