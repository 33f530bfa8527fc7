#pragma once
// The built-in inline functions of the marker language. Arguments and results are
// text; lengths and positions count bytes of UTF-8; nothing here raises for bad input.
#include <cstdint>
#include <vector>

class TFuncRegistry;
struct TsExpressionResult;

// Lengths asked of PADZERO and PADLEFT are cut to this, so a template cannot ask for
// gigabytes of padding.
constexpr int64_t kMaxPadLength = 32767;

// Registers the 22 functions (YYYYMM ... VALUELIST) in their table order.
void RegisterBuiltinInlineFunctions(TFuncRegistry& registry);

// The formula callbacks of "IFERROR" and "IFNA", which start-up adds to the spreadsheet
// formula function table (result type "?", arguments "??", Excel codes -1 and -2) when
// it lacks them. Fewer than two arguments give an empty string result. IFERROR gives the
// second argument's result when the first is an error, IFNA only when the first is the
// "#N/A" error (errArgError); otherwise the first argument's result, unchanged.
void IfErrorResult(TsExpressionResult& AResult, const std::vector<TsExpressionResult>& AArgs);
void IfNaResult(TsExpressionResult& AResult, const std::vector<TsExpressionResult>& AArgs);
