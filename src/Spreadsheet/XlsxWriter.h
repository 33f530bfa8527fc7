#pragma once
// The .xlsx writer: every part is built as text in memory (sheet data as a stream of
// text, never a DOM), then the parts go into one deflated zip package in a fixed
// order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ZipPackage.h"
#include "Spreadsheet/SharedStringTable.h"
#include "Spreadsheet/SpreadReaderWriter.h"

// What one sheet carries over from a template besides its conditional formats: blocks
// of its part, each put where the worksheet schema places it, and the drawing and
// table parts it refers to (package paths of parts in TsXlsxSplice::Parts).
// A relationship of a carried part: its id (kept where blocks name it), its type and
// the package path of its target.
struct TsXlsxRel {
  std::string Id, Type, Path;
};

struct TsXlsxSheetSplice {
  std::string AfterSheetData;     // sheetProtection, autoFilter
  std::string AfterCondFmt;       // dataValidations
  std::string AfterHeaderFooter;  // rowBreaks, colBreaks
  std::string DrawingPart;
  // The sheet's legacy drawing when it holds more than notes (buttons, controls): the
  // relationship id in Rels. The writer points the sheet at it in place of a drawing
  // of its own, also for the sheet's comments.
  std::string LegacyDrawingRel;
  // legacyDrawingHF, picture and controls, in that order, their ids those of Rels.
  std::string AfterLegacyDrawing;
  std::string PageSetupRel;  // the printer settings' relationship id, or empty
  std::vector<TsXlsxRel> Rels;
  std::vector<std::string> TableParts;
  // Not empty: the sheet is this chart sheet part (in Parts); no worksheet is written.
  std::string ChartSheetPart;
};

// A part written as it is given: a drawing, chart, picture or table, or their
// relationships. ByExtension: its content type goes in as the default of its
// extension; otherwise it is named by its part name (relationship parts need neither).
struct TsXlsxPart {
  std::string Name, ContentType, Data;
  bool ByExtension = false;
};

// Blocks carried over from a template: the conditional formats of each sheet (by
// 0-based sheet position), the differential formats they refer to, the other blocks
// and parts of each sheet, the workbook's defined names (one "definedNames" element)
// and the parts those refer to. They are arguments of one write, never process-wide
// values, so that no other write (a data-preview export) can pick them up.
struct TsXlsxSplice {
  std::vector<std::string> SheetCondFmt;
  std::string DxfsXml;
  std::vector<TsXlsxSheetSplice> Sheets;
  std::string DefinedNames;
  std::vector<TsXlsxPart> Parts;
  // Relationships of the workbook part (theme, value metadata, rich values, ...) and
  // of the package (document properties) to carried parts; the writer numbers them.
  std::vector<TsXlsxRel> WorkbookRels, PackageRels;
};

enum TDateMode { dm1900, dm1904 };

// The most characters (UTF-16 units) a cell's text holds; a longer one is cut to it.
constexpr size_t KMaxTextChars = 32767;

// The deflate level of the large parts the writer deflates itself (sheets, shared
// strings): on sheet text it deflates at about 1.6 times the speed of level 6 into a
// part some 18 % larger.
constexpr int KXlsxSheetDeflateLevel = 4;

class TsSpreadOOXMLWriter : public TsCustomSpreadWriter {
 public:
  explicit TsSpreadOOXMLWriter(TsWorkbook* AWorkbook, const TsXlsxSplice* ASplice = nullptr);
  void WriteToFile(const std::string& AFileName, bool AOverwriteExisting) override;
  void WriteToStream(std::string& AStream) override;
  // Sheet rows are built in runs of ARowsPerRun rows (0: a size from the sheet's
  // width) by AWorkers threads beside the caller (0: the caller builds them all).
  // The bytes written do not depend on either.
  void SetRowBuild(unsigned AWorkers, uint32_t ARowsPerRun);
  // Looked at between the parts and between the runs of sheet rows: once it is set the
  // write stops with ESpreadsheetError ("aborted") and writes no file.
  void SetAbort(const std::atomic<bool>* AAbort) { FAbort = AAbort; }

 protected:
  void AddBuiltinNumFormats() override;
  void WriteBlank(std::string& S, uint32_t ARow, uint32_t ACol, PCell ACell) override;
  void WriteBool(std::string& S, uint32_t ARow, uint32_t ACol, bool AValue, PCell ACell) override;
  void WriteDateTime(std::string& S, uint32_t ARow, uint32_t ACol, double AValue, PCell ACell) override;
  void WriteError(std::string& S, uint32_t ARow, uint32_t ACol, TsErrorValue AValue, PCell ACell) override;
  void WriteFormula(std::string& S, uint32_t ARow, uint32_t ACol, PCell ACell) override;
  void WriteLabel(std::string& S, uint32_t ARow, uint32_t ACol, const std::string& AValue, PCell ACell) override;
  void WriteNumber(std::string& S, uint32_t ARow, uint32_t ACol, double AValue, PCell ACell) override;

 private:
  // Styles part.
  void ListAllFills();
  void ListAllBorders();
  int32_t FindFillInList(const TsCellFormat* AFormat) const;
  int32_t FindBorderInList(const TsCellFormat* AFormat) const;
  void WriteNumFormatList(std::string& S);
  void WriteFontList(std::string& S);
  void WriteFillList(std::string& S);
  void WriteBorderList(std::string& S);
  // One "xf" record: of a cell format, or of a named style's format (AStyle).
  void WriteXf(std::string& S, const TsCellFormat& AFormat, const TsStyleFormat* AStyle);
  void WriteStyleList(std::string& S, const char* AName);
  void WriteStyles();

  // Package parts, all of them into AZip.
  void WritePackage(TZipWriter& AZip);
  void WriteGlobalFiles();
  void WriteContent();
  void WriteContentTypes();
  void WriteWorkbook();
  void WriteWorkbookRels();
  void WriteWorksheet(TsWorksheet& ASheet);
  void WriteSheetPr(std::string& S, TsWorksheet& ASheet);
  void WriteDimension(std::string& S, TsWorksheet& ASheet);
  void WriteSheetViews(std::string& S, TsWorksheet& ASheet);
  void WriteSheetFormatPr(std::string& S, TsWorksheet& ASheet);
  void WriteCols(std::string& S, TsWorksheet& ASheet);
  void WriteSheetData(std::string& S, TsWorksheet& ASheet);
  void WriteMergedCells(std::string& S, TsWorksheet& ASheet);
  void WriteHyperlinks(std::string& S, TsWorksheet& ASheet);
  void WritePrintOptions(std::string& S, TsWorksheet& ASheet);
  void WritePageMargins(std::string& S, TsWorksheet& ASheet);
  void WritePageSetup(std::string& S, TsWorksheet& ASheet);
  void WriteHeaderFooter(std::string& S, TsWorksheet& ASheet);
  void WriteComments(TsWorksheet& ASheet);
  void WriteVmlDrawings(TsWorksheet& ASheet);
  void WriteWorksheetRels(TsWorksheet& ASheet);
  void HandOffSheetPiece(std::string& S);
  // The carried-over blocks and relationships of the current sheet, if any.
  const TsXlsxSheetSplice* SheetSplice() const;
  // The carried chart sheet part that sheet ASheet (0-based) is written as, or null.
  const std::string* ChartSheetOf(int32_t ASheet) const;
  // The table parts the sheet refers to: the carried ones, or without a template's
  // splice for the sheet those the model kept.
  std::vector<std::string> TablePartsOf(const TsWorksheet& ASheet) const;
  // A relationship target from "xl/" to a package path.
  static std::string WorkbookRelTarget(const std::string& APath);
  // The first relationship number after the comments' and hyperlinks' ones: the
  // sheet's drawing takes it, its tables the ones after.
  int32_t CarriedRelBase(TsWorksheet& ASheet) const;
  int32_t NumFormatIdOf(const TsCellFormat& AFormat) const;
  // The shared-string index of a text cell's text, entered at its first appearance;
  // logs a cut or mended text for the cell. Cells must come in sheet order.
  // AText must live, where it is, until the part of shared strings is written.
  int32_t SharedStringOf(std::string_view AText, uint32_t ARow, uint32_t ACol);
  // The messages for a text cell's text that CutText marked.
  void LogText(uint8_t AMarks, uint32_t ARow, uint32_t ACol);
  void WriteSharedStrings();
  struct TRowRun;
  void BuildRowRun(TRowRun& ARun, TsWorksheet& ASheet) const;
  void TakeRowRun(std::string& S, const TRowRun& ARun);
  void CheckAbort() const;

  const TsXlsxSplice* FSplice;
  int32_t FNext_rId = 1;
  int32_t FFirstNumFormatIndexInFile = 164;
  TDateMode FDateMode = dm1900;
  // Text cells written so far; each distinct text is one entry of the shared-string
  // part, numbered by FSharedStringTable (by the text as it is stored, after the length
  // cut).
  int32_t FSharedStringsCount = 0;
  TsSharedStringTable FSharedStringTable;
  std::vector<const TsCellFormat*> FFillList;
  std::vector<const TsCellFormat*> FBorderList;
  std::string FSContentTypes, FSRelsRels, FSWorkbook, FSWorkbookRels, FSStyles, FSSharedStrings;
  std::optional<TDeflated> FSSharedStringsDeflated;  // a large part, deflated as it was made
  std::vector<std::string> FSSheets, FSSheetRels, FSComments, FSVmlDrawings;
  // A sheet part larger than one deflate block is deflated while it is written: its
  // text goes to FSheetDeflater block by block, and the finished stream takes the
  // place of its text in FSSheets.
  std::unique_ptr<TDeflateStream> FSheetDeflater;
  std::vector<std::optional<TDeflated>> FSSheetsDeflated;
  int32_t FCurSheetNum = 0;
  unsigned FRowBuildWorkers;
  uint32_t FRowsPerRun = 0;
  // Column letters of the current sheet's used columns, from FFirstCol on.
  std::vector<std::string> FColNames;
  uint32_t FFirstCol = 0;
  const std::atomic<bool>* FAbort = nullptr;
};

// One write of a workbook as .xlsx with the workbook's own preparation (log emptied,
// bounds refreshed, limits checked) and the blocks carried over from a template. AAbort
// as for TsSpreadOOXMLWriter::SetAbort.
void WriteXlsxFile(TsWorkbook& AWorkbook, const std::string& AFileName, const TsXlsxSplice& ASplice = {},
                   const std::atomic<bool>* AAbort = nullptr);

// Model dates to file serials and back (1900 system unless 1904 is given). The two
// are exact inverses, also for the first two months of 1900, which the file format
// counts with a day 29 February 1900 that never was. In the 1904 system serial 0 is
// 1 January 1904 (model day 1462) both ways; a model value below 1 (a bare time of
// day) is written unchanged.
double DateTimeToXlsxSerial(double AValue, TDateMode AMode = dm1900);
// Serial 0 of the 1904 system as a model day: 1 January 1904.
constexpr double KFirstDay1904 = 1462;
double XlsxSerialToDateTime(double ASerial, TDateMode AMode = dm1900);
