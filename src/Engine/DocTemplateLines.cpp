// The line pass of a text template: a line holding a marker of many records ("v",
// "vfill" or COLUMN) is written once per record, as a letter's table row is.
#include "Engine/DocTemplate.h"

#include <algorithm>

#include "Base/StrUtils.h"
#include "Core/ChainEval.h"
#include "Engine/DocMarkerText.h"

std::string TDocTemplateProcessor::ExpandTextLines(const std::string& AText, TDataSetCache* ADataSets,
                                                   const TParamDict* AParamValues) {
  if (AText.find("{%") == std::string::npos) return AText;
  std::string out;
  out.reserve(AText.size());
  size_t start = 0;
  while (start < AText.size() && !Aborted()) {
    size_t end = AText.find("\r\n", start);
    end = end == std::string::npos ? AText.size() : end + 2;
    const std::string_view line(AText.data() + start, end - start);
    start = end;
    if (line.find("{%") == std::string_view::npos) {
      out.append(line);
      continue;
    }
    // The markers of many records: "v" or "vfill", or a COLUMN that gives a set (not one
    // value, as COLUMN(x).ADD(1) or a COLUMN inside another chain's argument does).
    std::vector<std::string> bodies;
    Doc::ForEachMarkerBody(line, [&](std::string_view body) {
      if (body.empty() || body[0] == '=') return;
      std::string bare = StripChainKeywords(body);
      if (std::find(bodies.begin(), bodies.end(), bare) != bodies.end()) return;
      if (Doc::HasExpandWord(body)) {
        bodies.push_back(std::move(bare));
      } else if (StrUtils::FindText(body, ".column(") != std::string_view::npos) {
        const std::string name = Doc::DataSetNameOf(body);
        TDataSet* ds = FindCached(ADataSets, name);
        if (!ds) return;
        ds->First();
        TChainResult r = ::EvaluateChain(ds, bare, TChainEvaluator::ceDocument,
                                         ChainHooks(nullptr, AParamValues, AliasMapOf(name)));
        if (!r.IsScalar && !r.LeftEmpty) bodies.push_back(std::move(bare));
      }
    });
    if (bodies.empty()) {
      out.append(line);
      continue;
    }
    FNarrowed.Entries.clear();
    const std::vector<TRowDriver> drivers = DriversOf(std::move(bodies), ADataSets, AParamValues, FAliasCache);
    if (drivers.empty()) {
      out.append(line);
      continue;
    }
    // Every marker of the line is filled here, record by record; the later passes see
    // the values as text of the report.
    const std::string text(line);
    FLineDrivers = &drivers;
    FKeepMarks = true;
    FLineValues.clear();
    for (size_t k = 0, n = RowCount(drivers); k < n && !Aborted(); ++k) {
      EnterRow(drivers, k);
      FLineRecord = k;
      out += ReplaceMarkers(text, ADataSets, AParamValues);
    }
    FLineDrivers = nullptr;
    FKeepMarks = false;
    FLineValues.clear();
    FRowRecords.clear();
    FNarrowed.Entries.clear();
  }
  return out;
}
