#pragma once
// What the templates page shows of a template and how its rows sort and match a
// search, without widgets.
#include <cstdint>
#include <string>

#include "Core/GenericTypes.h"

// Columns of the templates list.
enum : int32_t { tcRowNum = 0, tcName = 1, tcFileSize = 2, tcFileExt = 3, tcCount = 4 };

// The file name's extension with its dot, as written (".xlsx"); empty without one.
std::string TemplateFileExt(const TTemplateInfo& AInfo);
// The fields a search looks in: name, file name and description joined.
std::string TemplateSearchFields(const TTemplateInfo& AInfo);
// Name and extension columns compare as list text; the row number and the size compare
// equal, so sorting by them keeps the folder order. Negated when descending.
int CompareTemplateItems(const TTemplateInfo& A, const TTemplateInfo& B, int32_t ACol, bool AAsc);
