#include "Core/ChainEval.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "Core/DataSetOps.h"
#include "Core/Formatters.h"
#include "Core/MarkerParser.h"
#include "Base/StrUtils.h"

using StrUtils::ParseNumber;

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

bool IsChainText(std::string_view s) {
  return s.find('.') != std::string_view::npos && s.find('(') != std::string_view::npos;
}

}  // namespace

TChainSettings CollectChain(const TMarkerChain& chain, TChainEvaluator kind) {
  const bool sheet = kind == TChainEvaluator::ceSpreadsheet;
  TChainSettings s;
  for (const TFuncCall& call : chain.FuncCalls) {
    const std::string name = StrUtils::UpperCase(call.Name);
    const bool hasArg = !call.Args.empty();
    if (name == "FILTER") {
      if (!hasArg) continue;
      std::string f = Arg(call, 0);
      if (!sheet && !s.FilterExpr.empty()) s.FilterExpr += " AND " + f;
      else s.FilterExpr = f;
    } else if (name == "SORTBY") {
      if (!hasArg) continue;
      s.SortFields = Arg(call, 0);
      s.SortDirs = Arg(call, 1);
    } else if (name == "FIRSTN" && !sheet) {
      s.FirstN = ChainIntArg(call, 0, -1);
    } else if (name == "MAXN" && !sheet) {
      s.MaxN = ChainIntArg(call, 0, -1);
    } else if (name == "ADDNO" && !sheet) {
      if (hasArg) s.AddNoField = Arg(call, 0);
    } else if (name == "COLUMN") {
      if (!hasArg) continue;
      s.ColumnSpec.clear();
      for (size_t i = 0; i < call.Args.size(); ++i) {
        if (i) s.ColumnSpec += ',';
        s.ColumnSpec += Arg(call, i);
      }
    } else if (name == "SKIPCOLUMN" && sheet) {
      if (hasArg) s.SkipColumns = ChainIntArg(call, 0, 0);
    } else if (name == "SUM") {
      s.HasSum = true;
      s.SumColIndex = -1;
      s.SumFieldName.clear();
      if (hasArg) {
        int32_t idx = ChainIntArg(call, 0, -1);
        if (idx >= 0) s.SumColIndex = idx;
        else s.SumFieldName = Arg(call, 0);
      }
    } else if (name == "ROWCOUNT") {
      s.HasRowCount = true;
    } else if (name == "LISTTEXT") {
      if (!hasArg) continue;
      s.HasListText = true;
      s.ListTextField = Arg(call, 0);
    } else if (name == "VALUE") {
      if (!hasArg) continue;
      s.HasValue = true;
      s.ValueKey = Arg(call, 0);
      s.ValueSwap = call.Args.size() > 1 && Arg(call, 1) == "true";
    } else if (name == "EMPTY" && kind != TChainEvaluator::ceAliasPreview) {
      if (!hasArg) continue;
      s.HasEmpty = true;
      s.EmptyText = Arg(call, 0);
    } else if (name == "TRIMROUND") {
      s.TrimRoundDigits = std::max(0, ChainIntArg(call, 0, 0));
    } else if (name == "ADD" || name == "SUBTRACT" || name == "MULTI" || name == "DIV") {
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
    } else if (name == "TB_BFB" || name == "TB_BFD" || name == "TB_ZJS" || (name == "XS_BFD" && !sheet)) {
      int32_t d = hasArg ? ChainIntArg(call, 0, 0) : -1;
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
    }
  }
  return s;
}

std::string TrimRoundValue(std::string_view value, int32_t digits, TChainEvaluator kind) {
  digits = std::max(0, digits);
  std::optional<double> v;
  if (kind == TChainEvaluator::ceAliasPreview) v = ReadFormatterNumber(value);
  else v = ParseNumber(value);
  if (!v) {
    if (kind == TChainEvaluator::ceDocument) return "0";
    return std::string(value);
  }
  return FormatRoundedNumber(*v, digits);
}

bool ApplyPhrase(const TChainSettings& s, std::string& value) {
  if (s.WC_INT2) value = FormatWC_INT2(value);
  else if (s.WC_INT1) value = FormatWC_INT1(value);
  else if (s.WC_TEXT2) value = FormatWC_TEXT2(value);
  else if (s.WC_BH) value = FormatWC_BH(value);
  else if (s.TB_BFB) value = FormatTB_BFB(value, s.TB_BFBDigits);
  else if (s.TB_BFD) value = FormatTB_BFD(value, s.TB_BFDDigits);
  else if (s.TB_ZJS) value = FormatTB_ZJS(value, s.TB_ZJSDigits);
  else if (s.XS_BFD) value = FormatXS_BFD(value, s.XS_BFDDigits);
  else return false;
  return true;
}

std::string ApplyArithmetic(const TChainSettings& s, std::string value, const TChainHooks& hooks) {
  for (const TArithOp& op : s.ArithOps) {
    double x = op.OpValue;
    if (op.IsEmbeddedChain)
      x = hooks.EvaluateEmbedded ? ParseNumber(hooks.EvaluateEmbedded(op.ChainExpr)).value_or(0) : 0;
    if (op.OpName == "ADD") value = FormatAdd(value, x);
    else if (op.OpName == "SUBTRACT") value = FormatSubtract(value, x);
    else if (op.OpName == "MULTI") value = FormatMulti(value, x);
    else if (op.OpName == "DIV") value = FormatDiv(value, x);
  }
  return value;
}

namespace {

std::string FirstFieldText(TDataSet* ds) {
  if (!ds || ds->IsEmpty() || ds->FieldCount() == 0) return "";
  return ds->StringAt(0, 0);
}

// A copy of the set whose first field of the first record is rounded.
TDataSetPtr RoundFirstValue(TDataSet& ds, int32_t digits, bool strict) {
  auto out = std::make_unique<TDataSet>();
  out->CopyStructure(ds);
  out->Reserve(ds.RecordCount());
  for (size_t r = 0; r < ds.RecordCount(); ++r) out->AppendRecordFrom(ds, r);
  out->First();
  if (!ds.IsNullAt(0, 0)) {
    std::optional<double> v =
        strict ? ReadNumberStrict(ds, 0, 0) : ParseNumber(ds.StringAt(0, 0));
    if (v) out->SetValueAt(0, 0, TValue::Text(FormatRoundedNumber(*v, std::max(0, digits))));
  }
  return out;
}

}  // namespace

TChainResult EvaluateChain(TDataSet* ds, const TMarkerChain& chain, TChainEvaluator kind,
                           const TChainHooks& hooks) {
  TChainResult res;
  const bool doc = kind == TChainEvaluator::ceDocument;
  const bool sheet = kind == TChainEvaluator::ceSpreadsheet;
  const bool alias = kind == TChainEvaluator::ceAliasPreview;
  if (!ds || (doc && ds->IsEmpty())) return res;
  TChainSettings s = CollectChain(chain, kind);
  // A VALUE key that is itself a chain or a marker is evaluated first. The spreadsheet
  // run looks once more, and a key that needed a second evaluation is the value itself.
  bool valueResolved = false;
  if (s.HasValue && hooks.EvaluateEmbedded) {
    auto resolve = [&hooks](std::string& key) {
      if (IsChainText(key)) key = hooks.EvaluateEmbedded("{%=" + key + "%}");
      else if (key.find("{%") != std::string::npos) key = hooks.EvaluateEmbedded(key);
      else return false;
      return true;
    };
    if (resolve(s.ValueKey) && sheet) valueResolved = resolve(s.ValueKey);
  }

  TDataSet* work = ds;
  auto replace = [&](TDataSetPtr next) {
    if (!next) return;
    res.Owned = std::move(next);
    work = res.Owned.get();
  };

  // Set operations, in this fixed order whatever the written order.
  if (!s.FilterExpr.empty()) {
    std::string f = hooks.ResolveFilter ? hooks.ResolveFilter(s.FilterExpr) : s.FilterExpr;
    replace(ApplyFilterToDataSet(work, NormalizeFilterExpr(f)));
  }
  if (!s.SortFields.empty()) ApplySortToDataSet(work, s.SortFields, s.SortDirs);
  if (s.FirstN > 0) ApplyFirstNToDataSet(work, s.FirstN);
  if (s.MaxN > 0) ApplyMaxNToDataSet(work, s.MaxN);
  if (!s.AddNoField.empty()) replace(ApplyAddNoToDataSet(work, s.AddNoField));
  if (s.SkipColumns > 0) replace(ApplySkipColumnToDataSet(work, s.SkipColumns));
  if (!s.ColumnSpec.empty()) replace(ApplyColumnToDataSet(work, s.ColumnSpec));

  const bool fromSet = s.HasSum || s.HasRowCount || s.HasListText;
  const bool valueLevel = !s.ArithOps.empty() || s.HasValue || s.HasTbWcFlag();
  const bool trim = s.TrimRoundDigits >= 0;

  // TRIMROUND of the set: the first field of the first record.
  if (trim && !valueLevel && (sheet || (doc && !fromSet)) && !work->IsEmpty() && work->FieldCount() > 0)
    replace(RoundFirstValue(*work, s.TrimRoundDigits, doc));

  // The value.
  std::string v;
  auto sumText = [&]() {
    int f = s.SumColIndex >= 0 ? (s.SumColIndex < work->FieldCount() ? s.SumColIndex : -1)
                               : (s.SumFieldName.empty() ? -1 : FindFieldIgnoreCase(*work, s.SumFieldName));
    if (!alias) return FormatFixedTrimmed(SumField(work, f), 10);
    // The preview keeps a running sum as general number text.
    std::string total = "0";
    if (f >= 0)
      for (size_t r = 0; r < work->RecordCount(); ++r)
        if (auto x = ReadNumberStrict(*work, r, f))
          total = StrUtils::FormatGeneralNumber(ParseNumber(total).value_or(0) + *x);
    return total;
  };
  auto listText = [&]() {
    if (!sheet) return FormatListText(work, s.ListTextField);
    auto joined = JoinFieldValues(work, s.ListTextField);
    if (!joined) throw std::runtime_error("Field \"" + s.ListTextField + "\" not found");
    return *joined;
  };
  if (fromSet) {
    if (doc) {  // each present one overwrites the one before
      if (s.HasSum) v = sumText();
      if (s.HasRowCount) v = StrUtils::IntToStr(int64_t(work->RecordCount()));
      if (s.HasListText) v = listText();
    } else if (s.HasSum) {
      if (!(sheet && work->IsEmpty())) v = sumText();
    } else if (s.HasRowCount) {
      v = StrUtils::IntToStr(int64_t(work->RecordCount()));
    } else if (!(sheet && work->IsEmpty())) {
      v = listText();
    }
  } else if (s.HasValue) {
    v = valueResolved ? s.ValueKey
                      : TMarkerParser::ApplyValueToDataSet(work, s.ValueKey, s.ValueSwap,
                                                           doc ? hooks.AliasMap : nullptr);
  } else if (doc && work == ds) {
    // The document reads the record the set stands on (a table row's record).
    v = ds->FieldCount() > 0 ? ds->AsString(0) : "";
  } else {
    v = FirstFieldText(work);
    if (alias && trim && !valueLevel) {
      auto n = work->IsEmpty() || work->FieldCount() == 0 || work->IsNullAt(0, 0) ? std::nullopt : ParseNumber(v);
      v = n ? FormatRoundedNumber(*n, s.TrimRoundDigits) : "";
    }
  }

  v = ApplyArithmetic(s, std::move(v), hooks);
  if (trim && valueLevel && !(doc && fromSet)) v = TrimRoundValue(v, s.TrimRoundDigits, kind);
  bool phrased = ApplyPhrase(s, v);
  if (v.empty() && s.HasEmpty) v = s.EmptyText;

  res.Value = std::move(v);
  res.IsScalar = fromSet || valueLevel || phrased;
  res.WorkingSet = work;
  return res;
}
