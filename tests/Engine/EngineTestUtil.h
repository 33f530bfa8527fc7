#pragma once
// Shared set-up for the engine tests: the file formats and the formula function table
// as start-up leaves them.
#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/XlsxReader.h"

namespace EngineTest {
inline void EnsureSpreadFormats() {
  RegisterXlsxFormat();
  TsBuiltInExpressionManager& t = BuiltinIdentifiers();
  if (t.IndexOfIdentifier("ABS") < 0) RegisterStdBuiltins(t);
  if (t.IndexOfIdentifier("IFERROR") < 0) RegisterFunction("IFERROR", '?', "??", -1);
  if (t.IndexOfIdentifier("IFNA") < 0) RegisterFunction("IFNA", '?', "??", -2);
}
}  // namespace EngineTest
