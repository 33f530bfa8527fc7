#include "Engine/ExcelEngine.h"

#include <algorithm>
#include <optional>

#include "Engine/ExcelTempCopy.h"
#include "Engine/ExcelValueTyping.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"

TExcelEngine::TExcelEngine() = default;

TExcelEngine::~TExcelEngine() { CloseWorkbook(); }

void TExcelEngine::Trace(const std::string& AMsg) const {
  if (OnTrace) OnTrace(AMsg);
}

bool TExcelEngine::OpenWorkbook(const std::string& FilePath) {
  CloseWorkbook();
  RegisterXlsxFormat();
  auto wb = std::make_unique<TsWorkbook>();
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(FilePath);
  if (wb->GetWorksheetCount() == 0) return false;
  FWorkbook = std::move(wb);
  FFileName = FilePath;
  ReadCondFmts(FilePath);
  return true;
}

bool TExcelEngine::SafeOpenWorkbook(const std::string& FilePath) {
  // Closed first, so that the copy of a workbook opened before is deleted too.
  CloseWorkbook();
  std::string path = FilePath, copy;
  bool plainAscii = true;
  for (unsigned char c : FilePath)
    if (c >= 128) plainAscii = false;
  if (!plainAscii) {
    copy = MakeTempWorkbookCopy(FilePath);
    if (!copy.empty()) path = copy;
  }
  bool ok;
  try {
    ok = OpenWorkbook(path);
  } catch (...) {
    DeleteTempWorkbookCopy(copy);
    throw;
  }
  if (!ok) DeleteTempWorkbookCopy(copy);
  else FTempFilePath = copy;
  return ok;
}

bool TExcelEngine::SaveWorkbook(const std::string& FilePath) {
  FLastError.clear();
  if (!FWorkbook) {
    FLastError = "no workbook is open";
    return false;
  }
  std::string path = FilePath.empty() ? FFileName : FilePath;
  if (path.empty()) {
    FLastError = "no file name";
    return false;
  }
  // An aborted run writes nothing.
  if (Aborted()) {
    FLastError = "aborted";
    return false;
  }
  try {
    TsXlsxSplice splice;
    splice.SheetCondFmt.resize(size_t(FWorkbook->GetWorksheetCount()));
    for (const TCondFmtInfo& cf : FCondFmts) {
      for (int i = 0; i < FWorkbook->GetWorksheetCount(); ++i)
        if (FWorkbook->GetWorksheetByIndex(i)->Name() == cf.SheetName) {
          splice.SheetCondFmt[size_t(i)] += cf.XML + "\r\n";
          break;
        }
    }
    splice.DxfsXml = FDxfsXml;
    WriteXlsxFile(*FWorkbook, path, splice);
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  } catch (...) {
    FLastError = "unknown error";
    return false;
  }
  FFileName = path;
  return true;
}

void TExcelEngine::CloseWorkbook() {
  FCondFmts.clear();
  FDxfsXml.clear();
  FWorkbook.reset();
  FWorksheet = nullptr;
  FFileName.clear();
  DeleteTempWorkbookCopy(FTempFilePath);
  FTempFilePath.clear();
}

TsWorksheet* TExcelEngine::GetWorksheet() const {
  if (FWorksheet) return FWorksheet;
  if (!FWorkbook) return nullptr;
  return FWorkbook->GetWorksheetByIndex(0);
}

int32_t TExcelEngine::GetWorksheetCount() const { return FWorkbook ? FWorkbook->GetWorksheetCount() : 0; }

TsWorksheet* TExcelEngine::GetWorksheetByIndex(int32_t Index) const {
  if (!FWorkbook || Index < 0 || Index >= FWorkbook->GetWorksheetCount()) return nullptr;
  return FWorkbook->GetWorksheetByIndex(Index);
}

std::string TExcelEngine::GetCellValue(uint32_t Row, uint32_t Col) {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->ReadAsUTF8Text(Row, Col) : std::string();
}

void TExcelEngine::SetCellValue(uint32_t Row, uint32_t Col, const std::string& Value) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  PCell cell = ws->FindCell(Row, Col);
  if (cell && HasFormula(cell)) return;
  if (Value.empty()) {
    if (!cell) cell = ws->GetCell(Row, Col);
    if (cell->ContentType == cctUTF8String) ws->WriteUTF8Text(cell, "");
    else cell->UTF8StringValue.clear();
    return;
  }
  if (std::optional<double> d = ReadCellNumber(Value)) {
    ws->WriteNumber(Row, Col, *d);
  } else if (std::optional<double> dt = ReadCellDateTime(Value, FWorkbook->FormatSettings)) {
    ws->WriteDateTime(Row, Col, *dt);
  } else {
    ws->WriteUTF8Text(Row, Col, Value);
  }
}

void TExcelEngine::InsertRowsOrCols(bool ARows, int64_t AStart, int64_t ACount) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || ACount <= 0 || AStart < 0 || AStart > int64_t(UINT32_MAX)) return;
  const uint32_t index = uint32_t(AStart);
  for (int64_t left = ACount; left > 0;) {
    if (Aborted()) return;
    const uint32_t n = uint32_t(std::min(left, InsertChunk));
    if (ARows) ::InsertRows(*ws, index, n);
    else ::InsertCols(*ws, index, n);
    ShiftCondFmts(ARows, index, n);
    left -= n;
  }
}

void TExcelEngine::InsertRows(int64_t StartRow, int64_t Count) { InsertRowsOrCols(true, StartRow, Count); }

void TExcelEngine::InsertColumns(int64_t StartCol, int64_t Count) { InsertRowsOrCols(false, StartCol, Count); }

void TExcelEngine::ShiftCondFmts(bool ARows, uint32_t AIndex, uint32_t ACount) {
  TsWorksheet* ws = GetWorksheet();
  for (TCondFmtInfo& cf : FCondFmts)
    if (cf.SheetName == ws->Name()) cf.XML = ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, ARows, AIndex, ACount);
}

void TExcelEngine::CopyStyle(bool ARows, uint32_t ASource, uint32_t ADest) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  if (ARows) ws->WriteRowHeight(ADest, ws->GetRowHeight(ASource));
  else ws->WriteColWidth(ADest, ws->GetColWidth(ASource));
  // Along the row: every used column; along the column: every used row.
  const uint32_t last = ARows ? ws->GetLastColIndex() : ws->GetLastRowIndex();
  if (last == UNASSIGNED_ROW_COL_INDEX) return;
  const int64_t delta = int64_t(ADest) - int64_t(ASource);
  for (uint32_t k = 0; k <= last; ++k) {
    if (Aborted()) return;
    const uint32_t srcRow = ARows ? ASource : k, srcCol = ARows ? k : ASource;
    const uint32_t dstRow = ARows ? ADest : k, dstCol = ARows ? k : ADest;
    PCell src = ws->FindCell(srcRow, srcCol);
    if (!src) continue;
    ws->CopyFormat(src, dstRow, dstCol);
    if (HasFormula(src)) {
      std::string f = OffsetFormula(src->FormulaValue.str(), ARows ? delta : 0, ARows ? 0 : delta);
      if (!f.empty() && f[0] == '=') f.erase(0, 1);
      if (!f.empty()) ws->WriteFormula(ws->GetCell(dstRow, dstCol), f);
    }
  }
}

void TExcelEngine::CopyRowStyle(uint32_t SourceRow, uint32_t DestRow) { CopyStyle(true, SourceRow, DestRow); }

void TExcelEngine::CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol) { CopyStyle(false, SourceCol, DestCol); }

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
  ExcelCondFmt::TCapture c = ExcelCondFmt::Capture(
      AFilePath,
      [this](int AIndex) {
        TsWorksheet* ws = FWorkbook ? GetWorksheetByIndex(AIndex) : nullptr;
        return ws ? ws->Name() : std::string();
      },
      [this](const std::string& AMsg) { Trace(AMsg); });
  FCondFmts = std::move(c.CondFmts);
  FDxfsXml = std::move(c.DxfsXml);
}
