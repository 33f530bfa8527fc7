// The formula parser, printer, postfix form and text shifter on arbitrary input.
// Printed text must read back to the same text, and the postfix form must rebuild
// the same formula.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Spreadsheet/BuiltinIdentifiers.h"
#include "Spreadsheet/ExprParser.h"
#include "Spreadsheet/FormulaRefShifter.h"

namespace {
bool Registered = [] {
  RegisterStdBuiltins(BuiltinIdentifiers());
  RegisterFunction("IFERROR", '?', "??", -1);
  RegisterFunction("IFNA", '?', "??", -2);
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)Registered;
  std::string s(reinterpret_cast<const char*>(data), size);
  std::string printed;
  TsRPNFormula rpn;
  try {
    TsSpreadsheetParser p(nullptr);
    p.SetExpression(s);
    printed = p.GetExpression();
    rpn = p.GetRPNFormula();
  } catch (const ESpreadsheetError&) {
    (void)ShiftFormulaReferences(s, "Sheet1", TRefInsertion{"Sheet1", size % 2 == 0, uint32_t(size % 7), 3, size % 3 == 0});
    return 0;
  }
  TsSpreadsheetParser again(nullptr);
  again.SetExpression(printed);
  if (again.GetExpression() != printed) __builtin_trap();
  TsSpreadsheetParser rebuilt(nullptr);
  rebuilt.SetRPNFormula(rpn);
  if (rebuilt.GetExpression() != printed) __builtin_trap();
  for (TsFormulaElement& e : rpn)
    if (e.ElementKind == fekCell || e.ElementKind == fekCellRange) {
      e.Row += 1;
      e.Row2 += 1;
    }
  try {
    TsSpreadsheetParser moved(nullptr);
    moved.SetRPNFormula(rpn);
    (void)moved.GetExpression();
  } catch (const ESpreadsheetError&) {
  }
  return 0;
}
