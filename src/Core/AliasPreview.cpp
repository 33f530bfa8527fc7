#include "Core/AliasPreview.h"

#include <cstring>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/ChainEval.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"

using StrUtils::IsBlank;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

constexpr size_t kNpos = std::string_view::npos;

// Chains nested in embedded markers on this thread; a data set whose chain names
// itself stops here.
thread_local int GChainDepth = 0;
constexpr int kMaxChainDepth = 16;

struct TChainDepth {
  TChainDepth() { ++GChainDepth; }
  ~TChainDepth() { --GChainDepth; }
  TChainDepth(const TChainDepth&) = delete;
  TChainDepth& operator=(const TChainDepth&) = delete;
};

bool IsNameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || u >= 128;
}
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsPipeNameChar(char c) { return IsNameChar(c) || c == '-'; }

std::string ExpandAliases(const std::string& text, const TPreviewEnv& env) {
  return env.Aliases ? env.Aliases->ExpandText(text) : text;
}

TDataSetInfo KnownDataSet(const std::string& name, const TPreviewEnv& env) {
  if (!env.DataSets || name.empty()) return TDataSetInfo{};
  TDataSetInfo info = env.DataSets->GetByName(name);
  if (info.Name.empty() || TrimView(info.QuerySQL).empty()) return TDataSetInfo{};
  return info;
}

// The data set's query result, its SQL resolved with the connection's quoting; null
// without a connection or a result.
TDataSetPtr RunDataSet(const TDataSetInfo& info, const TParamDict& dict, const TPreviewEnv& env) {
  if (!env.DataSources) return nullptr;
  IDBConnection conn = env.DataSources->Connect(info.DataSourceID);
  if (!conn) return nullptr;
  return conn->ExecuteQuery(ResolvePreviewSQL(info.QuerySQL, &dict, env, *conn));
}

// The data-set chain evaluation of a marker that names a data set: empty text when the
// data set is unknown or gives no connection or result.
std::string DataSetChainValue(const std::string& name, std::string_view body, const TParamDict& dict,
                              const TPreviewEnv& env) {
  const TDataSetInfo info = KnownDataSet(name, env);
  if (info.Name.empty()) return "";
  TDataSetPtr result = RunDataSet(info, dict, env);
  if (!result) return "";
  return ApplyChainResult(result.get(), body, dict, env);
}

// A value reference in a preview: a lookup in another data set, else its expression
// evaluated over the dictionary.
std::string ValueRefText(const std::string& markerText, const std::string& expression, const TParamDict& dict,
                         const TPreviewEnv& env) {
  if (IsDataSetLookup(expression)) return EvaluateAliasMarker("{%=" + expression + "%}", dict, env);
  return TMarkerParser::ReplaceValueRefs(markerText, &dict);
}

// Text with markers: replaced from the last marker towards the first, each once, so an
// inner marker goes before the one around it and an inserted value is not read again.
std::string MixedText(std::string text, const TParamDict& dict, const TPreviewEnv& env) {
  size_t limit = kNpos;  // the last position a marker may start at
  for (;;) {
    if (env.Abort && env.Abort->load()) break;
    const size_t open = text.rfind("{%", limit);
    if (open == kNpos) break;
    const size_t close = text.find("%}", open + 2);
    if (close == kNpos) break;
    const std::string marker = ExpandAliases(text.substr(open, close + 2 - open), env);
    const TMarkerChain chain = TMarkerParser::ParseMarkerChain(marker);
    std::string value;
    if (chain.IsValueRef) value = ValueRefText(marker, Trim(chain.Expression), dict, env);
    else if (!chain.DataSetName.empty()) value = DataSetChainValue(chain.DataSetName, marker, dict, env);
    else value = marker;
    text.replace(open, close + 2 - open, value);
    if (open == 0) break;
    limit = open - 1;
  }
  return text;
}

// Every pipe parameter of a marker body: "|", blanks or tabs, a name, then "|" or ":"
// a type, optional "(options)", "|". Each as name, name:type or name:type(options).
void AddPipeParams(std::vector<TParamDef>& list, std::string_view body) {
  const size_t n = body.size();
  for (size_t i = 0; i < n; ++i) {
    if (body[i] != '|') continue;
    size_t p = i + 1;
    while (p < n && (body[p] == ' ' || body[p] == '\t')) ++p;
    if (p >= n || !IsNameStart(body[p])) continue;
    const size_t nameStart = p;
    while (p < n && IsPipeNameChar(body[p])) ++p;
    std::string ref(body.substr(nameStart, p - nameStart));
    if (p < n && body[p] == ':') {
      size_t q = p + 1;
      while (q < n && IsPipeNameChar(body[q])) ++q;
      if (q == p + 1) continue;
      if (q < n && body[q] == '(') {
        const size_t rp = body.find(')', q + 1);
        if (rp == kNpos) continue;
        q = rp + 1;
      }
      ref += std::string(body.substr(p, q - p));
      p = q;
    }
    if (p >= n || body[p] != '|') continue;
    if (TMarkerParser::IsValidParamName(ref)) TMarkerParser::AddParamRef(list, ref);
    i = p;  // the closing "|" opens no reference
  }
}

// The names a marker body may give data sets: its text before the first "." outside
// parentheses (or its first blank), and every name right after a "(" or a ".".
std::vector<std::string> NamedDataSets(std::string_view body) {
  std::vector<std::string> names;
  size_t j = 0;
  int depth = 0;
  for (; j < body.size(); ++j) {
    if (body[j] == '(') ++depth;
    else if (body[j] == ')' && depth > 0) --depth;
    else if ((body[j] == '.' && depth == 0) || IsBlank(body[j])) break;
  }
  names.push_back(Trim(body.substr(0, j)));
  for (size_t i = 0; i + 1 < body.size(); ++i) {
    if ((body[i] != '(' && body[i] != '.') || !IsNameStart(body[i + 1])) continue;
    size_t e = i + 1;
    while (e < body.size() && IsNameChar(body[e])) ++e;
    names.emplace_back(body.substr(i + 1, e - i - 1));
  }
  return names;
}

void AddDefs(std::vector<TParamDef>& list, const std::vector<TParamDef>& defs) {
  for (const TParamDef& d : defs) {
    bool known = false;
    for (const TParamDef& p : list) known = known || p.Name == d.Name;
    if (!known) list.push_back(d);
  }
}

size_t CountMarkerOpens(std::string_view text) {
  size_t count = 0;
  for (size_t p = text.find("{%"); p != kNpos; p = text.find("{%", p + 2)) ++count;
  return count;
}

}  // namespace

std::vector<TParamDef> MixedPreviewParams(std::string_view AText, const TPreviewEnv& AEnv) {
  std::vector<TParamDef> list;
  for (size_t open = AText.find("{%"); open != kNpos; open = AText.find("{%", open + 2)) {
    const size_t close = AText.find("%}", open + 2);
    if (close == kNpos) break;
    std::string_view raw = AText.substr(open + 2, close - open - 2);
    const bool valueRef = !raw.empty() && raw[0] == '=';
    const std::string_view body = TrimView(valueRef ? raw.substr(1) : raw);
    AddPipeParams(list, body);
    if (!valueRef) {
      for (const std::string& name : NamedDataSets(body)) {
        const TDataSetInfo info = KnownDataSet(name, AEnv);
        if (!info.Name.empty()) AddDefs(list, TMarkerParser::ExtractSQLParamNames(info.QuerySQL));
      }
    } else if (body.find_first_of("|.") == kNpos && body.find_first_of("(, \t") == kNpos &&
               TMarkerParser::IsValidParamName(body)) {
      TMarkerParser::AddParamRef(list, body);
    }
  }
  return list;
}

TAliasPreviewPlan PlanAliasPreview(std::string_view ATarget, const TPreviewEnv& AEnv) {
  TAliasPreviewPlan plan;
  plan.Text = Trim(ExpandAliases(Trim(ATarget), AEnv));
  const std::string& text = plan.Text;
  const size_t opens = CountMarkerOpens(text);
  const bool wholeMarker =
      opens == 1 && StrUtils::StartsWith(text, "{%") && text.find("%}") != kNpos && text.find("%}") == text.size() - 2;
  if (opens != 0 && !wholeMarker) {
    plan.Kind = TAliasPreviewKind::apMixed;
    plan.Params = MixedPreviewParams(text, AEnv);
    return plan;
  }
  plan.Chain = TMarkerParser::ParseMarkerChain(text);
  if (plan.Chain.IsValueRef) {
    plan.Kind = TAliasPreviewKind::apValueRef;
    plan.Params = TMarkerParser::ExtractSQLParamNames(text);
  } else if (!plan.Chain.DataSetName.empty()) {
    plan.DataSet = KnownDataSet(plan.Chain.DataSetName, AEnv);
    if (plan.DataSet.Name.empty()) {
      plan.Kind = TAliasPreviewKind::apDataSetNotFound;
    } else {
      plan.Kind = TAliasPreviewKind::apDataSet;
      // The chain's own pipe parameters (a FILTER's value) are asked for too.
      AddPipeParams(plan.Params, StripBraces(text));
      AddDefs(plan.Params, TMarkerParser::ExtractSQLParamNames(plan.DataSet.QuerySQL));
    }
  }
  return plan;
}

std::string RunAliasPreview(const TAliasPreviewPlan& APlan, const TParamDict& ADict, const TPreviewEnv& AEnv) {
  switch (APlan.Kind) {
    case TAliasPreviewKind::apValueRef:
      return ValueRefText(APlan.Text, Trim(APlan.Chain.Expression), ADict, AEnv);
    case TAliasPreviewKind::apDataSet: {
      IDBConnection conn = AEnv.DataSources ? AEnv.DataSources->Connect(APlan.DataSet.DataSourceID) : nullptr;
      if (!conn) throw EDBError(T("dsetedit.connectFailed"));
      TDataSetPtr result = conn->ExecuteQuery(ResolvePreviewSQL(APlan.DataSet.QuerySQL, &ADict, AEnv, *conn));
      if (!result) throw EDBError(T("dsetedit.previewFailed"));
      return ApplyChainResult(result.get(), APlan.Text, ADict, AEnv);
    }
    case TAliasPreviewKind::apMixed:
      return MixedText(APlan.Text, ADict, AEnv);
    default:
      return "";
  }
}

namespace {

// The first 50 records as text: a tab between fields, CR LF between records.
std::string SetTableText(const TDataSetView& ds) {
  std::string r;
  if (ds.FieldCount() == 0) return r;
  const size_t n = std::min<size_t>(ds.RecordCount(), 50);
  for (size_t row = 0; row < n; ++row) {
    if (row) r += "\r\n";
    for (int f = 0; f < ds.FieldCount(); ++f) {
      if (f) r += '\t';
      r += ds.StringAt(row, f);
    }
  }
  return r;
}

}  // namespace

std::string ApplyChainResult(TDataSet* ADataSet, std::string_view ABody, const TParamDict& ADict,
                             const TPreviewEnv& AEnv) {
  if (!ADataSet || GChainDepth >= kMaxChainDepth) return "";
  TChainDepth depth;
  TChainHooks hooks;
  // The marker reads as a letter's does: its pipe parameters put in as a report puts them.
  hooks.Params = &ADict;
  hooks.EvaluateEmbedded = [&ADict, &AEnv](const std::string& text) { return EvaluateAliasMarker(text, ADict, AEnv); };
  hooks.Abort = AEnv.Abort;
  ADataSet->First();
  TChainResult r = EvaluateChain(ADataSet, ABody, TChainEvaluator::ceDocument, hooks);
  // A marker that gives a whole set shows the set, as a workbook writes it.
  if (!r.IsScalar && !r.LeftEmpty && !r.WorkingSet.IsEmpty() && r.Settings.TrimRoundDigits < 0 &&
      r.Settings.FieldStep.empty())
    return SetTableText(r.WorkingSet);
  return r.Value;
}

std::string EvaluateAliasMarker(std::string_view AText, const TParamDict& ADict, const TPreviewEnv& AEnv) {
  const std::string body = StripBraces(AText);
  const std::string name = Trim(std::string_view(body).substr(0, body.find('.')));
  const TDataSetInfo info = KnownDataSet(name, AEnv);
  if (info.Name.empty() || GChainDepth >= kMaxChainDepth) return body;
  TDataSetPtr result = RunDataSet(info, ADict, AEnv);
  if (!result) return body;
  return ApplyChainResult(result.get(), "{%" + body + "%}", ADict, AEnv);
}
