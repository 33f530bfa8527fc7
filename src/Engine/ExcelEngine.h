#pragma once
// The workbook wrapper of a spreadsheet report run: opens a template where it lies,
// reads and writes the cells of one
// active sheet with typed conversion, inserts rows and columns, copies a row's or a
// column's style and formulas, and saves the report. It also carries what the
// workbook model does not read into the report (conditional formats, validations,
// filters, protection, page breaks, defined names, drawings, charts, tables, chart
// sheets, header and background pictures, form controls, printer settings, the theme,
// pictures in cells and the document properties): it is captured from the template's
// package the cells are read from, in the same open (ExcelCarryOver), moved with every
// insertion, and handed to the writer as arguments of the save. What it cannot carry
// is listed in Carried().Unkept.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Engine/ExcelCarryOver.h"  // TCondFmtInfo and the rest of the capture, for callers and tests
#include "Engine/SheetLayout.h"
#include "Spreadsheet/CellContainers.h"
#include "Spreadsheet/CellTextCache.h"
#include "Spreadsheet/ExcelValueTyping.h"

class TsWorkbook;
class TsWorksheet;
class TsNumFormatParams;
struct TCell;

class TExcelEngine {
 public:
  TExcelEngine();
  virtual ~TExcelEngine();
  TExcelEngine(const TExcelEngine&) = delete;
  TExcelEngine& operator=(const TExcelEngine&) = delete;

  // ---- Files. Open errors of the reader are raised; a failed open leaves no
  // workbook. Both read the file in place, whatever its path holds.
  bool OpenWorkbook(const std::string& FilePath);
  bool SafeOpenWorkbook(const std::string& FilePath);
  // False (nothing raised, nothing written) without a workbook or path, after an
  // abort, for a macro-enabled template (its VBA project cannot be carried), or when
  // the write fails; LastError() then says why.
  bool SaveWorkbook(const std::string& FilePath = "");
  void CloseWorkbook();

  TsWorkbook* Workbook() const { return FWorkbook.get(); }
  const std::string& FileName() const { return FFileName; }
  const std::string& LastError() const { return FLastError; }
  // The system's errno of a failed write, 0 when it gave none.
  int LastErrno() const { return FLastErrno; }

  // ---- Sheets.
  TsWorksheet* GetWorksheet() const;
  int32_t GetWorksheetCount() const;
  TsWorksheet* GetWorksheetByIndex(int32_t Index) const;
  void SetActiveWorksheet(TsWorksheet* WS) { FWorksheet = WS; }

  // ---- Cells of the active sheet (0-based).
  std::string GetCellValue(uint32_t Row, uint32_t Col);
  std::string GetCellText(uint32_t Row, uint32_t Col) { return GetCellValue(Row, Col); }
  // Text in a cell formatted as text; else number, then date (ISO 8601 or the
  // settings' short form; a cell without a date format gets the built-in one), then
  // text. A formula cell is never changed. A cell past the sheet's last row or column
  // raises ESpreadsheetError.
  void SetCellValue(uint32_t Row, uint32_t Col, const std::string& Value);
  // A number written as SetCellValue writes its general number text, without making
  // and reading that text (in a cell formatted as text, the text itself).
  void SetCellNumber(uint32_t Row, uint32_t Col, double Value);
  // A value whose type its data's field kind gave (TypedFieldValue): a number as
  // SetCellNumber writes it; a date, date and time or duration as such, a cell without
  // a format that shows it getting the built-in one (a duration "[h]:mm:ss"); a boolean
  // as TRUE or FALSE. In a cell formatted as text the value's text AText goes in (a
  // number's general number text), and a date a 1904 workbook cannot show stays AText.
  void SetCellTyped(uint32_t Row, uint32_t Col, const TTypedValue& AValue, std::string_view AText);
  // A text composed of several values (markers inside other text, or several markers):
  // text, a number only in a number's plain form (ReadPlainNumber), never a date, and
  // only when AAllGiven says every marker had a value ("-100" from a label of a record
  // without a name stays text).
  void SetCellComposed(uint32_t Row, uint32_t Col, const std::string& Value, bool AAllGiven = true);

  // ---- Rows and columns of the active sheet.
  // Count empty rows before StartRow, in one pass over the sheet whatever the count:
  // cells, merges, conditional formats; the formulas of every sheet that refer to this
  // one follow when they are next read or written (MoveFormulas).
  // Raises ESpreadsheetError naming the sheet and the count, before anything moves,
  // when the sheet cannot take them (its content would pass row 1,048,576 or column
  // XFD). After an abort the pass stops early, and nothing is written afterwards.
  void InsertRows(int64_t StartRow, int64_t Count);
  void InsertColumns(int64_t StartCol, int64_t Count);
  // A template row expanded for a data set: Count rows inserted below TemplateRow,
  // and every range outside the new block (TemplateRow ... TemplateRow + Count) that
  // ends on the template row and starts at or above it grows to end on the block's
  // last row: ranges in formulas of every sheet and conditional-format areas. Single
  // cells and the template row's own formulas move as InsertRows moves them.
  void ExpandRows(int64_t TemplateRow, int64_t Count);
  void ExpandColumns(int64_t TemplateCol, int64_t Count);
  // Every insertion made since the workbook was opened, in order: the one record that
  // cells, merges, formulas and the carried blocks move by, and that the fill asks
  // where a template cell stands now.
  const TSheetLayout& Layout() const { return FLayout; }
  TSheetLayout& Layout() { return FLayout; }
  // Every formula of the workbook moved through the insertions it does not follow yet.
  // Insertions leave formula texts as they are and the save moves them all at once
  // (each parsed once, however many insertions there were); who reads a formula of
  // the open workbook before the save calls this first.
  void MoveFormulas();
  // Raises ESpreadsheetError naming the sheet when Rows rows from Row and Cols columns
  // from Col do not fit on the active sheet; a fill checks this before it writes.
  void CheckFits(uint32_t Row, uint32_t Col, uint64_t Rows, uint64_t Cols) const;
  void CopyRowStyle(uint32_t SourceRow, uint32_t DestRow);
  // CopyRowStyle for the Count rows from FirstRow on, the new cells put in at once so
  // that the time grows with the rows whatever lies below them. ARowDone(k) follows the
  // k-th row (1-based). False when the run was aborted (then the cells are not put in).
  bool CopyRowStyles(uint32_t SourceRow, uint32_t FirstRow, uint32_t Count,
                     const std::function<void(uint32_t)>& ARowDone = {});
  // The formats (number format, font, fill, borders: the cell format) of row
  // SourceRow's cells in columns AFirstCol .. ALastCol given to the same columns of the
  // Count rows from FirstRow on; values, formulas and heights are not touched. False
  // when the run was aborted.
  bool CopyCellFormats(uint32_t SourceRow, uint32_t FirstRow, uint32_t Count, uint32_t AFirstCol, uint32_t ALastCol);
  void CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol);
  // A column block's copy: the width and the formats of the whole column, the formulas
  // only of rows AFirstRow .. ALastRow (the block's own), so that other tables above or
  // below the block are not repeated into the new column.
  void CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol, uint32_t AFirstRow, uint32_t ALastRow);
  // Every merged range lying within the ASpan rows (ARows) or columns from ASource of
  // the active sheet is repeated on each band of ASpan among the ACount rows (columns)
  // from AFirst on, so a filled row (a band of rows) keeps the template's merges.
  void RepeatMerges(bool ARows, uint32_t ASource, uint32_t AFirst, uint32_t ACount, uint32_t ASpan = 1);
  // Every hyperlink of the ASpan rows from ASource of the active sheet (its target with
  // the place in it, and its tooltip) given to the same cell of each band of ASpan
  // among the ACount rows from AFirst on, so a filled row keeps the data row's links;
  // the cells' values and formats are not touched.
  void RepeatHyperlinks(uint32_t ASource, uint32_t AFirst, uint32_t ACount, uint32_t ASpan = 1);
  // The constants of row (ARows) or column ASource of the active sheet, that is its
  // cells holding a value but no formula and no marker, outside the filled grid (the
  // columns, or rows, AGridFirst .. AGridLast), written into the same column (row) of
  // each of the ACount rows (columns) from AFirst on, so that a filled row keeps the
  // template row's own texts as it keeps its formats. Formats are not touched. With
  // AFormulas its formulas outside the grid are repeated too, their relative references
  // moved to the new row (column). AOtherGrids: further ranges (first, last) that other
  // fills of the same row write, skipped as the grid is.
  void RepeatConstants(bool ARows, uint32_t ASource, uint32_t AFirst, uint32_t ACount, uint32_t AGridFirst,
                       uint32_t AGridLast, bool AFormulas = false,
                       const std::vector<std::pair<uint32_t, uint32_t>>& AOtherGrids = {});
  // While ACells is set, every cell write that replaces what a cell held (a value, a
  // text that is not empty) adds the cell's (row, column) to it; null stops it.
  void WatchOverwrites(std::vector<std::pair<uint32_t, uint32_t>>* ACells) { FOverwrites = ACells; }
  float GetRowHeight(uint32_t Row) const;
  void WriteRowHeight(uint32_t Row, float AHeight);
  float GetColWidth(uint32_t Col) const;
  void WriteColWidth(uint32_t Col, float AWidth);

  // Shifts the relative A1 references of a formula text; "$" parts, strings and
  // sheet prefixes stay.
  static std::string OffsetFormula(std::string_view Formula, int64_t RowDelta, int64_t ColDelta);

  // ---- What is carried over from the template (captured by OpenWorkbook).
  void ReadCondFmts(const std::string& AFilePath);
  const std::vector<TCondFmtInfo>& CondFmts() const { return FCarry.CondFmts; }
  const std::string& DxfsXml() const { return FCarry.DxfsXml; }
  const ExcelCarryOver::TCarryOver& Carried() const { return FCarry; }
  bool MacroEnabled() const { return FCarry.MacroEnabled; }

  // The run's abort flag, owned by the caller; insertion, the style-copy loops and the
  // save stop as soon as it is set, and a save stopped so writes nothing.
  std::atomic<bool>* AbortFlag = nullptr;
  // Receives the lines the run's trace should carry (blocks that cannot be carried over).
  std::function<void(const std::string&)> OnTrace;
  // False: an open reads the cells alone, as a scan of markers needs.
  bool ReadCarried = true;

 private:
  // The cell a value goes into (made when missing); null without a sheet and for a
  // formula cell, which a value never changes.
  PCell CellToSet(uint32_t Row, uint32_t Col);
  bool Aborted() const { return AbortFlag && AbortFlag->load(std::memory_order_relaxed); }
  void Trace(const std::string& AMsg) const;
  // What SaveWorkbook does, raising EReportError (or the writer's error) instead.
  void WriteReport(const std::string& APath);
  void InsertRowsOrCols(bool ARows, int64_t AStart, int64_t ACount, bool AGrow);
  int32_t SheetIndexOf(const TsWorksheet* AWs) const;
  // The source cell's formula on ADst, its relative references moved by the deltas.
  void CopyFormulaMoved(TsWorksheet& AWs, PCell ASrc, PCell ADst, int64_t ARowDelta, int64_t AColDelta);
  // The row's (or column's) height (width), formats and shifted formulas; formulas only
  // of the cells from AFormulaFirst to AFormulaLast along the row (column).
  void CopyStyle(bool ARows, uint32_t ASource, uint32_t ADest, uint32_t AFormulaFirst = 0,
                 uint32_t AFormulaLast = UINT32_MAX);
  // Before the write, in one walk of the cells: every formula moved through the
  // insertions it does not follow yet (MoveFormulas), and its result left out: the
  // results a template's formula cells carry no longer hold once data went in, so
  // readers compute them instead of showing the template's. Stops when aborted.
  void FinishFormulas();
  // The number format of the cell's format, or none.
  const TsNumFormatParams* CellNumFormat(const TCell* ACell) const;
  // The cell format that shows AValue in a cell of format ACellFormat
  // (TypedValueCellFormat), remembered per source format and format variant.
  int32_t TypedFormat(int32_t ACellFormat, const TTypedValue& AValue);

  std::unique_ptr<TsWorkbook> FWorkbook;
  TsWorksheet* FWorksheet = nullptr;
  std::string FFileName;
  ExcelCarryOver::TCarryOver FCarry;
  TSheetLayout FLayout;
  std::string FLastError;
  int FLastErrno = 0;
  // (source cell format, format variant) -> the cell format that shows a typed value so.
  std::map<std::pair<int32_t, int>, int32_t> FTypedFormats;
  // Where the last written cell was found: a fill writes in (row, column) order, so the
  // next cell is looked for right after it first.
  TsRowColPos FCellHint;
  TsCellTextCache FTextCache;
  const TsWorksheet* FCellHintSheet = nullptr;
  std::vector<std::pair<uint32_t, uint32_t>>* FOverwrites = nullptr;
};
