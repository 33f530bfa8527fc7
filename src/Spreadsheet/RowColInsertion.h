#pragma once
// Row and column insertion: everything of a worksheet at or beyond the index moves by
// the number inserted (cells, comments, hyperlinks, row or column records, merged
// ranges and the references inside every formula of the sheet). Insertion never
// raises: a formula that can be read neither by the parser nor by the text shifter
// keeps its text.
#include <cstdint>
#include <string>
#include <string_view>

#include "Spreadsheet/RPNFormula.h"
#include "Spreadsheet/Worksheet.h"

// Inserts count empty rows before the 0-based row ARow in one pass, with the result of
// count single insertions (TsWorksheet::InsertRow); each formula is parsed, moved and
// printed once. Nothing happens for a count of 0, or when a row would move past the
// last row index (4294967294).
void InsertRows(TsWorksheet& ASheet, uint32_t ARow, uint32_t ACount);
// The same with columns (TsWorksheet::InsertCol).
void InsertCols(TsWorksheet& ASheet, uint32_t ACol, uint32_t ACount);

// The postfix form of the cell's formula, parsed by a new parser for the sheet; with a
// destination cell, relative references move by the distance between the two cells.
// An empty array for a cell without formula; the parser's exceptions pass on.
TsRPNFormula BuildRPNFormula(TsWorksheet& ASheet, const TCell* ACell, const TCell* ADestCell = nullptr);
// The array rebuilt and printed by a new parser for the sheet, without "=".
std::string ConvertRPNFormulaToStringFormula(TsWorksheet& ASheet, const TsRPNFormula& AFormula);

// The formula text after count rows (or columns) are inserted before index: parsed,
// its references moved and printed once. A formula the parser rejects has its
// references moved in the text; one neither can read comes back unchanged.
std::string ShiftFormulaForInsertion(TsWorksheet* sheet, std::string_view sheetName, const std::string& formula,
                                     bool rows, uint32_t index, uint32_t count);
