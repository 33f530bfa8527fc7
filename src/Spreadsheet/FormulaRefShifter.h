#pragma once
// Moves the cell and range references inside formula text without parsing it: for
// formulas the formula parser cannot read (functions outside its table, references to
// other sheets, defined names, whole rows and columns), so that an insertion still
// moves them; for a formula copied to another row or column; and for a shared formula
// spread from its master cell. One scanner finds the references for all of them. A
// reference is a whole word (a run of letters, digits, "_", ".", "$", "\" and
// non-ASCII bytes), so none starts after a letter, digit, "_" or "." nor ends before
// one: Price1, A1.5, my_A1 and 1E5 hold no reference; nor is a word before "(" (a
// function) or "[" (a table) one. Columns run from A to XFD.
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

// The formula as a copy ARowDelta rows and AColDelta columns away reads: the relative
// parts of cell references move, "$" parts and whole rows or columns stay, references
// to every sheet move, strings stay. Rows never go below 1 nor columns below A. Text
// the scanner cannot read (an unterminated string, a quote that opens no sheet name)
// is copied as it stands and the scan goes on.
std::string OffsetFormulaReferences(std::string_view AFormula, int64_t ARowDelta, int64_t AColDelta);
