#pragma once
// The workbook wrapper of a spreadsheet report run: opens a template (through a
// temporary copy when its path is not plain ASCII), reads and writes the cells of one
// active sheet with typed conversion, inserts rows and columns, copies a row's or a
// column's style and formulas, and saves the report. It also carries the template's
// conditional formatting, which the workbook model does not read, into the report:
// the raw blocks are captured from the template's parts in memory when it is opened
// (ExcelCondFmt), moved with every insertion, and handed to the writer as arguments of
// the save.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Engine/ExcelCondFmt.h"  // TCondFmtInfo; the capture's blocks, for callers and tests

class TsWorkbook;
class TsWorksheet;

class TExcelEngine {
 public:
  TExcelEngine();
  virtual ~TExcelEngine();
  TExcelEngine(const TExcelEngine&) = delete;
  TExcelEngine& operator=(const TExcelEngine&) = delete;

  // ---- Files. Open errors of the reader are raised; a failed open leaves no
  // workbook and no temporary copy.
  bool OpenWorkbook(const std::string& FilePath);
  bool SafeOpenWorkbook(const std::string& FilePath);
  // False (nothing raised, nothing written) without a workbook or path, after an
  // abort, or when the write fails; LastError() then says why.
  bool SaveWorkbook(const std::string& FilePath = "");
  void CloseWorkbook();

  TsWorkbook* Workbook() const { return FWorkbook.get(); }
  const std::string& FileName() const { return FFileName; }
  const std::string& TempFilePath() const { return FTempFilePath; }
  const std::string& LastError() const { return FLastError; }

  // ---- Sheets.
  TsWorksheet* GetWorksheet() const;
  int32_t GetWorksheetCount() const;
  TsWorksheet* GetWorksheetByIndex(int32_t Index) const;
  void SetActiveWorksheet(TsWorksheet* WS) { FWorksheet = WS; }

  // ---- Cells of the active sheet (0-based).
  std::string GetCellValue(uint32_t Row, uint32_t Col);
  std::string GetCellText(uint32_t Row, uint32_t Col) { return GetCellValue(Row, Col); }
  // Number, then date, then text; a formula cell is never changed.
  void SetCellValue(uint32_t Row, uint32_t Col, const std::string& Value);

  // ---- Rows and columns of the active sheet.
  void InsertRows(int64_t StartRow, int64_t Count);
  void InsertColumns(int64_t StartCol, int64_t Count);
  void CopyRowStyle(uint32_t SourceRow, uint32_t DestRow);
  void CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol);
  float GetRowHeight(uint32_t Row) const;
  void WriteRowHeight(uint32_t Row, float AHeight);
  float GetColWidth(uint32_t Col) const;
  void WriteColWidth(uint32_t Col, float AWidth);

  // Shifts the relative A1 references of a formula text; "$" parts, strings and
  // sheet prefixes stay.
  static std::string OffsetFormula(std::string_view Formula, int64_t RowDelta, int64_t ColDelta);

  // ---- Conditional formatting carried over from the template.
  void ReadCondFmts(const std::string& AFilePath);
  const std::vector<TCondFmtInfo>& CondFmts() const { return FCondFmts; }
  const std::string& DxfsXml() const { return FDxfsXml; }

  // The run's abort flag, owned by the caller; insertion and the style-copy loops stop
  // as soon as it is set, and a save after an abort writes nothing.
  std::atomic<bool>* AbortFlag = nullptr;
  // Receives the lines the run's trace should carry (blocks that cannot be carried over).
  std::function<void(const std::string&)> OnTrace;

  // Rows inserted per batch between two checks of the abort flag.
  static constexpr int64_t InsertChunk = 1000;

 private:
  bool Aborted() const { return AbortFlag && AbortFlag->load(std::memory_order_relaxed); }
  void Trace(const std::string& AMsg) const;
  void InsertRowsOrCols(bool ARows, int64_t AStart, int64_t ACount);
  // Moves the captured blocks of the active sheet after an insertion.
  void ShiftCondFmts(bool ARows, uint32_t AIndex, uint32_t ACount);
  // The row's (or column's) height (width), formats and shifted formulas.
  void CopyStyle(bool ARows, uint32_t ASource, uint32_t ADest);

  std::unique_ptr<TsWorkbook> FWorkbook;
  TsWorksheet* FWorksheet = nullptr;
  std::string FFileName;
  std::string FTempFilePath;
  std::vector<TCondFmtInfo> FCondFmts;
  std::string FDxfsXml;
  std::string FLastError;
};
