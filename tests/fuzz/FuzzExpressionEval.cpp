// Feeds arbitrary text to the expression evaluator and to the resolvers that evaluate
// expressions, with a small dictionary. Any crash, hang or sanitizer report fails.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Base/Errors.h"
#include "Core/ExpressionEval.h"
#include "Core/MarkerParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const TParamDict dict{{"a", "1"}, {"b", "x'y"}, {"month", "5"}, {"d", "2024-05-07"}, {"v", "|a| ${b}"}};
  EvaluateExpression(text, &dict);
  TExpressionEvaluator::ExtractIdentifiers(text);
  TMarkerParser::ResolveValueExpression(text, &dict);
  TMarkerParser::ReplaceValueRefs(text, &dict);
  TMarkerParser::ResolveInlineParams(text, &dict, true);
  TMarkerParser::ExtractSQLParamNames(text);
  TMarkerParser::RemovePipeParams(text);
  try {
    TMarkerParser::ResolveSQLWithParams(text, &dict, nullptr);
  } catch (const EMarkerError&) {
    // a refused value is an answer, not a fault
  }
  return 0;
}
