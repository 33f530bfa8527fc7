#pragma once
// The rules of the parameter dialog that need no widgets: splitting an options text,
// checking a value by its data type, and the values a control starts with.
// Any thread; ParamPrefill reads the parameter cache and is UI thread only.
#include <string>
#include <string_view>
#include <vector>

#include "Core/GenericTypes.h"

// The options of a "select", "listbox" or "multiselect" parameter: comma-delimited, blanks
// also separate items and double quotes group ("" inside stands for one quote); every
// item is trimmed and loses one enclosing pair of double or single quotes; empty items
// are dropped. The order stays.
std::vector<std::string> SplitOptions(std::string_view AOptions);

// Empty when the value is acceptable for the data type, else the translated message
// ("param.error.integer" and the like). The value is trimmed first; an empty value is
// always acceptable.
std::string ValidateParam(std::string_view ADataType, std::string_view AValue, std::string_view AOptions);

// The items of a "multiselect" value: split at "," only (an option may hold blanks),
// trimmed, empty items dropped.
std::vector<std::string> SplitMultiValue(std::string_view AValue);
// A "multiselect" value from its checked items in list order: joined by ",", every
// double quote removed.
std::string JoinMultiValue(const std::vector<std::string>& ACheckedItems);

// The value a parameter's control starts with: the parameter cache's remembered value,
// else DefaultValue.
std::string ParamPrefill(const TParamDef& ADef);
// The item a drop-down list starts on: the pre-fill value when it is an option, else
// the default when it is one, else the first item; -1 without options.
int SelectedOptionIndex(const std::vector<std::string>& AOptions, std::string_view APrefill,
                        std::string_view ADefault);
