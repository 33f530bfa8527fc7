#pragma once
// The .xlsx reader: a package into the workbook model. Parts are read from the zip
// into memory and parsed with pugixml; nothing is unpacked to disk. Cell values,
// formulas (shared and array formulas included), formats, column widths, row
// heights, merged ranges, hyperlinks, comments, sheet views and print settings are
// read; charts, drawings, tables and the like are left out.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Spreadsheet/Palette.h"
#include "Spreadsheet/SpreadReaderWriter.h"
#include "Spreadsheet/XlsxWriter.h"

struct TZipLimits;
class TZipReader;

class TsSpreadOOXMLReader : public TsCustomSpreadReader {
 public:
  explicit TsSpreadOOXMLReader(TsWorkbook* AWorkbook);
  ~TsSpreadOOXMLReader() override;
  void ReadFromFile(const std::string& AFileName) override;
  // Not supported: raises "[TsSpreadOOXMLReader.ReadFromStream] Method not implemented. ..."
  void ReadFromStream(const std::string& AStream) override;
  // The package held in memory (used by the fuzz target and by callers holding bytes).
  void ReadFromBuffer(std::string AData);
  // The least size of the pieces in which rows are parsed (they end at a row's end);
  // tests make it small so that every row end becomes a cut.
  void SetPieceSize(size_t ASize) { FPieceSize = ASize; }

 protected:
  void AddBuiltinNumFormats() override;

 private:
  // Each with the file's record standing alone (a border's only when it draws a line).
  struct TFillListData {
    std::string PatternType;
    TsColor FgColor = scWhite, BgColor = scBlack;
    std::string Xml;
  };
  struct TBorderListData {
    TsCellBorders Borders;
    TsCellBorderStyles BorderStyles{};
    std::string Xml;
  };
  struct THyperlinkListData {
    std::string ID, CellRef, Target, TextMark, Display, Tooltip;
  };
  // What a cell needs of its file format: the workbook's format index and whether
  // numbers under it are dates (a format with a date part).
  struct TXfInfo {
    int WorkbookIndex = -1;
    bool IsDate = false;
  };

  // A part, or a piece of one, parsed into a document; what the document takes is
  // counted against the read's memory while it lives.
  class TParsed {
   public:
    explicit TParsed(TsSpreadOOXMLReader& AReader) : FReader(AReader) {}
    ~TParsed() { Reset(); }
    TParsed(const TParsed&) = delete;
    TParsed& operator=(const TParsed&) = delete;
    // Refuses a text whose document would not fit, then parses it.
    void Load(std::string_view AText, const std::string& APartName);
    pugi::xml_node Root() const { return FDoc.document_element(); }
    void Reset();

   private:
    TsSpreadOOXMLReader& FReader;
    pugi::xml_document FDoc;
    uint64_t FBytes = 0;
  };

  TZipLimits ZipLimits() const;
  // Runs a read of a package; running out of memory ends it with a clear error.
  void Guarded(const std::function<TZipReader()>& AOpen);
  // Counts a part against the budget before it is read.
  void TakeXml(TZipReader& AZip, const std::string& AName);
  // Memory taken by what AWhat names ("shared strings", ...), counted as it is made;
  // beyond the budget the read is refused, naming it.
  void Spend(uint64_t ABytes, const char* AWhat);
  void CheckMemory(const std::string& AWhat) const;
  void CheckCellBudget();
  // Reads the part APath, handing on the children named AItem of its element named
  // AContainer (any name when empty) at depth AContainerDepth in pieces, each a run of
  // whole children of at least FPieceSize bytes, as the part is inflated. Returns the
  // rest of the part, in which that element is left empty.
  std::string StreamPart(TZipReader& AZip, const std::string& APath, std::string_view AContainer,
                         int AContainerDepth, std::string_view AItem,
                         const std::function<void(std::string_view)>& AOnPiece);
  void ReadPackage(TZipReader& AZip);
  void ReadThemeElements(const pugi::xml_node& ANode);
  void ReadSharedStringsPart(TZipReader& AZip);
  void ReadSharedStrings(const pugi::xml_node& ANode);
  // Shared string AIndex as a cell's text (made at its first use).
  const TsCellText& SharedString(size_t AIndex);
  void ReadDateMode(const pugi::xml_node& ANode);
  void ReadPalette(const pugi::xml_node& ANode);
  void ReadFonts(const pugi::xml_node& ANode);
  void ReadFills(const pugi::xml_node& ANode);
  void ReadBorders(const pugi::xml_node& ANode);
  void ReadNumFormats(const pugi::xml_node& ANode);
  // One "xf" record of cellXfs or (AStyle) of cellStyleXfs.
  TsCellFormat ReadXf(const pugi::xml_node& AXf, bool AStyle);
  void ReadCellXfs(const pugi::xml_node& ANode);
  void ReadCellStyleXfs(const pugi::xml_node& ANode);
  void ReadCellStyles(const pugi::xml_node& ANode);
  TsColor ReadColor(const pugi::xml_node& ANode) const;
  void ReadSheetPr(const pugi::xml_node& ANode);
  void ReadSheetViews(const pugi::xml_node& ANode);
  void ReadSheetFormatPr(const pugi::xml_node& ANode);
  void ReadCols(const pugi::xml_node& ANode);
  void ReadSheetPart(TZipReader& AZip, const std::string& APath);
  void ReadRowsPiece(std::string_view ARows);
  void ReadRows(const pugi::xml_node& ASheetData);
  void ReadRowHeight(const pugi::xml_node& ARow, uint32_t ARowIndex);
  struct TCellAttrs {
    pugi::xml_attribute R, S, T, VM;
  };
  void ReadCell(const pugi::xml_node& ACell, const TCellAttrs& AAttrs, uint32_t ARow, uint32_t ACol);
  void ReadValueMeta(PCell ACell, const pugi::xml_attribute& AVM);
  void ReadMergedCells(const pugi::xml_node& ANode);
  void ReadHyperlinks(const pugi::xml_node& ANode);
  void ReadHyperlinkRels(const pugi::xml_node& AFirstRelationship);
  void ReadPrintOptions(const pugi::xml_node& ANode);
  void ReadPageMargins(const pugi::xml_node& ANode);
  void ReadPageSetup(const pugi::xml_node& ANode);
  void ReadHeaderFooter(const pugi::xml_node& ANode);
  std::string FindCommentsFileName(const pugi::xml_node& AFirstRelationship);
  // The sheet's table parts, kept in the model as they are (KeptTables).
  void KeepTables(TZipReader& AZip, const pugi::xml_node& AFirstRelationship);
  void ReadComments(const pugi::xml_node& ANode);
  void ApplyHyperlinks();
  void ApplyCellFormatting(PCell ACell, const TXfInfo& AXf);
  const TXfInfo& XfInfo(int64_t AIndex);
  void Log(const std::string& AMsg);

  TDateMode FDateMode = dm1900;
  // The shared strings one after the other in FSharedText (string k ends at
  // FSharedEnds[k]); FSharedCells[k] is the text cells showing string k share, made
  // when the first of them is read, so that strings no cell shows cost little.
  std::string FSharedText;
  std::vector<uint64_t> FSharedEnds;
  std::vector<TsCellText> FSharedCells;
  // The runs of the shared strings that are rich texts (RichRuns), by string.
  std::map<size_t, std::string> FSharedRuns;
  std::vector<TFillListData> FFillList;
  std::vector<TBorderListData> FBorderList;
  std::vector<THyperlinkListData> FHyperlinkList;
  // Shared-formula master cells of the current sheet by their si id.
  std::map<int64_t, PCell> FSharedFormulaBaseList;
  TsPalette FPalette;
  std::vector<TsColor> FThemeColors;
  int32_t FFirstNumFormatIndexInFile = 164;
  // Format codes by id (built-in ids from our table, the file's own from numFmts).
  std::map<int64_t, std::string> FNumFormatCodes;
  TsCellFormatList FCellFormatList{true};
  std::vector<std::unique_ptr<TsFont>> FFontList;
  std::vector<TXfInfo> FXfInfo;
  TXfInfo FDefaultXf;
  std::string FSheetPath;
  // Small pieces: a piece's document takes several times its text, and one that
  // stays in the processor's caches parses faster.
  size_t FPieceSize = size_t(256) << 10;
  uint64_t FXmlBytes = 0;              // inflated XML taken from the budget
  uint64_t FCellsInEarlierSheets = 0;  // cells of the sheets read before this one
  uint64_t FMemoryBudget = 0;          // what this read may take (TsReadBudget)
  uint64_t FMemorySpent = 0;           // taken by what was made, the cells' own records aside
  uint64_t FParseBytes = 0;            // taken by the documents alive
  int64_t FNextRow = 0;  // the row a row without "r" gets
  std::vector<uint32_t> FHiddenDefaultRows;  // hidden rows without a height of their own
  size_t FLogCount = 0;
};

// Registers the .xlsx reader and writer with the format registry (once; later calls
// do nothing). Start-up calls it before any workbook reads or writes a file.
void RegisterXlsxFormat();
