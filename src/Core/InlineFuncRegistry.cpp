#include "Core/InlineFuncRegistry.h"

#include "Core/InlineFunctions.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/BuiltinIdentifiers.h"

void TFuncRegistry::RegisterFunc(std::string_view name, TInlineFunc func) {
  FFuncs[StrUtils::UpperCase(name)] = std::move(func);
}

std::string TFuncRegistry::Execute(std::string_view name, const TFuncArgs& args) const {
  auto it = FFuncs.find(StrUtils::UpperCase(name));
  if (it == FFuncs.end() || !it->second) return "";
  return it->second(args);
}

bool TFuncRegistry::Contains(std::string_view name) const {
  return FFuncs.find(StrUtils::UpperCase(name)) != FFuncs.end();
}

TFuncRegistry& GetFuncRegistry() {
  static TFuncRegistry registry = [] {
    TFuncRegistry r;
    RegisterBuiltinInlineFunctions(r);
    return r;
  }();
  return registry;
}

void RegisterInlineFuncsInFormulaTable() {
  // Templates use IFERROR and IFNA in cell formulas; the standard table lacks them,
  // and formulas the parser cannot read keep their references unmoved.
  TsBuiltInExpressionManager& table = BuiltinIdentifiers();
  if (table.IndexOfIdentifier("IFERROR") < 0) RegisterFunction("IFERROR", '?', "??", -1);
  if (table.IndexOfIdentifier("IFNA") < 0) RegisterFunction("IFNA", '?', "??", -2);
}

void RegisterInlineFunctions() {
  GetFuncRegistry();
  RegisterInlineFuncsInFormulaTable();
}
