#pragma once
// One worksheet: a sparse grid of cells with their values, the merged ranges,
// comments, hyperlinks, row and column records and the bound caches; plus the
// operations on a cell's format, font, comment, hyperlink and merged range.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Spreadsheet/CellContainers.h"
#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/SpreadTypes.h"

// Row or column records ordered by their own index field (Row of TRow, Col of TCol),
// indexable by position. Records are owned; pointers stay valid while they live.
template <class T, uint32_t T::*Index>
class TsIndexRecordList {
 public:
  T* Find(uint32_t AIndex) const {
    auto it = LowerBound(AIndex);
    return (it != FItems.end() && (*it).get()->*Index == AIndex) ? it->get() : nullptr;
  }
  // The record, created (zeroed, with its index) when missing; ACreated tells which.
  T* Get(uint32_t AIndex, bool* ACreated = nullptr) {
    auto it = LowerBound(AIndex);
    if (it != FItems.end() && (*it).get()->*Index == AIndex) {
      if (ACreated) *ACreated = false;
      return it->get();
    }
    auto rec = std::make_unique<T>();
    rec.get()->*Index = AIndex;
    T* p = rec.get();
    FItems.insert(it, std::move(rec));
    if (ACreated) *ACreated = true;
    return p;
  }
  size_t Count() const { return FItems.size(); }
  T* operator[](size_t APos) const { return FItems[APos].get(); }
  // The position of the first record at or after the index (Count() when none).
  size_t PositionOf(uint32_t AIndex) const { return size_t(LowerBound(AIndex) - FItems.begin()); }
  T* First() const { return FItems.empty() ? nullptr : FItems.front().get(); }
  T* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  void Clear() { FItems.clear(); }
  void Remove(uint32_t AIndex) {
    auto it = LowerBound(AIndex);
    if (it != FItems.end() && (*it).get()->*Index == AIndex) FItems.erase(it);
  }
  // Copies of AModel for the indexes AFirst ... AFirst + ACount - 1, put in at once
  // (one move of the records after them); none of those indexes may have a record.
  void InsertCopies(uint32_t AFirst, uint32_t ACount, const T& AModel) {
    std::vector<std::unique_ptr<T>> add;
    add.reserve(ACount);
    for (uint32_t k = 0; k < ACount; ++k) {
      add.push_back(std::make_unique<T>(AModel));
      add.back().get()->*Index = AFirst + k;
    }
    FItems.insert(LowerBound(AFirst), std::make_move_iterator(add.begin()), std::make_move_iterator(add.end()));
  }
  // Whether a record lies in AFirst .. ALast.
  bool AnyIn(uint32_t AFirst, uint32_t ALast) const {
    auto it = LowerBound(AFirst);
    return it != FItems.end() && (*it).get()->*Index <= ALast;
  }
  // Every record at or beyond AIndex moves on by one, in place.
  void InsertIndex(uint32_t AIndex) {
    for (auto& r : FItems)
      if (r.get()->*Index >= AIndex) ++(r.get()->*Index);
  }
  // Every record at or beyond AIndex moves on by ACount, in place; those before it are
  // not visited, so an insertion costs the records it moves.
  void ShiftFrom(uint32_t AIndex, uint32_t ACount) {
    for (size_t i = PositionOf(AIndex), n = FItems.size(); i < n; ++i) FItems[i].get()->*Index += ACount;
  }

 private:
  typename std::vector<std::unique_ptr<T>>::const_iterator LowerBound(uint32_t AIndex) const {
    return std::lower_bound(FItems.begin(), FItems.end(), AIndex,
                            [](const std::unique_ptr<T>& r, uint32_t i) { return r.get()->*Index < i; });
  }
  std::vector<std::unique_ptr<T>> FItems;
};
using TsRowList = TsIndexRecordList<TRow, &TRow::Row>;

// Column records as runs of columns (TCol), in order and never overlapping,
// indexable by position. Records are owned; a pointer stays valid while its record
// lives, though a split may leave it covering fewer columns.
class TsColList {
 public:
  // The run holding the column, or null.
  TCol* Find(uint32_t ACol) const;
  // The record of this one column, split out of its run with the run's width and
  // flag, or created zeroed when no run holds the column (ACreated tells which).
  TCol* Get(uint32_t ACol, bool* ACreated = nullptr);
  // Puts a run after every existing one; a run that touches the last one and
  // carries the same width and flag extends it instead.
  void Append(const TCol& ARun);
  size_t Count() const { return FItems.size(); }
  TCol* operator[](size_t APos) const { return FItems[APos].get(); }
  TCol* First() const { return FItems.empty() ? nullptr : FItems.front().get(); }
  TCol* Last() const { return FItems.empty() ? nullptr : FItems.back().get(); }
  void Clear() { FItems.clear(); }
  // ACount columns inserted before AIndex: runs from AIndex on move on by ACount; a
  // run across AIndex is split there and its second part moves.
  void InsertColumns(uint32_t AIndex, uint32_t ACount);
  // Runs at or beyond the column are removed; a run across it ends before it.
  void DropFrom(uint32_t ACol);

 private:
  // The first run ending at or after the column.
  std::vector<std::unique_ptr<TCol>>::const_iterator LowerBound(uint32_t ACol) const;
  // Splits the run at the iterator so that a new run starts at ACol; the iterator
  // of that new run.
  std::vector<std::unique_ptr<TCol>>::iterator SplitAt(std::vector<std::unique_ptr<TCol>>::iterator AIt,
                                                        uint32_t ACol);
  std::vector<std::unique_ptr<TCol>> FItems;
};

class TsWorksheet {
 public:
  // A sheet made on its own; workbooks create theirs with TsWorkbook::AddWorksheet.
  explicit TsWorksheet(TsWorkbook* AWorkbook = nullptr);
  virtual ~TsWorksheet();
  TsWorksheet(const TsWorksheet&) = delete;
  TsWorksheet& operator=(const TsWorksheet&) = delete;

  TsWorkbook* Workbook() const { return FWorkbook; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& AName);

  // ---- Containers (owned by the sheet).
  TsCells& Cells() { return FCells; }
  const TsCells& Cells() const { return FCells; }
  TsComments& Comments() { return FComments; }
  const TsComments& Comments() const { return FComments; }
  TsHyperlinks& Hyperlinks() { return FHyperlinks; }
  const TsHyperlinks& Hyperlinks() const { return FHyperlinks; }
  TsMergedCells& MergedCells() { return FMergedCells; }
  const TsMergedCells& MergedCells() const { return FMergedCells; }
  TsRowList& Rows() { return FRows; }
  const TsRowList& Rows() const { return FRows; }
  TsColList& Cols() { return FCols; }
  const TsColList& Cols() const { return FCols; }
  // The sheet's table parts as they were read (package path and text): formulas name
  // tables, so a workbook written without a template's carried parts puts them back.
  // Kept as read: rows or columns inserted in the model do not move them.
  struct TKeptPart {
    std::string Path, Data;
  };
  std::vector<TKeptPart>& KeptTables() { return FKeptTables; }
  const std::vector<TKeptPart>& KeptTables() const { return FKeptTables; }

  // ---- Cells.
  PCell FindCell(uint32_t ARow, uint32_t ACol) const;
  PCell GetCell(uint32_t ARow, uint32_t ACol);
  // A new empty cell put in without looking for an existing one; widens the bounds.
  PCell AddCell(uint32_t ARow, uint32_t ACol);
  // New cells for a run of rows that hold none yet, put in at once (TsCells::AddRowRun);
  // widens the bounds when they go in.
  template <class F>
  bool AddCellRows(uint32_t AFirst, uint32_t ACount, const std::vector<uint32_t>& ACols, F AFill) {
    if (!FCells.AddRowRun(AFirst, ACount, ACols, AFill)) return false;
    if (ACount && !ACols.empty()) {
      WidenRowCaches(AFirst);
      WidenRowCaches(AFirst + ACount - 1);
      WidenColCaches(ACols.front());
      WidenColCaches(ACols.back());
    }
    return true;
  }
  // Takes the cell out of the sheet; the caller owns it. Null when there is none.
  std::unique_ptr<TCell> RemoveCell(uint32_t ARow, uint32_t ACol);
  static std::string CellPosToText(uint32_t ARow, uint32_t ACol);
  size_t GetCellCount() const { return FCells.Count(); }

  // ---- Writing values. The forms by position create the cell and return it; the
  // forms taking a PCell do nothing for a null cell. None changes the format.
  void WriteUTF8Text(PCell ACell, const std::string& AText);
  // The same sharing the text's string (a file's shared string is held once).
  void WriteUTF8Text(PCell ACell, const TsCellText& AText);
  PCell WriteUTF8Text(uint32_t ARow, uint32_t ACol, const std::string& AText);
  void WriteNumber(PCell ACell, double ANumber);
  PCell WriteNumber(uint32_t ARow, uint32_t ACol, double ANumber);
  void WriteDateTime(PCell ACell, double AValue);
  PCell WriteDateTime(uint32_t ARow, uint32_t ACol, double AValue);
  void WriteBoolValue(PCell ACell, bool AValue);
  void WriteErrorValue(PCell ACell, TsErrorValue AValue);
  void WriteBlank(PCell ACell);
  // One leading "=" is removed; an empty formula leaves the content type alone.
  void WriteFormula(PCell ACell, const std::string& AFormula);
  PCell WriteFormula(uint32_t ARow, uint32_t ACol, const std::string& AFormula);

  // ---- Reading values.
  // Creates the cell when missing (it stays as an empty cell).
  std::string ReadAsUTF8Text(uint32_t ARow, uint32_t ACol);
  std::string ReadAsUTF8Text(const TCell* ACell) const;
  std::string ReadAsUTF8Text(const TCell* ACell, const TFormatSettings& AFormatSettings) const;
  std::string ReadFormulaAsString(const TCell* ACell) const;
  TFormatSettings GetFormatSettings() const;

  // ---- Rows and columns (heights in lines of the default font, widths in characters).
  PRow FindRow(uint32_t ARow) const { return FRows.Find(ARow); }
  PCol FindCol(uint32_t ACol) const { return FCols.Find(ACol); }
  PRow GetRow(uint32_t ARow);
  PCol GetCol(uint32_t ACol);
  float GetRowHeight(uint32_t ARow) const;
  float GetColWidth(uint32_t ACol) const;
  void WriteRowHeight(uint32_t ARow, float AHeight);
  // The height for the rows AFirst .. AFirst + ACount - 1, records made at once where
  // none of them has one yet.
  void WriteRowHeights(uint32_t AFirst, uint32_t ACount, float AHeight);
  void WriteColWidth(uint32_t ACol, float AWidth);
  void WriteColInfo(uint32_t ACol, const TCol& AData);
  void SetColHidden(uint32_t ACol, bool AHidden);
  void RemoveAllRows() { FRows.Clear(); }
  void RemoveAllCols() { FCols.Clear(); }

  // ---- Bounds ($FFFFFFFF for "none" on the first-index getters).
  uint32_t GetFirstRowIndex(bool AForceCalculation = false);
  uint32_t GetLastRowIndex(bool AForceCalculation = false);
  uint32_t GetFirstColIndex(bool AForceCalculation = false);
  uint32_t GetLastColIndex(bool AForceCalculation = false);
  uint32_t GetLastOccupiedRowIndex() const;
  uint32_t GetLastOccupiedColIndex() const;
  void UpdateCaches();

  // ---- Row and column insertion (defined with the formula shifting).
  void InsertRow(uint32_t ARow);
  void InsertCol(uint32_t ACol);

  // ---- Formats and fonts of a cell.
  TsCellFormat ReadCellFormat(const TCell* ACell) const;
  const TsFont* ReadCellFont(const TCell* ACell) const;
  void WriteCellFormat(PCell ACell, const TsCellFormat& ACellFormat);
  // Raises "Invalid font index" below 0, at or above the font count, or for 4.
  void WriteFont(PCell ACell, int AFontIndex);
  int WriteFont(PCell ACell, const std::string& AFontName, float AFontSize, TsFontStyles AFontStyle,
                TsColor AFontColor);
  int WriteFontStyle(PCell ACell, TsFontStyles AStyle);
  PCell WriteFontStyle(uint32_t ARow, uint32_t ACol, TsFontStyles AStyle);
  TsUsedFormattingFields ReadUsedFormatting(const TCell* ACell) const;
  TsColor ReadBackgroundColor(const TCell* ACell) const;
  TsCellBorders ReadCellBorders(const TCell* ACell) const;
  TsHorAlignment ReadHorAlignment(const TCell* ACell) const;
  TsVertAlignment ReadVertAlignment(const TCell* ACell) const;
  void WriteBackground(PCell ACell, TsFillStyle AStyle, TsColor APatternColor, TsColor ABackgroundColor);
  void WriteBackgroundColor(PCell ACell, TsColor AColor);
  PCell WriteBackgroundColor(uint32_t ARow, uint32_t ACol, TsColor AColor);

  // ---- Comments.
  bool HasComment(const TCell* ACell) const;
  PsComment FindComment(const TCell* ACell) const;
  std::string ReadComment(const TCell* ACell) const;
  void WriteComment(PCell ACell, const std::string& AText);
  PCell WriteComment(uint32_t ARow, uint32_t ACol, const std::string& AText);
  void RemoveComment(PCell ACell);

  // ---- Hyperlinks.
  bool HasHyperlink(const TCell* ACell) const;
  PsHyperlink FindHyperlink(const TCell* ACell) const;
  TsHyperlink ReadHyperlink(const TCell* ACell) const;
  void WriteHyperlink(PCell ACell, const std::string& ATarget, const std::string& ATooltip = "");
  PCell WriteHyperlink(uint32_t ARow, uint32_t ACol, const std::string& ATarget,
                       const std::string& ATooltip = "");
  void RemoveHyperlink(PCell ACell);
  // The link stored as a file or a template holds it: the cell's format stays as it is
  // (a cell left unstyled is not made to look like a link), and with AShowText an
  // empty cell shows the link's display text. Nothing for an empty target.
  void AttachHyperlink(PCell ACell, const std::string& ATarget, const std::string& ATooltip, bool AShowText);

  // ---- Merged cells.
  void MergeCells(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2);
  void MergeCells(const std::string& ARange);
  // A merged range read from a file: the cells the file holds inside it are
  // flagged, no cell is created (a range costs a few bytes of a file, the cells of
  // its inside would not).
  void MergeStoredCells(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2);
  bool IsMerged(const TCell* ACell) const;
  bool FindMergedRange(const TCell* ACell, uint32_t& ARow1, uint32_t& ACol1, uint32_t& ARow2,
                       uint32_t& ACol2) const;
  PCell FindMergeBase(const TCell* ACell) const;
  bool IsMergeBase(const TCell* ACell) const;

  // ---- Copying formats, into a cell of this sheet from one of this sheet or of
  // AFromSheet (whose workbook's fonts and number formats are looked up in this one).
  void CopyFormat(const TCell* AFormatCell, uint32_t AToRow, uint32_t AToCol);
  void CopyFormat(const TCell* AFromCell, PCell AToCell) { CopyFormat(*this, AFromCell, AToCell); }
  void CopyFormat(const TsWorksheet& AFromSheet, const TCell* AFromCell, PCell AToCell);

  // ---- Notifications (no hooks are set in this program; kept as the one place
  // where cell changes pass).
  void ChangedCell(uint32_t ARow, uint32_t ACol);
  void ChangedFont(uint32_t ARow, uint32_t ACol);

  // ---- Sheet settings read and written by the file reader and writer.
  uint32_t ActiveCellRow = UNASSIGNED_ROW_COL_INDEX;
  uint32_t ActiveCellCol = UNASSIGNED_ROW_COL_INDEX;
  std::vector<TsCellRange> Selection;
  int32_t LeftPaneWidth = 0;
  int32_t TopPaneHeight = 0;
  TsSheetOptions Options{soShowGridLines, soShowHeaders};
  float DefaultColWidth = 12;  // characters
  float DefaultRowHeight = 1;  // lines
  // This sheet's own "show zeros" setting, and whether it has a default column width
  // at all (a template without one gets none written back).
  bool HideZeros = false;
  bool HasDefaultColWidth = true;
  TsPageLayout PageLayout;

 private:
  friend class TsWorkbook;
  void WidenRowCaches(uint32_t ARow);
  void WidenColCaches(uint32_t ACol);
  const TsCellFormat* CellFormatRecord(const TCell* ACell) const;
  void Merge(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2, bool ACreateCells);

  TsWorkbook* FWorkbook;
  std::string FName;
  TsCells FCells;
  TsComments FComments;
  TsMergedCells FMergedCells;
  TsHyperlinks FHyperlinks;
  TsRowList FRows;
  TsColList FCols;
  std::vector<TKeptPart> FKeptTables;
  uint32_t FFirstRowIndex = UNASSIGNED_ROW_COL_INDEX;
  uint32_t FFirstColIndex = UNASSIGNED_ROW_COL_INDEX;
  uint32_t FLastRowIndex = UNASSIGNED_ROW_COL_INDEX;
  uint32_t FLastColIndex = UNASSIGNED_ROW_COL_INDEX;
};

// The text a hyperlink target shows in its cell: a "file:" target as a local path
// (bookmark appended after "#"), else the bookmark for a target that is only one,
// else the whole target.
std::string HyperlinkDisplayText(const std::string& ATarget);
