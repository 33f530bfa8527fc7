#pragma once
// Shared set-up for the formula tests: the function table as start-up leaves it.
#include "Spreadsheet/BuiltinIdentifiers.h"

inline void EnsureFormulaTables() {
  TsBuiltInExpressionManager& t = BuiltinIdentifiers();
  if (t.IndexOfIdentifier("ABS") < 0) RegisterStdBuiltins(t);
  // Start-up adds these two after the standard table.
  if (t.IndexOfIdentifier("IFERROR") < 0) RegisterFunction("IFERROR", '?', "??", -1);
  if (t.IndexOfIdentifier("IFNA") < 0) RegisterFunction("IFNA", '?', "??", -2);
}
