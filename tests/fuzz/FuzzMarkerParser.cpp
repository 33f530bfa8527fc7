// Marker scan, chain parser, row filter and chain evaluation on arbitrary text. The
// scan's fast searches must find what their plain forms find (ScanReference.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Errors.h"
#include "Core/ChainEval.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "ScanReference.h"

namespace {
// Three fields and five records: four text rows with non-ASCII values, an empty cell and an
// exponent amount, then one record never set, with the cursor back on the first.
TDataSet Sample() {
  TDataSet ds;
  ds.AddField("region");
  ds.AddField("amount");
  ds.AddField("名称");
  const char* rows[][3] = {{"North", "10", "甲"}, {"South", "9.5", ""}, {"东", "", "乙"}, {"x", "1e3", "丙"}};
  for (auto& r : rows) {
    ds.Append();
    for (int f = 0; f < 3; ++f) ds.SetText(f, r[f]);
  }
  ds.Append();  // a record of NULLs
  ds.First();
  return ds;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  const std::vector<TMarkerInfo> markers = TMarkerParser::ParseCellText(s);
  // The fast scan must give the same marker, expand text and empty keyword as reading from every
  // "{%" on its own; the next check adds offsets and lengths.
  if (ScanReference::Fields(markers) != ScanReference::ParseCellText(s)) __builtin_trap();
  if (ScanReference::Fields(TMarkerParser::FindCellMarkers(s)) != ScanReference::FindCellMarkers(s)) __builtin_trap();
  for (const auto& m : markers) (void)TMarkerParser::ParseMarkerChain(m.DataSetName);
  for (const auto& [whole, expr] : TMarkerParser::FindValueRefs(s)) (void)TMarkerParser::ParseMarkerChain(whole);
  // The second pattern matches empty text at many places, so stepping past an empty match over
  // UTF-8 continuation bytes is compared too.
  static const char* const patterns[] = {R"(\{%=\s*([\s\S]+?)\s*%\})", R"(x*|\b|(?<!a)$)"};
  static const TRegex regexes[] = {TRegex(patterns[0]), TRegex(patterns[1])};
  for (size_t i = 0; i < std::size(patterns); ++i)
    if (regexes[i].FindAll(s) != *ScanReference::FindAll(patterns[i], s)) __builtin_trap();
  std::string m, e, t, emp;
  size_t end = 0;
  // The reference takes end minus one as the body's length, so a found end may reach the text's
  // size plus one and never further.
  if (TMarkerParser::ScanMarkerBody(s, m, e, t, end, emp) && end > s.size() + 1) __builtin_trap();
  (void)TMarkerParser::ParseMarkerChain(s);
  (void)TMarkerParser::ParseFuncArgs(s);
  (void)TMarkerParser::StripQuotes(s);

  TDataSet ds = Sample();
  try {
    // A filter only keeps or drops records, so more out than in is a fault; a refused expression
    // throws EMarkerError instead.
    auto out = ApplyFilterToDataSet(&ds, NormalizeFilterExpr(s));
    if (out && out->RecordCount() > ds.RecordCount()) __builtin_trap();
  } catch (const EMarkerError&) {
  }
  ApplySortToDataSet(&ds, s, s);
  (void)JoinFieldValues(&ds, s);
  (void)TMarkerParser::ApplyValueToDataSet(&ds, s, size % 2, nullptr);
  auto kind = TChainEvaluator(size % 3);
  try {
    // A fresh sample, since the calls above may have changed ds.
    TDataSet fresh = Sample();
    TDataSetCache cache;
    cache["ds"] = std::make_unique<TDataSet>(Sample());
    TChainHooks hooks;
    hooks.DataSets = &cache;  // embedded chains naming "ds" evaluate, nested ones too
    (void)EvaluateChain(&fresh, s, kind, hooks);
    (void)EvaluateChain(&fresh, "{% ds." + s + " %}", kind, hooks);
  } catch (const EMarkerError&) {  // a value that is no number, a duplicated COLUMN field
  }
  return 0;
}
