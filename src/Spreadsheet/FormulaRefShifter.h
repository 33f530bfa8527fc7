#pragma once
// Moves the cell and range references inside formula text that the formula parser
// cannot read (functions outside its table, references to other sheets, defined
// names, whole rows and columns), so that an insertion still moves them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rows (or columns, when shiftRows is false) at or beyond index move by count, as the
// insertion of count rows or columns before index moves them; "$" does not stop a
// move. Text inside string literals, references qualified with another sheet's name
// or another workbook, and names that are no reference stay as written. Gives none
// when the text cannot be read (an unterminated string or quoted sheet name).
std::optional<std::string> ShiftFormulaReferences(std::string_view formula, std::string_view sheetName,
                                                  bool shiftRows, uint32_t index, uint32_t count);
