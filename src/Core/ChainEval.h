#pragma once
// Chain evaluation: what each chain operation asks for (collected once, in written
// order) and how the three evaluators (document, spreadsheet run, alias preview) apply
// it to a working set and a value. The evaluators differ in a few places; TChainEvaluator
// selects those.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Core/GenericTypes.h"
#include "Database/DataSet.h"

enum class TChainEvaluator { ceDocument, ceSpreadsheet, ceAliasPreview };

// Everything a chain asks for. Later occurrences overwrite, flags stay set, arithmetic
// steps accumulate; FILTER texts are joined with " AND " except in the spreadsheet run.
struct TChainSettings {
  std::string FilterExpr;
  std::string SortFields, SortDirs;
  int32_t FirstN = -1, MaxN = -1;
  std::string AddNoField;
  std::string ColumnSpec;
  int32_t SkipColumns = 0;
  bool HasSum = false;
  int32_t SumColIndex = -1;
  std::string SumFieldName;
  bool HasRowCount = false;
  bool HasListText = false;
  std::string ListTextField;
  bool HasValue = false;
  std::string ValueKey;
  bool ValueSwap = false;
  bool HasEmpty = false;
  std::string EmptyText;
  int32_t TrimRoundDigits = -1;  // -1: no TRIMROUND
  std::vector<TArithOp> ArithOps;
  bool TB_BFB = false, TB_BFD = false, TB_ZJS = false, XS_BFD = false;
  int32_t TB_BFBDigits = -1, TB_BFDDigits = -1, TB_ZJSDigits = -1, XS_BFDDigits = -1;
  bool WC_BH = false, WC_TEXT2 = false, WC_INT1 = false, WC_INT2 = false;

  // A phrase flag other than XS_BFD.
  bool HasTbWcFlag() const { return TB_BFB || TB_BFD || TB_ZJS || WC_BH || WC_TEXT2 || WC_INT1 || WC_INT2; }
};

// Calls back into the evaluator that owns the run: both may be empty.
struct TChainHooks {
  // The value of an embedded chain or marker text ("{%=ds.SUM(x)%}", "{% ... %}").
  std::function<std::string(const std::string&)> EvaluateEmbedded;
  // Puts parameter values into a filter text before it is applied.
  std::function<std::string(const std::string&)> ResolveFilter;
  // Column name as written to field name, for VALUE keys (may be null).
  const TStringDict* AliasMap = nullptr;
};

// Whole-number argument: the text read as an integer, def when missing or no integer.
int32_t ChainIntArg(const TFuncCall& call, size_t index, int32_t def);

// Reads the chain's operations in written order (unknown names ignored, as are the
// operations the evaluator does not honour).
TChainSettings CollectChain(const TMarkerChain& chain, TChainEvaluator kind);

// TRIMROUND on a value text. A text that is no number stays as it is, or becomes "0" in
// the document evaluator; the alias preview removes commas before reading.
std::string TrimRoundValue(std::string_view value, int32_t digits, TChainEvaluator kind);

// The phrase formatter of the first flag set (WC_INT2, WC_INT1, WC_TEXT2, WC_BH, TB_BFB,
// TB_BFD, TB_ZJS, XS_BFD); false when none is set.
bool ApplyPhrase(const TChainSettings& s, std::string& value);

// The arithmetic steps in order; an embedded operand is evaluated through the hook and
// read as a number (0 when it is none).
std::string ApplyArithmetic(const TChainSettings& s, std::string value, const TChainHooks& hooks);

struct TChainResult {
  std::string Value;
  // True when the chain yields one value (SUM, ROWCOUNT, LISTTEXT, VALUE, arithmetic or a
  // phrase flag); otherwise the working set is the result, Value its first field.
  bool IsScalar = false;
  TDataSet* WorkingSet = nullptr;  // the given set or Owned
  TDataSetPtr Owned;               // a set made by the chain (FILTER, ADDNO, COLUMN, ...)
};

// Applies the chain to ds: FILTER, SORTBY, FIRSTN, MAXN, ADDNO, SKIPCOLUMN, COLUMN on
// the working set (SORTBY, FIRSTN and MAXN change ds itself when nothing replaced it),
// then the value, arithmetic, TRIMROUND, one phrase formatter and EMPTY. May throw
// EConvertError (a value read as a number that is none) and what the set throws.
TChainResult EvaluateChain(TDataSet* ds, const TMarkerChain& chain, TChainEvaluator kind,
                           const TChainHooks& hooks = {});
