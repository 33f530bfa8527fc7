/*
 * Holds the default reader and writer steps. Reading goes from file to stream, then to lines split
 * on '\n', then to ReadFromStrings. Writing runs the other way: WriteToStrings, then lines joined
 * into a stream, then an atomic file write. The string-level steps throw, so a format overrides at
 * least one level. The file also provides shared helpers: dropping redundant row records,
 * collecting number-format codes without duplicates, finding the clamped used range, and sending a
 * cell to the write operation for its content.
 */
#include "Spreadsheet/SpreadReaderWriter.h"

#include <cmath>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"

void TsCustomSpreadReader::ReadFromFile(const std::string& AFileName) {
  ReadFromStream(FileUtils::ReadFile(AFileName));
}

void TsCustomSpreadReader::ReadFromStream(const std::string& AStream) {
  ReadFromStrings(StrUtils::Split(AStream, '\n'));
}

void TsCustomSpreadReader::ReadFromStrings(const std::vector<std::string>&) {
  // Reached only when a reader overrides none of the file, stream or string levels.
  throw ESpreadsheetError("Tried to read a spreadsheet using an unsupported format");
}

// Rows are dropped only when there are at least two records, all heights are within 0.001 of the
// first, none is hidden, and that height equals the sheet default. For example, heights 15, 15, 15
// with default 15 are removed, while one hidden row keeps them all.
void TsCustomSpreadReader::FixRows(TsWorksheet& ASheet) {
  const TsRowList& rows = ASheet.Rows();
  if (rows.Count() < 2) return;
  float h = rows[0]->Height;
  for (size_t i = 0; i < rows.Count(); ++i)
    if (std::fabs(rows[i]->Height - h) > 0.001f || rows[i]->Hidden) return;
  if (std::fabs(h - ASheet.DefaultRowHeight) > 0.001f) return;
  ASheet.RemoveAllRows();
}

void TsCustomSpreadWriter::WriteToFile(const std::string& AFileName, bool) {
  // The whole output is built in memory before anything touches the file.
  std::string data;
  WriteToStream(data);
  FileUtils::WriteFileAtomic(AFileName, data);
}

void TsCustomSpreadWriter::WriteToStream(std::string& AStream) {
  std::vector<std::string> lines;
  WriteToStrings(lines);
  AStream.clear();
  // Every line, the last included, ends with "\n".
  for (const auto& l : lines) AStream += l + "\n";
}

void TsCustomSpreadWriter::WriteToStrings(std::vector<std::string>&) {
  throw ESpreadsheetError("Tried to write a spreadsheet using an unsupported format");
}

int32_t TsCustomSpreadWriter::FindNumFormatInList(const std::string& AFormatString) const {
  for (size_t i = 0; i < FNumFormatList.size(); ++i)
    if (StrUtils::SameText(FNumFormatList[i], AFormatString)) return int32_t(i);
  return -1;
}

// Codes that are null or empty are skipped, and case-insensitive duplicates keep the first
// spelling. New codes are appended after whatever the list already holds.
void TsCustomSpreadWriter::ListAllNumFormats() {
  for (int i = 0; i < FWorkbook->GetNumberFormatCount(); ++i) {
    const TsNumFormatParams* p = FWorkbook->GetNumberFormat(i);
    if (!p || p->FormatCode.empty()) continue;
    if (FindNumFormatInList(p->FormatCode) < 0) FNumFormatList.push_back(p->FormatCode);
  }
}

void TsCustomSpreadWriter::GetSheetDimensions(TsWorksheet& ASheet, uint32_t& AFirstRow, uint32_t& ALastRow,
                                              uint32_t& AFirstCol, uint32_t& ALastCol) {
  // The caches are refreshed first, so the first and last indexes read below reflect the sheet's
  // current cells.
  ASheet.UpdateCaches();
  AFirstRow = ASheet.GetFirstRowIndex();
  if (AFirstRow == UNASSIGNED_ROW_COL_INDEX) AFirstRow = 0;
  AFirstCol = ASheet.GetFirstColIndex();
  if (AFirstCol == UNASSIGNED_ROW_COL_INDEX) AFirstCol = 0;
  ALastRow = ASheet.GetLastRowIndex();
  if (ALastRow == UNASSIGNED_ROW_COL_INDEX) ALastRow = 0;
  ALastCol = ASheet.GetLastColIndex();
  if (ALastCol == UNASSIGNED_ROW_COL_INDEX) ALastCol = 0;
  // A bound at or above the limit becomes limit - 1; with MaxRowCount 65536, row 70000 becomes
  // 65535.
  auto clamp = [](uint32_t& v, uint32_t max) {
    if (v >= max) v = max - 1;
  };
  clamp(AFirstRow, FLimitations.MaxRowCount);
  clamp(ALastRow, FLimitations.MaxRowCount);
  clamp(AFirstCol, FLimitations.MaxColCount);
  clamp(ALastCol, FLimitations.MaxColCount);
}

void TsCustomSpreadWriter::WriteCellToStream(std::string& AStream, PCell ACell) {
  if (!ACell) return;
  // The formula check comes before the content type, so a formula cell always goes to WriteFormula
  // and the cctFormula case does nothing.
  if (HasFormula(ACell)) {
    WriteFormula(AStream, ACell->Row, ACell->Col, ACell);
  } else {
    switch (ACell->ContentType) {
      case cctEmpty: WriteBlank(AStream, ACell->Row, ACell->Col, ACell); break;
      case cctNumber: WriteNumber(AStream, ACell->Row, ACell->Col, ACell->NumberValue, ACell); break;
      case cctUTF8String: WriteLabel(AStream, ACell->Row, ACell->Col, ACell->UTF8StringValue, ACell); break;
      case cctDateTime: WriteDateTime(AStream, ACell->Row, ACell->Col, ACell->DateTimeValue, ACell); break;
      case cctBool: WriteBool(AStream, ACell->Row, ACell->Col, ACell->BoolValue, ACell); break;
      case cctError: WriteError(AStream, ACell->Row, ACell->Col, ACell->ErrorValue, ACell); break;
      case cctFormula: break;
    }
  }
  // Comments are written after the cell's value, and only when a current worksheet is set.
  if (FWorksheet && FWorksheet->HasComment(ACell)) WriteComment(AStream, ACell);
}
