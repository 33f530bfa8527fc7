// The three replacement passes (markers, value references, parameter references) and
// the document's calls of the chain evaluator.
#include "Engine/DocTemplate.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <unordered_map>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/ChainNoteText.h"
#include "Core/DataSetOps.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"
#include "Engine/DocMarkerText.h"
#include "Engine/DocSegText.h"
#include "Engine/DocXmlText.h"

namespace fs = std::filesystem;
using Doc::TSegText;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

// "${name}" with the name grammar of parameter references: a letter, "_" or a CJK
// ideograph (U+4E00..U+9FFF), then those, digits and "-".
size_t ParamRefNameEnd(std::string_view s, size_t i) {
  size_t start = i;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    bool first = i == start;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      ++i;
    } else if (!first && ((c >= '0' && c <= '9') || c == '-')) {
      ++i;
    } else if (c >= 0xE4 && c <= 0xE9 && i + 2 < s.size() &&
               (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xC0) == 0x80 &&
               !(c == 0xE4 && static_cast<unsigned char>(s[i + 1]) < 0xB8)) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

TChainHooks TDocTemplateProcessor::ChainHooks(TDataSetCache* ADataSets, const TParamDict* AParamValues,
                                              const TFieldAliasMap* AliasMap) {
  TChainHooks hooks;
  hooks.Params = AParamValues;
  hooks.AliasMap = AliasMap;
  hooks.Parsed = &FParsed;
  if (ADataSets)
    hooks.EvaluateEmbedded = [this, ADataSets, AParamValues](const std::string& text) {
      return EvaluateEmbeddedMarker(text, ADataSets, AParamValues);
    };
  return hooks;
}

std::string TDocTemplateProcessor::ResolveDataSetValue(const std::string& Body, TDataSet* DS,
                                                       const TParamDict* AParamValues, TDataSetCache* ADataSets,
                                                       const TFieldAliasMap* AliasMap) {
  TChainHooks hooks = ChainHooks(ADataSets, AParamValues, AliasMap);
  // A marker of a table row's set reads the row's record.
  if (auto row = FRowRecords.find(DS); DS && row != FRowRecords.end()) {
    hooks.TableRowRecord = row->second.value_or(SIZE_MAX);  // past its end: no record
    hooks.TableRowElseOwn = FRowElseOwn && row->second;
  }
  if (FLineDrivers) {
    std::string bare;  // made only for a marker of a driving set
    for (const TRowDriver& d : *FLineDrivers) {
      if (d.Set != DS) continue;
      if (bare.empty()) bare = StripChainKeywords(Body);
      if (d.Body != bare) continue;
      // A driving marker of a text line reads its own record.
      hooks.TableRowRecord = FLineRecord < d.Records.size() ? d.Records[FLineRecord] : SIZE_MAX;
      hooks.TableRowElseOwn = false;
      break;
    }
  }
  if (!FRowRecords.empty()) hooks.Narrowed = &FNarrowed;
  // A text line's marker of another set, whose value does not follow the line's
  // record, is read once per line.
  std::string lineKey;
  if (FLineDrivers && !hooks.TableRowRecord) {
    lineKey.reserve(Body.size() + 24);
    lineKey.append(Body).push_back('\x1F');
    lineKey.push_back(ADataSets ? '1' : '0');
    lineKey += std::to_string(reinterpret_cast<uintptr_t>(AliasMap));
    if (auto it = FLineValues.find(lineKey); it != FLineValues.end()) return it->second;
  }
  TChainResult r = EvaluateChain(DS, Body, TChainEvaluator::ceDocument, hooks);
  // The warnings' texts are made only when there is one to give.
  if (!r.Notes.empty()) WarnNotes(r, Body);
  if (!lineKey.empty()) FLineValues.emplace(std::move(lineKey), r.Value);
  return std::move(r.Value);
}

void TDocTemplateProcessor::WarnNotes(const TChainResult& AResult, const std::string& ABody) {
  for (std::string& w : ChainNoteTexts(AResult, "{%" + ABody + "%}", fs::path(FSourceFile).filename().string()))
    Warn(std::move(w));
}

void TDocTemplateProcessor::Warn(std::string AWarning) {
  if (std::find(FWarnings.begin(), FWarnings.end(), AWarning) == FWarnings.end()) FWarnings.push_back(std::move(AWarning));
}

std::string TDocTemplateProcessor::EvaluateEmbeddedMarker(const std::string& InnerExpr, TDataSetCache* ADataSets,
                                                          const TParamDict* AParamValues) {
  TChainHooks hooks = ChainHooks(ADataSets, AParamValues, nullptr);
  hooks.DataSets = ADataSets;
  hooks.FieldAliases = FAliasCache;
  if (FLoader)
    hooks.Loader = [this](const std::string& name, const TParamDict* params) -> TDataSetPtr {
      try {
        return FLoader(name, params);
      } catch (const EDBCancelled&) {
        throw;  // the run was aborted: nothing to degrade
      } catch (const std::exception&) {
        return nullptr;  // connection and query errors leave the expression's own text
      }
    };
  return ::EvaluateEmbeddedMarker(InnerExpr, hooks).value_or(StripBraces(InnerExpr));
}

// A value reference: a field or chain of a cached set named before its first ".", else
// an expression. In a table row the row's set stands on the row's record and chains
// evaluate no embedded markers; at document level every set stands on its first record.
// Names of columns go through the set's column map, as in markers.
std::string TDocTemplateProcessor::ResolveValueRef(const std::string& ABody, TDataSetCache* ADataSets,
                                                   const TParamDict* AParamValues,
                                                   const TFieldAliasCache* AFieldAliasCache, bool AInRow) {
  size_t dot = ABody.find('.');
  std::string name = dot == std::string::npos ? std::string() : Trim(std::string_view(ABody).substr(0, dot));
  TDataSet* ds = dot == std::string::npos ? nullptr : FindCached(ADataSets, name);
  if (!ds) return TMarkerParser::ResolveValueExpression(ABody, AParamValues);
  auto row = AInRow ? FRowRecords.find(ds) : FRowRecords.end();
  if (row != FRowRecords.end() && row->second) ds->SetRecNo(*row->second);
  else ds->First();
  // Columns are named as the SQL returned them, as in markers. Without parentheses the
  // body is a field name, or operations written bare ("ds.ROWCOUNT").
  const TFieldAliasMap* map = nullptr;
  if (AFieldAliasCache) {
    auto it = AFieldAliasCache->find(name);
    if (it != AFieldAliasCache->end()) map = &it->second;
  }
  const bool chain = ABody.find('(') != std::string::npos;
  return ResolveDataSetValue(ABody, ds, AParamValues, chain && !AInRow ? ADataSets : nullptr, map);
}

std::string TDocTemplateProcessor::MarkerValue(const std::string& ABody, TDataSetCache* ADataSets,
                                               const TParamDict* AParamValues) {
  const std::string name = Doc::DataSetNameOf(ABody);
  if (TDataSet* ds = FindCached(ADataSets, name)) {
    ds->First();
    return ResolveDataSetValue(ABody, ds, AParamValues, ADataSets, AliasMapOf(name));
  }
  if (AParamValues)
    if (auto p = AParamValues->find(ABody); p != AParamValues->end()) return p->second;
  return std::string();
}

std::string TDocTemplateProcessor::TextValue(std::string AValue) const {
  if (!IsCsv()) return AValue;
  std::string field;
  Doc::AppendCsvField(field, AValue, false);
  return field;
}

std::string TDocTemplateProcessor::ReplaceMarkers(const std::string& AContent, TDataSetCache* ADataSets,
                                                  const TParamDict* AParamValues) {
  Doc::TChunks chunks{AContent};
  ReplaceMarkersInChunks(chunks, ADataSets, AParamValues);
  return std::move(chunks.front());
}

void TDocTemplateProcessor::ReplaceMarkersInChunks(Doc::TChunks& AChunks, TDataSetCache* ADataSets,
                                                   const TParamDict* AParamValues) {
  const bool docx = IsDocx();
  // A .docx value is escaped for where it stands (element text or an attribute value);
  // a ".csv" value holding a delimiter becomes one quoted field; other text templates
  // take values as they are.
  Doc::TTagState tags;
  auto put = [&](std::string v) {
    if (docx) return Doc::XmlEscape(v, tags.In);
    return TextValue(std::move(v));
  };
  // While a text line's pattern is made, a value's place holds the number of its slot.
  auto slot = [&](bool ref, std::string body) {
    std::string mark = "\x01" + std::to_string(FLineSlots->size()) + "\x01";
    FLineSlots->push_back({ref, std::move(body)});
    return mark;
  };

  // 1. Markers (value references are left for pass 2).
  std::unordered_map<std::string, std::string> doneMarkers;
  Doc::TMarkerSweep markerSweep{docx, false, docx ? &tags : nullptr};
  auto markers = [&](std::string_view text, TSegText& out) {
    markerSweep.Run(text, out, [&](std::string_view m, TSegText& o) {
      if (m.size() > 2 && m[2] == '=') return false;
      // The same text in an attribute and in element text escapes differently.
      std::string key = tags.In ? "<" + std::string(m) : std::string(m);
      auto it = doneMarkers.find(key);
      if (it == doneMarkers.end()) {
        std::string body = Doc::MatchBody(m, 2, docx);
        std::string v = FLineSlots ? slot(false, std::move(body)) : put(MarkerValue(body, ADataSets, AParamValues));
        it = doneMarkers.emplace(std::move(key), std::move(v)).first;
      }
      o.AddInserted(it->second);
      return true;
    });
  };

  // 2. Value references.
  std::unordered_map<std::string, std::string> doneRefs;
  Doc::TMarkerSweep refSweep{docx, true, docx ? &tags : nullptr};
  auto refs = [&](std::string_view text, TSegText& out) {
    refSweep.Run(text, out, [&](std::string_view m, TSegText& o) {
      std::string key = tags.In ? "<" + std::string(m) : std::string(m);
      auto it = doneRefs.find(key);
      if (it == doneRefs.end()) {
        std::string body = Doc::MatchBody(m, 3, docx);
        std::string v = FLineSlots ? slot(true, std::move(body))
                                   : put(ResolveValueRef(body, ADataSets, AParamValues, FAliasCache, false));
        it = doneRefs.emplace(std::move(key), std::move(v)).first;
      }
      o.AddInserted(it->second);
      return true;
    });
  };

  // 3. Parameter references.
  auto params = [&](std::string_view v, TSegText& out) {
    size_t i = 0, from = 0, fed = 0;
    for (size_t b; (b = v.find("${", from)) != std::string_view::npos;) {
      size_t e = ParamRefNameEnd(v, b + 2);
      if (e == b + 2 || e >= v.size() || v[e] != '}') {
        from = b + 1;
        continue;
      }
      tags.Feed(v.substr(fed, b - fed));
      fed = b;
      out.AddLiteral(v.substr(i, b - i));
      auto p = AParamValues->find(std::string(v.substr(b + 2, e - b - 2)));
      out.AddInserted(p == AParamValues->end() ? std::string() : put(p->second));
      i = from = e + 1;
    }
    tags.Feed(v.substr(fed));
    out.AddLiteral(v.substr(i));
  };

  if (!docx) {
    // One piece: its inserted ranges stay known from pass to pass, and so do those of
    // the lines of records, which come marked.
    TSegText t = TSegText::From(AChunks.front(), false);
    t.Sweep(markers);
    t.Sweep(refs);
    if (AParamValues) t.Sweep(params);
    AChunks.front() = FKeepMarks ? t.JoinMarked() : t.Join();
    return;
  }
  // Each pass reads every piece in order; between passes the inserted ranges travel
  // inside the text as delimiters.
  auto pass = [&](auto& scan) {
    tags = Doc::TTagState{};
    Doc::TransformChunks(AChunks, [&](const std::string& chunk) {
      TSegText t = TSegText::From(chunk, false);
      t.Sweep(scan);
      return t.JoinMarked();
    });
  };
  pass(markers);
  pass(refs);
  if (AParamValues) pass(params);
}
