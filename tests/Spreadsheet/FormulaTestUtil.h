#pragma once
// Shared set-up for the formula tests: the function table as start-up leaves it.
#include "Core/InlineFuncRegistry.h"
#include "Spreadsheet/BuiltinIdentifiers.h"

inline void EnsureFormulaTables() {
  TsBuiltInExpressionManager& t = BuiltinIdentifiers();
  if (t.IndexOfIdentifier("ABS") < 0) RegisterStdBuiltins(t);
  RegisterInlineFunctions();  // adds IFERROR and IFNA
}
