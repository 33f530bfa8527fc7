/*
 * Keeps one sheet's cells, row and column records, comments, hyperlinks and merged ranges. A
 * cell's flags (cfHasComment, cfHyperlink, cfMerged) say whether the sheet's lists hold an entry
 * for it, and every Has/Find method checks the flag before looking in a list, so each writer sets
 * or clears flag and entry together. A cell holds only an index into the workbook's cell format
 * list: each format change copies the current record, edits the copy and stores the index
 * AddCellFormat returns. Cached first and last row and column indexes only widen as cells and
 * records are added, and UpdateCaches recounts them. Column records are sorted runs of columns
 * that share one record.
 */
#include "Spreadsheet/Worksheet.h"

#include <cmath>

#include "Base/StrUtils.h"
#include "Spreadsheet/NumDisplayText.h"
#include "Spreadsheet/NumFormatParser.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"

namespace {

// Merging creates every missing cell of the range so that each carries the merged
// flag. Beyond this many cells (a whole column of the file format) only existing
// cells are flagged and the base cell is created, so a merge over a huge area in a
// file cannot exhaust memory.
constexpr uint64_t kMaxMergeCellsCreated = 1048576;

// Value of one hex digit, or -1 for any other character, so the caller can test both digits of an
// escape before decoding either.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "file:///dir/a%20b.xlsx" -> "/dir/a b.xlsx"; "file://host/share/x" -> "//host/share/x".
std::string FileURIToPath(std::string_view AURI) {
  // Expects AURI to begin with the five-character scheme; callers check that prefix before
  // calling.
  std::string_view rest = AURI.substr(5);  // after "file:"
  std::string path;
  // "///dir" keeps one slash: rest.substr(2) of "///dir/x" is "/dir/x".
  if (StrUtils::StartsWith(rest, "///")) path = std::string(rest.substr(2));
  else if (StrUtils::StartsWith(rest, "//")) {
    std::string_view hostAndPath = rest.substr(2);
    // substr(9) keeps the slash after "localhost", so "localhost/tmp/a" gives "/tmp/a".
    if (StrUtils::StartsWith(hostAndPath, "localhost/")) path = std::string(hostAndPath.substr(9));
    else path = "//" + std::string(hostAndPath);
  } else {
    // A URI with no slashes after the scheme, such as "file:a.txt", keeps its rest as it is.
    path = std::string(rest);
  }
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // Decodes "%" only when two hex digits follow; "%2" at the end or "%zz" is copied literally.
    // For example "a%20b" becomes "a b".
    if (path[i] == '%' && i + 2 < path.size() + 0 && HexValue(path[i + 1]) >= 0 && HexValue(path[i + 2]) >= 0) {
      out += char(HexValue(path[i + 1]) * 16 + HexValue(path[i + 2]));
      i += 2;
    } else {
      // Only literal backslashes become slashes; a backslash decoded from "%5C" above is kept.
      out += path[i] == '\\' ? '/' : path[i];
    }
  }
  return out;
}

}  // namespace

// Text a cell shows for a link target. A file URI is shown as a path, with "#bookmark" added back
// when there is one. Any other target is shown whole, or as its bookmark alone when it has no
// address.
std::string HyperlinkDisplayText(const std::string& ATarget) {
  std::string address, bookmark;
  SplitHyperlink(ATarget, address, bookmark);
  // The scheme test lower-cases the first five characters, so "FILE:" counts as a file link too.
  if (StrUtils::StartsWith(StrUtils::LowerCase(ATarget.substr(0, 5)), "file:")) {
    std::string text = FileURIToPath(address);
    if (!bookmark.empty()) text += "#" + bookmark;
    return text;
  }
  return address.empty() ? bookmark : ATarget;
}

// ---- TsColList

std::vector<std::unique_ptr<TCol>>::const_iterator TsColList::LowerBound(uint32_t ACol) const {
  // Runs are sorted and do not overlap, so this finds the first run whose LastCol is at or after
  // ACol.
  return std::lower_bound(FItems.begin(), FItems.end(), ACol,
                          [](const std::unique_ptr<TCol>& r, uint32_t c) { return r->LastCol < c; });
}

TCol* TsColList::Find(uint32_t ACol) const {
  auto it = LowerBound(ACol);
  // The run found may begin after ACol, and then ACol lies in a gap with no record.
  return (it != FItems.end() && (*it)->Col <= ACol) ? it->get() : nullptr;
}

std::vector<std::unique_ptr<TCol>>::iterator TsColList::SplitAt(std::vector<std::unique_ptr<TCol>>::iterator AIt,
                                                                 uint32_t ACol) {
  TCol& run = **AIt;
  if (run.Col >= ACol) return AIt;
  auto rest = std::make_unique<TCol>(run);
  rest->Col = ACol;
  run.LastCol = ACol - 1;
  return FItems.insert(AIt + 1, std::move(rest));
}

// Returns a record that covers ACol alone, so a change to it affects no other column. Getting
// column 5 from run 3..9 gives 3..4, 5..5 and 6..9.
TCol* TsColList::Get(uint32_t ACol, bool* ACreated) {
  auto it = FItems.begin() + (LowerBound(ACol) - FItems.cbegin());
  if (it != FItems.end() && (*it)->Col <= ACol) {
    if (ACreated) *ACreated = false;
    TCol* one = (*SplitAt(it, ACol)).get();
    // The first split may insert into the vector and invalidate iterators, so the position is
    // looked up again. The TCol pointer itself stays valid because the vector only moves the
    // unique_ptrs.
    if (one->LastCol > ACol) SplitAt(FItems.begin() + (LowerBound(ACol) - FItems.cbegin()), ACol + 1);
    return one;
  }
  // ACol lies in a gap: a one-column run is inserted at the lower bound, which keeps the list
  // sorted. ACreated is true only here.
  auto rec = std::make_unique<TCol>();
  rec->Col = rec->LastCol = ACol;
  TCol* p = rec.get();
  FItems.insert(it, std::move(rec));
  if (ACreated) *ACreated = true;
  return p;
}

// Adds a run after the last one, as a reader adding columns in ascending order would. It joins the
// last run when the two are adjacent and agree on Width and Hidden; only those two fields are
// compared.
void TsColList::Append(const TCol& ARun) {
  if (TCol* last = Last()) {
    if (last->LastCol + 1 == ARun.Col && last->Width == ARun.Width && last->Hidden == ARun.Hidden) {
      last->LastCol = ARun.LastCol;
      return;
    }
  }
  FItems.push_back(std::make_unique<TCol>(ARun));
}

// Shifts every run at or after AIndex right by ACount and splits a run that spans AIndex first.
// Inserting 3 at 4 into run 2..6 gives 2..3 and 7..9, which leaves the new columns 4..6 without a
// record.
void TsColList::InsertColumns(uint32_t AIndex, uint32_t ACount) {
  auto it = FItems.begin() + (LowerBound(AIndex) - FItems.cbegin());
  if (it == FItems.end()) return;
  for (it = SplitAt(it, AIndex); it != FItems.end(); ++it) {
    (*it)->Col += ACount;
    (*it)->LastCol += ACount;
  }
}

// Removes every run that starts at or after ACol. With ACol 0 this empties the list, so the ACol -
// 1 below is never reached.
void TsColList::DropFrom(uint32_t ACol) {
  while (!FItems.empty() && FItems.back()->Col >= ACol) FItems.pop_back();
  // A run straddling ACol is trimmed: run 5..10 with ACol 8 becomes 5..7.
  if (!FItems.empty() && FItems.back()->LastCol >= ACol) FItems.back()->LastCol = ACol - 1;
}

TsWorksheet::TsWorksheet(TsWorkbook* AWorkbook)
    : FWorkbook(AWorkbook), FCells(this, true) {}

TsWorksheet::~TsWorksheet() = default;

// An unchanged name skips the workbook's rebuild of its name index.
void TsWorksheet::SetName(const std::string& AName) {
  if (AName == FName) return;
  FName = AName;
  if (FWorkbook) FWorkbook->SheetRenamed();
}

void TsWorksheet::ChangedCell(uint32_t, uint32_t) {
  // No recalculation and no change hooks in this program.
}

// Called by every font writer below, in the same way as ChangedCell.
void TsWorksheet::ChangedFont(uint32_t, uint32_t) {}

// ---- Cells

PCell TsWorksheet::FindCell(uint32_t ARow, uint32_t ACol) const { return FCells.FindCell(ARow, ACol); }

// Never creates a second cell for a position: an existing cell is returned as it is.
PCell TsWorksheet::GetCell(uint32_t ARow, uint32_t ACol) {
  PCell c = FCells.FindCell(ARow, ACol);
  return c ? c : AddCell(ARow, ACol);
}

// New cells widen the cached bounds at once, so the bounds need no rescan of all cells.
PCell TsWorksheet::AddCell(uint32_t ARow, uint32_t ACol) {
  PCell c = FCells.AddCell(ARow, ACol);
  WidenRowCaches(ARow);
  WidenColCaches(ACol);
  return c;
}

// The caller takes ownership of the removed cell. The cached bounds are not narrowed; UpdateCaches
// recounts them.
std::unique_ptr<TCell> TsWorksheet::RemoveCell(uint32_t ARow, uint32_t ACol) {
  return FCells.RemoveCell(ARow, ACol);
}

// Gives the position in A1 notation with row and column both relative.
std::string TsWorksheet::CellPosToText(uint32_t ARow, uint32_t ACol) {
  return GetCellString(ARow, ACol, rfAllRel);
}

// ---- Writing values

void TsWorksheet::WriteUTF8Text(PCell ACell, const std::string& AText) {
  if (!ACell) return;
  WriteUTF8Text(ACell, TsCellText(AText));
}

// Empty text has three outcomes. A linked cell shows its link, a cell with something else to keep
// becomes a blank, and a cell with nothing to keep is deleted.
void TsWorksheet::WriteUTF8Text(PCell ACell, const TsCellText& AText) {
  if (!ACell) return;
  if (AText.empty()) {
    if (HasHyperlink(ACell)) {
      // Uses the raw Target, and turns only file URIs into a path, so a web link is shown in full.
      std::string text = FindHyperlink(ACell)->Target;
      if (StrUtils::StartsWith(text, "file:")) text = FileURIToPath(text);
      if (!text.empty()) {
        // The text is not empty here, so this call sets the text and does not recurse again.
        WriteUTF8Text(ACell, text);
      } else {
        // A link that yields no text: the cell stays a blank with its link.
        ACell->FormulaValue.clear();
        ACell->ContentType = cctEmpty;
        ChangedCell(ACell->Row, ACell->Col);
      }
      return;
    }
    // Format, comment, merge and formula each keep the cell, because each lives on the cell or on
    // its flags.
    const TsCellFormat* fmt = CellFormatRecord(ACell);
    if ((fmt && !fmt->UsedFormattingFields.Empty()) || HasComment(ACell) || IsMerged(ACell) ||
        HasFormula(ACell)) {
      WriteBlank(ACell);
      return;
    }
    // Row and column are copied first because Delete frees ACell, which must not be touched after
    // this.
    uint32_t r = ACell->Row, c = ACell->Col;
    FCells.Delete(r, c);
    ChangedCell(r, c);
    return;
  }
  ACell->ContentType = cctUTF8String;
  ACell->UTF8StringValue = AText;
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteUTF8Text(uint32_t ARow, uint32_t ACol, const std::string& AText) {
  PCell c = GetCell(ARow, ACol);
  WriteUTF8Text(c, AText);
  // Returns null when empty text deleted the cell, so the caller never holds a freed pointer.
  return FCells.FindCell(ARow, ACol) == c ? c : nullptr;
}

// Only the type and the number change; FormulaValue and the other value fields are left as they
// were.
void TsWorksheet::WriteNumber(PCell ACell, double ANumber) {
  if (!ACell) return;
  ACell->ContentType = cctNumber;
  ACell->NumberValue = ANumber;
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteNumber(uint32_t ARow, uint32_t ACol, double ANumber) {
  PCell c = GetCell(ARow, ACol);
  WriteNumber(c, ANumber);
  return c;
}

void TsWorksheet::WriteDateTime(PCell ACell, double AValue) {
  if (!ACell) return;
  ACell->ContentType = cctDateTime;
  ACell->DateTimeValue = AValue;
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteDateTime(uint32_t ARow, uint32_t ACol, double AValue) {
  PCell c = GetCell(ARow, ACol);
  WriteDateTime(c, AValue);
  return c;
}

void TsWorksheet::WriteBoolValue(PCell ACell, bool AValue) {
  if (!ACell) return;
  ACell->ContentType = cctBool;
  ACell->BoolValue = AValue;
  ChangedCell(ACell->Row, ACell->Col);
}

void TsWorksheet::WriteErrorValue(PCell ACell, TsErrorValue AValue) {
  if (!ACell) return;
  ACell->ContentType = cctError;
  ACell->ErrorValue = AValue;
  ACell->HasValueMeta = false;  // a new error stands for no rich value
  ChangedCell(ACell->Row, ACell->Col);
}

// Clears the formula, so WriteUTF8Text("") on a formula cell that ends up here keeps a plain
// blank.
void TsWorksheet::WriteBlank(PCell ACell) {
  if (!ACell) return;
  ACell->FormulaValue.clear();
  if (HasHyperlink(ACell)) {
    // A linked cell goes through the link branch of WriteUTF8Text, which does not call back here,
    // and so shows its link text.
    WriteUTF8Text(ACell, "");
    return;
  }
  ACell->ContentType = cctEmpty;
  ChangedCell(ACell->Row, ACell->Col);
}

// One leading "=" is stripped: "=SUM(A1:A3)" is stored as "SUM(A1:A3)". An empty formula, or "="
// alone, clears the formula text but leaves ContentType as it was.
void TsWorksheet::WriteFormula(PCell ACell, const std::string& AFormula) {
  if (!ACell) return;
  std::string_view f = AFormula;
  if (!f.empty() && f[0] == '=') f.remove_prefix(1);
  if (!f.empty()) ACell->ContentType = cctFormula;
  ACell->FormulaValue = f;
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteFormula(uint32_t ARow, uint32_t ACol, const std::string& AFormula) {
  PCell c = GetCell(ARow, ACol);
  WriteFormula(c, AFormula);
  return c;
}

// ---- Reading values

std::string TsWorksheet::ReadAsUTF8Text(uint32_t ARow, uint32_t ACol) { return ReadAsUTF8Text(GetCell(ARow, ACol)); }

// Uses the workbook's settings, or the process-wide UTF8FormatSettings for a sheet without a
// workbook.
std::string TsWorksheet::ReadAsUTF8Text(const TCell* ACell) const {
  if (FWorkbook) return ReadAsUTF8Text(ACell, FWorkbook->FormatSettings);
  return ReadAsUTF8Text(ACell, UTF8FormatSettings);
}

// The number format comes from the cell's format record when that record has an index; otherwise
// numbers convert without one.
std::string TsWorksheet::ReadAsUTF8Text(const TCell* ACell, const TFormatSettings& AFormatSettings) const {
  if (!ACell) return "";
  const TsNumFormatParams* params = nullptr;
  if (FWorkbook) {
    const TsCellFormat* fmt = CellFormatRecord(ACell);
    if (fmt && fmt->NumberFormatIndex >= 0) params = FWorkbook->GetNumberFormat(fmt->NumberFormatIndex);
  }
  switch (ACell->ContentType) {
    case cctUTF8String:
      return ACell->UTF8StringValue;
    case cctNumber:
      return ConvertFloatToStr(ACell->NumberValue, params, AFormatSettings);
    case cctDateTime: {
      double v = ACell->DateTimeValue;
      if (params) return ConvertFloatToStr(v, params, AFormatSettings);
      if (std::isnan(v)) return "";
      TsNumberFormat kind;
      // Without a number format the value picks the format: 45000.0 shows as a short date,
      // 45000.25 as date and time, and 0.25 (integer part 0) as a long time.
      if (v == std::trunc(v)) kind = nfShortDate;
      else if (std::trunc(v) != 0) kind = nfShortDateTime;
      else kind = nfLongTime;
      // The date/time code is built for these settings and parsed into sections, so
      // ConvertFloatToStr formats it like any stored number format.
      TsNumFormatParser parser(BuildDateTimeFormatString(kind, AFormatSettings), AFormatSettings);
      TsNumFormatParams p;
      p.Sections = parser.Sections();
      return ConvertFloatToStr(v, &p, AFormatSettings);
    }
    case cctBool:
      return ACell->BoolValue ? "TRUE" : "FALSE";
    case cctError:
      if (ACell->ErrorValue == errOK) return "";
      if (ACell->ErrorValue == errFormulaNotSupported) return "<FORMULA?>";
      return GetErrorValueStr(ACell->ErrorValue);
    case cctEmpty:
    case cctFormula:
      // Formula results are not computed, so formula and empty cells show only a link target, or
      // nothing.
      if (HasHyperlink(ACell)) return FindHyperlink(ACell)->Target;
      return "";
  }
  // Reached only for a content type the switch does not list.
  return "";
}

std::string TsWorksheet::ReadFormulaAsString(const TCell* ACell) const {
  if (!ACell) return "";
  // The formula is returned as stored, without its leading "=".
  return ACell->FormulaValue.str();
}

TFormatSettings TsWorksheet::GetFormatSettings() const {
  return FWorkbook ? FWorkbook->FormatSettings : UTF8FormatSettings;
}

// ---- Rows and columns

PRow TsWorksheet::GetRow(uint32_t ARow) {
  bool created = false;
  // Only a newly made record widens the bounds; an existing one is already counted.
  PRow r = FRows.Get(ARow, &created);
  if (created) WidenRowCaches(ARow);
  return r;
}

PCol TsWorksheet::GetCol(uint32_t ACol) {
  bool created = false;
  PCol c = FCols.Get(ACol, &created);
  if (created) WidenColCaches(ACol);
  return c;
}

float TsWorksheet::GetRowHeight(uint32_t ARow) const {
  PRow r = FRows.Find(ARow);
  // A row with no record has the sheet's default height.
  return r ? r->Height : DefaultRowHeight;
}

float TsWorksheet::GetColWidth(uint32_t ACol) const {
  PCol c = FCols.Find(ACol);
  return c ? c->Width : DefaultColWidth;
}

void TsWorksheet::WriteRowHeight(uint32_t ARow, float AHeight) { GetRow(ARow)->Height = AHeight; }

// Sets one height on ACount rows starting at AFirst, creating records where needed.
void TsWorksheet::WriteRowHeights(uint32_t AFirst, uint32_t ACount, float AHeight) {
  if (ACount == 0) return;
  // The sum is taken in 64 bits and capped one below UNASSIGNED_ROW_COL_INDEX, so the sentinel
  // never becomes a row and the later last + 1 cannot wrap.
  const uint32_t last = uint32_t(std::min<uint64_t>(uint64_t(AFirst) + ACount - 1, UNASSIGNED_ROW_COL_INDEX - 1));
  if (FRows.AnyIn(AFirst, last)) {
    // Every row with a record already (an expansion copies the template row's): they
    // lie together in the list, set in one walk.
    const size_t from = FRows.PositionOf(AFirst), to = FRows.PositionOf(last + 1);
    // The records between the two positions number exactly last - AFirst + 1 only when every row
    // in the range has one. For rows 10..14 that count is 5, and a single walk sets all of them.
    if (to - from == size_t(last - AFirst) + 1) {
      for (size_t k = from; k < to; ++k) FRows[k]->Height = AHeight;
      return;
    }
    // Some rows have records and some do not: each row goes through WriteRowHeight, which creates
    // the missing records.
    for (uint64_t r = AFirst; r <= last; ++r) WriteRowHeight(uint32_t(r), AHeight);
    return;
  }
  TRow model;
  model.Height = AHeight;
  // No row in the range has a record, so copies of one model row are inserted together rather than
  // one at a time.
  FRows.InsertCopies(AFirst, last - AFirst + 1, model);
  WidenRowCaches(AFirst);
  WidenRowCaches(last);
}

void TsWorksheet::WriteColWidth(uint32_t ACol, float AWidth) { GetCol(ACol)->Width = AWidth; }

// Only the width is taken from AData.
void TsWorksheet::WriteColInfo(uint32_t ACol, const TCol& AData) { GetCol(ACol)->Width = AData.Width; }

void TsWorksheet::SetColHidden(uint32_t ACol, bool AHidden) { GetCol(ACol)->Hidden = AHidden; }

// ---- Bounds

void TsWorksheet::WidenRowCaches(uint32_t ARow) {
  // An unset cache holds no bound to compare with, so it is recomputed from all cells; the new
  // cell is already stored and is counted.
  if (FFirstRowIndex != UNASSIGNED_ROW_COL_INDEX) FFirstRowIndex = std::min(FFirstRowIndex, ARow);
  else GetFirstRowIndex(true);
  if (FLastRowIndex != UNASSIGNED_ROW_COL_INDEX) FLastRowIndex = std::max(FLastRowIndex, ARow);
  else GetLastRowIndex(true);
}

void TsWorksheet::WidenColCaches(uint32_t ACol) {
  if (FFirstColIndex != UNASSIGNED_ROW_COL_INDEX) FFirstColIndex = std::min(FFirstColIndex, ACol);
  else GetFirstColIndex(true);
  if (FLastColIndex != UNASSIGNED_ROW_COL_INDEX) FLastColIndex = std::max(FLastColIndex, ACol);
  else GetLastColIndex(true);
}

// The smaller of the first cell's row and the first row record's row. A sheet with neither gives
// UNASSIGNED_ROW_COL_INDEX, which stays unset, so the next call counts again.
uint32_t TsWorksheet::GetFirstRowIndex(bool AForceCalculation) {
  if (!AForceCalculation && FFirstRowIndex != UNASSIGNED_ROW_COL_INDEX) return FFirstRowIndex;
  PCell first = FCells.GetFirstCell();
  uint32_t r = first ? first->Row : UNASSIGNED_ROW_COL_INDEX;
  if (FRows.Count() > 0) r = std::min(r, FRows.First()->Row);
  FFirstRowIndex = r;
  return r;
}

uint32_t TsWorksheet::GetLastRowIndex(bool AForceCalculation) {
  if (!AForceCalculation && FLastRowIndex != UNASSIGNED_ROW_COL_INDEX) return FLastRowIndex;
  PCell last = FCells.GetLastCell();
  // An empty sheet gives 0, the same as a sheet whose last item is in row 0.
  uint32_t r = last ? last->Row : 0;
  if (FRows.Count() > 0) r = std::max(r, FRows.Last()->Row);
  FLastRowIndex = r;
  return r;
}

uint32_t TsWorksheet::GetFirstColIndex(bool AForceCalculation) {
  if (!AForceCalculation && FFirstColIndex != UNASSIGNED_ROW_COL_INDEX) return FFirstColIndex;
  uint32_t c = UNASSIGNED_ROW_COL_INDEX;
  // Cells are not kept by column, so every cell is visited; the cached bounds exist to avoid this
  // walk.
  FCells.ForEach([&](const TCell& cell) { c = std::min(c, cell.Col); });
  if (FCols.Count() > 0) c = std::min(c, FCols.First()->Col);
  FFirstColIndex = c;
  return c;
}

uint32_t TsWorksheet::GetLastColIndex(bool AForceCalculation) {
  if (!AForceCalculation && FLastColIndex != UNASSIGNED_ROW_COL_INDEX) return FLastColIndex;
  uint32_t c = GetLastOccupiedColIndex();
  // The last run's LastCol counts too, so a width set on column 20 alone makes the last column 20.
  if (FCols.Count() > 0) c = std::max(c, FCols.Last()->LastCol);
  FLastColIndex = c;
  return c;
}

// Counts cells only, ignoring row and column records; 0 when there are no cells.
uint32_t TsWorksheet::GetLastOccupiedRowIndex() const {
  PCell last = FCells.GetLastCell();
  return last ? last->Row : 0;
}

uint32_t TsWorksheet::GetLastOccupiedColIndex() const {
  uint32_t c = 0;
  FCells.ForEach([&](const TCell& cell) { c = std::max(c, cell.Col); });
  return c;
}

// Needed after cells or records are removed, because the caches only ever widen.
void TsWorksheet::UpdateCaches() {
  GetFirstRowIndex(true);
  GetLastRowIndex(true);
  GetFirstColIndex(true);
  GetLastColIndex(true);
}

// ---- Formats and fonts of a cell

const TsCellFormat* TsWorksheet::CellFormatRecord(const TCell* ACell) const {
  // A cell whose index is negative or beyond the list reads as having no format.
  if (!ACell || !FWorkbook) return nullptr;
  if (ACell->FormatIndex < 0 || ACell->FormatIndex >= FWorkbook->GetNumCellFormats()) return nullptr;
  return FWorkbook->GetPointerToCellFormat(ACell->FormatIndex);
}

TsCellFormat TsWorksheet::ReadCellFormat(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  return fmt ? *fmt : TsCellFormat();
}

// The default font is used when the cell has no format record or the record gives no font. The
// uffFont flag is not consulted.
const TsFont* TsWorksheet::ReadCellFont(const TCell* ACell) const {
  if (!FWorkbook) return nullptr;
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  const TsFont* font = fmt ? FWorkbook->GetFont(fmt->FontIndex) : nullptr;
  return font ? font : FWorkbook->GetDefaultFont();
}

void TsWorksheet::WriteCellFormat(PCell ACell, const TsCellFormat& ACellFormat) {
  if (!ACell || !FWorkbook) return;
  // The cell takes whatever index AddCellFormat gives for the record.
  ACell->FormatIndex = FWorkbook->AddCellFormat(ACellFormat);
  ChangedCell(ACell->Row, ACell->Col);
}

void TsWorksheet::WriteFont(PCell ACell, int AFontIndex) {
  if (!ACell || !FWorkbook) return;
  // Raises for indexes outside the font list and for index 4.
  if (AFontIndex < 0 || AFontIndex >= FWorkbook->GetFontCount() || AFontIndex == 4)
    throw ESpreadsheetError("Invalid font index");
  // The cell's current record is copied so that only the font changes; the record other cells
  // share stays as it was.
  TsCellFormat fmt = ReadCellFormat(ACell);
  fmt.UsedFormattingFields.Include(uffFont);
  fmt.FontIndex = AFontIndex;
  ACell->FormatIndex = FWorkbook->AddCellFormat(fmt);
  ChangedFont(ACell->Row, ACell->Col);
}

int TsWorksheet::WriteFont(PCell ACell, const std::string& AFontName, float AFontSize,
                           TsFontStyles AFontStyle, TsColor AFontColor) {
  if (!ACell || !FWorkbook) return -1;
  // An equal font is reused, and one is added only when none is found; the index used is returned.
  int idx = FWorkbook->FindFont(AFontName, AFontSize, AFontStyle, AFontColor);
  if (idx < 0) idx = FWorkbook->AddFont(AFontName, AFontSize, AFontStyle, AFontColor);
  TsCellFormat fmt = ReadCellFormat(ACell);
  fmt.UsedFormattingFields.Include(uffFont);
  fmt.FontIndex = idx;
  ACell->FormatIndex = FWorkbook->AddCellFormat(fmt);
  ChangedFont(ACell->Row, ACell->Col);
  return idx;
}

int TsWorksheet::WriteFontStyle(PCell ACell, TsFontStyles AStyle) {
  if (!ACell) return -1;
  const TsFont* f = ReadCellFont(ACell);
  if (!f) return -1;
  TsFont font = *f;  // the font list may grow below
  // Keeps name, size and colour and replaces only the style.
  return WriteFont(ACell, font.FontName, font.Size, AStyle, font.Color);
}

PCell TsWorksheet::WriteFontStyle(uint32_t ARow, uint32_t ACol, TsFontStyles AStyle) {
  PCell c = GetCell(ARow, ACol);
  WriteFontStyle(c, AStyle);
  return c;
}

TsUsedFormattingFields TsWorksheet::ReadUsedFormatting(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  // Each reader below returns the default for a part whose flag is not set, whatever values the
  // record holds.
  return fmt ? fmt->UsedFormattingFields : TsUsedFormattingFields();
}

TsColor TsWorksheet::ReadBackgroundColor(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  if (!fmt || !fmt->UsedFormattingFields.Has(uffBackground)) return scTransparent;
  // A solid fill is shown in its pattern colour; any other pattern reports its background colour.
  return fmt->Background.Style == fsSolidFill ? fmt->Background.FgColor : fmt->Background.BgColor;
}

TsCellBorders TsWorksheet::ReadCellBorders(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  return (fmt && fmt->UsedFormattingFields.Has(uffBorder)) ? fmt->Border : TsCellBorders();
}

TsHorAlignment TsWorksheet::ReadHorAlignment(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  return (fmt && fmt->UsedFormattingFields.Has(uffHorAlign)) ? fmt->HorAlignment : haDefault;
}

TsVertAlignment TsWorksheet::ReadVertAlignment(const TCell* ACell) const {
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  return (fmt && fmt->UsedFormattingFields.Has(uffVertAlign)) ? fmt->VertAlignment : vaDefault;
}

void TsWorksheet::WriteBackground(PCell ACell, TsFillStyle AStyle, TsColor APatternColor,
                                  TsColor ABackgroundColor) {
  if (!ACell || !FWorkbook) return;
  TsCellFormat fmt = ReadCellFormat(ACell);
  // No fill, or both colours transparent, removes the background flag; the old fill values stay in
  // the record unused.
  if (AStyle == fsNoFill || (APatternColor == scTransparent && ABackgroundColor == scTransparent)) {
    fmt.UsedFormattingFields.Exclude(uffBackground);
  } else {
    fmt.UsedFormattingFields.Include(uffBackground);
    fmt.Background.Style = AStyle;
    fmt.Background.FgColor = APatternColor;
    // A solid fill with a transparent background takes the pattern colour for both, so
    // WriteBackgroundColor(c, red) stores red twice.
    fmt.Background.BgColor =
        (AStyle == fsSolidFill && ABackgroundColor == scTransparent) ? APatternColor : ABackgroundColor;
    fmt.Background.Xml.clear();  // the file's record no longer says what the fill is
  }
  ACell->FormatIndex = FWorkbook->AddCellFormat(fmt);
  ChangedCell(ACell->Row, ACell->Col);
}

void TsWorksheet::WriteBackgroundColor(PCell ACell, TsColor AColor) {
  if (AColor == scTransparent) WriteBackground(ACell, fsNoFill, scTransparent, scTransparent);
  else WriteBackground(ACell, fsSolidFill, AColor, AColor);
}

PCell TsWorksheet::WriteBackgroundColor(uint32_t ARow, uint32_t ACol, TsColor AColor) {
  PCell c = GetCell(ARow, ACol);
  WriteBackgroundColor(c, AColor);
  return c;
}

// ---- Comments

bool TsWorksheet::HasComment(const TCell* ACell) const { return ACell && ACell->Flags.Has(cfHasComment); }

// The list is searched only for cells whose flag is set.
PsComment TsWorksheet::FindComment(const TCell* ACell) const {
  return HasComment(ACell) ? FComments.FindByRowCol(ACell->Row, ACell->Col) : nullptr;
}

std::string TsWorksheet::ReadComment(const TCell* ACell) const {
  PsComment c = FindComment(ACell);
  return c ? c->Text : "";
}

void TsWorksheet::WriteComment(PCell ACell, const std::string& AText) {
  if (!ACell) return;
  // Empty text removes the comment instead of storing an empty one.
  if (AText.empty()) {
    RemoveComment(ACell);
    return;
  }
  FComments.AddComment(ACell->Row, ACell->Col, AText);
  ACell->Flags.Include(cfHasComment);
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteComment(uint32_t ARow, uint32_t ACol, const std::string& AText) {
  PCell c = GetCell(ARow, ACol);
  WriteComment(c, AText);
  return c;
}

// Entry and flag are cleared together, keeping the rule that the flag says whether an entry
// exists.
void TsWorksheet::RemoveComment(PCell ACell) {
  if (!HasComment(ACell)) return;
  FComments.DeleteComment(ACell->Row, ACell->Col);
  ACell->Flags.Exclude(cfHasComment);
}

// ---- Hyperlinks

bool TsWorksheet::HasHyperlink(const TCell* ACell) const { return ACell && ACell->Flags.Has(cfHyperlink); }

PsHyperlink TsWorksheet::FindHyperlink(const TCell* ACell) const {
  return HasHyperlink(ACell) ? FHyperlinks.FindByRowCol(ACell->Row, ACell->Col) : nullptr;
}

TsHyperlink TsWorksheet::ReadHyperlink(const TCell* ACell) const {
  PsHyperlink h = FindHyperlink(ACell);
  // With no link the record returned is empty, with the cell's row and column filled in.
  if (h) return *h;
  TsHyperlink none;
  if (ACell) {
    none.Row = ACell->Row;
    none.Col = ACell->Col;
  }
  return none;
}

void TsWorksheet::WriteHyperlink(PCell ACell, const std::string& ATarget, const std::string& ATooltip) {
  if (!ACell) return;
  // An empty target removes the link and, when the cell uses font 1, puts font 0 back. This undoes
  // the font change made below.
  if (ATarget.empty()) {
    RemoveHyperlink(ACell);
    const TsCellFormat* fmt = CellFormatRecord(ACell);
    if (fmt && fmt->FontIndex == 1) WriteFont(ACell, 0);
    return;
  }
  bool showsOldLink = false;
  // Checked before AddHyperlink, while FindHyperlink still returns the old link: text that still
  // shows the old link follows the new one, and text the user wrote is kept.
  if (PsHyperlink old = FindHyperlink(ACell))
    showsOldLink = ACell->ContentType == cctUTF8String &&
                   ACell->UTF8StringValue == HyperlinkDisplayText(old->Target);
  FHyperlinks.AddHyperlink(ACell->Row, ACell->Col, ATarget, ATooltip);
  ACell->Flags.Include(cfHyperlink);
  if (ACell->ContentType == cctEmpty || showsOldLink) {
    ACell->ContentType = cctUTF8String;
    ACell->UTF8StringValue = HyperlinkDisplayText(ATarget);
  }
  const TsCellFormat* fmt = CellFormatRecord(ACell);
  // Only a cell with a format record using font 0 is moved to font 1; a cell with no record keeps
  // none.
  if (fmt && fmt->FontIndex == 0 && FWorkbook) {
    TsCellFormat f = *fmt;
    f.FontIndex = 1;
    f.UsedFormattingFields.Include(uffFont);
    ACell->FormatIndex = FWorkbook->AddCellFormat(f);
  }
  ChangedCell(ACell->Row, ACell->Col);
}

PCell TsWorksheet::WriteHyperlink(uint32_t ARow, uint32_t ACol, const std::string& ATarget,
                                  const std::string& ATooltip) {
  PCell c = GetCell(ARow, ACol);
  WriteHyperlink(c, ATarget, ATooltip);
  return c;
}

// Adds a link as a file gives it: the font is left alone, and text is added only when AShowText is
// set and the cell is empty.
void TsWorksheet::AttachHyperlink(PCell ACell, const std::string& ATarget, const std::string& ATooltip,
                                  bool AShowText) {
  if (!ACell || ATarget.empty()) return;
  FHyperlinks.AddHyperlink(ACell->Row, ACell->Col, ATarget, ATooltip);
  ACell->Flags.Include(cfHyperlink);
  if (AShowText && ACell->ContentType == cctEmpty) {
    ACell->ContentType = cctUTF8String;
    ACell->UTF8StringValue = HyperlinkDisplayText(ATarget);
  }
  ChangedCell(ACell->Row, ACell->Col);
}

void TsWorksheet::RemoveHyperlink(PCell ACell) {
  if (!HasHyperlink(ACell)) return;
  FHyperlinks.DeleteHyperlink(ACell->Row, ACell->Col);
  ACell->Flags.Exclude(cfHyperlink);
}

// ---- Merged cells

void TsWorksheet::MergeCells(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
  Merge(ARow1, ACol1, ARow2, ACol2, true);
}

void TsWorksheet::MergeStoredCells(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
  Merge(ARow1, ACol1, ARow2, ACol2, false);
}

void TsWorksheet::Merge(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2, bool ACreateCells) {
  // A one-cell range is no merge, and nothing is stored.
  if (ARow1 == ARow2 && ACol1 == ACol2) return;
  // A range with the same top-left corner is reused. The flags over its old area are cleared first
  // and then its end corner is replaced, so a smaller new range leaves no stale flags.
  if (PsCellRange old = FMergedCells.FindByRowCol(ARow1, ACol1)) {
    if (old->Row1 <= old->Row2 && old->Col1 <= old->Col2)
      for (PCell c : FCells.GetRangeEnumerator(old->Row1, old->Col1, old->Row2, old->Col2))
        c->Flags.Exclude(cfMerged);
    old->Row2 = ARow2;
    old->Col2 = ACol2;
  } else {
    FMergedCells.AddRange(ARow1, ACol1, ARow2, ACol2);
  }
  // A range given with its corners the wrong way round flags no cell.
  if (ARow2 >= ARow1 && ACol2 >= ACol1) {
    // The area is computed in 64 bits because a whole sheet's rows times its columns does not fit
    // in 32 bits.
    uint64_t area = (uint64_t(ARow2) - ARow1 + 1) * (uint64_t(ACol2) - ACol1 + 1);
    // Small areas get every cell: a 2x3 merge creates or flags 6 cells.
    if (ACreateCells && area <= kMaxMergeCellsCreated) {
      for (uint64_t r = ARow1; r <= ARow2; ++r)
        for (uint64_t c = ACol1; c <= ACol2; ++c) GetCell(uint32_t(r), uint32_t(c))->Flags.Include(cfMerged);
    } else {
      // Above the limit, and always when stored cells are merged, only cells that already exist
      // are flagged. Only MergeCells creates the base cell here.
      if (ACreateCells) GetCell(ARow1, ACol1);
      for (PCell c : FCells.GetRangeEnumerator(ARow1, ACol1, ARow2, ACol2)) c->Flags.Include(cfMerged);
    }
  }
  ChangedCell(ARow1, ACol1);
}

void TsWorksheet::MergeCells(const std::string& ARange) {
  uint32_t r1, c1, r2, c2;
  // A range string that does not parse is ignored.
  if (ParseCellRangeString(ARange, r1, c1, r2, c2)) MergeCells(r1, c1, r2, c2);
}

bool TsWorksheet::IsMerged(const TCell* ACell) const { return ACell && ACell->Flags.Has(cfMerged); }

bool TsWorksheet::FindMergedRange(const TCell* ACell, uint32_t& ARow1, uint32_t& ACol1, uint32_t& ARow2,
                                  uint32_t& ACol2) const {
  if (!IsMerged(ACell)) return false;
  // The flag alone does not give the range; the list is searched for the range containing the
  // cell.
  PsCellRange r = FMergedCells.FindRangeWithCell(ACell->Row, ACell->Col);
  if (!r) return false;
  ARow1 = r->Row1;
  ACol1 = r->Col1;
  ARow2 = r->Row2;
  ACol2 = r->Col2;
  return true;
}

PCell TsWorksheet::FindMergeBase(const TCell* ACell) const {
  uint32_t r1, c1, r2, c2;
  if (!FindMergedRange(ACell, r1, c1, r2, c2)) return nullptr;
  // The base is the range's top-left cell. This gives null if that cell does not exist, which is
  // possible after MergeStoredCells.
  return FCells.FindCell(r1, c1);
}

bool TsWorksheet::IsMergeBase(const TCell* ACell) const { return ACell && FindMergeBase(ACell) == ACell; }

// ---- Copying formats

void TsWorksheet::CopyFormat(const TCell* AFormatCell, uint32_t AToRow, uint32_t AToCol) {
  // Creates the target cell when it does not exist.
  CopyFormat(AFormatCell, GetCell(AToRow, AToCol));
}

void TsWorksheet::CopyFormat(const TsWorksheet& AFromSheet, const TCell* AFromCell, PCell AToCell) {
  if (!AFromCell || !AToCell) return;
  TsWorkbook* fromBook = AFromSheet.Workbook();
  TsWorkbook* toBook = Workbook();
  // Font and number format indexes belong to a workbook, so across workbooks the target book's own
  // font and format are found or added. Within one book, or when either sheet has no workbook, the
  // index is copied as it is.
  if (fromBook && toBook && fromBook != toBook) {
    TsCellFormat fmt = AFromSheet.ReadCellFormat(AFromCell);
    if (fmt.UsedFormattingFields.Has(uffFont)) {
      if (const TsFont* f = fromBook->GetFont(fmt.FontIndex)) {
        int idx = toBook->FindFont(f->FontName, f->Size, f->Style, f->Color);
        if (idx < 0) idx = toBook->AddFont(f->FontName, f->Size, f->Style, f->Color);
        fmt.FontIndex = idx;
      }
    }
    if (fmt.UsedFormattingFields.Has(uffNumberFormat)) {
      if (const TsNumFormatParams* nf = fromBook->GetNumberFormat(fmt.NumberFormatIndex))
        fmt.NumberFormatIndex = toBook->NumFormatList().AddFormat(nf->FormatCode, nf->ID);
    }
    WriteCellFormat(AToCell, fmt);
  } else {
    AToCell->FormatIndex = AFromCell->FormatIndex;
  }
  ChangedCell(AToCell->Row, AToCell->Col);
  ChangedFont(AToCell->Row, AToCell->Col);
}
