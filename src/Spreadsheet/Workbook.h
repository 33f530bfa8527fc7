#pragma once
// The workbook: its worksheets, the shared lists of cell formats, fonts and number
// formats that cells point into, the format settings behind display texts, a log of
// reader and writer messages, and file reading and writing through the readers and
// writers registered per file format.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Base/Language.h"
#include "Spreadsheet/CellContainers.h"
#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/SpreadTypes.h"
#include "Spreadsheet/Worksheet.h"

class TsWorkbook;
class TZipReader;

struct TsSpreadsheetFormatLimitations {
  uint32_t MaxRowCount = 65536;
  uint32_t MaxColCount = 256;
  int32_t MaxPaletteSize = 0x7FFFFFFF;
};

// Base of every file reader and writer.
class TsBasicSpreadReaderWriter {
 public:
  explicit TsBasicSpreadReaderWriter(TsWorkbook* AWorkbook) : FWorkbook(AWorkbook) {}
  virtual ~TsBasicSpreadReaderWriter() = default;
  TsWorkbook* Workbook() const { return FWorkbook; }
  const TsSpreadsheetFormatLimitations& Limitations() const { return FLimitations; }

 protected:
  TsWorkbook* FWorkbook;
  TsWorksheet* FWorksheet = nullptr;
  TsSpreadsheetFormatLimitations FLimitations;
};

class TsBasicSpreadReader : public TsBasicSpreadReaderWriter {
 public:
  using TsBasicSpreadReaderWriter::TsBasicSpreadReaderWriter;
  virtual void ReadFromFile(const std::string& AFileName) = 0;
};

class TsBasicSpreadWriter : public TsBasicSpreadReaderWriter {
 public:
  using TsBasicSpreadReaderWriter::TsBasicSpreadReaderWriter;
  // Logs (does not raise) when the workbook exceeds the format's rows or columns.
  virtual void CheckLimitations();
  virtual void WriteToFile(const std::string& AFileName, bool AOverwriteExisting) = 0;
};

using TsSpreadReaderFactory = std::function<std::unique_ptr<TsBasicSpreadReader>(TsWorkbook*)>;
using TsSpreadWriterFactory = std::function<std::unique_ptr<TsBasicSpreadWriter>(TsWorkbook*)>;

// Process-wide registry of readers and writers; the first entry for a format wins.
// Filled at start-up, before any worker thread.
void RegisterSpreadFormat(TsSpreadReaderFactory AReader, TsSpreadWriterFactory AWriter,
                          TsSpreadsheetFormat AFormat);

// What reading one file may make, over all its sheets: a package beyond it is
// refused as too large instead of being read until memory runs out. Our own
// 1,000,000 x 10 report needs 10 million cells and some 400 MiB of XML.
//
// The memory a read may take (the workbook it makes and the documents it parses on
// the way) grows with the package: the larger of MinMemoryBytes and
// MemoryPerPackageByte times the package's size. A small package that would unfold
// into gigabytes of sheets, strings, formats or cells is refused as its parts are
// read, before the memory is taken; a large report still reads.
struct TsReadBudget {
  uint64_t MaxCells = 64000000;              // cells created, those a merge or link flags included
  uint64_t MaxXmlBytes = uint64_t(2) << 30;  // inflated XML of the parts read
  uint64_t MinMemoryBytes = uint64_t(512) << 20;
  uint64_t MemoryPerPackageByte = 64;
};

// A text the writer mended: cut to the length a cell holds (Cut), or holding bytes that
// are no UTF-8; by sheet and cell, beside the log's own English line (LogIndex), so a
// caller can word it in its language.
struct TsTextNotice {
  bool Cut = false;
  std::string Sheet, Cell;
  size_t LogIndex = 0;
};

class TsWorkbook {
 public:
  // Starts from the process-wide UTF8FormatSettings.
  TsWorkbook();
  // Starts from the fixed settings of the language.
  explicit TsWorkbook(TLanguage ALanguage);
  explicit TsWorkbook(const TFormatSettings& AFormatSettings);
  virtual ~TsWorkbook();
  TsWorkbook(const TsWorkbook&) = delete;
  TsWorkbook& operator=(const TsWorkbook&) = delete;

  // ---- Files.
  // Called by a package reader with the package it read, still open, once the sheets
  // are in: what else a caller takes from the package needs no second open.
  std::function<void(TZipReader&)> OnPackageRead;
  void ReadFromFile(const std::string& AFileName);
  void ReadFromFile(const std::string& AFileName, TsSpreadsheetFormat AFormat);
  void WriteToFile(const std::string& AFileName, TsSpreadsheetFormat AFormat, bool AOverwriteExisting);
  std::unique_ptr<TsBasicSpreadReader> CreateSpreadReader(TsSpreadsheetFormat AFormat);
  std::unique_ptr<TsBasicSpreadWriter> CreateSpreadWriter(TsSpreadsheetFormat AFormat);
  const std::string& FileName() const { return FFileName; }
  TsSpreadsheetFormat Format() const { return FFormat; }
  TsReadWriteFlag ReadWriteFlag() const { return FReadWriteFlag; }
  TsWorkbookOptions Options;
  bool HideZeros = false;
  // The file's date system: serial 0 is 1 January 1904 rather than 30 December 1899.
  // The reader sets it and the writer keeps it, so that the serials the template itself
  // holds (in formulas, validations, conditional formats) keep meaning the same dates.
  bool Date1904 = false;
  TsReadBudget ReadBudget;

  // ---- Sheets.
  // Raises "\"%s\" is not a valid worksheet name." for an invalid name.
  TsWorksheet* AddWorksheet(const std::string& AName, bool ReplaceDuplicateName = false);
  bool ValidWorksheetName(std::string& AName, bool ReplaceDuplicateName = false) const;
  TsWorksheet* GetWorksheetByIndex(int AIndex) const;
  TsWorksheet* GetWorksheetByName(const std::string& AName) const;
  TsWorksheet* GetFirstWorksheet() const;
  int GetWorksheetCount() const { return int(FWorksheets.size()); }
  void RemoveAllWorksheets() {
    FActiveWorksheet = nullptr;
    FWorksheets.clear();
    FSheetsByName.clear();
    FNextSuffix.clear();
  }
  TsWorksheet* ActiveWorksheet() const { return FActiveWorksheet; }
  void SelectWorksheet(TsWorksheet* AWorksheet) { FActiveWorksheet = AWorksheet; }

  // ---- Cell formats.
  int AddCellFormat(const TsCellFormat& AValue);
  TsCellFormat GetCellFormat(int AIndex) const;
  const TsCellFormat* GetPointerToCellFormat(int AIndex) const;
  int GetNumCellFormats() const { return FCellFormatList.Count(); }
  TsCellFormatList& CellFormatList() { return FCellFormatList; }

  // ---- Fonts.
  int AddFont(const std::string& AFontName, float ASize, TsFontStyles AStyle, TsColor AColor);
  int AddFont(std::unique_ptr<TsFont> AFont);
  int FindFont(const std::string& AFontName, float ASize, TsFontStyles AStyle, TsColor AColor) const;
  // The first font equal to AFont in every field, its kept file record too; -1 when none.
  int FindFont(const TsFont& AFont) const;
  const TsFont* GetFont(int AIndex) const;
  int GetFontCount() const { return int(FFontList.size()); }
  const TsFont* GetDefaultFont() const { return GetFont(0); }
  float GetDefaultFontSize() const;
  // Name and size of the default font and of the built-in fonts after it; their kept
  // file records go, since they no longer say what the fonts are.
  void SetDefaultFont(const std::string& AFontName, float ASize);
  // The file's own record of the default font (TsFont::Xml), read with it.
  void SetDefaultFontRecord(const std::string& AXml);
  void InitFonts();
  void RemoveAllFonts();
  void ReplaceFont(int AFontIndex, const std::string& AFontName, float ASize, TsFontStyles AStyle,
                   TsColor AColor);
  int BuiltinFontCount() const { return FBuiltinFontCount; }

  // ---- Named cell styles, as a file gives them: the format record of each style (a
  // cell format's StyleIndex is a position here) and the file's "cellStyles" element
  // naming them, standing alone. Both empty for a workbook made here: the writer then
  // writes the one style "Normal".
  std::vector<TsStyleFormat> StyleFormats;
  std::string CellStylesXml;

  // ---- Number formats.
  // -1 for an empty code, else the list index for that code.
  int AddNumberFormat(const std::string& AFormatStr);
  TsNumFormatParams* GetNumberFormat(int AIndex) const;
  int GetNumberFormatCount() const { return FNumFormatList.Count(); }
  TsNumFormatList& NumFormatList() { return FNumFormatList; }

  // ---- Settings, log, caches.
  TFormatSettings FormatSettings;
  void AddErrorMsg(const std::string& AMsg);
  const std::vector<std::string>& ErrorMsgs() const { return FLog; }
  // The log line AMsg, with its notice of a mended text.
  void AddTextNotice(const std::string& AMsg, TsTextNotice ANotice);
  const std::vector<TsTextNotice>& TextNotices() const { return FTextNotices; }
  void UpdateCaches();
  void GetLastRowColIndex(uint32_t& ALastRow, uint32_t& ALastCol) const;
  void PrepareBeforeReading();
  void PrepareBeforeSaving();

 private:
  static TFormatSettings WorkbookSettings(TFormatSettings AFormatSettings);

  friend class TsWorksheet;
  // A sheet's name changed outside AddWorksheet: the name index is made anew.
  void SheetRenamed();
  void IndexFont(int AIndex);

  std::vector<std::unique_ptr<TsWorksheet>> FWorksheets;
  // The sheets by name with ASCII letters folded (the first of each name), and per
  // such name the number from which a duplicate's numbered name is looked for, so
  // that neither a lookup nor adding many sheets of one name walks every sheet.
  std::unordered_map<std::string, TsWorksheet*> FSheetsByName;
  mutable std::unordered_map<std::string, int> FNextSuffix;
  TsSpreadsheetFormat FFormat = sfExcel8;
  int FBuiltinFontCount = 0;
  TsReadWriteFlag FReadWriteFlag = rwfNormal;
  TsWorksheet* FActiveWorksheet = nullptr;
  std::string FFileName;
  int FLockCount = 0;
  std::vector<std::string> FLog;
  std::vector<TsTextNotice> FTextNotices;
  std::vector<std::unique_ptr<TsFont>> FFontList;
  // The fonts after the built-in ones (which change with the default font, the others
  // never do once added) by name with ASCII letters folded, style, colour and size in
  // thousandths of a point, ascending: FindFont looks at the few fonts of three keys.
  std::unordered_map<std::string, std::vector<int>> FFontsByKey;
  TsNumFormatList FNumFormatList;
  TsCellFormatList FCellFormatList{false};
};
