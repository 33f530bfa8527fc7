#pragma once
// Row and column insertion: everything of a worksheet at or beyond the index moves by
// the number inserted (cells, comments, hyperlinks, row or column records, merged
// ranges and the references inside every formula of the workbook that point at the
// sheet). A formula that can be read neither by the parser nor by the text shifter
// keeps its text; the one failure is an insertion that would push the sheet's content
// past its last row or column, refused before anything moves.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/RPNFormula.h"
#include "Spreadsheet/Worksheet.h"

// How an insertion runs.
struct TsInsertOptions {
  // An expansion: the row (column) just before the index is a template row that the
  // new ones repeat, and ranges outside it that end on it grow with it (see
  // TRefInsertion::Grow). New rows get a copy of the template row's record (its
  // height) when it has one.
  bool Grow = false;
  // Polled while formulas are moved: once set, the formulas not yet moved keep their
  // text, the rest of the insertion completes and the result is false.
  const std::atomic<bool>* Abort = nullptr;
  // The formulas of the workbook keep their text: the caller records the insertion and
  // moves them through every run at once (MoveFormula), as late as it can.
  bool KeepFormulas = false;
};

// One run of rows (columns) inserted into a workbook, as a record of insertions holds
// it: the sheet's position in the workbook and the first new row (column) as the sheet
// stood when the run was made.
struct TsInsertionRun {
  int32_t Sheet = 0;
  bool Rows = true;  // rows, or columns when false
  uint32_t At = 0;
  uint32_t Count = 0;
  bool Grow = false;  // an expansion (TsInsertOptions::Grow)
};

// Inserts count empty rows before the 0-based row ARow in one pass, with the result of
// count single insertions (TsWorksheet::InsertRow); each formula is parsed, moved and
// printed once. The references to this sheet in the formulas of the workbook's other
// sheets move too. Row records pushed past the sheet's last row are dropped. Nothing
// happens for a count of 0. Raises ESpreadsheetError, before anything moves, when the
// new rows or the cells, comments, links or merged ranges they push would pass the
// sheet's last row. False when aborted.
bool InsertRows(TsWorksheet& ASheet, uint32_t ARow, uint32_t ACount, const TsInsertOptions& AOptions = {});
// The same with columns (TsWorksheet::InsertCol).
bool InsertCols(TsWorksheet& ASheet, uint32_t ACol, uint32_t ACount, const TsInsertOptions& AOptions = {});

// The formula of ACell, on the sheet at position ASheet of the workbook, moved through
// the runs of ARuns it does not follow yet (from its FormulaValue.Moved() on, the
// insertions having been made with KeepFormulas), with the text the same insertions
// made one by one give it; it then follows them all. It is parsed at most once and
// printed once, however many runs there are; runs that move all its references alike
// are added up first, runs below (right of) them all are passed over. A formula the
// parser rejects has its references moved in the text, run after run.
void MoveFormula(TsWorkbook& AWorkbook, int32_t ASheet, TCell& ACell, const std::vector<TsInsertionRun>& ARuns);
// The same for many formulas of one workbook, with what the runs say of each sheet and
// direction worked out once: each formula then takes only the runs that reach its
// references. The workbook and the runs are borrowed and must not change meanwhile.
class TsFormulaMover {
 public:
  TsFormulaMover(TsWorkbook& AWorkbook, const std::vector<TsInsertionRun>& ARuns);
  ~TsFormulaMover();
  TsFormulaMover(const TsFormulaMover&) = delete;
  TsFormulaMover& operator=(const TsFormulaMover&) = delete;
  // The formula of ACell (any cell; one without a formula stays as it is), on the sheet
  // at position ASheet.
  void Move(int32_t ASheet, TCell& ACell) const;

 private:
  struct TData;
  std::unique_ptr<TData> FData;
};
// Every formula of the workbook so. False when aborted: the formulas not yet moved keep
// their text.
bool MoveFormulas(TsWorkbook& AWorkbook, const std::vector<TsInsertionRun>& ARuns,
                  const std::atomic<bool>* AAbort = nullptr);

// The refusal of an insertion of count rows (columns) into the named sheet.
std::string InsertionPastEndMessage(std::string_view ASheetName, bool ARows, uint64_t ACount);

// The postfix form of the cell's formula, parsed by a new parser for the sheet; with a
// destination cell, relative references move by the distance between the two cells.
// An empty array for a cell without formula; the parser's exceptions pass on.
TsRPNFormula BuildRPNFormula(TsWorksheet& ASheet, const TCell* ACell, const TCell* ADestCell = nullptr);
// The array rebuilt and printed by a new parser for the sheet, without "=".
std::string ConvertRPNFormulaToStringFormula(TsWorksheet& ASheet, const TsRPNFormula& AFormula);

// The formula text of a cell on sheet AOwnSheet after the insertion. On the sheet of
// the insertion the formula is parsed, its references moved and printed once; a
// formula the parser rejects, and every formula of another sheet, has its references
// moved in the text; one neither can read comes back unchanged.
std::string ShiftFormulaForInsertion(const std::string& AFormula, std::string_view AOwnSheet,
                                     const TRefInsertion& AIns);
