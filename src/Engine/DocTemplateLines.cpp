// The line pass of a text template: a line holding a marker of many records ("v",
// "vfill" or COLUMN) is written once per record, as a letter's table row is.
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <optional>

#include "Base/StrUtils.h"
#include "Core/ChainEval.h"
#include "Engine/DocMarkerText.h"
#include "Engine/DocSegText.h"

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
    // The passes find the line's markers once; each record then only computes their
    // values. An empty value leaves no inserted range, so the text around it meets, and
    // a later pass could read a marker there: such a record's line takes the passes.
    std::vector<TLineSlot> slots;
    FLineSlots = &slots;
    const Doc::TSegText pattern = Doc::TSegText::From(ReplaceMarkers(text, ADataSets, AParamValues), false);
    FLineSlots = nullptr;
    struct TPiece {
      std::string_view Text;
      bool Inserted = false;
      size_t Slot = SIZE_MAX;
    };
    std::vector<TPiece> pieces;
    pattern.ForEachPiece([&](std::string_view p, bool ins) {
      std::optional<int64_t> n;
      if (ins && p.size() > 2 && p.front() == '\x01' && p.back() == '\x01')
        n = StrUtils::ParseInt(p.substr(1, p.size() - 2));
      if (n && *n >= 0 && size_t(*n) < slots.size())
        pieces.push_back({p, true, size_t(*n)});
      else
        pieces.push_back({p, ins});
    });
    std::vector<std::string> values(slots.size());
    for (size_t k = 0, n = RowCount(drivers); k < n && !Aborted(); ++k) {
      EnterRow(drivers, k);
      FLineRecord = k;
      bool met = false;
      for (size_t i = 0; i < slots.size(); ++i) {
        values[i] = TextValue(slots[i].Ref ? ResolveValueRef(slots[i].Body, ADataSets, AParamValues, FAliasCache, false)
                                           : MarkerValue(slots[i].Body, ADataSets, AParamValues));
        met = met || values[i].empty();
      }
      if (met) {
        out += ReplaceMarkers(text, ADataSets, AParamValues);
        continue;
      }
      for (const TPiece& p : pieces) {
        const std::string_view v = p.Slot == SIZE_MAX ? p.Text : std::string_view(values[p.Slot]);
        if (p.Inserted) out.push_back(Doc::kInsStart);
        out.append(v);
        if (p.Inserted) out.push_back(Doc::kInsEnd);
      }
    }
    FLineDrivers = nullptr;
    FKeepMarks = false;
    FLineValues.clear();
    FRowRecords.clear();
    FNarrowed.Entries.clear();
  }
  return out;
}
