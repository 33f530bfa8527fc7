#include <gtest/gtest.h>

#include <string>

#include "Core/ChainEval.h"
#include "Core/MarkerKeywords.h"
#include "Core/MarkerParser.h"

namespace {

// Every reader of the marker language takes each keyword of the table: the scan, the
// chain parser, the removal of trailing keywords and the index the scan keeps for long
// texts (a keyword after the first body of a text).
TEST(MarkerKeywords, EveryReaderTakesEveryExpandKeyword) {
  for (const TExpandKeyword& k : kExpandKeywords) {
    const std::string word(k.Word);
    for (const TEmptyKeyword& e : kEmptyKeywords) {
      const std::string marker = "{% ds.name " + word + " " + std::string(e.Word) + " %}";
      const std::vector<TMarkerInfo> scanned = TMarkerParser::ParseCellText("x {% a %} " + marker);
      ASSERT_EQ(scanned.size(), 2u) << marker;
      EXPECT_EQ(scanned[1].ExpandType, word) << marker;
      EXPECT_EQ(scanned[1].EmptyType, e.Word) << marker;
      EXPECT_EQ(scanned[1].DataSetName, "ds.name") << marker;
      const TMarkerChain chain = TMarkerParser::ParseMarkerChain("{% ds " + word + " " + std::string(e.Word) + " %}");
      EXPECT_EQ(chain.ExpandType, word) << marker;
      EXPECT_EQ(chain.EmptyType, e.Word) << marker;
      EXPECT_EQ(StripChainKeywords("ds.name " + word + " " + std::string(e.Word)), "ds.name") << marker;
    }
    EXPECT_EQ(FindExpandKeyword(word), &k);
    EXPECT_TRUE(IsMarkerKeyword(word));
    EXPECT_EQ(RepeatsRows(word), k.Axis == TExpandAxis::eaRows) << word;
  }
}

TEST(MarkerKeywords, EmptyValueKeywordsBecomeTheirText) {
  for (const TEmptyKeyword& e : kEmptyKeywords) {
    const std::string word(e.Word);
    const TMarkerChain chain = TMarkerParser::ParseMarkerChain("{% ds " + word + " %}");
    EXPECT_EQ(chain.EmptyType, word);
    // The evaluator puts the keyword's text into an empty value, in a workbook cell and a letter.
    TDataSet none;
    none.AddField("a", TFieldType::ftString, 10);
    for (TChainEvaluator kind : {TChainEvaluator::ceSpreadsheet, TChainEvaluator::ceDocument})
      EXPECT_EQ(EvaluateChain(&none, "ds.a " + word, kind).Value, e.Text) << word;
  }
  EXPECT_EQ(EmptyKeywordText("dash"), "\xE2\x80\x94");
  EXPECT_EQ(EmptyKeywordText("zero"), "0");
  EXPECT_EQ(EmptyKeywordText("Dash"), "");
  EXPECT_EQ(EmptyKeywordText("v"), "");
}

TEST(MarkerKeywords, RowsWordBetweenBlanks) {
  const struct {
    const char* text;
    bool rows;
  } cases[] = {
      {"ds.name v", true},        {"ds.name vfill", true},   {"v", true},
      {"ds.name  v  dash", true}, {"ds.name h", false},      {"ds.name fill", false},
      {"ds.name hfill", false},   {"ds.v", false},           {"ds.name V", false},
      {"ds.FIRSTN(3)v", false},   {"ds.name vfillx", false}, {"", false},
      {"ds.name\tv", false},      {"ds.FILTER(a = 'x v y')", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasRowsWord(c.text), c.rows) << c.text;
}

}  // namespace
