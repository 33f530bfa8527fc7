#pragma once
// Row and column insertion: everything of a worksheet at or beyond the index moves by
// the number inserted (cells, comments, hyperlinks, row or column records, merged
// ranges and the references inside every formula of the sheet). Insertion never
// raises: a formula that can be read neither by the parser nor by the text shifter
// keeps its text.
#include <cstdint>
#include <string>
#include <string_view>

#include "Spreadsheet/Worksheet.h"

// The formula text after count rows (or columns) are inserted before index: parsed,
// its references moved and printed once. A formula the parser rejects has its
// references moved in the text; one neither can read comes back unchanged.
std::string ShiftFormulaForInsertion(TsWorksheet* sheet, std::string_view sheetName, const std::string& formula,
                                     bool rows, uint32_t index, uint32_t count);
