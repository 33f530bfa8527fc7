#pragma once
// The built-in inline functions of the marker language. Arguments and results are
// text; lengths and positions count bytes of UTF-8; nothing here raises for bad input.
#include <cstdint>

class TFuncRegistry;

// Lengths asked of PADZERO and PADLEFT are cut to this, so a template cannot ask for
// gigabytes of padding.
constexpr int64_t kMaxPadLength = 32767;

// Registers the 22 functions (YYYYMM ... VALUELIST) in their table order.
void RegisterBuiltinInlineFunctions(TFuncRegistry& registry);
