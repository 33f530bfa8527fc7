#pragma once
// The custom bases of the file readers and writers and their shared steps: tidying
// row records after a read, the used range, the list of number-format codes and the
// dispatch of one cell to the writer operation for its content.
#include <cstdint>
#include <string>
#include <vector>

#include "Spreadsheet/Workbook.h"

class TsCustomSpreadReader : public TsBasicSpreadReader {
 public:
  explicit TsCustomSpreadReader(TsWorkbook* AWorkbook) : TsBasicSpreadReader(AWorkbook) {}
  void ReadFromFile(const std::string& AFileName) override;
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

class TsCustomSpreadWriter : public TsBasicSpreadWriter {
 public:
  explicit TsCustomSpreadWriter(TsWorkbook* AWorkbook) : TsBasicSpreadWriter(AWorkbook) {}
  void WriteToFile(const std::string& AFileName, bool AOverwriteExisting) override;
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

