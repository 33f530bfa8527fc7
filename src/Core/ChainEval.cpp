#include "Core/ChainEval.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/DataSetOps.h"
#include "Core/Formatters.h"
#include "Core/MarkerKeywords.h"
#include "Core/MarkerParser.h"

using StrUtils::IsBlank;
using StrUtils::ParseNumber;
using StrUtils::SameText;
using StrUtils::Trim;
using StrUtils::TrimView;
using K = TChainEvaluator;

std::string StripBraces(std::string_view S) {
  std::string_view t = TrimView(S);
  if (t.size() >= 4 && t.substr(0, 2) == "{%" && t.substr(t.size() - 2) == "%}") {
    t = TrimView(t.substr(2, t.size() - 4));
    if (!t.empty() && t[0] == '=') t = TrimView(t.substr(1));
  }
  return std::string(t);
}

std::string StripChainKeywords(std::string_view body) {
  std::string_view b = TrimView(body);
  for (;;) {
    size_t sp = b.size();
    while (sp > 0 && !IsBlank(b[sp - 1])) --sp;
    if (sp == 0) return std::string(b);
    std::string_view last = b.substr(sp);
    if (!IsMarkerKeyword(last)) return std::string(b);
    b = TrimView(b.substr(0, sp));
  }
}

bool IsBareOperation(std::string_view AStep) {
  static constexpr std::string_view kBare[] = {"ROWCOUNT", "TRIMROUND", "WC_BH",  "WC_TEXT2", "WC_INT1",
                                               "WC_INT2",  "TB_BFB",    "TB_BFD", "TB_ZJS",   "XS_BFD"};
  const std::string upper = StrUtils::UpperCase(AStep);
  return std::find(std::begin(kBare), std::end(kBare), upper) != std::end(kBare);
}

int32_t ChainIntArg(const TFuncCall& call, size_t index, int32_t def) {
  if (index >= call.Args.size()) return def;
  auto v = StrUtils::ParseInt(call.Args[index].Value);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) return def;
  return int32_t(*v);
}

namespace {

std::string Arg(const TFuncCall& call, size_t index) {
  return index < call.Args.size() ? TMarkerParser::StripQuotes(call.Args[index].Value) : std::string();
}

// An argument that names another data set's chain ("sales.SUM(amount)").
bool IsChainText(std::string_view s) {
  return s.find('.') != std::string_view::npos && s.find('(') != std::string_view::npos;
}

std::string BoolText(bool b) { return b ? "TRUE" : "FALSE"; }
std::string IntText(int64_t n) { return StrUtils::IntToStr(n); }

// The document's chain of a body: operations that take no argument may be written
// without parentheses ("ds.SUM(1).ROWCOUNT", "ds.TRIMROUND"), which the chain parser
// reads as field names, so those bare names are added here. The parser names the
// operation after such a segment with the segment ("ROWCOUNT.ADD" in
// "ds.ROWCOUNT.ADD(1)"): the operation is the last part of that name. The other bare
// segments after the data-set name ("name" in "ds.FILTER(a=1).name v") go to
// AFieldSteps when it is given, keywords removed.
TMarkerChain ParseDocumentChain(const std::string& body, std::vector<std::string>* AFieldSteps = nullptr) {
  TMarkerChain chain = TMarkerParser::ParseMarkerChain("{%" + body + "%}");
  for (TFuncCall& call : chain.FuncCalls)
    if (size_t dot = call.Name.rfind('.'); dot != std::string::npos) call.Name = Trim(call.Name.substr(dot + 1));
  std::string_view b(body);
  int depth = 0;
  char quote = 0;
  size_t segStart = std::string_view::npos;
  auto segment = [&](size_t end) {
    if (segStart == std::string_view::npos) return;
    std::string word = StripChainKeywords(b.substr(segStart, end - segStart));
    if (IsBareOperation(word))
      chain.FuncCalls.push_back(TFuncCall{word, {}});
    else if (AFieldSteps && !word.empty() && std::none_of(word.begin(), word.end(), IsBlank))
      AFieldSteps->push_back(std::move(word));  // a step that is no operation: a field name
  };
  for (size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
      segStart = std::string_view::npos;
    } else if (c == ')') {
      --depth;
    } else if (c == '.' && depth == 0) {
      segment(i);
      segStart = i + 1;
    }
  }
  segment(b.size());
  return chain;
}

bool IsIdentByte(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The set's own name of the field a template name means; the name itself when none.
std::string FieldNameFor(const TDataSet& ds, std::string_view name, const TFieldAliasMap* map) {
  int f = FindFieldThroughAliases(ds, name, map);
  return f >= 0 ? ds.FieldDef(f).Name : std::string(name);
}

// Every item of a comma-separated field list mapped to the set's own name.
std::string MapFieldList(const TDataSet& ds, const std::string& list, const TFieldAliasMap* map) {
  if (!map) return list;
  std::string r;
  bool first = true;
  for (const std::string& item : StrUtils::Split(list, ',')) {
    if (!first) r += ',';
    first = false;
    std::string_view t = TrimView(item);
    r += t.empty() ? item : FieldNameFor(ds, t, map);
  }
  return r;
}

// Field names of a filter text (the words outside quotes) mapped to the set's own field
// names, so a filter may name a column as the SQL returned it.
std::string MapFilterFields(const TDataSet& ds, const std::string& filter, const TFieldAliasMap* map) {
  if (!map || map->empty()) return filter;
  std::string r;
  r.reserve(filter.size());
  for (size_t i = 0; i < filter.size();) {
    char c = filter[i];
    if (c == '\'' || c == '"') {
      size_t e = i + 1;
      while (e < filter.size() && filter[e] != c) e += filter[e] == '\\' ? 2 : 1;
      e = std::min(e + 1, filter.size());
      r.append(filter, i, e - i);
      i = e;
    } else if (IsIdentByte(c)) {
      size_t e = i;
      while (e < filter.size() && IsIdentByte(filter[e])) ++e;
      std::string_view word(filter.data() + i, e - i);
      std::string mapped(word);
      if (ds.FindField(word) < 0) {
        auto it = map->find(mapped);
        if (it != map->end()) {
          mapped = it->second;
        } else if (FindFieldIgnoreCase(ds, word) < 0) {
          for (const auto& [col, field] : *map)
            if (SameText(col, word)) {
              mapped = field;
              break;
            }
        }
      }
      r += mapped;
      i = e;
    } else {
      r.push_back(c);
      ++i;
    }
  }
  return r;
}

// The value of an embedded chain or marker text through the hooks; nullopt when the
// hooks cannot evaluate one.
std::optional<std::string> Embedded(const TChainHooks& hooks, const std::string& text) {
  if (hooks.EvaluateEmbedded) return hooks.EvaluateEmbedded(text);
  if (hooks.DataSets || hooks.Loader) return EvaluateEmbeddedMarker(text, hooks).value_or("");
  return std::nullopt;
}

bool Aborted(const TChainHooks& hooks) { return hooks.Abort && hooks.Abort->load(); }

void TraceLine(const TChainHooks& hooks, const std::string& line) {
  if (hooks.Trace) hooks.Trace(line);
}

// The name of the first phrase flag set, after formatting the value with it; null when
// no flag is set.
const char* FormatPhrase(const TChainSettings& s, std::string& value) {
  if (s.WC_INT2) {
    value = FormatWC_INT2(value);
    return "WC_INT2";
  }
  if (s.WC_INT1) {
    value = FormatWC_INT1(value);
    return "WC_INT1";
  }
  if (s.WC_TEXT2) {
    value = FormatWC_TEXT2(value);
    return "WC_TEXT2";
  }
  if (s.WC_BH) {
    value = FormatWC_BH(value);
    return "WC_BH";
  }
  if (s.TB_BFB) {
    value = FormatTB_BFB(value, s.TB_BFBDigits);
    return "TB_BFB";
  }
  if (s.TB_BFD) {
    value = FormatTB_BFD(value, s.TB_BFDDigits);
    return "TB_BFD";
  }
  if (s.TB_ZJS) {
    value = FormatTB_ZJS(value, s.TB_ZJSDigits);
    return "TB_ZJS";
  }
  if (s.XS_BFD) {
    value = FormatXS_BFD(value, s.XS_BFDDigits);
    return "XS_BFD";
  }
  return nullptr;
}

}  // namespace

TChainSettings CollectChain(const TMarkerChain& chain, TChainEvaluator kind) {
  const bool sheet = kind == K::ceSpreadsheet;
  // COLUMN lists: joined in the document, the last one elsewhere. Every FILTER applies.
  const bool joinColumns = kind == K::ceDocument;
  // Of SUM, ROWCOUNT and LISTTEXT the last one written gives the value.
  std::vector<std::string> valueOps;
  TChainSettings s;
  if (sheet || kind == K::ceDocument) {
    s.EmptyText = std::string(EmptyKeywordText(chain.EmptyType));
    s.HasEmpty = !s.EmptyText.empty();
  }
  for (const TFuncCall& call : chain.FuncCalls) {
    const std::string name = StrUtils::UpperCase(call.Name);
    const bool hasArg = !call.Args.empty();
    if (name == "FILTER") {
      if (!hasArg) continue;
      std::string f = Arg(call, 0);
      if (TrimView(f).empty()) continue;
      // Each filter as a group of its own, so that an OR in one does not reach the other.
      if (!s.FilterExpr.empty()) s.FilterExpr = "(" + s.FilterExpr + ") AND (" + f + ")";
      else s.FilterExpr = f;
    } else if (name == "SORTBY") {
      if (!hasArg) continue;
      s.SortFields = Arg(call, 0);
      if (!sheet || call.Args.size() > 1) s.SortDirs = Arg(call, 1);
    } else if (name == "FIRSTN") {
      s.FirstN = ChainIntArg(call, 0, -1);
    } else if (name == "MAXN") {
      s.MaxN = ChainIntArg(call, 0, -1);
    } else if (name == "ADDNO") {
      if (hasArg) s.AddNoField = Arg(call, 0);
    } else if (name == "COLUMN") {
      if (!hasArg) continue;
      std::string list;
      for (size_t i = 0; i < call.Args.size(); ++i) {
        if (i) list += ',';
        list += Arg(call, i);
      }
      if (joinColumns && !s.ColumnSpec.empty()) s.ColumnSpec += ',' + list;
      else s.ColumnSpec = list;
    } else if (name == "SKIPCOLUMN") {
      if (hasArg) s.SkipColumns = ChainIntArg(call, 0, 0);
    } else if (name == "SUM") {
      // No argument sums nothing: 0.
      s.HasSum = true;
      valueOps.push_back("SUM");
      s.SumColIndex = -1;
      s.SumFieldName.clear();
      if (hasArg) {
        int32_t idx = ChainIntArg(call, 0, -1);
        if (idx >= 0) s.SumColIndex = idx;
        else s.SumFieldName = Arg(call, 0);
      }
    } else if (name == "ROWCOUNT") {
      s.HasRowCount = true;
      valueOps.push_back("ROWCOUNT");
    } else if (name == "LISTTEXT") {
      if (!hasArg) continue;
      s.HasListText = true;
      valueOps.push_back("LISTTEXT");
      s.ListTextField = Arg(call, 0);
    } else if (name == "VALUE") {
      if (!hasArg) continue;
      s.HasValue = true;
      s.ValueKey = Arg(call, 0);
      if (!sheet || call.Args.size() > 1) s.ValueSwap = call.Args.size() > 1 && Arg(call, 1) == "true";
    } else if (name == "EMPTY") {
      if (!hasArg) continue;
      s.HasEmpty = true;
      s.EmptyText = Arg(call, 0);
    } else if (name == "TRIMROUND") {
      s.TrimRoundDigits = std::clamp(ChainIntArg(call, 0, 0), 0, kMaxChainDigits);
    } else if (name == "ADD" || name == "SUBTRACT" || name == "MULTI" || name == "DIV") {
      if (sheet && !hasArg) continue;
      TArithOp op;
      op.OpName = name;
      std::string x = Arg(call, 0);
      if (IsChainText(x)) {
        op.IsEmbeddedChain = true;
        op.ChainExpr = x;
      } else {
        op.OpValue = ParseNumber(x).value_or(0);
      }
      s.ArithOps.push_back(std::move(op));
    } else if (name == "TB_BFB" || name == "TB_BFD" || name == "TB_ZJS" || name == "XS_BFD") {
      int32_t d = hasArg ? std::min(ChainIntArg(call, 0, 0), kMaxChainDigits) : -1;
      if (name == "TB_BFB") { s.TB_BFB = true; s.TB_BFBDigits = d; }
      else if (name == "TB_BFD") { s.TB_BFD = true; s.TB_BFDDigits = d; }
      else if (name == "TB_ZJS") { s.TB_ZJS = true; s.TB_ZJSDigits = d; }
      else { s.XS_BFD = true; s.XS_BFDDigits = d; }
    } else if (name == "WC_BH") {
      s.WC_BH = true;
    } else if (name == "WC_TEXT2") {
      s.WC_TEXT2 = true;
    } else if (name == "WC_INT1") {
      s.WC_INT1 = true;
    } else if (name == "WC_INT2") {
      s.WC_INT2 = true;
    } else {
      s.Unknown.push_back(call.Name);
    }
  }
  if (!valueOps.empty()) {
    const std::string last = valueOps.back();
    s.HasSum = last == "SUM";
    s.HasRowCount = last == "ROWCOUNT";
    s.HasListText = last == "LISTTEXT";
    for (const std::string& op : valueOps)
      if (op != last && std::find(s.LeftOut.begin(), s.LeftOut.end(), op) == s.LeftOut.end()) s.LeftOut.push_back(op);
  }
  return s;
}

std::string TrimRoundValue(std::string_view value, int32_t digits) {
  digits = std::clamp(digits, 0, kMaxChainDigits);
  std::optional<double> v = ParseNumber(value);
  if (!v) return std::string(value);
  return FormatRoundedNumber(*v, digits);
}

std::string GetFieldValue(TDataSet* DS, std::string_view FieldName, const TFieldAliasMap* AliasMap) {
  if (!DS || DS->IsEmpty()) return "";
  int f = FindFieldThroughAliases(*DS, FieldName, AliasMap);
  return f < 0 ? std::string() : DS->AsString(f);
}

bool ApplyPhrase(const TChainSettings& s, std::string& value) { return FormatPhrase(s, value) != nullptr; }

std::string ApplyArithmetic(const TChainSettings& s, std::string value, const TChainHooks& hooks,
                            bool* ADividedByZero, std::optional<double>* ANumber) {
  for (const TArithOp& op : s.ArithOps) {
    double x = op.OpValue;
    if (op.IsEmbeddedChain) {
      std::optional<std::string> e = Embedded(hooks, op.ChainExpr);
      x = e ? ParseNumber(*e).value_or(0) : 0;
    }
    const bool isNumber = ReadFormatterNumber(value).has_value();
    if (ADividedByZero && op.OpName == "DIV" && x == 0 && isNumber) *ADividedByZero = true;
    if (ANumber && *ANumber) {
      // The same step on the double itself, where the text is a number: no step's
      // 15-digit text rounds what the next step reads.
      double& n = **ANumber;
      const double r = op.OpName == "ADD"        ? n + x
                       : op.OpName == "SUBTRACT" ? n - x
                       : op.OpName == "MULTI"    ? n * x
                       : op.OpName == "DIV"      ? n / x
                                                 : n;
      if (!isNumber || (op.OpName == "DIV" && x == 0)) ANumber->reset();
      else if (std::isfinite(r)) n = r;
    }
    if (op.OpName == "ADD") value = FormatAdd(value, x);
    else if (op.OpName == "SUBTRACT") value = FormatSubtract(value, x);
    else if (op.OpName == "MULTI") value = FormatMulti(value, x);
    else if (op.OpName == "DIV") value = FormatDiv(value, x);
  }
  return value;
}

namespace {

// A copy of the view whose value of record rec, field field is rounded. Strict (the
// document): a text that is no number raises; else it is copied unchanged. Empty text
// and NULL stay as they are.
TDataSetPtr RoundValueAt(const TDataSetView& ds, size_t rec, int field, int32_t digits, bool strict,
                         const std::atomic<bool>* abort) {
  auto out = std::make_unique<TDataSet>();
  out->CopyStructure(*ds.Set());
  out->Reserve(ds.RecordCount());
  for (size_t r = 0; r < ds.RecordCount(); ++r) {
    if (abort && abort->load()) break;
    out->AppendRecordFrom(*ds.Set(), ds.SetRow(r));
  }
  out->First();
  if (rec < out->RecordCount() && !ds.IsNullAt(rec, field)) {
    std::optional<double> v =
        strict ? ReadNumberStrict(*ds.Set(), ds.SetRow(rec), field) : ParseNumber(ds.StringAt(rec, field));
    if (v) out->SetValueAt(rec, field, TValue::Text(FormatRoundedNumber(*v, digits)));
  }
  return out;
}

// One evaluation: the body, its chain and settings, and the working set. The working
// set is a view: of the given set, which is only read, or of a set the chain made.
struct TEvaluation {
  TChainEvaluator Kind;
  const TChainHooks& Hooks;
  std::string Body;  // without braces, as given
  TChainSettings S;
  TChainResult& Res;
  const TDataSet* Given = nullptr;
  TDataSetView Work;
  // FILTER, ADDNO, SKIPCOLUMN or COLUMN gave the working set: it is no longer the given
  // set, which the document reads by field name at its current record.
  bool Replaced = false;
  // Only FILTER, SORTBY, FIRSTN and MAXN: the records a table row repeats over.
  bool NarrowOnly = false;

  TEvaluation(const TDataSet* ds, std::string_view body, TChainEvaluator kind, const TChainHooks& hooks,
              TChainResult& res)
      : Kind(kind), Hooks(hooks), Body(StripBraces(body)), Res(res), Given(ds), Work(ds) {
    // A document chain reads the same whatever set it is given: once per body.
    TChainHooks::TParseCache::TEntry* cached = nullptr;
    if (kind == K::ceDocument && hooks.Parsed && !hooks.Trace) {
      auto it = hooks.Parsed->Entries.find(Body);
      if (it != hooks.Parsed->Entries.end() && it->second.Params == hooks.Params) {
        S = it->second.Settings;
        return;
      }
      cached = &hooks.Parsed->Entries[Body];
    }
    Read(kind, hooks);
    if (cached) {
      cached->Params = hooks.Params;
      cached->Settings = S;
    }
  }

  void Read(TChainEvaluator kind, const TChainHooks& hooks) {
    TMarkerChain chain;
    std::vector<std::string> fieldSteps;
    if (kind == K::ceDocument) {
      const std::string resolved = TMarkerParser::ResolveInlineParams(Body, hooks.Params, true);
      chain = ParseDocumentChain(resolved, &fieldSteps);
      ReadEmptyKeyword(chain, resolved);
    } else if (kind == K::ceSpreadsheet) {
      // A workbook cell takes the document's bare operations too ("ds.ROWCOUNT"), and
      // the run reads a chain only from a body holding ".".
      chain = ParseDocumentChain(Body, &fieldSteps);
      if (Body.find('.') == std::string::npos) {
        chain.FuncCalls.clear();
        fieldSteps.clear();
      }
      ReadEmptyKeyword(chain, Body);
    } else if (kind == K::ceEmbedded) {
      // A value reference may write ROWCOUNT bare too ("{%= ds.ROWCOUNT %}").
      chain = ParseDocumentChain(Body, &fieldSteps);
    } else {
      chain = ParseDocumentChain(Body);
    }
    if (hooks.Trace && Body.find('.') != std::string::npos) {
      TraceLine(hooks, "ParseMarkerChain: " + Body + " FuncCount=" + IntText(int64_t(chain.FuncCalls.size())));
      for (size_t i = 0; i < chain.FuncCalls.size(); ++i) {
        const TFuncCall& c = chain.FuncCalls[i];
        TraceLine(hooks, "  Func[" + IntText(int64_t(i)) + "]: " + c.Name + " ArgCount=" + IntText(int64_t(c.Args.size())));
        if (!c.Args.empty()) TraceLine(hooks, "  Arg0=" + c.Args[0].Value);
      }
    }
    S = CollectChain(chain, kind);
    if (kind == K::ceDocument) S.FieldStep = fieldSteps.empty() ? std::string() : fieldSteps.back();
    else ReadFieldSteps(fieldSteps);
  }

  // The chain parser stops at a field segment ("ds.name zero"), so the empty-value
  // keyword is the one the cell scan reads from the marker.
  static void ReadEmptyKeyword(TMarkerChain& chain, const std::string& body) {
    if (!chain.EmptyType.empty() ||
        std::none_of(std::begin(kEmptyKeywords), std::end(kEmptyKeywords),
                     [&body](const TEmptyKeyword& k) { return body.find(k.Word) != std::string::npos; }))
      return;
    std::vector<TMarkerInfo> scanned = TMarkerParser::ParseCellText("{%" + body + "%}");
    if (scanned.size() == 1) chain.EmptyType = scanned[0].EmptyType;
  }

  // A bare step of a workbook chain that names a field of the set (ignoring case, through
  // the column map) selects that field; any other is no operation. With several, the
  // last one wins.
  void ReadFieldSteps(const std::vector<std::string>& ASteps) {
    for (const std::string& step : ASteps) {
      int f = Given ? FindFieldThroughAliases(*Given, step, Hooks.AliasMap) : -1;
      // The embedded reading finds a column stored under its "p_" name, as its COLUMN does.
      if (f < 0 && Given && Kind == K::ceEmbedded) f = FindFieldIgnoreCase(*Given, "p_" + step);
      if (f >= 0) S.FieldStep = Given->FieldDef(f).Name;
      else if (Kind == K::ceSpreadsheet) S.UnknownFields.push_back(step);
      else S.Unknown.push_back(step);
    }
  }

  void Replace(TDataSetPtr next) {
    if (!next) return;
    Res.Owned = std::move(next);
    Work = TDataSetView(Res.Owned.get());
    Replaced = true;
  }

  bool Stop() {
    if (!Aborted(Hooks)) return false;
    Res.Aborted = true;
    return true;
  }

  // Where the table row's record stands in the working set, once FILTER, SORTBY, FIRSTN
  // and MAXN have run (the copies after them keep the order).
  std::optional<size_t> RowPos;

  // The narrowed set came from the cache: where each record of the given set stands.
  const std::vector<size_t>* Positions = nullptr;
  // FILTER could not be read: the marker is left empty.
  bool FilterFault = false;
  // COLUMN named no field of the set: the marker is left empty.
  bool ColumnFault = false;

  void LocateRowRecord() {
    if (!Hooks.TableRowRecord) return;
    const size_t want = *Hooks.TableRowRecord;
    if (Work.IsWhole()) {
      if (want < Work.RecordCount()) RowPos = want;
      return;
    }
    if (Positions) {
      if (want < Positions->size() && (*Positions)[want] != SIZE_MAX) RowPos = (*Positions)[want];
      return;
    }
    for (size_t i = 0; i < Work.RecordCount(); ++i)
      if (Work.SetRow(i) == want) {
        RowPos = i;
        return;
      }
  }

  // The working set's record the document reads: a table row's record; else the
  // record the given set stands on while the working set is the given set in its own
  // order, else the working set's first.
  std::optional<size_t> ValueRecord() const {
    if (Hooks.TableRowRecord && (RowPos || !Hooks.TableRowElseOwn)) return RowPos;
    if (Work.Set() == Given && Work.IsWhole())
      return Given->Eof() ? std::nullopt : std::optional<size_t>(Given->RecNo());
    if (Work.IsEmpty()) return std::nullopt;
    return 0;
  }

  // The field a field step names in the working set; -1 when none.
  int FieldStepField() const {
    if (S.FieldStep.empty() || !Work) return -1;
    return FindFieldThroughAliases(*Work.Set(), S.FieldStep, Hooks.AliasMap);
  }

  // A VALUE key that is itself a chain or a marker is evaluated first. The spreadsheet
  // run looks once more: a key that needed a second evaluation is the value itself.
  bool ResolveValueKey() {
    if (!S.HasValue || Kind == K::ceEmbedded) return false;
    auto resolve = [this](std::string& key) {
      if (IsChainText(key)) {
        if (auto v = Embedded(Hooks, "{%=" + key + "%}")) key = *v;
        else return false;  // nothing can evaluate it: the key stays as written
      } else if (key.find("{%") != std::string::npos) {
        key = Embedded(Hooks, key).value_or(StripBraces(key));
      } else {
        return false;
      }
      return true;
    };
    return resolve(S.ValueKey) && Kind == K::ceSpreadsheet && resolve(S.ValueKey);
  }

  // FILTER, SORTBY, FIRSTN, MAXN, ADDNO, SKIPCOLUMN, COLUMN. The first four narrow or
  // reorder the view; the others copy it. False when aborted.
  bool SetOperations() {
    const TFieldAliasMap* map = Hooks.AliasMap;
    std::string f;
    if (!S.FilterExpr.empty()) {
      f = Hooks.ResolveFilter ? Hooks.ResolveFilter(S.FilterExpr) : S.FilterExpr;
      f = NormalizeFilterExpr(MapFilterFields(*Work.Set(), f, map));
    }
    const std::string sort = S.SortFields.empty() ? std::string() : MapFieldList(*Work.Set(), S.SortFields, map);
    TFilterCheck check;
    bool cached = false;
    std::string key;
    if (Hooks.Narrowed && (!f.empty() || !sort.empty() || S.FirstN > 0 || S.MaxN > 0)) {
      // One table evaluates its rows' chains over the same set: the narrowed view is made once.
      key = std::to_string(reinterpret_cast<uintptr_t>(Given)) + '\x1F' + f + '\x1F' + sort + '\x1F' + S.SortDirs +
            '\x1F' + IntText(S.FirstN) + '\x1F' + IntText(S.MaxN);
      auto it = Hooks.Narrowed->Entries.find(key);
      if (it != Hooks.Narrowed->Entries.end()) {
        Work = it->second.View;
        check = it->second.Check;
        Positions = &it->second.Position;
        cached = true;
      }
    }
    if (!cached) {
      if (!f.empty()) FilterRows(Work, f, &check);
      if (!sort.empty()) SortRows(Work, sort, S.SortDirs);
      FirstRows(Work, S.FirstN);
      FirstRows(Work, S.MaxN);
      if (!key.empty()) {
        TChainHooks::TNarrowCache::TEntry& e = Hooks.Narrowed->Entries[key];
        e.View = Work;
        e.Check = check;
        e.Position.assign(Given->RecordCount(), SIZE_MAX);
        for (size_t i = 0; i < Work.RecordCount(); ++i) e.Position[Work.SetRow(i)] = i;
        Positions = &e.Position;
      }
    }
    if (!f.empty()) {
      Replaced = true;
      TraceLine(Hooks, "  Filter=" + f + " RecCount=" + IntText(int64_t(Work.RecordCount())) +
                           " IsEmpty=" + BoolText(Work.IsEmpty()));
      NoteFilter(f, check);
    }
    LocateRowRecord();
    if (NarrowOnly) return true;
    if (!S.AddNoField.empty()) Replace(ApplyAddNoToDataSet(Work, S.AddNoField));
    if (S.SkipColumns > 0) {
      Replace(ApplySkipColumnToDataSet(Work, S.SkipColumns, Hooks.Abort));
      if (Stop()) return false;
      TraceLine(Hooks, "  SkipColumns=" + IntText(S.SkipColumns) + " NewFieldCount=" + IntText(Work.FieldCount()));
    }
    // A field step is the COLUMN of that field, unless the chain has its own COLUMN or
    // reads the set's other fields (SUM, ROWCOUNT, LISTTEXT, VALUE).
    if (Kind != K::ceDocument && !S.FieldStep.empty() && S.ColumnSpec.empty() && !FromSet() && !S.HasValue)
      S.ColumnSpec = S.FieldStep;
    if (!S.ColumnSpec.empty()) {
      TDataSetPtr projected = ApplyColumnToDataSet(Work, MapFieldList(*Work.Set(), S.ColumnSpec, map),
                                                   Kind == K::ceEmbedded, Hooks.Abort);
      if (Stop()) return false;
      const int selected = projected ? projected->FieldCount() : 0;
      TraceLine(Hooks, "  ColumnSpec=[" + S.ColumnSpec + "] ColIndices=" + IntText(selected));
      if (projected) {
        Replace(std::move(projected));
        TraceLine(Hooks, "  Column=" + S.ColumnSpec + " NewFieldCount=" + IntText(Work.FieldCount()));
      } else {
        // No listed field is one of the set: the marker reads nothing, not the whole set.
        ColumnFault = true;
        Note(TChainNote::cnUnknownField, S.ColumnSpec);
      }
    }
    return true;
  }

  void Note(TChainNote::TKind AKind, std::string ADetail, std::string AOther = {}) {
    TChainNote n;
    n.Kind = AKind;
    n.Detail = std::move(ADetail);
    n.Other = std::move(AOther);
    Res.Notes.push_back(std::move(n));
  }

  void NoteFilter(const std::string& AFilter, const TFilterCheck& ACheck) {
    if (ACheck.Fault != TFilterFault::ffNone) {
      FilterFault = true;
      TChainNote n;
      n.Kind = TChainNote::cnFilterUnreadable;
      n.Detail = AFilter;
      n.Fault = ACheck.Fault;
      n.FaultDetail = ACheck.Detail;
      Res.Notes.push_back(std::move(n));
    }
    if (!ACheck.TextWords.empty()) Note(TChainNote::cnFilterWord, JoinNames(ACheck.TextWords));
  }

  static std::string JoinNames(const std::vector<std::string>& ANames) {
    std::string r;
    for (const std::string& n : ANames) r += (r.empty() ? "" : ", ") + n;
    return r;
  }

  bool FromSet() const { return S.HasSum || S.HasRowCount || S.HasListText; }
  bool ValueLevel() const { return !S.ArithOps.empty() || S.HasValue || S.HasTbWcFlag(); }
  bool Trim() const { return S.TrimRoundDigits >= 0; }

  // TRIMROUND of the set: the first value of the first record, rounded in a copy, when
  // no value operation takes the rounding.
  bool TrimRoundSet() {
    if (!Trim() || ValueLevel() || FromSet() || (Kind != K::ceDocument && Kind != K::ceSpreadsheet)) return true;
    if (Work.IsEmpty() || Work.FieldCount() == 0) return true;
    // A document rounds the value it reads: a table row's record, a field step's field.
    size_t rec = 0;
    int field = 0;
    if (Kind == K::ceDocument) {
      if (Hooks.TableRowRecord) {
        if (!RowPos) return true;
        rec = *RowPos;
      }
      field = std::max(FieldStepField(), 0);
    }
    if (rec < Work.RecordCount() && field < Work.FieldCount() && !Work.IsNullAt(rec, field)) {
      const std::string text = Work.StringAt(rec, field);
      if (!TrimView(text).empty() && !ParseNumber(text)) Note(TChainNote::cnTrimRoundText, text);
    }
    Replace(RoundValueAt(Work, rec, field, S.TrimRoundDigits, false, Hooks.Abort));
    if (Stop()) return false;
    TraceLine(Hooks, "  TrimRound=" + IntText(S.TrimRoundDigits) + " Value=" + Work.StringAt(rec, field));
    return true;
  }

  int SumFieldIndex() const {
    if (S.SumColIndex >= 0) return S.SumColIndex < Work.FieldCount() ? S.SumColIndex : -1;
    if (!S.SumFieldName.empty()) return FindFieldThroughAliases(*Work.Set(), S.SumFieldName, Hooks.AliasMap);
    return -1;
  }

  std::string SumText() {
    const int f = SumFieldIndex();
    // Nothing to add up: the author's text for an empty value, when there is one.
    if (Work.IsEmpty() && S.HasEmpty) return "";
    return FormatNumberText(SumField(Work, f));
  }

  std::string ListText() {
    std::string field = FieldNameFor(*Work.Set(), S.ListTextField, Hooks.AliasMap);
    auto joined = JoinFieldValues(Work, field);
    if (!joined) {
      // A field that is none: the marker is left empty and named, in every kind alike.
      Note(TChainNote::cnUnknownField, S.ListTextField);
      Res.LeftEmpty = true;
    }
    return joined.value_or("");
  }

  std::string RowCount() const { return IntText(int64_t(Work.RecordCount())); }

  std::string LookUp(bool valueResolved) const {
    if (valueResolved) return S.ValueKey;
    return ApplyValue(Work, S.ValueKey, S.ValueSwap, Hooks.AliasMap);
  }

  // The cell the spreadsheet and embedded readings take their value from, when it is one
  // cell of the working set as it stands.
  std::optional<std::pair<size_t, int>> SourceCell(bool valueResolved) const {
    if (FromSet() || (S.HasValue && valueResolved)) return std::nullopt;
    if (S.HasValue) return FindValueCell(Work, S.ValueKey, S.ValueSwap, Hooks.AliasMap);
    if (Work.IsEmpty() || Work.FieldCount() == 0) return std::nullopt;
    return std::pair<size_t, int>(0, 0);
  }

  std::string Value(bool valueResolved) {
    // One value operation: the last of SUM, ROWCOUNT and LISTTEXT written.
    if (S.HasListText) return ListText();
    if (S.HasRowCount) return RowCount();
    if (S.HasSum) return SumText();
    if (S.HasValue) return LookUp(valueResolved);
    std::optional<size_t> rec = Kind == K::ceDocument ? ValueRecord()
                                : Work.IsEmpty() ? std::nullopt
                                                 : std::optional<size_t>(0);
    Res.Record = rec;
    if (!rec || Work.FieldCount() == 0) return "";
    if (!S.FieldStep.empty()) {
      const int f = FieldStepField();
      // The workbook readings checked their steps on the given set; a COLUMN of its
      // own may have left the step's field out.
      if (f < 0 && Kind != K::ceDocument) return Work.StringAt(*rec, 0);
      if (f < 0) {
        Note(TChainNote::cnUnknownField, S.FieldStep);
        Res.LeftEmpty = true;
        return "";
      }
      return Work.StringAt(*rec, f);
    }
    return Work.StringAt(*rec, 0);
  }

  // The double a workbook cell takes for a value the chain computes (a sum, a count, an
  // arithmetic step, a rounding), before the steps: the sum itself, the count, or the
  // number the value was read from (the set's own double where it holds one). Nullopt
  // where nothing is computed (the value is the set's own, written from its cell) or
  // the value is no number.
  std::optional<double> ComputedStart(const std::string& v, bool valueResolved) const {
    if (Kind != K::ceSpreadsheet && Kind != K::ceEmbedded) return std::nullopt;
    if (FromSet()) {
      if (S.HasSum)
        return Work.IsEmpty() && S.HasEmpty ? std::nullopt
                                            : std::optional<double>(SumField(Work, SumFieldIndex(), true));
      if (S.HasRowCount) return double(Work.RecordCount());
      return std::nullopt;
    }
    if (S.ArithOps.empty() && !(Trim() && (Kind == K::ceEmbedded || ValueLevel()))) return std::nullopt;
    if (std::optional<std::pair<size_t, int>> cell = SourceCell(valueResolved)) {
      const TValue::TKind k = Work.KindAt(cell->first, cell->second);
      if (k == TValue::vkInteger || k == TValue::vkFloat) return Work.NumberAt(cell->first, cell->second);
    }
    return ReadFormatterNumber(v);
  }

  // TRIMROUND of the value: after a value operation or a count, sum or list (a text
  // that is no number then stays as it is), and always in the embedded reading.
  std::string TrimRoundOfValue(std::string v) {
    if (!Trim() || Res.DividedByZero) return v;
    if (Kind == K::ceEmbedded || ValueLevel()) {
      if (!TrimView(v).empty() && !ParseNumber(v)) Note(TChainNote::cnTrimRoundText, v);
      v = TrimRoundValue(v, S.TrimRoundDigits);
    } else if (FromSet()) {
      if (std::optional<double> n = ParseNumber(v)) v = FormatRoundedNumber(*n, S.TrimRoundDigits);
      else if (!TrimView(v).empty()) Note(TChainNote::cnTrimRoundText, v);
    } else {
      return v;
    }
    TraceLine(Hooks, "  TrimRound=" + IntText(S.TrimRoundDigits) + " Result=" + v);
    return v;
  }
};

}  // namespace

TChainResult ApplyChainSetOperations(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                                     const TChainHooks& hooks) {
  TChainResult res;
  if (!ds) return res;
  res.WorkingSet = TDataSetView(ds);
  if (Aborted(hooks)) {
    res.Aborted = true;
    return res;
  }
  TEvaluation e(ds, ABody, kind, hooks, res);
  e.SetOperations();
  res.Record = e.ValueRecord();
  res.Settings = e.S;
  res.WorkingSet = e.Work;
  return res;
}

std::vector<size_t> ChainRecords(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                                 const TChainHooks& hooks, std::vector<TChainNote>* ANotes) {
  std::vector<size_t> rows;
  if (!ds) return rows;
  TChainResult res;
  TChainHooks narrow = hooks;
  narrow.TableRowRecord.reset();
  TEvaluation e(ds, ABody, kind, narrow, res);
  e.NarrowOnly = true;
  e.SetOperations();
  if (ANotes) ANotes->insert(ANotes->end(), res.Notes.begin(), res.Notes.end());
  rows.reserve(e.Work.RecordCount());
  for (size_t i = 0; i < e.Work.RecordCount(); ++i) rows.push_back(e.Work.SetRow(i));
  return rows;
}

TChainResult EvaluateChain(const TDataSet* ds, std::string_view ABody, TChainEvaluator kind,
                           const TChainHooks& hooks) {
  TChainResult res;
  if (!ds) return res;
  res.WorkingSet = TDataSetView(ds);
  if (Aborted(hooks)) {
    res.Aborted = true;
    return res;
  }
  TEvaluation e(ds, ABody, kind, hooks, res);
  if (hooks.Unknown) hooks.Unknown->insert(hooks.Unknown->end(), e.S.Unknown.begin(), e.S.Unknown.end());
  const size_t ownUnknown = hooks.Unknown ? hooks.Unknown->size() : 0;
  if (!e.S.Unknown.empty()) e.Note(TChainNote::cnUnknownOperation, e.JoinNames(e.S.Unknown));
  if (!e.S.UnknownFields.empty()) e.Note(TChainNote::cnUnknownField, e.JoinNames(e.S.UnknownFields));
  if (!e.S.LeftOut.empty())
    e.Note(TChainNote::cnValueOpsLeftOut, e.JoinNames(e.S.LeftOut),
           e.S.HasSum ? "SUM" : e.S.HasRowCount ? "ROWCOUNT" : "LISTTEXT");
  // Nothing left to read a value with: a step that names no field, or an operation that
  // is none where the chain reads no value, a field or a column otherwise. The marker
  // reads nothing (not the whole set over the sheet).
  const bool readsOtherwise = !e.S.FieldStep.empty() || !e.S.ColumnSpec.empty() || e.FromSet() || e.S.HasValue;
  const bool noRead = !e.S.UnknownFields.empty() ||
                      (!e.S.Unknown.empty() && !e.ValueLevel() && e.S.TrimRoundDigits < 0);
  auto leaveEmpty = [&] {
    res.IsScalar = true;
    res.LeftEmpty = true;
    res.Value.clear();
    if (e.S.HasEmpty) res.Value = res.EmptyText = e.S.EmptyText;
    res.Settings = std::move(e.S);
    res.WorkingSet = e.Work;
  };
  if (noRead && !readsOtherwise) {
    leaveEmpty();
    return res;
  }
  const bool valueResolved = e.ResolveValueKey();
  if (!e.SetOperations()) {
    res.Settings = e.S;
    res.WorkingSet = e.Work;
    return res;
  }
  // A filter that cannot be read keeps no answer: the marker is left empty and named.
  if (e.FilterFault) {
    leaveEmpty();
    res.Value.clear();
    res.EmptyText.clear();
    return res;
  }
  if (e.ColumnFault) {
    leaveEmpty();
    return res;
  }
  if (!e.TrimRoundSet()) {
    res.Settings = e.S;
    res.WorkingSet = e.Work;
    return res;
  }
  std::string v = e.Value(valueResolved);
  std::optional<double> number = e.ComputedStart(v, valueResolved);
  v = ApplyArithmetic(e.S, std::move(v), hooks, &res.DividedByZero, &number);
  if (res.DividedByZero) e.Note(TChainNote::cnDividedByZero, "");
  // Operations that are none in the embedded chains it evaluated.
  if (hooks.Unknown && hooks.Unknown->size() > ownUnknown)
    e.Note(TChainNote::cnUnknownOperation,
           e.JoinNames(std::vector<std::string>(hooks.Unknown->begin() + ptrdiff_t(ownUnknown), hooks.Unknown->end())));
  v = e.TrimRoundOfValue(std::move(v));
  if (number && e.Trim() && (kind == K::ceEmbedded || e.ValueLevel() || e.FromSet())) {
    const double r = StrUtils::RoundTo(*number, std::clamp(e.S.TrimRoundDigits, 0, kMaxChainDigits));
    if (std::isfinite(r)) *number = r;
  }
  // A division by zero stands as its error text: no phrase reads a number from it.
  const char* phrase = res.DividedByZero ? nullptr : FormatPhrase(e.S, v);
  if (phrase) TraceLine(hooks, std::string("  ") + phrase + " Result=" + v);
  // The double stands for the value only where the value's text is a number too.
  if (number && !phrase && !res.DividedByZero && std::isfinite(*number) && ParseNumber(v)) res.Number = number;

  res.IsScalar = e.FromSet() || e.ValueLevel() || phrase;
  // A value that a step computed or rounded, or the empty text, is text of its own.
  const bool rounded = e.Trim() && (kind == K::ceEmbedded || e.ValueLevel());
  if ((kind == K::ceSpreadsheet || kind == K::ceEmbedded) && e.S.ArithOps.empty() && !phrase && !rounded &&
      !v.empty())
    res.ValueCell = e.SourceCell(valueResolved);
  if (e.S.HasEmpty) {
    res.EmptyText = e.S.EmptyText;
    if (v.empty()) v = e.S.EmptyText;
  }
  res.Value = std::move(v);
  res.Settings = std::move(e.S);
  res.WorkingSet = e.Work;
  return res;
}

namespace {
// Depth of the embedded evaluations running on this thread: each one may name another.
thread_local int GEmbeddedDepth = 0;
constexpr int kMaxEmbeddedDepth = 16;
}  // namespace

std::optional<std::string> EvaluateEmbeddedMarker(std::string_view AText, const TChainHooks& hooks) {
  std::optional<TChainResult> r = EvaluateEmbeddedChain(AText, hooks);
  if (!r) return std::nullopt;
  return std::move(r->Value);
}

std::optional<TChainResult> EvaluateEmbeddedChain(std::string_view AText, const TChainHooks& hooks) {
  if (GEmbeddedDepth >= kMaxEmbeddedDepth) return TChainResult();
  const std::string body = StripBraces(AText);
  if (body.empty()) return TChainResult();
  const std::string name = Trim(std::string_view(body).substr(0, body.find('.')));
  TDataSet* ds = nullptr;
  TDataSetPtr loaded;
  if (hooks.DataSets) {
    auto it = hooks.DataSets->find(name);
    if (it != hooks.DataSets->end()) ds = it->second.get();
  }
  if (!ds && hooks.Loader) {
    loaded = hooks.Loader(name, hooks.Params);
    if (loaded && hooks.DataSets) ds = ((*hooks.DataSets)[name] = std::move(loaded)).get();
    else ds = loaded.get();
  }
  if (!ds) return std::nullopt;
  TChainHooks inner = hooks;
  inner.AliasMap = nullptr;
  if (hooks.FieldAliases) {
    auto it = hooks.FieldAliases->find(name);
    if (it != hooks.FieldAliases->end()) inner.AliasMap = &it->second;
  }
  struct TDepth {
    TDepth() { ++GEmbeddedDepth; }
    ~TDepth() { --GEmbeddedDepth; }
  } depth;
  TChainResult r = EvaluateChain(ds, body, K::ceEmbedded, inner);
  if (loaded) {
    // The set goes with this call: nothing may view it after.
    r.WorkingSet = TDataSetView();
    r.ValueCell.reset();
  }
  return r;
}
