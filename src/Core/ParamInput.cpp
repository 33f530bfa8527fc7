/*
 * Checks and prepares parameter dialog values: ValidateParam tests a value against its type and
 * options, the multi-value helpers split and join comma lists, and ParamPrefill and
 * SelectedOptionIndex pick what a field first shows.
 */
#include "Core/ParamInput.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Base/StrUtils.h"
#include "Core/MarkerParser.h"
#include "Core/ParamCache.h"
#include "Core/Translator.h"

using StrUtils::ParseInt;
using StrUtils::Trim;
using StrUtils::TrimView;

namespace {

bool IsOption(const std::vector<std::string>& AOptions, std::string_view AValue) {
  return std::find(AOptions.begin(), AOptions.end(), AValue) != AOptions.end();
}

bool IsInt32(std::string_view AValue) {
  std::optional<int64_t> v = ParseInt(AValue);
  return v && *v >= std::numeric_limits<int32_t>::min() && *v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

std::vector<std::string> SplitOptions(std::string_view AOptions) { return TMarkerParser::SplitOptions(AOptions); }

// Returns empty text when the value is accepted, else the translated message; a blank value and an
// unknown data type pass.
std::string ValidateParam(std::string_view ADataType, std::string_view AValue, std::string_view AOptions) {
  const std::string_view v = TrimView(AValue);
  if (v.empty()) return "";
  const char* errorKey = nullptr;
  if (ADataType == "integer") {
    if (!IsInt32(v)) errorKey = "param.error.integer";
  } else if (ADataType == "float") {
    if (!StrUtils::IsNumber(v)) errorKey = "param.error.float";
  } else if (ADataType == "year") {
    std::optional<int64_t> year = ParseInt(v);
    // Exactly four characters between 1900 and 9999, so "1899" fails.
    if (v.size() != 4 || !year || *year < 1900 || *year > 9999) errorKey = "param.error.year";
  } else if (ADataType == "month") {
    std::optional<int64_t> month = ParseInt(v);
    if (!month || *month < 1 || *month > 12) errorKey = "param.error.month";
  } else if (ADataType == "select" || ADataType == "listbox") {
    if (!IsOption(SplitOptions(AOptions), v)) errorKey = "param.error.select";
  } else if (ADataType == "multiselect") {
    const std::vector<std::string> options = SplitOptions(AOptions);
    // Every item must be an option; a value that splits into no items, such as ", ,", passes.
    for (const std::string& item : SplitMultiValue(v))
      if (!IsOption(options, item)) {
        errorKey = "param.error.multiselect";
        break;
      }
  }
  return errorKey ? T(errorKey) : std::string();
}

std::vector<std::string> SplitMultiValue(std::string_view AValue) {
  std::vector<std::string> items;
  // "a, ,b " gives a and b: items are trimmed and empty ones dropped.
  for (const std::string& part : StrUtils::Split(AValue, ',')) {
    std::string item = Trim(part);
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::string JoinMultiValue(const std::vector<std::string>& ACheckedItems) {
  std::string joined;
  for (size_t i = 0; i < ACheckedItems.size(); ++i) {
    if (i > 0) joined += ',';
    // Double quotes are dropped, so the items "x" (quoted) and y join as x,y.
    for (char c : ACheckedItems[i])
      if (c != '"') joined += c;
  }
  return joined;
}

std::string ParamPrefill(const TParamDef& ADef) {
  // A remembered empty value counts as none, so the default shows; this makes the cache singleton
  // on first use.
  std::string value = TParamCache::Instance().GetValue(ADef.Name, "");
  return value.empty() ? ADef.DefaultValue : value;
}

int SelectedOptionIndex(const std::vector<std::string>& AOptions, std::string_view APrefill,
                        std::string_view ADefault) {
  if (AOptions.empty()) return -1;
  // The prefill is tried before the default: with options a,b,c, prefill z and default c the
  // result is 2; with neither found it is 0.
  for (std::string_view wanted : {APrefill, ADefault}) {
    auto it = std::find(AOptions.begin(), AOptions.end(), wanted);
    if (it != AOptions.end()) return int(it - AOptions.begin());
  }
  return 0;
}
