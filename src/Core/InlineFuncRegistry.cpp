/*
 * Keeps inline functions in a map keyed by the upper-cased name, so registering, looking up and
 * testing a name all ignore case; the single registry is filled with the built-ins on its first
 * access.
 */
#include "Core/InlineFuncRegistry.h"

#include "Base/StrUtils.h"
#include "Core/InlineFunctions.h"

void TFuncRegistry::RegisterFunc(std::string_view name, TInlineFunc func) {
  FFuncs[StrUtils::UpperCase(name)] = std::move(func);
}

std::string TFuncRegistry::Execute(std::string_view name, const TFuncArgs& args) const {
  auto it = FFuncs.find(StrUtils::UpperCase(name));
  // A name registered with an empty function also gives empty text, although Contains reports it
  // as present.
  if (it == FFuncs.end() || !it->second) return "";
  return it->second(args);
}

bool TFuncRegistry::Contains(std::string_view name) const {
  return FFuncs.find(StrUtils::UpperCase(name)) != FFuncs.end();
}

TFuncRegistry& GetFuncRegistry() {
  // This is a function-local static, so C++ runs the initializer exactly once, even when several
  // threads make the first call at the same time.
  static TFuncRegistry registry = [] {
    TFuncRegistry r;
    RegisterBuiltinInlineFunctions(r);
    return r;
  }();
  return registry;
}

void RegisterInlineFunctions() { GetFuncRegistry(); }
