#include "Core/InlineFuncRegistry.h"

#include "Core/InlineFunctions.h"
#include "Core/StrUtils.h"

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
  // The formula function table is filled by the spreadsheet layer; once it exists,
  // "IFERROR" (-1) and "IFNA" (-2) are added here with result "?" and arguments "??"
  // when IndexOfIdentifier does not find them.
}

void RegisterInlineFunctions() {
  GetFuncRegistry();
  RegisterInlineFuncsInFormulaTable();
}
