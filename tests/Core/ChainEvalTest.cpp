#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <utility>

#include "Base/Errors.h"
#include "Core/AliasPreview.h"
#include "Core/ChainEval.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "TextTable.h"

namespace {

using K = TChainEvaluator;
using ::testing::ElementsAre;

TDataSet Orders() {
  return TextTable({"city", "amount", "kind"},
               {{"北京", "100", "1"}, {"上海", "20", "2"}, {"北京", "1.5", "2"}, {"广州", "2", "1"}});
}

TDataSet Regions() { return TextTable({"region", "amount"}, {{"West", "10"}, {"East", "30"}, {"North", "20"}}); }

std::string Eval(const char* marker, K kind = K::ceDocument, TChainHooks hooks = {}) {
  TDataSet ds = Orders();
  return EvaluateChain(&ds, marker, kind, hooks).Value;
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
      {"ds.SUM(1).ROWCOUNT", "4"},  // operations without arguments need no parentheses
      {"ds.ROWCOUNT().TRIMROUND(2)", "4"},
      {"ds.LISTTEXT(city)", "北京、上海、北京、广州"},
      {"ds.VALUE(上海)", "20"},
      {"ds.VALUE(20, \"true\")", "上海"},
      {"ds.VALUE(amount)", "100"},
      {"ds.VALUE(amount).ADD(19.6).TRIMROUND(0)", "120"},
      {"ds.VALUE(上海).DIV(0)", "#DIV/0!"},  // a number divided by zero shows the error
      {"ds.VALUE(上海).DIV(8).MULTI(2)", "5"},
      {"ds.COLUMN(1)", "100"},
      {"ds.COLUMN(amount).TRIMROUND(1)", "100"},
      {"ds.COLUMN(kind).COLUMN(amount)", "1"},  // the lists of both COLUMNs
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
      {"ds.VALUE(city).TRIMROUND(1)", "北京"},  // no number: the text stays
      {"ds", "北京"},
      {"ds.amount", "100"},  // the text after the first "." names a field
      {"ds.amount v", "100"},  // keywords end the chain: the step before them is the field
      {"{%=ds.amount%}", "100"},
  };
  for (const auto& [marker, expect] : cases) EXPECT_EQ(Eval(marker), expect) << marker;
}

// Chains evaluated in each reading: every reading takes every operation; a letter, a
// text, a workbook cell and the alias preview read a chain alike, and the preview shows
// a set whole.
TEST(ChainEval, EachReadingOfTheSameChain) {
  struct TCase {
    const char* Body;
    const char* Document;
    const char* Spreadsheet;
    const char* Embedded;
    const char* Alias;
  };
  const TCase cases[] = {
      {"ds.SORTBY(amount, desc).FIRSTN(1)", "East", "East", "East", "East\t30"},
      {"ds.SKIPCOLUMN(1)", "10", "10", "10", "10\r\n30\r\n20"},
      {"ds.FIRSTN(2)", "West", "West", "West", "West\t10\r\nEast\t30"},
      {"ds.MAXN(1)", "West", "West", "West", "West\t10"},
      {"ds.FILTER(amount > 10).FILTER(amount < 25)", "North", "North", "North", "North\t20"},
      {"ds.ROWCOUNT()", "3", "3", "3", "3"},
      {"ds.SUM(amount).LISTTEXT(region)", "West、East、North", "West、East、North", "West、East、North",
       "West、East、North"},
      {"ds.LISTTEXT(region).SUM(amount)", "60", "60", "60", "60"},
      {"ds.COLUMN(region).COLUMN(amount)", "West", "10", "10", "West\t10\r\nEast\t30\r\nNorth\t20"},
      {"ds.VALUE(East).XS_BFD(0)", "高出序时进度30个百分点", "高出序时进度30个百分点", "高出序时进度30个百分点",
       "高出序时进度30个百分点"},
      {"ds.VALUE(region).TRIMROUND(1)", "West", "West", "West", "West"},
      {"ds.FILTER(amount > 99).EMPTY(none)", "none", "none", "none", "none"},
      {"ds.SORTBY(amount).FIRSTN(2).SUM(amount).ADD(1)", "31", "31", "31", "31"},
      {"ds.ROWCOUNT.ADD(1)", "4", "4", "4", "4"},
      {"ds.SUM(amount).DIV(7).TRIMROUND(2)", "8.57", "8.57", "8.57", "8.57"},
      {"ds.SUM(amount).DIV(7).TRIMROUND", "9", "9", "9", "9"},
      {"ds.SUM(amount).TB_BFB(0)", "同比增长60%", "同比增长60%", "同比增长60%", "同比增长60%"},
      {"ds.LISTTEXT(region).TRIMROUND(0)", "West、East、North", "West、East、North", "West、East、North",
       "West、East、North"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Body);
    const std::pair<K, const char*> readings[] = {
        {K::ceDocument, c.Document}, {K::ceSpreadsheet, c.Spreadsheet}, {K::ceEmbedded, c.Embedded}};
    for (const auto& [kind, expect] : readings) {
      TDataSet ds = Regions();
      EXPECT_EQ(EvaluateChain(&ds, c.Body, kind).Value, expect) << int(kind);
    }
    TDataSet ds = Regions();
    EXPECT_EQ(ApplyChainResult(&ds, c.Body, {}, {}), c.Alias) << "preview";
  }
}

TEST(ChainEval, EvaluatorDifferences) {
  // Every FILTER applies in every reading, each as a group of its own.
  for (K kind : {K::ceDocument, K::ceSpreadsheet, K::ceEmbedded}) {
    EXPECT_EQ(Eval("ds.FILTER(kind = 2).FILTER(amount > 10).ROWCOUNT()", kind), "1");
    EXPECT_EQ(Eval("ds.FILTER(kind = 2 OR kind = 1).FILTER(city = '北京').ROWCOUNT()", kind), "2");
  }
  // FIRSTN, ADDNO and XS_BFD count in the spreadsheet run as everywhere.
  EXPECT_EQ(Eval("ds.FIRSTN(1).ROWCOUNT()", K::ceSpreadsheet), "1");
  EXPECT_EQ(Eval("ds.ADDNO(no).FILTER(kind = 2).LISTTEXT(no)", K::ceSpreadsheet), "1、2");
  EXPECT_EQ(Eval("ds.VALUE(上海).XS_BFD()", K::ceSpreadsheet), "高出序时进度20个百分点");
  // LISTTEXT joins with "、" only; a field that is none leaves the marker empty, named.
  EXPECT_EQ(Eval("ds.LISTTEXT(city)", K::ceSpreadsheet), "北京、上海、北京、广州");
  for (K kind : {K::ceDocument, K::ceSpreadsheet}) {
    TDataSet ds = Orders();
    TChainResult r = EvaluateChain(&ds, "ds.LISTTEXT(nosuch)", kind);
    EXPECT_EQ(r.Value, "");
    EXPECT_TRUE(r.LeftEmpty);
    ASSERT_EQ(r.Notes.size(), 1u);
    EXPECT_EQ(r.Notes[0].Kind, TChainNote::cnUnknownField);
    EXPECT_EQ(r.Notes[0].Detail, "nosuch");
    // Of SUM, ROWCOUNT and LISTTEXT the last written gives the value; the others are named.
    TChainResult count = EvaluateChain(&ds, "ds.FILTER(kind = 9).SUM(amount).ROWCOUNT()", kind);
    EXPECT_EQ(count.Value, "0");
    ASSERT_EQ(count.Notes.size(), 1u);
    EXPECT_EQ(count.Notes[0].Kind, TChainNote::cnValueOpsLeftOut);
    EXPECT_EQ(count.Notes[0].Detail, "SUM");
    EXPECT_EQ(count.Notes[0].Other, "ROWCOUNT");
  }
  // An operation without the argument it reads changes nothing in the spreadsheet run;
  // SUM without one sums nothing.
  EXPECT_EQ(Eval("ds.SUM()", K::ceSpreadsheet), "0");
  EXPECT_EQ(Eval("ds.VALUE(上海).ADD()", K::ceSpreadsheet), "20");
  // A workbook cell and a value reference may write operations without arguments bare,
  // as documents do.
  EXPECT_EQ(Eval("ds.ROWCOUNT", K::ceSpreadsheet), "4");
  EXPECT_EQ(Eval("ds.FILTER(kind = 2).ROWCOUNT v dash", K::ceSpreadsheet), "2");
  EXPECT_EQ(Eval("ds.ROWCOUNT", K::ceEmbedded), "4");
  // TRIMROUND after SUM rounds the sum in every reading (123.5: half to even).
  for (K kind : {K::ceDocument, K::ceSpreadsheet, K::ceEmbedded}) {
    EXPECT_EQ(Eval("ds.SUM(amount).TRIMROUND(0)", kind), "124") << int(kind);
    EXPECT_EQ(Eval("ds.SORTBY(amount).COLUMN(amount).SUM(0).TRIMROUND(0)", kind), "124") << int(kind);
  }
  // SUM: 10 decimals, in the preview as in the reports.
  TDataSet tiny = TextTable({"a"}, {{"0.00000000001"}});
  EXPECT_EQ(EvaluateChain(&tiny, "t.SUM(a)", K::ceDocument).Value, "0");
  EXPECT_EQ(ApplyChainResult(&tiny, "t.SUM(a)", {}, {}), "0");
  // TRIMROUND of a text with a thousands comma keeps the text, in the preview too.
  TDataSet commas = TextTable({"a"}, {{"1,234.56"}});
  EXPECT_EQ(EvaluateChain(&commas, "t.VALUE(a).TRIMROUND(1)", K::ceDocument).Value, "1,234.56");
  EXPECT_EQ(ApplyChainResult(&commas, "t.VALUE(a).TRIMROUND(1)", {}, {}), "1,234.56");
  EXPECT_EQ(ApplyChainResult(&commas, "t.TRIMROUND(1)", {}, {}), "1,234.56");
  // The preview shows at most 50 records of a whole set.
  std::vector<std::vector<std::string>> many;
  for (int i = 0; i < 60; ++i) many.push_back({std::to_string(i)});
  TDataSet sixty = TextTable({"n"}, many);
  std::string table = ApplyChainResult(&sixty, "t", {}, {});
  EXPECT_EQ(table.substr(table.size() - 4), "\r\n49");
  // A set without records: its count and sum are 0 in every reading, and a field value
  // takes the empty text.
  TDataSet none = TextTable({"a"}, {});
  for (K kind : {K::ceDocument, K::ceSpreadsheet, K::ceEmbedded}) {
    EXPECT_EQ(EvaluateChain(&none, "t.ROWCOUNT", kind).Value, "0") << int(kind);
    EXPECT_EQ(EvaluateChain(&none, "t.SUM(a)", kind).Value, "0") << int(kind);
    EXPECT_EQ(EvaluateChain(&none, "t.EMPTY(x)", kind).Value, "x") << int(kind);
  }
  EXPECT_EQ(EvaluateChain(&none, "t.a", K::ceDocument).Value, "");
  EXPECT_EQ(EvaluateChain(&none, "t.a zero", K::ceSpreadsheet).Value, "0");
  // The spreadsheet run starts its empty text from the marker's keyword.
  TDataSet empty = Orders();
  TChainResult dash = EvaluateChain(&empty, "ds.FILTER(kind = 9) v dash", K::ceSpreadsheet);
  EXPECT_EQ(dash.EmptyText, "—");
  EXPECT_FALSE(dash.IsScalar);
  EXPECT_EQ(dash.WorkingSet.RecordCount(), 0u);
  // Also after a field segment, where the chain parser stops before the keyword.
  for (const char* body : {"ds.city zero", "ds.city v zero", "ds.FILTER(kind = 9).city zero"})
    EXPECT_EQ(EvaluateChain(&empty, body, K::ceSpreadsheet).EmptyText, "0") << body;
  EXPECT_EQ(EvaluateChain(&empty, "ds.EMPTY(n/a).city", K::ceSpreadsheet).EmptyText, "n/a");
}

// Sums are written as people read them: 15 significant digits, fixed notation, at most
// 10 decimals; arithmetic writes the general number text (15 significant digits); in
// the document and the spreadsheet readings alike.
TEST(ChainEval, NumberTextOfSumsAndArithmetic) {
  // 100,000 amounts with cents; the true total counted in whole cents.
  std::vector<std::vector<std::string>> many;
  int64_t cents = 0;
  for (int i = 0; i < 100000; ++i) {
    const int64_t c = 98700 + (int64_t(i) * 7919) % 100000;  // 987.00 .. 1986.99
    cents += c;
    many.push_back({std::to_string(c / 100) + "." + (c % 100 < 10 ? "0" : "") + std::to_string(c % 100)});
  }
  const std::string total = std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") +
                            std::to_string(cents % 100);
  std::string want = total;
  while (want.back() == '0') want.pop_back();
  if (want.back() == '.') want.pop_back();
  TDataSet amounts = TextTable({"a"}, many);
  struct Case { std::vector<std::string> Values; const char* Body; std::string Text; };
  const Case cases[] = {
      {{"0.1", "0.2"}, "t.SUM(a)", "0.3"},
      {{"-0.1", "-0.2"}, "t.SUM(a)", "-0.3"},
      {{"12.5", "-20", "0.25"}, "t.SUM(a)", "-7.25"},
      {{"9007199254740993"}, "t.SUM(a)", "9007199254740990"},
      {{"9007199254740993", "1"}, "t.SUM(a)", "9007199254740990"},
      {{"1e20", "1"}, "t.SUM(a)", "100000000000000000000"},
      {{"0.00000000001"}, "t.SUM(a)", "0"},
      {{"1", "2"}, "t.ROWCOUNT()", "2"},
      {{"0.1"}, "t.VALUE(a).ADD(0.2)", "0.3"},
      {{"1"}, "t.VALUE(a).DIV(3)", "0.333333333333333"},
      {{"3"}, "t.VALUE(a).MULTI(1e14)", "300000000000000"},
      {{"0.3"}, "t.VALUE(a).SUBTRACT(0.1).MULTI(3)", "0.6"},
      {{"0.1", "0.2"}, "t.SUM(a).ADD(0)", "0.3"},
  };
  for (K kind : {K::ceDocument, K::ceSpreadsheet}) {
    SCOPED_TRACE(int(kind));
    for (const auto& c : cases) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& v : c.Values) rows.push_back({v});
      TDataSet ds = TextTable({"a"}, rows);
      EXPECT_EQ(EvaluateChain(&ds, c.Body, kind).Value, c.Text) << c.Body;
    }
    EXPECT_EQ(EvaluateChain(&amounts, "t.SUM(a)", kind).Value, want);
  }
}

TEST(ChainEval, DigitCountsAreClampedToTwenty) {
  TDataSet ds = TextTable({"v"}, {{"0.1"}});
  auto decimals = [](const std::string& s) { return s.size() - std::min(s.size(), s.find('.') + 1); };
  for (K kind : {K::ceDocument, K::ceSpreadsheet, K::ceEmbedded}) {
    SCOPED_TRACE(int(kind));
    // Numbers are written with 15 significant digits, so the binary value of 0.1 never
    // shows, however many decimals are asked for.
    const std::string twenty = EvaluateChain(&ds, "t.VALUE(v).TRIMROUND(20)", kind).Value;
    EXPECT_EQ(twenty, "0.1");
    EXPECT_EQ(EvaluateChain(&ds, "t.VALUE(v).TRIMROUND(99)", kind).Value, twenty);
    EXPECT_EQ(EvaluateChain(&ds, "t.VALUE(v).TB_BFB(99)", kind).Value, "同比增长" + twenty + "%");
  }
  const std::string twenty = EvaluateChain(&ds, "t.TRIMROUND(20)", K::ceDocument).Value;
  EXPECT_EQ(twenty, "0.1");
  TDataSet third = TextTable({"v"}, {{"0.333333333333333333"}});
  EXPECT_EQ(decimals(EvaluateChain(&third, "t.TRIMROUND(20)", K::ceDocument).Value), 15u);
  EXPECT_EQ(EvaluateChain(&ds, "t.TRIMROUND(2147483647)", K::ceDocument).Value, twenty);
  EXPECT_EQ(TrimRoundValue("0.1", 500), twenty);
}

TEST(ChainEval, TrimRoundOnFirstValue) {
  for (auto [v, n, expect] : {std::tuple{"120", "", "120"}, {"2.5", "", "2"}, {"3.14159", "2", "3.14"},
                              {"2.50", "1", "2.5"}, {"-0.4", "0", "0"}}) {
    TDataSet ds = TextTable({"a"}, {{v}, {"9.99"}});
    std::string marker = std::string("t.TRIMROUND(") + n + ")";
    auto r = EvaluateChain(&ds, marker, K::ceDocument);
    EXPECT_EQ(r.Value, expect) << v;
    EXPECT_EQ(ds.StringAt(0, 0), v);  // the given set is not rounded
  }
  // A text that is no number stays as it is, named, in every reading alike.
  TDataSet bad = TextTable({"a"}, {{"x"}});
  for (K kind : {K::ceDocument, K::ceSpreadsheet}) {
    TChainResult r = EvaluateChain(&bad, "t.TRIMROUND(1)", kind);
    EXPECT_EQ(r.Value, "x");
    ASSERT_EQ(r.Notes.size(), 1u);
    EXPECT_EQ(r.Notes[0].Kind, TChainNote::cnTrimRoundText);
    EXPECT_EQ(r.Notes[0].Detail, "x");
  }
}

TEST(ChainEval, DocumentReadsTheCurrentRecord) {
  TDataSet ds = Orders();
  ds.SetRecNo(2);
  EXPECT_EQ(EvaluateChain(&ds, "ds", K::ceDocument).Value, "北京");
  EXPECT_EQ(ds.StringAt(ds.RecNo(), 1), "1.5");
  EXPECT_EQ(EvaluateChain(&ds, "ds.amount", K::ceDocument).Value, "1.5");
  EXPECT_EQ(EvaluateChain(&ds, "ds.VALUE(amount)", K::ceDocument).Value, "100");
  ds.SetRecNo(1);
  EXPECT_EQ(EvaluateChain(&ds, "ds", K::ceSpreadsheet).Value, "北京");
  ds.SetRecNo(1);
  EXPECT_EQ(EvaluateChain(&ds, "ds", K::ceDocument).Value, "上海");
}

// A table row's record is read wherever the chain's FILTER, SORTBY, FIRSTN and MAXN put
// it (a field step or COLUMN choosing the field), and nothing when they leave it out;
// whole-set values stay whole. ChainRecords lists the records a row repeats over.
TEST(ChainEval, DocumentReadsATableRowsRecord) {
  TDataSet ds = Orders();
  struct TCase {
    size_t Record;
    const char* Body;
    const char* Want;
  } cases[] = {
      {2, "ds.FILTER(kind = 2).COLUMN(amount)", "1.5"},
      {2, "ds.FILTER(kind = 2).city", "北京"},
      {1, "ds.SORTBY(amount, d).FIRSTN(3).amount", "20"},
      {3, "ds.SORTBY(amount, d).FIRSTN(3).amount", "2"},
      {0, "ds.SORTBY(amount, d).FIRSTN(2).amount", "100"},
      {3, "ds.SORTBY(amount, d).FIRSTN(2).amount", ""},  // cut away: nothing
      {0, "ds.FILTER(kind = 2).city", ""},
      {2, "ds.FILTER(kind = 2).ADDNO(no)", "2"},            // its place among the filtered
      {2, "ds.FILTER(kind = 2).amount.TRIMROUND(0)", "2"},  // 1.5 to even
      {2, "ds.FILTER(kind = 2).ROWCOUNT", "2"},
      {2, "ds.SUM(amount)", "123.5"},
  };
  for (const TCase& c : cases) {
    TChainHooks hooks;
    hooks.TableRowRecord = c.Record;
    EXPECT_EQ(EvaluateChain(&ds, c.Body, K::ceDocument, hooks).Value, c.Want) << c.Body << " @" << c.Record;
  }
  EXPECT_THAT(ChainRecords(&ds, "ds.FILTER(kind = 2).COLUMN(city) v", K::ceDocument), ElementsAre(1u, 2u));
  EXPECT_THAT(ChainRecords(&ds, "ds.SORTBY(amount, d).MAXN(3).name v", K::ceDocument), ElementsAre(0u, 1u, 3u));
  EXPECT_THAT(ChainRecords(&ds, "ds.name v", K::ceDocument), ElementsAre(0u, 1u, 2u, 3u));
  // At document level a field step after the set operations names the field too.
  EXPECT_EQ(EvaluateChain(&ds, "ds.SORTBY(amount).FILTER(kind = 2).city", K::ceDocument).Value, "北京");
}

// A sum over no record gives the author's empty text when there is one; a number divided
// by zero gives the error text, flagged, and no later step changes it.
TEST(ChainEval, EmptySumsAndDivisionByZero) {
  for (K kind : {K::ceDocument, K::ceSpreadsheet}) {
    EXPECT_EQ(Eval("ds.FILTER(kind = 9).SUM(amount).EMPTY(n/a)", kind), "n/a") << int(kind);
    EXPECT_EQ(Eval("ds.FILTER(kind = 9).SUM(amount)", kind), "0") << int(kind);
    EXPECT_EQ(Eval("ds.FILTER(kind = 2).SUM(amount).EMPTY(n/a)", kind), "21.5") << int(kind);
    TDataSet ds = Orders();
    TChainResult r = EvaluateChain(&ds, "ds.VALUE(上海).DIV(0).ADD(1).TRIMROUND(1).TB_BFB(1)", kind);
    EXPECT_EQ(r.Value, "#DIV/0!") << int(kind);
    EXPECT_TRUE(r.DividedByZero) << int(kind);
    r = EvaluateChain(&ds, "ds.VALUE(nosuch).DIV(0)", kind);  // no number: nothing to divide
    EXPECT_FALSE(r.DividedByZero) << int(kind);
  }
  EXPECT_EQ(Eval("ds.FILTER(kind = 9).SUM(amount) dash", K::ceSpreadsheet), "\xE2\x80\x94");
}

// The spreadsheet reading names the cell its value is, as the set holds it (VALUE by
// field or by key, a field step, the first value); a value a step computed, rounded or
// replaced names none. An embedded chain tells its division by zero.
TEST(ChainEval, TheSpreadsheetValueNamesItsCell) {
  using TCell = std::optional<std::pair<size_t, int>>;
  const std::pair<const char*, TCell> cases[] = {
      {"ds.VALUE(amount)", TCell({0, 1})},
      {"ds.VALUE(上海)", TCell({1, 1})},
      {"ds.VALUE(20, true)", TCell({1, 0})},
      {"ds.FILTER(kind = 2).amount", TCell({0, 0})},
      {"ds.SORTBY(amount)", TCell({0, 0})},
      {"ds.VALUE(amount).ADD(1)", std::nullopt},
      {"ds.VALUE(amount).TRIMROUND(0)", std::nullopt},
      {"ds.VALUE(amount).TB_BFB", std::nullopt},
      {"ds.SUM(amount)", std::nullopt},
      {"ds.ROWCOUNT", std::nullopt},
      {"ds.FILTER(kind = 9).VALUE(amount).EMPTY(n/a)", std::nullopt},
      {"ds.VALUE(nosuch)", std::nullopt},
  };
  for (const auto& [body, want] : cases) {
    SCOPED_TRACE(body);
    TDataSet ds = Orders();
    TChainResult r = EvaluateChain(&ds, body, K::ceSpreadsheet);
    ASSERT_EQ(r.ValueCell, want);
    if (want) {
      EXPECT_EQ(r.WorkingSet.StringAt(want->first, want->second), r.Value);
    }
    // The document reading writes text alone.
    EXPECT_EQ(EvaluateChain(&ds, body, K::ceDocument).ValueCell, std::nullopt);
  }
  TDataSetCache cache;
  cache["orders"] = std::make_unique<TDataSet>(Orders());
  TChainHooks hooks;
  hooks.DataSets = &cache;
  std::optional<TChainResult> r = EvaluateEmbeddedChain("{%= orders.VALUE(广州).DIV(0) %}", hooks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Value, "#DIV/0!");
  EXPECT_TRUE(r->DividedByZero);
  EXPECT_EQ(r->ValueCell, std::nullopt);
  r = EvaluateEmbeddedChain("{%=orders.VALUE(广州).DIV(4)%}", hooks);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Value, "0.5");
  EXPECT_FALSE(r->DividedByZero);
  // The embedded reading names its cell too, in the cached set.
  r = EvaluateEmbeddedChain("{%=orders.FILTER(kind = 2).VALUE(amount)%}", hooks);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->ValueCell, (std::optional<std::pair<size_t, int>>({0, 1})));
  EXPECT_EQ(r->WorkingSet.StringAt(0, 1), "20");
  // A set loaded with nowhere to keep it leaves nothing to view.
  TChainHooks loose;
  loose.Loader = [](const std::string&, const TParamDict*) -> TDataSetPtr {
    return std::make_unique<TDataSet>(TextTable({"v"}, {{"5"}}));
  };
  r = EvaluateEmbeddedChain("{%=extra.VALUE(v)%}", loose);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Value, "5");
  EXPECT_EQ(r->ValueCell, std::nullopt);
  EXPECT_FALSE(r->WorkingSet);
}

// The given set is only read: a chain's SORTBY, FIRSTN and MAXN order or cut its own
// view, so the next marker reads the set as the query returned it.
TEST(ChainEval, ChainsNeverChangeTheGivenSet) {
  for (K kind : {K::ceDocument, K::ceSpreadsheet, K::ceEmbedded}) {
    SCOPED_TRACE(int(kind));
    TDataSet ds = Orders();
    ds.SetRecNo(1);
    TChainResult cut = EvaluateChain(&ds, "ds.SORTBY(amount, d).FIRSTN(3).LISTTEXT(city)", kind);
    EXPECT_EQ(cut.Value, "北京、上海、广州");
    TChainResult sorted = EvaluateChain(&ds, "ds.SORTBY(amount).MAXN(2)", kind);
    ASSERT_EQ(sorted.WorkingSet.RecordCount(), 2u);
    EXPECT_EQ(sorted.WorkingSet.StringAt(0, 1), "1.5");
    EXPECT_EQ(sorted.WorkingSet.Set(), &ds);  // a view, not a copy
    EXPECT_EQ(EvaluateChain(&ds, "ds.ROWCOUNT", kind).Value, "4");
    EXPECT_EQ(EvaluateChain(&ds, "ds.SUM(amount)", kind).Value, "123.5");
    ASSERT_EQ(ds.RecordCount(), 4u);
    for (size_t r = 0; r < 4; ++r) EXPECT_EQ(ds.StringAt(r, 1), Orders().StringAt(r, 1));
    EXPECT_EQ(ds.RecNo(), 1u);
  }
}

TEST(ChainEval, AliasMapNamesColumnsAsTheSqlReturnedThem) {
  TDataSet ds = TextTable({"p_chengshi", "amount"}, {{"北京", "5"}, {"上海", "7"}});
  TFieldAliasMap map{{"城市", "p_chengshi"}, {"amount", "amount"}};
  TChainHooks hooks;
  hooks.AliasMap = &map;
  const std::pair<const char*, const char*> cases[] = {
      {"ds.城市", "北京"},
      {"ds.p_chengshi", "北京"},
      {"ds.FILTER(城市 = '上海').COLUMN(城市)", "上海"},
      {"ds.SORTBY(城市).LISTTEXT(城市)", "上海、北京"},
      {"ds.FILTER(amount > 6).LISTTEXT(城市)", "上海"},
      {"ds.VALUE(城市)", "北京"},  // the set as given: the sort above had its own view
  };
  for (const auto& [marker, expect] : cases) EXPECT_EQ(EvaluateChain(&ds, marker, K::ceDocument, hooks).Value, expect) << marker;
}

TEST(ChainEval, HooksForEmbeddedChainsAndFilters) {
  TChainHooks hooks;
  std::vector<std::string> seen;
  hooks.EvaluateEmbedded = [&seen](const std::string& text) {
    seen.push_back(text);
    return std::string(text.find("SUM") != std::string::npos ? "10" : "上海");
  };
  hooks.ResolveFilter = [](const std::string& f) { return f == "kind = |k|" ? std::string("kind = 1") : f; };
  EXPECT_EQ(Eval("ds.VALUE(上海).ADD(other.SUM(x))", K::ceDocument, hooks), "30");
  EXPECT_EQ(Eval("ds.VALUE(other.VALUE(k))", K::ceDocument, hooks), "20");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "{%=other.VALUE(k)%}");
  EXPECT_EQ(Eval("ds.FILTER('kind = |k|').ROWCOUNT()", K::ceDocument, hooks), "2");
  // The spreadsheet run takes a key that evaluates to another chain as the value.
  TChainHooks twice;
  twice.EvaluateEmbedded = [](const std::string& text) {
    return std::string(text.find("first") != std::string::npos ? "b.VALUE(second)" : "42");
  };
  EXPECT_EQ(Eval("ds.VALUE(a.VALUE(first))", K::ceSpreadsheet, twice), "42");
  EXPECT_EQ(Eval("ds.VALUE(a.VALUE(first))", K::ceDocument, twice), "");
  // Without hooks an embedded operand counts as 0 and a marker key loses its braces.
  EXPECT_EQ(Eval("ds.VALUE(上海).ADD(other.SUM(x))"), "20");
  EXPECT_EQ(Eval("ds.VALUE('{%amount%}')"), "100");
}

TEST(ChainEval, EmbeddedMarkersReadCachedAndLoadedSets) {
  TDataSetCache cache;
  cache["orders"] = std::make_unique<TDataSet>(Orders());
  cache["names"] = std::make_unique<TDataSet>(TextTable({"p_name", "n"}, {{"Ann", "3"}}));
  int loads = 0;
  TChainHooks hooks;
  hooks.DataSets = &cache;
  hooks.Loader = [&loads](const std::string& name, const TParamDict*) -> TDataSetPtr {
    if (name != "extra") return nullptr;
    ++loads;
    return std::make_unique<TDataSet>(TextTable({"v"}, {{"5"}, {"7"}}));
  };
  auto embedded = [&](const char* text) { return EvaluateEmbeddedMarker(text, hooks); };
  EXPECT_EQ(embedded("{%= orders.FILTER(kind = 2).COLUMN(amount) %}"), "20");
  EXPECT_EQ(embedded("orders.VALUE(广州).ADD(extra.FILTER(v > 5))"), "9");  // loads "extra" once
  EXPECT_EQ(embedded("{%extra.VALUE(v).TRIMROUND(1)%}"), "5");
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(cache.count("extra"));
  // SUM, ROWCOUNT, LISTTEXT, SORTBY and FIRSTN count in the embedded reading too.
  EXPECT_EQ(embedded("orders.SORTBY(amount).FIRSTN(1).ROWCOUNT().SUM(amount)"), "1.5");
  EXPECT_EQ(embedded("{%= orders.ROWCOUNT %}"), "4");
  EXPECT_EQ(embedded("orders.FILTER(kind = 1).LISTTEXT(city)"), "北京、广州");
  // COLUMN also finds the "p_" form of a name.
  EXPECT_EQ(embedded("names.COLUMN(name)"), "Ann");
  // A miss gives nullopt, an empty body empty text.
  EXPECT_EQ(embedded("gone.COLUMN(v)"), std::nullopt);
  EXPECT_EQ(embedded("{%%}"), "");
  // Embedded chains reach embedded chains, as deep as 16.
  std::string nested = "orders.VALUE(北京)";
  for (int i = 0; i < 40; ++i) nested = "orders.VALUE(广州).ADD(" + nested + ")";
  EXPECT_TRUE(embedded(nested.c_str()).has_value());
  EXPECT_EQ(embedded("orders.VALUE(广州).ADD(orders.VALUE(上海).ADD(orders.VALUE(北京)))"), "122");
}

TEST(ChainEval, AbortStopsTheWork) {
  std::atomic<bool> abort{true};
  TChainHooks hooks;
  hooks.Abort = &abort;
  TDataSet ds = Orders();
  TChainResult r = EvaluateChain(&ds, "ds.SORTBY(amount, d).SUM(amount)", K::ceSpreadsheet, hooks);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.Value, "");
  EXPECT_EQ(ds.StringAt(0, 1), "100");  // nothing ran
  // Set during the COLUMN copy: the copy stops and the evaluation with it.
  abort = false;
  hooks.ResolveFilter = [&abort](const std::string& f) {
    abort = true;
    return f;
  };
  r = EvaluateChain(&ds, "ds.FILTER(kind > 0).COLUMN(amount).SUM(0)", K::ceSpreadsheet, hooks);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.Value, "");
}

TEST(ChainEval, SpreadsheetTraceLines) {
  std::vector<std::string> lines;
  TChainHooks hooks;
  hooks.Trace = [&lines](const std::string& l) { lines.push_back(l); };
  TDataSet ds = Orders();
  EvaluateChain(&ds, "ds.FILTER(kind = 2).SKIPCOLUMN(1).COLUMN(0).TRIMROUND(0)", K::ceSpreadsheet, hooks);
  const std::vector<std::string> want = {
      "ParseMarkerChain: ds.FILTER(kind = 2).SKIPCOLUMN(1).COLUMN(0).TRIMROUND(0) FuncCount=4",
      "  Func[0]: FILTER ArgCount=1",
      "  Arg0=kind = 2",
      "  Func[1]: SKIPCOLUMN ArgCount=1",
      "  Arg0=1",
      "  Func[2]: COLUMN ArgCount=1",
      "  Arg0=0",
      "  Func[3]: TRIMROUND ArgCount=1",
      "  Arg0=0",
      "  Filter=kind = 2 RecCount=2 IsEmpty=FALSE",
      "  SkipColumns=1 NewFieldCount=2",
      "  ColumnSpec=[0] ColIndices=1",
      "  Column=0 NewFieldCount=1",
      "  TrimRound=0 Value=20",
  };
  EXPECT_EQ(lines, want);
  lines.clear();
  EvaluateChain(&ds, "ds.VALUE(上海).TRIMROUND(1).WC_BH()", K::ceSpreadsheet, hooks);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "  TrimRound=1 Result=20");
  EXPECT_EQ(lines.back(), "  WC_BH Result=比上年同期前进20位");
}

TEST(ChainEval, CollectReadsArguments) {
  auto s = CollectChain(TMarkerParser::ParseMarkerChain("ds.FIRSTN(x).MAXN(2).TRIMROUND().TB_BFD(y).TB_ZJS().ADD(1.5).SUBTRACT(z)"),
                        K::ceDocument);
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
                           K::ceSpreadsheet);
  EXPECT_EQ(cols.SortFields, "region,amount");
  EXPECT_EQ(cols.SortDirs, "a,d");
  EXPECT_EQ(cols.ColumnSpec, "a,b");
}

TEST(ChainEval, StripBracesAndKeywords) {
  EXPECT_EQ(StripBraces(" {% = ds.x %} "), "ds.x");
  EXPECT_EQ(StripBraces("{%= ds.SUM(1) %}"), "ds.SUM(1)");
  EXPECT_EQ(StripBraces("=ds.x"), "=ds.x");
  EXPECT_EQ(StripBraces("{%%}"), "");
  EXPECT_EQ(StripBraces("{%}"), "{%}");
  EXPECT_EQ(StripChainKeywords("ds.name v dash"), "ds.name");
  EXPECT_EQ(StripChainKeywords("ds.FIRSTN(3)v"), "ds.FIRSTN(3)v");
  EXPECT_EQ(StripChainKeywords("v"), "v");
}

}  // namespace
