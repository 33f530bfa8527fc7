#pragma once
// The process-wide registry of the inline functions that value references and
// parameter texts call by name (FORMATDATE, PADZERO, IF, ...).
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

using TFuncArgs = std::vector<std::string>;
using TInlineFunc = std::function<std::string(const TFuncArgs&)>;

class TFuncRegistry {
 public:
  // Stores the function under the upper-cased name, replacing an earlier one.
  void RegisterFunc(std::string_view name, TInlineFunc func);
  // Runs the function registered under the upper-cased name; empty text without one.
  std::string Execute(std::string_view name, const TFuncArgs& args) const;
  bool Contains(std::string_view name) const;

 private:
  std::map<std::string, TInlineFunc, std::less<>> FFuncs;
};

// The one registry, created on first use (already holding the built-in functions,
// so that it is complete on any thread whenever it is first reached) and freed when
// the program ends. Only read after start-up, hence no lock.
TFuncRegistry& GetFuncRegistry();

// Start-up step: makes sure the registry is filled before any worker thread reads it.
// (Start-up also adds "IFERROR" and "IFNA" to the formula function table, with the
// callbacks of InlineFunctions.h.)
void RegisterInlineFunctions();
