/*
 * Fills a workbook template as a report. OpenWorkbook reads the cells and, from the same package,
 * the carried content into FCarry, and the Set* methods write typed values into the current sheet,
 * skipping formula cells. Insertions move cells, merges and carried blocks at once and record each
 * run in FLayout; formula texts follow those runs later. WriteReport brings every formula through
 * the runs and writes the book with the carry spliced in. Long loops poll the abort flag, and an
 * aborted run writes nothing.
 */
#include "Engine/ExcelEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/Translator.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/ExcelValueTyping.h"
#include "Spreadsheet/TypedCellWrite.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

TExcelEngine::TExcelEngine() = default;

TExcelEngine::~TExcelEngine() { CloseWorkbook(); }

// Without an OnTrace handler, messages are dropped.
void TExcelEngine::Trace(const std::string& AMsg) const {
  if (OnTrace) OnTrace(AMsg);
}

bool TExcelEngine::OpenWorkbook(const std::string& FilePath) {
  // Closing first means a failed open leaves no book from an earlier open behind.
  CloseWorkbook();
  RegisterXlsxFormat();
  auto wb = std::make_unique<TsWorkbook>();
  wb->Options.Include(boReadFormulas);
  // The carried parts come from the package the cells were read from: one open.
  TsWorkbook* book = wb.get();
  // With ReadCarried off, FCarry stays as CloseWorkbook left it: empty.
  if (ReadCarried)
    wb->OnPackageRead = [this, book](TZipReader& AZip) {
      FCarry = ExcelCarryOver::Capture(
          AZip,
          [book](int AIndex) {
            // An index with no sheet gives an empty name.
            TsWorksheet* ws = book->GetWorksheetByIndex(AIndex);
            return ws ? ws->Name() : std::string();
          },
          [this](const std::string& AMsg) { Trace(AMsg); });
    };
  try {
    wb->ReadFromFile(FilePath);
  } catch (...) {
    // A failed read drops whatever the handler captured before rethrowing, so no partial capture
    // outlives the failure.
    FCarry = {};
    throw;
  }
  // The handler holds this and the book's pointer, and is cleared so the book keeps no such
  // reference.
  wb->OnPackageRead = nullptr;
  // A book without sheets is not kept: the open reports false and FWorkbook stays null.
  if (wb->GetWorksheetCount() == 0) {
    FCarry = {};
    return false;
  }
  FWorkbook = std::move(wb);
  FFileName = FilePath;
  return true;
}

bool TExcelEngine::SafeOpenWorkbook(const std::string& FilePath) {
  // Any path is read where it lies, without a copy: the package layer opens UTF-8
  // paths as they are.
  return OpenWorkbook(FilePath);
}

void TExcelEngine::WriteReport(const std::string& APath) {
  if (!FWorkbook) throw EReportError("no workbook is open");
  if (APath.empty()) throw EReportError("no file name");
  // An aborted run writes nothing.
  if (Aborted()) throw EReportError("aborted");
  // Stripping the macros would give a report that silently lacks what the template
  // does; the user saves the template without them instead.
  if (FCarry.MacroEnabled)
    throw EReportError(T("report.why.macroEnabled"));  // shown as the reason of the failed save
  // The formulas are brought through every recorded insertion first. FinishFormulas returns early
  // on abort, hence the second check.
  FinishFormulas();
  if (Aborted()) throw EReportError("aborted");
  // The names are in sheet order, which Splice uses both to match blocks by name and to match
  // sheets by position.
  std::vector<std::string> names;
  for (int i = 0; i < FWorkbook->GetWorksheetCount(); ++i) names.push_back(FWorkbook->GetWorksheetByIndex(i)->Name());
  WriteXlsxFile(*FWorkbook, APath, ExcelCarryOver::Splice(FCarry, names), AbortFlag);
}

// An empty FilePath saves under the last file name. Every failure becomes false with FLastError
// set, and with FLastErrno as well for a file error.
bool TExcelEngine::SaveWorkbook(const std::string& FilePath) {
  FLastError.clear();
  FLastErrno = 0;
  const std::string path = FilePath.empty() ? FFileName : FilePath;
  try {
    WriteReport(path);
  } catch (const EFileError& e) {
    FLastError = e.what();
    FLastErrno = e.Errno;
    return false;
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  } catch (...) {
    FLastError = "unknown error";
    return false;
  }
  // The file name changes only after a successful write.
  FFileName = path;
  return true;
}

void TExcelEngine::FinishFormulas() {
  // The mover is built once from every recorded run and used for all sheets.
  const TsFormulaMover mover(*FWorkbook, FLayout.Runs());
  size_t seen = 0;
  for (int i = 0; i < FWorkbook->GetWorksheetCount(); ++i) {
    const TsCells& cells = FWorkbook->GetWorksheetByIndex(i)->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      // The abort flag is polled once per 1024 cells: (++seen & 1023) is 0 at seen 1024, 2048 and
      // so on. An abort leaves the remaining formulas unmoved.
      if ((++seen & 1023) == 0 && Aborted()) return;
      TCell* c = cells.GetData(p);
      // Every formula cell drops its stored result type.
      if (c->ContentType == cctFormula) c->FormulaResultType = cctEmpty;
      // Only cells with formula text are moved.
      if (!c->FormulaValue.empty()) mover.Move(i, *c);
    }
  }
}

void TExcelEngine::CloseWorkbook() {
  FTypedFormats.clear();
  FCarry = {};
  FLayout.Clear();
  FWorkbook.reset();
  // With no current sheet, GetWorksheet falls back to the first sheet of whatever book is opened
  // next.
  FWorksheet = nullptr;
  FFileName.clear();
}

TsWorksheet* TExcelEngine::GetWorksheet() const {
  // Returns the chosen sheet, else the first one; the result is null only when no book is open.
  if (FWorksheet) return FWorksheet;
  if (!FWorkbook) return nullptr;
  return FWorkbook->GetWorksheetByIndex(0);
}

int32_t TExcelEngine::GetWorksheetCount() const { return FWorkbook ? FWorkbook->GetWorksheetCount() : 0; }

TsWorksheet* TExcelEngine::GetWorksheetByIndex(int32_t Index) const {
  // An out-of-range index gives null rather than reaching the workbook.
  if (!FWorkbook || Index < 0 || Index >= FWorkbook->GetWorksheetCount()) return nullptr;
  return FWorkbook->GetWorksheetByIndex(Index);
}

std::string TExcelEngine::GetCellValue(uint32_t Row, uint32_t Col) {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->ReadAsUTF8Text(Row, Col) : std::string();
}

PCell TExcelEngine::CellToSet(uint32_t Row, uint32_t Col) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return nullptr;
  // Throws past the sheet's last row or column before any cell is made.
  CheckFits(Row, Col, 1, 1);
  // FCellHint is a search position valid for one sheet, so it is reset whenever the current sheet
  // changes.
  if (FCellHintSheet != ws) FCellHint = TsRowColPos{}, FCellHintSheet = ws;
  PCell cell = ws->Cells().FindFrom(FCellHint, Row, Col);
  // A formula cell is never overwritten, and null tells each Set* method to do nothing.
  if (cell && HasFormula(cell)) return nullptr;
  // When FOverwrites is set, an overwrite is recorded only for a cell holding something other than
  // nothing or empty text.
  if (cell && FOverwrites && cell->ContentType != cctEmpty &&
      !(cell->ContentType == cctUTF8String && cell->UTF8StringValue.str().empty()))
    FOverwrites->emplace_back(Row, Col);
  // A cell that is not found is created.
  return cell ? cell : ws->GetCell(Row, Col);
}

void TExcelEngine::SetCellNumber(uint32_t Row, uint32_t Col, double Value) {
  // NaN and infinities go through SetCellValue as their general-number text.
  if (!std::isfinite(Value)) return SetCellValue(Row, Col, StrUtils::FormatGeneralNumber(Value));
  PCell cell = CellToSet(Row, Col);
  if (!cell) return;
  // In the number write below, Value == 0 turns -0.0 into 0.0, so a negative zero is stored as
  // plain 0.
  TsWorksheet* ws = GetWorksheet();
  // The cell keeps the double as it is; only a text cell shows it as general number text.
  if (IsTextFormat(CellNumFormat(cell))) ws->WriteUTF8Text(cell, FTextCache.Get(StrUtils::FormatGeneralNumber(Value)));
  else ws->WriteNumber(cell, Value == 0 ? 0.0 : Value);
}

void TExcelEngine::SetCellValue(uint32_t Row, uint32_t Col, const std::string& Value) {
  PCell cell = CellToSet(Row, Col);
  if (!cell) return;
  TsWorksheet* ws = GetWorksheet();
  if (Value.empty()) {
    // For an empty value, a text cell gets empty text, and any other cell keeps its content type
    // with only its string value cleared.
    if (cell->ContentType == cctUTF8String) ws->WriteUTF8Text(cell, "");
    else cell->UTF8StringValue.clear();
    return;
  }
  // A cell formatted as text keeps the value as text ("0012345" keeps its zeros).
  if (IsTextFormat(CellNumFormat(cell))) {
    ws->WriteUTF8Text(cell, FTextCache.Get(Value));
    return;
  }
  bool hasTime = false;
  // The value is tried as a number, then as a date or time under the workbook's format settings,
  // and otherwise written as text.
  if (std::optional<double> d = ReadCellNumber(Value)) {
    ws->WriteNumber(cell, *d);
  } else if (std::optional<double> dt = ReadCellDateTime(Value, FWorkbook->FormatSettings, &hasTime);
             dt && (!FWorkbook->Date1904 || *dt >= KFirstDay1904)) {
    // A workbook of the 1904 system shows no day before 1 January 1904: such a date stays text.
    ws->WriteDateTime(cell, *dt);
    // The cell format becomes a date or date-time variant of its own, depending on whether the
    // text held a time.
    cell->FormatIndex = TypedFormat(cell->FormatIndex, {hasTime ? TTypedValue::tvDateTime : TTypedValue::tvDate, *dt});
  } else {
    ws->WriteUTF8Text(cell, FTextCache.Get(Value));
  }
}

void TExcelEngine::SetCellComposed(uint32_t Row, uint32_t Col, const std::string& Value, bool AAllGiven) {
  // An empty value clears like SetCellValue, and a plain number is written as a number only when
  // AAllGiven. Anything else, dates included, is written as text.
  if (Value.empty()) return SetCellValue(Row, Col, Value);
  if (std::optional<double> d = AAllGiven ? ReadPlainNumber(Value) : std::nullopt) return SetCellNumber(Row, Col, *d);
  PCell cell = CellToSet(Row, Col);
  if (cell) GetWorksheet()->WriteUTF8Text(cell, FTextCache.Get(Value));
}

const TsNumFormatParams* TExcelEngine::CellNumFormat(const TCell* ACell) const {
  // Null when the cell's format sets no number format.
  const TsCellFormat* f = FWorkbook->GetPointerToCellFormat(ACell->FormatIndex);
  if (!f || !f->UsedFormattingFields.Has(uffNumberFormat)) return nullptr;
  return FWorkbook->GetNumberFormat(f->NumberFormatIndex);
}

int32_t TExcelEngine::TypedFormat(int32_t ACellFormat, const TTypedValue& AValue) {
  // Formats are cached per pair of cell format and variant, so each pair makes its cell format
  // once; the 0 placeholder is filled only on first insertion.
  auto [it, added] = FTypedFormats.try_emplace({ACellFormat, TypedFormatVariant(AValue)}, 0);
  if (added) it->second = TypedValueCellFormat(*FWorkbook, ACellFormat, AValue);
  return it->second;
}

void TExcelEngine::SetCellTyped(uint32_t Row, uint32_t Col, const TTypedValue& AValue, std::string_view AText) {
  // Numbers take SetCellNumber's path, including its handling of text formats and non-finite
  // values.
  if (AValue.Kind == TTypedValue::tvNumber) return SetCellNumber(Row, Col, AValue.Value);
  PCell cell = CellToSet(Row, Col);
  if (!cell) return;
  TsWorksheet* ws = GetWorksheet();
  const bool dated = AValue.Kind == TTypedValue::tvDate || AValue.Kind == TTypedValue::tvDateTime;
  // A workbook of the 1904 system shows no day before 1 January 1904.
  if (IsTextFormat(CellNumFormat(cell)) || (dated && FWorkbook->Date1904 && AValue.Value < KFirstDay1904)) {
    std::string text(AText);
    // A text-formatted cell, or a 1904-system date before 1904, gets the given text; a boolean
    // with no text gets "TRUE" or "FALSE".
    if (text.empty() && AValue.Kind == TTypedValue::tvBoolean) text = AValue.Value != 0 ? "TRUE" : "FALSE";
    ws->WriteUTF8Text(cell, FTextCache.Get(text));
    return;
  }
  WriteTypedValue(*ws, cell, AValue, TypedFormat(cell->FormatIndex, AValue));
}

void TExcelEngine::InsertRowsOrCols(bool ARows, int64_t AStart, int64_t ACount, bool AGrow) {
  TsWorksheet* ws = GetWorksheet();
  // Nothing happens when there is no sheet, the count is zero or negative, or the start is
  // negative.
  if (!ws || ACount <= 0 || AStart < 0) return;
  const int64_t limit = ARows ? SheetRowCount : SheetColCount;
  const ESpreadsheetError::TReason past = ARows ? ESpreadsheetError::srPastLastRow : ESpreadsheetError::srPastLastColumn;
  // The check is written as ACount > limit - AStart so the sum cannot overflow. With limit L,
  // AStart L - 2 and ACount 3, 3 > 2 throws.
  if (AStart > limit || ACount > limit - AStart)
    throw ESpreadsheetError(past, InsertionPastEndMessage(ws->Name(), ARows, uint64_t(ACount)), ws->Name(), uint64_t(ACount));
  if (Aborted()) return;
  const TRefInsertion ins{ws->Name(), ARows, uint32_t(AStart), uint32_t(ACount), AGrow};
  // A carried area pushed off the sheet refuses the insertion before anything moves.
  const int32_t sheet = SheetIndexOf(ws);
  if (ExcelCarryOver::WouldLeaveSheet(FCarry, sheet, ins))
    throw ESpreadsheetError(past, InsertionPastEndMessage(ws->Name(), ARows, uint64_t(ACount)), ws->Name(), uint64_t(ACount));
  // Recorded once; the sheet's cells and merges and the carried blocks all move by the
  // recorded run, and the formulas by the whole record at once, when they are read or
  // written (MoveFormulas): moved per run, each would be parsed once per insertion.
  const TSheetLayout::TRun& run = FLayout.Run(FLayout.Record(sheet, ARows, ins.Index, ins.Count, AGrow));
  const TRefInsertion moved{ws->Name(), run.Rows, run.At, run.Count, AGrow};
  TsInsertOptions options;
  options.Grow = AGrow;
  options.Abort = AbortFlag;
  // KeepFormulas leaves formula texts for the recorded runs to move.
  options.KeepFormulas = true;
  const bool complete = run.Rows ? ::InsertRows(*ws, run.At, run.Count, options)
                                 : ::InsertCols(*ws, run.At, run.Count, options);
  if (!complete) return;  // aborted: the report is not written
  // The carried blocks move only after a complete insertion, and by the same run.
  ExcelCarryOver::Shift(FCarry, sheet, moved);
}

void TExcelEngine::InsertRows(int64_t StartRow, int64_t Count) { InsertRowsOrCols(true, StartRow, Count, false); }

void TExcelEngine::InsertColumns(int64_t StartCol, int64_t Count) { InsertRowsOrCols(false, StartCol, Count, false); }

int32_t TExcelEngine::SheetIndexOf(const TsWorksheet* AWs) const {
  // A linear search that gives -1 when the sheet is not in this book.
  for (int32_t i = 0; i < GetWorksheetCount(); ++i)
    if (GetWorksheetByIndex(i) == AWs) return i;
  return -1;
}

void TExcelEngine::ExpandRows(int64_t TemplateRow, int64_t Count) {
  // The copies go right after the template: TemplateRow 4 with Count 3 inserts rows 5 to 7, with
  // AGrow set.
  InsertRowsOrCols(true, TemplateRow + 1, Count, true);
}

void TExcelEngine::ExpandColumns(int64_t TemplateCol, int64_t Count) {
  InsertRowsOrCols(false, TemplateCol + 1, Count, true);
}

void TExcelEngine::CheckFits(uint32_t Row, uint32_t Col, uint64_t Rows, uint64_t Cols) const {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  // The sums are taken in 64 bits so a row near the uint32 limit cannot wrap into fitting. A
  // single cell fits at row SheetRowCount - 1 and fails at SheetRowCount.
  const bool rowsFit = uint64_t(Row) + Rows <= SheetRowCount, colsFit = uint64_t(Col) + Cols <= SheetColCount;
  if (rowsFit && colsFit) return;  // the message is made only when it is needed: a fill asks per cell
  const std::string sheet = " of sheet \"" + ws->Name() + "\": a sheet ends at ";
  if (!rowsFit) {
    // Messages count rows and columns from 1.
    const std::string where = Rows == 1 ? "Cannot write row " + std::to_string(uint64_t(Row) + 1)
                                        : "Cannot fill " + std::to_string(Rows) + " rows from row " +
                                              std::to_string(uint64_t(Row) + 1);
    throw ESpreadsheetError(ESpreadsheetError::srPastLastRow, where + sheet + "row " + std::to_string(SheetRowCount),
                            ws->Name(), Rows);
  }
  if (uint64_t(Col) + Cols > SheetColCount) {
    const std::string where = Cols == 1 ? "Cannot write column " + std::to_string(uint64_t(Col) + 1)
                                        : "Cannot fill " + std::to_string(Cols) + " columns from column " +
                                              std::to_string(uint64_t(Col) + 1);
    throw ESpreadsheetError(ESpreadsheetError::srPastLastColumn, where + sheet + "column " + GetColString(SheetColCount - 1),
                            ws->Name(), Cols);
  }
}

void TExcelEngine::MoveFormulas() {
  // Every formula of the book follows every recorded run; without a book nothing happens.
  if (FWorkbook) ::MoveFormulas(*FWorkbook, FLayout.Runs(), AbortFlag);
}

void TExcelEngine::CopyFormulaMoved(TsWorksheet& AWs, PCell ASrc, PCell ADst, int64_t ARowDelta, int64_t AColDelta) {
  // A source without a formula leaves the destination untouched.
  if (!HasFormula(ASrc)) return;
  // The source first follows the insertions made so far; the copy is made from that
  // text, so it follows them too.
  if (FWorkbook) ::MoveFormula(*FWorkbook, SheetIndexOf(&AWs), *ASrc, FLayout.Runs());
  std::string f = TExcelEngine::OffsetFormula(ASrc->FormulaValue.str(), ARowDelta, AColDelta);
  // A leading '=' of the offset text is dropped before writing, and an empty result writes
  // nothing.
  if (!f.empty() && f[0] == '=') f.erase(0, 1);
  if (f.empty()) return;
  AWs.WriteFormula(ADst, f);
  // The copy is stamped with the current run count, since its text was made from a source that has
  // followed every run so far.
  ADst->FormulaValue.SetMoved(uint32_t(FLayout.Count()));
}

void TExcelEngine::CopyStyle(bool ARows, uint32_t ASource, uint32_t ADest, uint32_t AFormulaFirst,
                             uint32_t AFormulaLast) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  // A source row without a height of its own leaves the destination without one, so
  // it shows the default height too; no record is made for it.
  if (!ARows) {
    // For columns the width is always copied, but the style only from a column with a record of
    // its own.
    ws->WriteColWidth(ADest, ws->GetColWidth(ASource));
    if (const TCol* src = ws->FindCol(ASource)) ws->GetCol(ADest)->Style = src->Style;
  } else if (ws->FindRow(ASource)) {
    ws->WriteRowHeight(ADest, ws->GetRowHeight(ASource));
  } else {
    ws->Rows().Remove(ADest);
  }
  // Along the row: its cells, found in one step (they lie together in the sheet's
  // order); along the column: every used row.
  std::vector<PCell> sources;
  if (ARows) {
    const TsCells& cells = ws->Cells();
    // LowerBound(ASource, 0) is the row's first cell, and the walk stops at the first cell of
    // another row.
    for (TsRowColPos p = cells.LowerBound(ASource, 0); p.Valid() && cells.GetData(p)->Row == ASource;
         p = cells.Next(p))
      sources.push_back(cells.GetData(p));
  } else if (const uint32_t last = ws->GetLastRowIndex(); last != UNASSIGNED_ROW_COL_INDEX) {
    // A column's cells are probed row by row up to the last used row.
    for (uint32_t k = 0; k <= last; ++k)
      if (PCell src = ws->FindCell(k, ASource)) sources.push_back(src);
  }
  const int64_t delta = int64_t(ADest) - int64_t(ASource);
  for (PCell src : sources) {
    if (Aborted()) return;
    // Destination cells are created and get the format. A formula is copied only for a source
    // whose position along the line lies within AFormulaFirst to AFormulaLast.
    PCell dst = ARows ? ws->GetCell(ADest, src->Col) : ws->GetCell(src->Row, ADest);
    ws->CopyFormat(src, dst);
    const uint32_t along = ARows ? src->Col : src->Row;
    if (along >= AFormulaFirst && along <= AFormulaLast)
      CopyFormulaMoved(*ws, src, dst, ARows ? delta : 0, ARows ? 0 : delta);
  }
}

void TExcelEngine::CopyRowStyle(uint32_t SourceRow, uint32_t DestRow) { CopyStyle(true, SourceRow, DestRow); }

bool TExcelEngine::CopyRowStyles(uint32_t SourceRow, uint32_t FirstRow, uint32_t Count,
                                 const std::function<void(uint32_t)>& ARowDone) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || Count == 0) return !Aborted();
  // Count is clamped so the block ends at the sheet's last row: with SheetRowCount R, FirstRow R -
  // 2 and Count 5, 2 rows remain, and a FirstRow past the end leaves 0.
  Count = uint32_t(std::min<uint64_t>(Count, uint64_t(SheetRowCount) - std::min<uint64_t>(FirstRow, SheetRowCount)));
  const uint64_t last = uint64_t(FirstRow) + Count - 1;
  auto oneByOne = [&] {
    for (uint32_t k = 0; k < Count; ++k) {
      if (Aborted()) return false;
      CopyStyle(true, SourceRow, FirstRow + k);
      if (ARowDone) ARowDone(k + 1);
    }
    return !Aborted();
  };
  // The block must lie clear of the source row and of cells already there; else the
  // rows are done one by one.
  if (Count == 0 || (SourceRow >= FirstRow && SourceRow <= last)) return oneByOne();
  if (Aborted()) return false;
  // Heights are written in one call. Without a source height, any row records in the block are
  // removed so those rows show the default.
  if (ws->FindRow(SourceRow)) ws->WriteRowHeights(FirstRow, Count, ws->GetRowHeight(SourceRow));
  else if (ws->Rows().AnyIn(FirstRow, uint32_t(last)))
    for (uint64_t r = FirstRow; r <= last; ++r) ws->Rows().Remove(uint32_t(r));
  std::vector<PCell> sources;
  std::vector<uint32_t> cols;
  const TsCells& cells = ws->Cells();
  for (TsRowColPos p = cells.LowerBound(SourceRow, 0); p.Valid() && cells.GetData(p)->Row == SourceRow;
       p = cells.Next(p)) {
    sources.push_back(cells.GetData(p));
    cols.push_back(sources.back()->Col);
  }
  // A source row with no cells still reports every row as done.
  if (sources.empty()) {
    if (ARowDone)
      for (uint32_t k = 1; k <= Count; ++k) ARowDone(k);
    return !Aborted();
  }
  size_t next = 0;  // the source cell of the next new cell
  uint32_t rows = 0;
  bool aborted = false;
  // AddCellRows creates the block's cells row by row, one per column in cols. next walks sources
  // in step with it, and each completed cycle is one row done.
  const bool done = ws->AddCellRows(FirstRow, Count, cols, [&](PCell ADst) {
    // The abort flag is polled at the start of each row. On abort, the flag is set and false stops
    // the creation.
    if (next == 0 && Aborted()) return !(aborted = true);
    PCell src = sources[next];
    ADst->FormatIndex = src->FormatIndex;
    CopyFormulaMoved(*ws, src, ADst, int64_t(ADst->Row) - int64_t(SourceRow), 0);
    if (++next == sources.size()) {
      next = 0;
      if (ARowDone) ARowDone(++rows);
    }
    return true;
  });
  if (aborted) return false;
  // If AddCellRows refuses without an abort, the rows are copied one by one instead.
  return done ? !Aborted() : oneByOne();
}

bool TExcelEngine::CopyCellFormats(uint32_t SourceRow, uint32_t FirstRow, uint32_t Count, uint32_t AFirstCol,
                                   uint32_t ALastCol) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || Count == 0) return !Aborted();
  Count = uint32_t(std::min<uint64_t>(Count, uint64_t(SheetRowCount) - std::min<uint64_t>(FirstRow, SheetRowCount)));
  std::vector<std::pair<uint32_t, int>> formats;
  const TsCells& cells = ws->Cells();
  // Only the source row's cells within AFirstCol to ALastCol that have a non-zero format index are
  // taken. Values are not copied, and destination cells are created.
  for (TsRowColPos p = cells.LowerBound(SourceRow, AFirstCol);
       p.Valid() && cells.GetData(p)->Row == SourceRow && cells.GetData(p)->Col <= ALastCol; p = cells.Next(p))
    if (cells.GetData(p)->FormatIndex != 0) formats.emplace_back(cells.GetData(p)->Col, cells.GetData(p)->FormatIndex);
  for (uint32_t k = 0; k < Count && !formats.empty(); ++k) {
    if (Aborted()) return false;
    for (const auto& [col, format] : formats) ws->GetCell(FirstRow + k, col)->FormatIndex = format;
  }
  return !Aborted();
}

void TExcelEngine::CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol) { CopyStyle(false, SourceCol, DestCol); }

void TExcelEngine::CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol, uint32_t AFirstRow, uint32_t ALastRow) {
  CopyStyle(false, SourceCol, DestCol, AFirstRow, ALastRow);
}

void TExcelEngine::RepeatMerges(bool ARows, uint32_t ASource, uint32_t AFirst, uint32_t ACount, uint32_t ASpan) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || ACount == 0) return;
  ASpan = std::max<uint32_t>(ASpan, 1);
  // Only merges lying wholly within the span from ASource to last are repeated.
  const uint64_t last = uint64_t(ASource) + ASpan - 1;
  std::vector<TsCellRange> inside;
  for (const TsCellRange* r : ws->MergedCells().GetEnumerator())
    if (ARows ? (r->Row1 >= ASource && r->Row2 <= last) : (r->Col1 >= ASource && r->Col2 <= last))
      inside.push_back(*r);
  if (inside.empty()) return;
  // Only whole spans are repeated: with ASpan 2 and ACount 5, copies start at AFirst and AFirst +
  // 2, and the fifth line gets none.
  for (uint64_t k = 0; k + ASpan <= ACount; k += ASpan) {
    if (Aborted()) return;
    const uint64_t at = uint64_t(AFirst) + k;
    // The repetition stops before any index would reach UNASSIGNED_ROW_COL_INDEX.
    if (at + ASpan - 1 >= UNASSIGNED_ROW_COL_INDEX) return;
    for (const TsCellRange& r : inside) {
      if (ARows)
        ws->MergeCells(uint32_t(at + (r.Row1 - ASource)), r.Col1, uint32_t(at + (r.Row2 - ASource)), r.Col2);
      else
        ws->MergeCells(r.Row1, uint32_t(at + (r.Col1 - ASource)), r.Row2, uint32_t(at + (r.Col2 - ASource)));
    }
  }
}

void TExcelEngine::RepeatHyperlinks(uint32_t ASource, uint32_t AFirst, uint32_t ACount, uint32_t ASpan) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || ACount == 0) return;
  ASpan = std::max<uint32_t>(ASpan, 1);
  const uint64_t last = uint64_t(ASource) + ASpan - 1;
  std::vector<TsHyperlink> links;
  // Every link in the span's rows is collected, across all columns. Each is then attached at the
  // same column and row offset in each whole span.
  for (const TsHyperlink* h : ws->Hyperlinks().GetRangeEnumerator(ASource, 0, uint32_t(last), SheetColCount - 1))
    links.push_back(*h);
  if (links.empty()) return;
  for (uint64_t k = 0; k + ASpan <= ACount; k += ASpan) {
    if (Aborted()) return;
    const uint64_t at = uint64_t(AFirst) + k;
    if (at + ASpan - 1 >= UNASSIGNED_ROW_COL_INDEX) return;
    for (const TsHyperlink& h : links)
      ws->AttachHyperlink(ws->GetCell(uint32_t(at + (h.Row - ASource)), h.Col), h.Target, h.Tooltip, false);
  }
}

void TExcelEngine::RepeatConstants(bool ARows, uint32_t ASource, uint32_t AFirst, uint32_t ACount,
                                   uint32_t AGridFirst, uint32_t AGridLast, bool AFormulas,
                                   const std::vector<std::pair<uint32_t, uint32_t>>& AOtherGrids) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || ACount == 0) return;
  std::vector<PCell> sources;
  auto take = [&](PCell c) {
    // Cells inside the grid or any other grid along the line are skipped. What remains must be a
    // formula, taken only with AFormulas, or a non-empty value.
    const uint32_t along = ARows ? c->Col : c->Row;
    if (along >= AGridFirst && along <= AGridLast) return;
    for (const auto& [first, last] : AOtherGrids)
      if (along >= first && along <= last) return;
    if (HasFormula(c)) {
      if (AFormulas) sources.push_back(c);
      return;
    }
    if (c->ContentType == cctEmpty || c->ContentType == cctFormula) return;
    // A marker's text is the marker's to fill, never a constant to repeat.
    if (c->ContentType == cctUTF8String && c->UTF8StringValue.str().find("{%") != std::string::npos) return;
    sources.push_back(c);
  };
  const TsCells& cells = ws->Cells();
  if (ARows) {
    for (TsRowColPos p = cells.LowerBound(ASource, 0); p.Valid() && cells.GetData(p)->Row == ASource;
         p = cells.Next(p))
      take(cells.GetData(p));
  } else if (const uint32_t last = ws->GetLastRowIndex(); last != UNASSIGNED_ROW_COL_INDEX) {
    for (uint32_t k = 0; k <= last; ++k)
      if (PCell c = ws->FindCell(k, ASource)) take(c);
  }
  if (sources.empty()) return;
  // Each of the ACount lines gets a copy of the source line, with formulas offset by their
  // distance from ASource.
  for (uint64_t k = 0; k < ACount; ++k) {
    if (Aborted()) return;
    const uint64_t at = uint64_t(AFirst) + k;
    if (at >= UNASSIGNED_ROW_COL_INDEX) return;
    for (PCell src : sources) {
      PCell dst = ARows ? ws->GetCell(uint32_t(at), src->Col) : ws->GetCell(src->Row, uint32_t(at));
      if (HasFormula(src)) {
        const int64_t delta = int64_t(at) - int64_t(ASource);
        CopyFormulaMoved(*ws, src, dst, ARows ? delta : 0, ARows ? 0 : delta);
        continue;
      }
      switch (src->ContentType) {
        case cctUTF8String: ws->WriteUTF8Text(dst, src->UTF8StringValue); break;
        case cctNumber: ws->WriteNumber(dst, src->NumberValue); break;
        case cctDateTime: ws->WriteDateTime(dst, src->DateTimeValue); break;
        case cctBool: ws->WriteBoolValue(dst, src->BoolValue); break;
        case cctError:
          ws->WriteErrorValue(dst, src->ErrorValue);
          SetValueMeta(dst, ValueMetaOf(src));  // a picture in the cell comes along
          break;
        // Other content types are not copied.
        default: break;
      }
    }
  }
}

float TExcelEngine::GetRowHeight(uint32_t Row) const {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->GetRowHeight(Row) : 0.0f;
}

void TExcelEngine::WriteRowHeight(uint32_t Row, float AHeight) {
  if (TsWorksheet* ws = GetWorksheet()) ws->WriteRowHeight(Row, AHeight);
}

float TExcelEngine::GetColWidth(uint32_t Col) const {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->GetColWidth(Col) : 0.0f;
}

void TExcelEngine::WriteColWidth(uint32_t Col, float AWidth) {
  if (TsWorksheet* ws = GetWorksheet()) ws->WriteColWidth(Col, AWidth);
}

std::string TExcelEngine::OffsetFormula(std::string_view Formula, int64_t RowDelta, int64_t ColDelta) {
  return OffsetFormulaReferences(Formula, RowDelta, ColDelta);
}

void TExcelEngine::ReadCondFmts(const std::string& AFilePath) {
  // FCarry is cleared first, so a package that cannot be opened leaves nothing carried.
  FCarry = {};
  std::optional<TZipReader> zip;
  try {
    // The package is opened under limits built from a default read budget's MaxXmlBytes.
    zip.emplace(TZipReader::OpenFile(AFilePath, PackageLimits(TsReadBudget().MaxXmlBytes)));
  } catch (const std::exception&) {
    return;  // no package: nothing to carry
  }
  FCarry = ExcelCarryOver::Capture(
      *zip,
      [this](int AIndex) {
        // Sheet names come from the open book; without one, every block's sheet name is empty.
        TsWorksheet* ws = FWorkbook ? GetWorksheetByIndex(AIndex) : nullptr;
        return ws ? ws->Name() : std::string();
      },
      [this](const std::string& AMsg) { Trace(AMsg); });
}
