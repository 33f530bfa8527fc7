#pragma once
// Moves the cell and range references inside formula text without parsing it: for
// formulas the formula parser cannot read (functions outside its table, references to
// other sheets, defined names, whole rows and columns), for the formulas of other
// sheets and for range lists (conditional formats, validations, defined names), so
// that an insertion moves them all alike; for a formula copied to another row or
// column; and for a shared formula spread from its master cell. One scanner finds the references for all of them. A
// reference is a whole word (a run of letters, digits, "_", ".", "$", "\" and
// non-ASCII bytes), so none starts after a letter, digit, "_" or "." nor ends before
// one: Price1, A1.5, my_A1 and 1E5 hold no reference; nor is a word before "(" (a
// function) or "[" (a table) one. Columns run from A to XFD.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The size of a sheet in the file format: rows 1 to 1,048,576, columns A to XFD.
inline constexpr uint32_t SheetRowCount = 1048576;
inline constexpr uint32_t SheetColCount = 16384;

// What an insertion of rows (or columns) does to the references that reach it.
struct TRefInsertion {
  std::string_view Sheet;  // the sheet the rows or columns go into
  bool Rows = true;        // rows, or columns when false
  uint32_t Index = 0;      // 0-based: the first new row or column
  uint32_t Count = 0;
  // An expansion: the row (column) just before Index is a template row that becomes
  // the block Index - 1 ... Index + Count - 1. A range ending on the template row
  // grows to the block's end; the caller leaves this off for text inside the block.
  bool Grow = false;
};

// The formula text after the insertion. References to AIns.Sheet move: those
// qualified with its name (quoted or not, any ASCII case), and the unqualified ones
// when the formula lives on that sheet (AOwnSheet; empty for a formula that belongs
// to no sheet). Rows (columns) at or beyond the index move by the count, whatever
// their "$"; with Grow a range whose last row is the template row and whose first is
// at or above it ends on the block's last row instead. A range's end that would pass
// the sheet's last row stays on it; a cell or a range start that would pass it
// becomes #REF!. Strings, other sheets' and other workbooks' references, 3-D
// references and names stay as written. None when the text cannot be read (an
// unterminated string or quoted sheet name).
std::optional<std::string> ShiftFormulaReferences(std::string_view AFormula, std::string_view AOwnSheet,
                                                  const TRefInsertion& AIns);
// The same for a list of areas separated by blanks (a conditional format's or a
// validation's sqref, an array formula's range), where a one-cell area on the template
// row is a range and grows as one. AOffSheet (when given) is set when an area would
// leave the sheet: its start passes the last row, or its end passes it without having
// reached it before (an area reaching the last row keeps reaching it).
std::optional<std::string> ShiftAreaReferences(std::string_view AAreas, std::string_view AOwnSheet,
                                               const TRefInsertion& AIns, bool* AOffSheet = nullptr);

// The formula as a copy ARowDelta rows and AColDelta columns away reads: the relative
// parts of cell references move, "$" parts and whole rows or columns stay, references
// to every sheet move, strings stay. Rows never go below 1 nor columns below A. Text
// the scanner cannot read (an unterminated string, a quote that opens no sheet name)
// is copied as it stands and the scan goes on.
std::string OffsetFormulaReferences(std::string_view AFormula, int64_t ARowDelta, int64_t AColDelta);
