// Preparation of a report run: markers rescanned, sorted and classified, and the
// templates view's copy of the remembered parameter values.
#include "Engine/ReportRun.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Core/DataSetMgr.h"
#include "Core/ExpressionEval.h"
#include "Core/MarkerKeywords.h"
#include "Core/MarkerParser.h"
#include "Core/ParamCache.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

using StrUtils::Trim;

namespace {

bool HasDot(const std::string& s) { return s.find('.') != std::string::npos; }

// A parameter joins the list once; a typed one replaces an earlier "string" one, so the
// dialog asks with the SQL's own type.
void AddValueRefParam(std::vector<TParamDef>& AParams, const TParamDef& ADef) {
  for (TParamDef& p : AParams)
    if (p.Name == ADef.Name) {
      if (p.DataType == "string" && ADef.DataType != "string") p = ADef;
      return;
    }
  AParams.push_back(ADef);
}

void AddIdentifierParams(std::vector<TParamDef>& AParams, const std::string& AExpression) {
  for (const std::string& id :
       TExpressionEvaluator::ExtractIdentifiers(TMarkerParser::RemovePipeParams(AExpression))) {
    TParamDef d;
    d.Name = id;
    d.DataType = "string";
    AddValueRefParam(AParams, d);
  }
}

}  // namespace

bool IsExpandMarker(const TMarkerInfo& AMarker) {
  return FindExpandKeyword(AMarker.ExpandType) != nullptr;
}

void SortMarkers(std::vector<TMarkerInfo>& AMarkers) {
  std::stable_sort(AMarkers.begin(), AMarkers.end(), [](const TMarkerInfo& a, const TMarkerInfo& b) {
    const bool ea = IsExpandMarker(a), eb = IsExpandMarker(b);
    if (ea != eb) return ea;
    return a.Row > b.Row;
  });
}

std::string BaseDataSetName(const TMarkerInfo& AMarker) {
  const std::string& n = AMarker.DataSetName;
  size_t dot = n.find('.');
  if (dot != std::string::npos) return Trim(std::string_view(n).substr(0, dot));
  return StripChainKeywords(n);
}

void ClassifyMarkers(const std::vector<TMarkerInfo>& AMarkers, const TDataSetMgr& ADataSetMgr,
                     std::vector<TDataSetInfo>& ADataSets, TStringDict& AMap, std::set<std::string>& AMissing,
                     std::vector<TParamDef>& AParams) {
  AParams.clear();
  std::set<size_t> paramsTaken;
  auto takeParams = [&](size_t index) {
    if (index >= ADataSets.size() || !paramsTaken.insert(index).second) return;
    for (const TParamDef& p : TMarkerParser::ExtractSQLParamNames(ADataSets[index].QuerySQL))
      AddValueRefParam(AParams, p);
  };
  // The data set of that name, mapped (and its parameters taken) on first sight; false
  // when the manager knows none.
  auto take = [&](const std::string& name) {
    auto it = AMap.find(name);
    if (it != AMap.end()) {
      takeParams(size_t(StrUtils::ParseInt(it->second).value_or(-1)));
      return true;
    }
    TDataSetInfo ds = ADataSetMgr.GetByName(name);
    if (ds.Name.empty()) return false;
    ADataSets.push_back(std::move(ds));
    AMap[name] = StrUtils::IntToStr(int64_t(ADataSets.size() - 1));
    takeParams(ADataSets.size() - 1);
    return true;
  };

  for (const TMarkerInfo& m : AMarkers) {
    const std::string& body = m.DataSetName;
    if (body.empty()) continue;
    const std::string base = BaseDataSetName(m);
    const bool known = !base.empty() && take(base);
    // A value reference is an expression ("{%= price * 1.1 %}"): never a missing name.
    if (!known && !m.IsValueRef && (!m.ExpandType.empty() || HasDot(body))) AMissing.insert(base);

    // Operand data sets of arithmetic written as chains ("ADD(other.SUM(x))").
    if (!m.IsValueRef) {
      for (const TFuncCall& call : TMarkerParser::ParseMarkerChain("{%" + body + "%}").FuncCalls) {
        const std::string op = StrUtils::UpperCase(call.Name);
        if ((op != "DIV" && op != "MULTI" && op != "ADD" && op != "SUBTRACT") || call.Args.empty()) continue;
        const std::string arg = Trim(call.Args[0].Value);
        size_t dot = arg.find('.');
        if (dot == std::string::npos) continue;
        const std::string name = Trim(std::string_view(arg).substr(0, dot));
        if (!name.empty()) take(name);
      }
    }
    if (body.find('|') != std::string::npos)
      for (const TParamDef& p : TMarkerParser::ExtractSQLParamNames("{%=" + body + "%}")) AddValueRefParam(AParams, p);
    if (!known && m.ExpandType.empty() && (m.IsValueRef || !HasDot(body))) AddIdentifierParams(AParams, body);
  }
}

std::string MissingMarkersText(const std::set<std::string>& ANames) {
  std::string r = T("report.failed") + ": " + T("report.missingMarkers");
  for (const std::string& n : ANames) r += "\r\n  - " + n;
  return r;
}

namespace {

// The run's parameter cache: the one its environment names, else one of its own over
// the run's folder (held by AOwn).
TParamCache& ParamStore(TRunEnv& AEnv, std::unique_ptr<TParamCache>& AOwn) {
  if (AEnv.ParamCache) return AEnv.ParamCache();
  AOwn = std::make_unique<TParamCache>(AEnv.Paths.ParamCacheFile());
  return *AOwn;
}

void AddDamageWarnings(TParamCache& ACache, std::vector<std::string>& AWarnings) {
  for (const std::string& kept : ACache.TakeDamaged()) AWarnings.push_back(TF("report.paramCacheDamaged", {kept}));
}

}  // namespace

void RememberParamValues(const std::vector<TParamDef>& AParams, const TParamDict& AValues, TRunEnv& AEnv,
                         std::vector<std::string>& AWarnings) {
  TParamDict entered;
  for (const TParamDef& p : AParams) {
    auto it = AValues.find(p.Name);
    if (it != AValues.end()) entered[p.Name] = it->second;
  }
  // The remembered values are a convenience: a file that cannot be written never
  // stops a run.
  std::unique_ptr<TParamCache> own;
  TParamCache& cache = ParamStore(AEnv, own);
  std::string error;
  if (!cache.SetValues(&entered, &error)) AWarnings.push_back(error);
  AddDamageWarnings(cache, AWarnings);
}

void RescanTemplate(TTemplateInfo& AInfo, const TRunEnv& AEnv) {
  RescanTemplate(AInfo, AEnv.Templates, AEnv.Aliases, AEnv.Abort);
}

void RescanTemplate(TTemplateInfo& AInfo, TTemplateMgr& ATemplates, const TMarkerAliasMgr* AAliases,
                    const std::atomic<bool>* AAbort) {
  try {
    ATemplates.ScanMarkers(AInfo, AAliases, AAbort);
  } catch (const std::exception& e) {
    // A file that is no workbook at all is refused as an import refuses it; any other
    // failure of the workbook reader is its reason for the markers.
    if (StrUtils::EndsWith(StrUtils::LowerCase(AInfo.FilePath), ".xlsx") && FileUtils::FileExists(AInfo.FilePath))
      TTemplateMgr::CheckTemplateFileAt(AInfo.FileName, AInfo.FilePath);
    EReportStepFailed failed(EReportStepFailed::rsReadMarkers, TTemplateMgr::ReadFaultText(e, AInfo.FileName),
                             T("template.scanMarkers") + ": ");
    failed.Template = AInfo.FileName;
    throw failed;
  }
  // A template without markers is opened in its own program instead, unless the file is
  // no template at all (a workbook that cannot be read shows no markers either): that
  // is refused, named. Read here, so that a large file is read off the UI thread too.
  if (AInfo.Markers.empty() && !(AAbort && AAbort->load(std::memory_order_relaxed)) &&
      FileUtils::FileExists(AInfo.FilePath))
    TTemplateMgr::CheckTemplateFileAt(AInfo.FileName, AInfo.FilePath);
}

TPreparedReport PrepareReport(const TTemplateInfo& AInfo, TRunEnv& AEnv) {
  TTemplateInfo info = AInfo;
  RescanTemplate(info, AEnv);
  return PrepareRescanned(info, AEnv);
}

TPreparedReport PrepareRescanned(const TTemplateInfo& AInfo, TRunEnv& AEnv) {
  TPreparedReport p;
  p.Info = AInfo;
  p.Markers = p.Info.Markers;
  SortMarkers(p.Markers);
  if (p.Markers.empty()) {
    p.NoMarkers = true;
    return p;
  }
  std::set<std::string> missing;
  ClassifyMarkers(p.Markers, AEnv.DataSets, p.DataSets, p.DataSetMap, missing, p.Params);
  if (!missing.empty()) throw EReportError(MissingMarkersText(missing));
  if (!p.Params.empty()) {
    // The file is read again: what was remembered since the last read counts too.
    std::unique_ptr<TParamCache> own;
    TParamCache& cache = ParamStore(AEnv, own);
    cache.Reload();
    AddDamageWarnings(cache, p.Warnings);
    for (TParamDef& d : p.Params) d.DefaultValue = cache.GetValue(d.Name, d.DefaultValue);
  }
  return p;
}

TReportRunResult ExecuteReport(const TTemplateInfo& AInfo, const TParamDict& AValues, TRunEnv& AEnv) {
  TPreparedReport p = PrepareReport(AInfo, AEnv);
  TParamDict values;
  for (const TParamDef& d : p.Params) values[d.Name] = d.DefaultValue;
  for (const auto& [name, value] : AValues) values[name] = value;
  return RunPreparedReport(p, values, AEnv);
}
