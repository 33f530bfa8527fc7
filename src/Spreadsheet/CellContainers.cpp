/*
 * Holds the sheet's per-cell containers. TsCells hands out cell records from slabs of growing
 * size, reuses records that were given back through a free list, and keeps the row-and-column tree
 * over them. Comments, hyperlinks and merged ranges are trees keyed by one cell, and their Add
 * methods overwrite any entry at the same key. TsCellFormatList stores cell formats; when
 * duplicates are not allowed, it returns the index of an equal format through a hash index kept in
 * step with the list.
 */
#include "Spreadsheet/CellContainers.h"

#include <memory>
#include <new>

#include "Base/LargeBlock.h"
#include "Base/StrUtils.h"

namespace {
constexpr int64_t kMax = TsCellEnumerator::kMaxIndex;
}

// ---- TsCells

namespace {
constexpr size_t KLargeSlabBytes = size_t(8) << 20;
constexpr size_t KSmallSlabBytes = size_t(2) << 20;
}

TsCells::TSlab::TSlab(size_t ACapacity, size_t AArenaBytes)
    : FCapacity(ACapacity), FArenaBytes(AArenaBytes), FLarge(Bytes() > KSmallSlabBytes) {
  void* mem = FLarge ? LargeBlock::AllocateLarge(Bytes()) : nullptr;
  if (FLarge && !mem) FLarge = false;  // no large block to be had: plain memory does as well
  if (!mem) mem = ::operator new(Bytes(), std::align_val_t(alignof(TCell)));
  FData = static_cast<TCell*>(mem);
  if (FArenaBytes) FArena.emplace(FData + FCapacity, FArenaBytes);
}

TsCells::TSlab::~TSlab() {
  // Only the FUsed slots made by Make hold records. Records that were given back are still
  // constructed, so they are destroyed here too.
  std::destroy_n(FData, FUsed);
  if (FLarge) LargeBlock::FreeLarge(FData, Bytes());
  else ::operator delete(FData, std::align_val_t(alignof(TCell)));
}

// There is no bounds check here: callers test Full first, as NewData does.
TCell* TsCells::TSlab::Make() { return new (FData + FUsed++) TCell(); }

TCell* TsCells::NewData() {
  TCell* cell;
  // A record that was given back is reused first, last in first out, before any slab grows.
  if (!FFree.empty()) {
    cell = FFree.back();
    FFree.pop_back();
  } else {
    if (FSlabs.empty() || FSlabs.back()->Full()) {
      // Slabs double from a few records, so that a sheet of one cell costs little
      // while one of millions soon gets large blocks.
      size_t capacity = kFirstSlabSize << std::min<size_t>(FSlabs.size(), 16);
      // Trace: the n-th slab holds kFirstSlabSize shifted left by n (at most 16), so the third
      // slab holds four times the first. Once that would pass the small size, each new slab takes
      // as many records as fit in the large size.
      if (capacity * sizeof(TCell) > KSmallSlabBytes) capacity = KLargeSlabBytes / sizeof(TCell);
      FSlabs.push_back(std::make_unique<TSlab>(capacity));
    }
    cell = FSlabs.back()->Make();
  }
  return cell;
}

TsCells::TRunSlab TsCells::ReserveRun(size_t ACount) {
  TRunSlab run;
  // A run smaller than the large size gets an empty result, with no slab and no populate helper.
  if (ACount * sizeof(TCell) < KLargeSlabBytes) return run;
  FSlabs.push_back(std::make_unique<TSlab>(ACount, ACount * sizeof(TCell*)));
  run.Slab = FSlabs.back().get();
  if (void* data = run.Slab->LargeData()) run.Populate = std::make_unique<LargeBlock::TPopulate>(data, run.Slab->Bytes());
  return run;
}

void TsCells::DropRun(std::vector<TBlock>& ARun, TRunSlab& ASlab) {
  ASlab.Populate.reset();  // its threads are done with the slab before it may go
  size_t inSlab = 0;
  if (ASlab.Slab)
    for (const TBlock& block : ARun)
      for (const TCell* c : block) inSlab += ASlab.Slab->Holds(c);
  // Only a slab that made nothing but the run's records may go; else they are kept
  // for later cells like any others.
  const bool slabGoes = ASlab.Slab && FSlabs.back().get() == ASlab.Slab && inSlab == ASlab.Slab->Used();
  // Records in a slab that goes are left to the slab's destructor; every other record is reset and
  // put on the free list.
  for (TBlock& block : ARun)
    for (TCell*& c : block)
      if (!(slabGoes && ASlab.Slab->Holds(c))) DisposeData(c);
  ARun.clear();  // before the slab: their memory may be its arena's
  // Trace: a slab that made 1000 records, all of them in the run, is the last slab and goes; if it
  // also made one other cell, Used exceeds the count and the slab stays.
  if (slabGoes) FSlabs.pop_back();
}

void TsCells::DisposeData(TCell*& AData) {
  // The record goes back to its empty state (its texts released) and waits to be
  // used again; the slabs free it with the container.
  *AData = TCell();
  // The caller's pointer is nulled, so it cannot reach the record once that record is handed out
  // again.
  FFree.push_back(AData);
  AData = nullptr;
}

void TsCells::Clear() {
  // Forget runs first. Then the free list is emptied and its memory returned, and the slabs, which
  // own every record, go last.
  Forget();
  FFree.clear();
  FFree.shrink_to_fit();
  FSlabs.clear();
}

std::unique_ptr<TCell> TsCells::RemoveCell(uint32_t ARow, uint32_t ACol) {
  TCell* cell = TsRowColAVLTree<TCell>::Extract(ARow, ACol);
  if (!cell) return nullptr;
  // The contents move to a new heap record that the caller owns. The slab record returns to the
  // free list empty, so any pointer to it held elsewhere now sees an empty cell until the record
  // is reused.
  auto out = std::make_unique<TCell>(std::move(*cell));
  DisposeData(cell);
  return out;
}

PCell TsCells::GetFirstCellOfRow(uint32_t ARow) const {
  TsCellEnumerator e = GetRowEnumerator(ARow);
  return e.MoveNext() ? e.Current() : nullptr;
}

PCell TsCells::GetLastCellOfRow(uint32_t ARow) const {
  TsCellEnumerator e = GetReverseRowEnumerator(ARow);
  return e.MoveNext() ? e.Current() : nullptr;
}

TsCellEnumerator TsCells::GetEnumerator() const { return TsCellEnumerator(this, 0, 0, kMax, kMax); }

TsCellEnumerator TsCells::GetRowEnumerator(uint32_t ARow, uint32_t AStartCol, uint32_t AEndCol) const {
  return TsCellEnumerator(this, ARow, AStartCol, ARow, AEndCol);
}

TsCellEnumerator TsCells::GetReverseRowEnumerator(uint32_t ARow, uint32_t AStartCol,
                                                  uint32_t AEndCol) const {
  // The trailing true walks the same rectangle from its last column, so the first cell met is the
  // row's last.
  return TsCellEnumerator(this, ARow, AStartCol, ARow, AEndCol, true);
}

TsCellEnumerator TsCells::GetColEnumerator(uint32_t ACol, uint32_t AStartRow, uint32_t AEndRow) const {
  return TsCellEnumerator(this, AStartRow, ACol, AEndRow, ACol);
}

TsCellEnumerator TsCells::GetRangeEnumerator(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2,
                                             uint32_t ACol2) const {
  return TsCellEnumerator(this, ARow1, ACol1, ARow2, ACol2);
}

// ---- TsComments

PsComment TsComments::AddComment(uint32_t ARow, uint32_t ACol, const std::string& AComment) {
  PsComment c = FindByRowCol(ARow, ACol);
  // Keyed by the cell: an existing comment there gets the new text; otherwise a new one is added.
  if (!c) c = Add(ARow, ACol);
  c->Text = AComment;
  return c;
}

TsCommentEnumerator TsComments::GetEnumerator() const {
  return TsCommentEnumerator(this, 0, 0, kMax, kMax);
}

// ---- TsHyperlinks

PsHyperlink TsHyperlinks::AddHyperlink(uint32_t ARow, uint32_t ACol, const std::string& ATarget,
                                       const std::string& ATooltip) {
  PsHyperlink h = FindByRowCol(ARow, ACol);
  if (!h) h = Add(ARow, ACol);
  h->Target = ATarget;
  h->Tooltip = ATooltip;
  return h;
}

TsHyperlinkEnumerator TsHyperlinks::GetEnumerator() const {
  return TsHyperlinkEnumerator(this, 0, 0, kMax, kMax);
}

TsHyperlinkEnumerator TsHyperlinks::GetRangeEnumerator(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2,
                                                       uint32_t ACol2) const {
  return TsHyperlinkEnumerator(this, ARow1, ACol1, ARow2, ACol2);
}

// ---- TsMergedCells

PsCellRange TsMergedCells::AddRange(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
  // Keyed by the top-left cell only: a range already starting there keeps its place and gets the
  // new bottom-right corner.
  PsCellRange r = FindByRowCol(ARow1, ACol1);
  if (!r) r = Add(ARow1, ACol1);
  r->Row2 = ARow2;
  r->Col2 = ACol2;
  return r;
}

PsCellRange TsMergedCells::FindRangeWithCell(uint32_t ARow, uint32_t ACol) const {
  // A linear scan in tree order that returns the first range whose rectangle, corners included,
  // holds the cell.
  for (TsRowColPos p = First(); p.Valid(); p = Next(p)) {
    PsCellRange r = GetData(p);
    if (r->Row1 <= ARow && ARow <= r->Row2 && r->Col1 <= ACol && ACol <= r->Col2) return r;
  }
  return nullptr;
}

TsCellRangeEnumerator TsMergedCells::GetEnumerator() const {
  return TsCellRangeEnumerator(this, 0, 0, kMax, kMax);
}

void TsMergedCells::DeleteRowOrCol(uint32_t AIndex, bool IsRow) {
  std::vector<TsCellRange> keep;
  for (TsRowColPos p = First(); p.Valid(); p = Next(p)) {
    TsCellRange r = *GetData(p);
    uint32_t& lo = IsRow ? r.Row1 : r.Col1;
    uint32_t& hi = IsRow ? r.Row2 : r.Col2;
    // Trace with row 4 deleted: rows 6..8 become 5..7, 4..4 goes, 4..6 becomes 4..5, 3..5 becomes
    // 3..4, and 1..2 stays as it is.
    if (lo > AIndex) {
      --lo;
      --hi;
    } else if (lo == AIndex && hi == AIndex) {
      continue;  // a one-row (one-column) range on the index goes
    } else if (lo <= AIndex && AIndex <= hi) {
      --hi;
    }
    keep.push_back(r);
  }
  // Re-keyed ranges are inserted afresh so that the order follows the new keys.
  Clear();
  for (const TsCellRange& r : keep) AddRange(r.Row1, r.Col1, r.Row2, r.Col2);
}

void TsMergedCells::Exchange(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
  PsCellRange a = FindByRowCol(ARow1, ACol1);
  PsCellRange b = FindByRowCol(ARow2, ACol2);
  // Copies are taken before the deletes free the records; a side with no range stays empty and is
  // not added.
  TsCellRange ra = a ? *a : TsCellRange{}, rb = b ? *b : TsCellRange{};
  // Both ranges are deleted before either is added; otherwise AddRange at the other's key would
  // only rewrite that range's corner.
  if (a) Delete(ARow1, ACol1);
  if (b) Delete(ARow2, ACol2);
  // Each range keeps its size at its new corner: (1,1)-(2,3) moved to (5,5) becomes (5,5)-(6,7).
  if (a) AddRange(ARow2, ACol2, ARow2 + (ra.Row2 - ra.Row1), ACol2 + (ra.Col2 - ra.Col1));
  if (b) AddRange(ARow1, ACol1, ARow1 + (rb.Row2 - rb.Row1), ACol1 + (rb.Col2 - rb.Col1));
}

// ---- TsCellFormatList

bool SameCellFormat(const TsCellFormat& A, const TsCellFormat& B) {
  const TsUsedFormattingFields used = B.UsedFormattingFields;
  // After the used-field sets match, a field is compared only where its flag is set. Style index,
  // extension list and alignment XML are always compared.
  if (!(A.UsedFormattingFields == used)) return false;
  if (used.Has(uffFont) && A.FontIndex != B.FontIndex) return false;
  if (used.Has(uffTextRotation) && A.TextRotation != B.TextRotation) return false;
  if (used.Has(uffHorAlign) && A.HorAlignment != B.HorAlignment) return false;
  if (used.Has(uffVertAlign) && A.VertAlignment != B.VertAlignment) return false;
  if (used.Has(uffBorder) && !(A.Border == B.Border)) return false;
  // Border styles of the sides in the wanted record's set count whether or not
  // borders are used; other sides do not.
  for (int side = cbNorth; side <= cbDiagDown; ++side)
    if (B.Border.Has(TsCellBorder(side)) && !(A.BorderStyles[side] == B.BorderStyles[side])) return false;
  if (used.Has(uffBorder) && A.BorderXml != B.BorderXml) return false;
  if (used.Has(uffBackground) &&
      (A.Background.Style != B.Background.Style || A.Background.FgColor != B.Background.FgColor ||
       A.Background.BgColor != B.Background.BgColor || A.Background.Xml != B.Background.Xml))
    return false;
  if (used.Has(uffNumberFormat) &&
      (A.NumberFormatIndex != B.NumberFormatIndex || A.NumberFormat != B.NumberFormat ||
       A.NumberFormatStr != B.NumberFormatStr))
    return false;
  return A.StyleIndex == B.StyleIndex && A.ExtLst == B.ExtLst && A.AlignmentXml == B.AlignmentXml;
}

namespace {

// A hash of what SameCellFormat compares, equal for any two records it finds equal:
// border styles count only where the border set itself is compared.
uint64_t CellFormatHash(const TsCellFormat& A) {
  // Each value is folded in by xor and then multiplied by a fixed factor, so the order of the
  // mixes matters and must be the same for every record.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  const TsUsedFormattingFields used = A.UsedFormattingFields;
  mix(used.Raw());
  // Only fields under a set flag are mixed, matching what SameCellFormat compares; mixing anything
  // it skips would split equal records into different buckets.
  if (used.Has(uffFont)) mix(uint64_t(uint32_t(A.FontIndex)));
  if (used.Has(uffTextRotation)) mix(A.TextRotation);
  if (used.Has(uffHorAlign)) mix(A.HorAlignment);
  if (used.Has(uffVertAlign)) mix(A.VertAlignment);
  // With uffBorder set, equal records have equal border sets, so hashing the styles of the set
  // sides keeps equal records together. Without that flag the sets may differ, so the styles are
  // left out.
  if (used.Has(uffBorder)) {
    mix(A.Border.Raw());
    for (int side = cbNorth; side <= cbDiagDown; ++side)
      if (A.Border.Has(TsCellBorder(side))) mix(uint64_t(A.BorderStyles[side].LineStyle) << 32 | A.BorderStyles[side].Color);
  }
  if (used.Has(uffBackground)) {
    mix(A.Background.Style);
    mix(uint64_t(A.Background.FgColor) << 32 | A.Background.BgColor);
  }
  if (used.Has(uffNumberFormat)) {
    mix(uint64_t(uint32_t(A.NumberFormatIndex)) << 8 | A.NumberFormat);
    mix(std::hash<std::string>()(A.NumberFormatStr));
  }
  // An empty string adds nothing; records that differ only there are told apart by the full
  // compare.
  if (!A.ExtLst.empty()) mix(std::hash<std::string>()(A.ExtLst));
  // The kept records: equal looks from different records stay apart.
  mix(uint64_t(uint32_t(A.StyleIndex)));
  if (used.Has(uffBackground) && !A.Background.Xml.empty()) mix(std::hash<std::string>()(A.Background.Xml));
  if (used.Has(uffBorder) && !A.BorderXml.empty()) mix(std::hash<std::string>()(A.BorderXml));
  if (!A.AlignmentXml.empty()) mix(std::hash<std::string>()(A.AlignmentXml));
  return h;
}

}  // namespace

int TsCellFormatList::IndexOf(const TsCellFormat& AItem) const {
  if (!FAllowDuplicates) {
    // The hash picks a bucket, and SameCellFormat settles collisions; the first equal entry in the
    // bucket wins.
    auto it = FByHash.find(CellFormatHash(AItem));
    if (it == FByHash.end()) return -1;
    for (int i : it->second)
      if (SameCellFormat(*FItems[size_t(i)], AItem)) return i;
    return -1;
  }
  // With duplicates allowed no hash index is kept, so the search is a scan that returns the first
  // equal format.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameCellFormat(*FItems[i], AItem)) return int(i);
  return -1;
}

int TsCellFormatList::Add(const TsCellFormat& AItem) {
  if (!FAllowDuplicates) {
    int i = IndexOf(AItem);
    if (i >= 0) return i;
    FByHash[CellFormatHash(AItem)].push_back(int(FItems.size()));
  }
  // With duplicates allowed, every call appends, even for a format already present.
  FItems.push_back(std::make_unique<TsCellFormat>(AItem));
  return int(FItems.size()) - 1;
}

int TsCellFormatList::FindIndexOfID(int32_t AID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->ID == AID) return int(i);
  return -1;
}

int TsCellFormatList::FindIndexOfName(const std::string& AName) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Name == AName) return int(i);
  return -1;
}

const TsCellFormat* TsCellFormatList::Items(int AIndex) const {
  if (AIndex < 0 || size_t(AIndex) >= FItems.size())
    throw ESpreadsheetError("List index (" + StrUtils::IntToStr(AIndex) + ") out of bounds");
  return FItems[size_t(AIndex)].get();
}

void TsCellFormatList::Delete(int AIndex) {
  if (AIndex < 0 || size_t(AIndex) >= FItems.size())
    throw ESpreadsheetError("List index (" + StrUtils::IntToStr(AIndex) + ") out of bounds");
  // Erasing shifts every later index down by one (deleting index 2 of 5 moves 3 and 4 to 2 and 3),
  // so the buckets are rebuilt in full rather than patched.
  FItems.erase(FItems.begin() + AIndex);
  if (!FAllowDuplicates) {
    // The indices after it move down: the index is made anew.
    FByHash.clear();
    for (size_t i = 0; i < FItems.size(); ++i) FByHash[CellFormatHash(*FItems[i])].push_back(int(i));
  }
}
