#pragma once
// The base of every spreadsheet file reader and writer, the format registry through
// which the workbook finds them, and the shared steps: tidying row records after a
// read, the used range, the list of number-format codes and the dispatch of one cell
// to the writer operation for its content.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Spreadsheet/Workbook.h"

struct TsSpreadsheetFormatLimitations {
  uint32_t MaxRowCount = 65536;
  uint32_t MaxColCount = 256;
  int32_t MaxPaletteSize = 0x7FFFFFFF;
};

class TsBasicSpreadReaderWriter {
 public:
  explicit TsBasicSpreadReaderWriter(TsWorkbook& AWorkbook) : FWorkbook(&AWorkbook) {}
  virtual ~TsBasicSpreadReaderWriter() = default;
  TsWorkbook& Workbook() const { return *FWorkbook; }
  const TsSpreadsheetFormatLimitations& Limitations() const { return FLimitations; }

 protected:
  TsWorkbook* FWorkbook;
  TsWorksheet* FWorksheet = nullptr;
  TsSpreadsheetFormatLimitations FLimitations;
};

class TsCustomSpreadReader : public TsBasicSpreadReaderWriter {
 public:
  explicit TsCustomSpreadReader(TsWorkbook& AWorkbook) : TsBasicSpreadReaderWriter(AWorkbook) {}
  virtual void ReadFromFile(const std::string& AFileName);
  virtual void ReadFromStream(const std::string& AStream);
  virtual void ReadFromStrings(const std::vector<std::string>& AStrings);
  const std::vector<std::string>& NumFormatList() const { return FNumFormatList; }

 protected:
  virtual void AddBuiltinNumFormats() {}
  // Column records are kept as read (widths and hidden flags): folding columns of
  // one width into the sheet default would lose them.
  void FixCols(TsWorksheet&) {}
  // Row records that all carry the sheet's default height are dropped.
  void FixRows(TsWorksheet& ASheet);

  std::vector<std::string> FNumFormatList;
};

class TsCustomSpreadWriter : public TsBasicSpreadReaderWriter {
 public:
  explicit TsCustomSpreadWriter(TsWorkbook& AWorkbook) : TsBasicSpreadReaderWriter(AWorkbook) {}
  // Logs (never raises) when the workbook holds more rows or columns than the format.
  virtual void CheckLimitations();
  virtual void WriteToFile(const std::string& AFileName, bool AOverwriteExisting);
  virtual void WriteToStream(std::string& AStream);
  virtual void WriteToStrings(std::vector<std::string>& AStrings);
  const std::vector<std::string>& NumFormatList() const { return FNumFormatList; }

  // Position of the first code equal to AFormatString ignoring ASCII case, or -1.
  int32_t FindNumFormatInList(const std::string& AFormatString) const;
  virtual void ListAllNumFormats();
  // The used range, clamped below the format's limits; 0 for the bounds of an empty sheet.
  void GetSheetDimensions(TsWorksheet& ASheet, uint32_t& AFirstRow, uint32_t& ALastRow, uint32_t& AFirstCol,
                          uint32_t& ALastCol);

 protected:
  virtual void AddBuiltinNumFormats() {}
  virtual void FixFormat(PCell) {}
  void WriteCellToStream(std::string& AStream, PCell ACell);
  virtual void WriteBlank(std::string&, uint32_t, uint32_t, PCell) {}
  virtual void WriteBool(std::string&, uint32_t, uint32_t, bool, PCell) {}
  virtual void WriteComment(std::string&, PCell) {}
  virtual void WriteDateTime(std::string&, uint32_t, uint32_t, double, PCell) {}
  virtual void WriteError(std::string&, uint32_t, uint32_t, TsErrorValue, PCell) {}
  virtual void WriteFormula(std::string&, uint32_t, uint32_t, PCell) {}
  virtual void WriteLabel(std::string&, uint32_t, uint32_t, const std::string&, PCell) {}
  virtual void WriteNumber(std::string&, uint32_t, uint32_t, double, PCell) {}

  std::vector<std::string> FNumFormatList;
};

// The registry: readers and writers by format, first entry wins.
using TsSpreadReaderFactory = std::function<std::unique_ptr<TsCustomSpreadReader>(TsWorkbook&)>;
using TsSpreadWriterFactory = std::function<std::unique_ptr<TsCustomSpreadWriter>(TsWorkbook&)>;
void RegisterSpreadFormat(TsSpreadReaderFactory AReader, TsSpreadWriterFactory AWriter, TsSpreadsheetFormat AFormat);
// Null when no reader (writer) is registered for the format.
std::unique_ptr<TsCustomSpreadReader> CreateSpreadReaderFor(TsWorkbook& AWorkbook, TsSpreadsheetFormat AFormat);
std::unique_ptr<TsCustomSpreadWriter> CreateSpreadWriterFor(TsWorkbook& AWorkbook, TsSpreadsheetFormat AFormat);
