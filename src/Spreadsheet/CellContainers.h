#pragma once
// The ordered containers of a worksheet (cells, comments, hyperlinks, merged ranges)
// and the workbook's de-duplicated cell-format list.
//
// A container holds pointers to records it owns, kept in (row, column) order of the
// records' own fields. Since the key lives in the record, insertion of rows and
// columns re-keys records in place (InsertRowOrCol) without moving them: a PCell
// stays valid for the life of the cell. The order is kept in a sequence of sorted
// blocks, which gives logarithmic lookup, cheap appends in reading order and a
// small cost per item.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Base/LargeBlock.h"
#include "Spreadsheet/SpreadTypes.h"

// Where a record's (row, column) key lives: Row/Col, or Row1/Col1 for ranges.
template <class T>
struct TsRowColKey {
  static uint32_t Row(const T& A) { return A.Row; }
  static uint32_t Col(const T& A) { return A.Col; }
  static void Set(T& A, uint32_t ARow, uint32_t ACol) { A.Row = ARow; A.Col = ACol; }
};
template <>
struct TsRowColKey<TsCellRange> {
  static uint32_t Row(const TsCellRange& A) { return A.Row1; }
  static uint32_t Col(const TsCellRange& A) { return A.Col1; }
  static void Set(TsCellRange& A, uint32_t ARow, uint32_t ACol) { A.Row1 = ARow; A.Col1 = ACol; }
};

// A position in a container (the "node"); Block == npos means none.
struct TsRowColPos {
  static constexpr size_t npos = size_t(-1);
  size_t Block = npos;
  size_t Index = 0;
  bool Valid() const { return Block != npos; }
  bool operator==(const TsRowColPos&) const = default;
  bool operator<(const TsRowColPos& B) const {
    return Block != B.Block ? Block < B.Block : Index < B.Index;
  }
};

// Memory for the blocks of a large run, taken from the front, given back all at once
// by its owner: the run's blocks then come with memory faulted in beside its records.
class TsBlockArena {
 public:
  TsBlockArena(void* AData, size_t ABytes) : FData(static_cast<char*>(AData)), FEnd(FData + ABytes), FNext(FData) {}
  void* Allocate(size_t ABytes) {
    if (size_t(FEnd - FNext) < ABytes) return nullptr;
    void* p = FNext;
    FNext += ABytes;
    return p;
  }
  bool Holds(const void* AData) const { return AData >= FData && AData < FEnd; }

 private:
  char* FData;
  char* FEnd;
  char* FNext;
};

// A block's allocator: the heap, or first an arena that outlives the block. It moves with
// the block, so that moving blocks about the list never copies their items; a copy of a
// block is on the heap.
template <class U>
struct TsBlockAllocator {
  using value_type = U;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  TsBlockArena* Arena = nullptr;

  TsBlockAllocator() = default;
  explicit TsBlockAllocator(TsBlockArena* AArena) : Arena(AArena) {}
  template <class V>
  TsBlockAllocator(const TsBlockAllocator<V>& AOther) : Arena(AOther.Arena) {}
  TsBlockAllocator select_on_container_copy_construction() const { return TsBlockAllocator(); }
  U* allocate(size_t ACount) {
    if (Arena)
      if (void* p = Arena->Allocate(ACount * sizeof(U))) return static_cast<U*>(p);
    return std::allocator<U>().allocate(ACount);
  }
  void deallocate(U* AData, size_t ACount) {
    if (Arena && Arena->Holds(AData)) return;  // the arena's owner frees it whole
    std::allocator<U>().deallocate(AData, ACount);
  }
  template <class V>
  bool operator==(const TsBlockAllocator<V>& AOther) const { return Arena == AOther.Arena; }
};

template <class T>
class TsRowColAVLTree {
 public:
  using TItem = T;
  using Key = TsRowColKey<T>;

  explicit TsRowColAVLTree(bool AOwnsData = true) : FOwnsData(AOwnsData) {}
  virtual ~TsRowColAVLTree() { ClearItems(); }
  TsRowColAVLTree(const TsRowColAVLTree&) = delete;
  TsRowColAVLTree& operator=(const TsRowColAVLTree&) = delete;

  // A new record at the position; does not look for an existing one (callers do).
  T* Add(uint32_t ARow, uint32_t ACol) {
    T* item = NewData();
    Key::Set(*item, ARow, ACol);
    InsertItem(item);
    return item;
  }

  T* FindByRowCol(uint32_t ARow, uint32_t ACol) const {
    TsRowColPos p = LowerBound(ARow, ACol);
    if (!p.Valid()) return nullptr;
    T* item = GetData(p);
    return (Key::Row(*item) == ARow && Key::Col(*item) == ACol) ? item : nullptr;
  }

  T* GetFirst() const { return GetData(First()); }
  T* GetLast() const { return GetData(Last()); }
  T* GetData(TsRowColPos APos) const {
    return APos.Valid() ? FBlocks[APos.Block][APos.Index] : nullptr;
  }
  size_t Count() const { return FCount; }
  bool IsEmpty() const { return FCount == 0; }

  // Removes the item; disposes of it when the container owns its items.
  void Delete(TsRowColPos APos) {
    if (!APos.Valid()) return;
    T* item = Detach(APos);
    if (FOwnsData) DisposeData(item);
  }
  void Delete(uint32_t ARow, uint32_t ACol) { Delete(Find(ARow, ACol)); }
  // Takes the item out without disposing of it; the caller owns it then.
  T* Extract(uint32_t ARow, uint32_t ACol) {
    TsRowColPos p = Find(ARow, ACol);
    return p.Valid() ? Detach(p) : nullptr;
  }
  void Clear() { ClearItems(); }
  // Every item in (row, column) order, faster than an enumerator over everything.
  template <class F>
  void ForEach(F AStep) const {
    for (const auto& block : FBlocks)
      for (T* item : block) AStep(*item);
  }

  // Every item whose row (IsRow) or column is >= AIndex moves on by one, in place.
  void InsertRowOrCol(uint32_t AIndex, bool IsRow) {
    for (auto& block : FBlocks)
      for (T* item : block) {
        if (IsRow) {
          if (Key::Row(*item) >= AIndex) Key::Set(*item, Key::Row(*item) + 1, Key::Col(*item));
        } else if (Key::Col(*item) >= AIndex) {
          Key::Set(*item, Key::Row(*item), Key::Col(*item) + 1);
        }
      }
  }

  // Every item from position AFrom on whose row (IsRow) or column is AIndex or beyond
  // moves on by ACount, in place, block by block; AStep is called once a block (false
  // stops the walk, leaving the rest unmoved). Each row's items keep their order.
  template <class F>
  bool ShiftFrom(TsRowColPos AFrom, bool IsRow, uint32_t AIndex, uint32_t ACount, F AStep) {
    if (!AFrom.Valid()) return true;
    for (size_t b = AFrom.Block; b < FBlocks.size(); ++b) {
      if (!AStep()) return false;
      TBlock& block = FBlocks[b];
      size_t i = b == AFrom.Block ? AFrom.Index : 0;
      if (IsRow) {
        // Rows ascend: once one is reached every later item moves, untested.
        while (i < block.size() && Key::Row(*block[i]) < AIndex) ++i;
        if (i < block.size()) {
          for (T* const* p = block.data() + i, *const* end = block.data() + block.size(); p != end; ++p)
            Key::Set(**p, Key::Row(**p) + ACount, Key::Col(**p));
          for (++b; b < FBlocks.size(); ++b) {
            if (!AStep()) return false;
            for (T* item : FBlocks[b]) Key::Set(*item, Key::Row(*item) + ACount, Key::Col(*item));
          }
          return true;
        }
        continue;
      }
      for (size_t n = block.size(); i < n; ++i) {
        T& item = *block[i];
        if (Key::Col(item) >= AIndex) Key::Set(item, Key::Row(item), Key::Col(item) + ACount);
      }
    }
    return true;
  }

  // Items on the index are deleted, items beyond it move back by one.
  virtual void DeleteRowOrCol(uint32_t AIndex, bool IsRow) {
    std::vector<T*> doomed;
    for (auto& block : FBlocks)
      for (T* item : block) {
        uint32_t v = IsRow ? Key::Row(*item) : Key::Col(*item);
        if (v == AIndex) doomed.push_back(item);
      }
    for (T* item : doomed) Delete(Find(Key::Row(*item), Key::Col(*item)));
    for (auto& block : FBlocks)
      for (T* item : block) {
        if (IsRow) {
          if (Key::Row(*item) > AIndex) Key::Set(*item, Key::Row(*item) - 1, Key::Col(*item));
        } else if (Key::Col(*item) > AIndex) {
          Key::Set(*item, Key::Row(*item), Key::Col(*item) - 1);
        }
      }
  }

  // The two items swap positions; one item alone moves to the other position.
  virtual void Exchange(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) {
    T* a = Extract(ARow1, ACol1);
    T* b = Extract(ARow2, ACol2);
    if (a) { Key::Set(*a, ARow2, ACol2); InsertItem(a); }
    if (b) { Key::Set(*b, ARow1, ACol1); InsertItem(b); }
  }

  // ---- Positions, in (row, column) order.
  TsRowColPos First() const { return FBlocks.empty() ? TsRowColPos{} : TsRowColPos{0, 0}; }
  TsRowColPos Last() const {
    return FBlocks.empty() ? TsRowColPos{} : TsRowColPos{FBlocks.size() - 1, FBlocks.back().size() - 1};
  }
  TsRowColPos Next(TsRowColPos P) const {
    if (!P.Valid()) return P;
    if (++P.Index < FBlocks[P.Block].size()) return P;
    if (++P.Block < FBlocks.size()) return TsRowColPos{P.Block, 0};
    return TsRowColPos{};
  }
  TsRowColPos Prev(TsRowColPos P) const {
    if (!P.Valid()) return P;
    if (P.Index > 0) { --P.Index; return P; }
    if (P.Block == 0) return TsRowColPos{};
    --P.Block;
    return TsRowColPos{P.Block, FBlocks[P.Block].size() - 1};
  }
  // The first item at or after the key; none past the end.
  TsRowColPos LowerBound(uint32_t ARow, uint32_t ACol) const { return Bound(MakeKey(ARow, ACol), false); }
  // The last item at or before the key; none before the start.
  TsRowColPos LastAtOrBefore(uint32_t ARow, uint32_t ACol) const {
    TsRowColPos p = Bound(MakeKey(ARow, ACol), true);
    return p.Valid() ? Prev(p) : Last();
  }
  TsRowColPos Find(uint32_t ARow, uint32_t ACol) const {
    TsRowColPos p = LowerBound(ARow, ACol);
    if (p.Valid()) {
      T* item = GetData(p);
      if (Key::Row(*item) == ARow && Key::Col(*item) == ACol) return p;
    }
    return TsRowColPos{};
  }
  // As FindByRowCol, looking first at the position after AHint, so that a walk in
  // (row, column) order costs no search. AHint becomes the item's position (none when
  // there is no item); any position, even one made stale by later changes, is a valid hint.
  T* FindFrom(TsRowColPos& AHint, uint32_t ARow, uint32_t ACol) const {
    const uint64_t key = MakeKey(ARow, ACol);
    if (AHint.Valid() && AHint.Block < FBlocks.size()) {
      TsRowColPos n{AHint.Block, AHint.Index + 1};
      if (n.Index >= FBlocks[n.Block].size()) n = TsRowColPos{n.Block + 1, 0};
      if (n.Block < FBlocks.size() && n.Index < FBlocks[n.Block].size() && KeyOf(FBlocks[n.Block][n.Index]) == key) {
        AHint = n;
        return FBlocks[n.Block][n.Index];
      }
    }
    AHint = Find(ARow, ACol);
    return GetData(AHint);
  }

 protected:
  // Allocates a zeroed record of the container's type.
  virtual T* NewData() { return new T(); }
  // Disposes of one record and clears the reference.
  virtual void DisposeData(T*& AData) {
    delete AData;
    AData = nullptr;
  }

  bool FOwnsData;
  static constexpr size_t kBlockSize = 256;
  using TBlock = std::vector<T*, TsBlockAllocator<T*>>;

  // Puts in blocks of items (none empty) whose keys ascend and all lie between two
  // neighbouring items (or before the first, or past the last) at once: one move of the
  // block list whatever their number, where adding them one by one would split blocks
  // over and over. The caller has made sure of the order and of the gap.
  void InsertBlocks(std::vector<TBlock>&& ARun, size_t ACount) {
    if (ARun.empty()) return;
    const TsRowColPos at = Bound(KeyOf(ARun.front().front()), false);
    auto where = FBlocks.end();
    if (at.Valid()) {
      // The block holding the gap is cut there; its upper part follows the run.
      TBlock& block = FBlocks[at.Block];
      where = FBlocks.begin() + std::ptrdiff_t(at.Block);
      if (at.Index > 0) {
        TBlock upper(block.begin() + std::ptrdiff_t(at.Index), block.end());
        block.resize(at.Index);
        ARun.push_back(std::move(upper));
        ++where;
      }
    }
    FBlocks.insert(where, std::make_move_iterator(ARun.begin()), std::make_move_iterator(ARun.end()));
    FCount += ACount;
  }
  // Drops every item without disposing of it (the owner frees them otherwise).
  void Forget() {
    FBlocks.clear();
    FCount = 0;
  }

 private:
  static uint64_t MakeKey(uint32_t ARow, uint32_t ACol) { return (uint64_t(ARow) << 32) | ACol; }

  static uint64_t KeyOf(const T* AItem) { return MakeKey(Key::Row(*AItem), Key::Col(*AItem)); }

  // First position whose key is >= AKey (or > AKey with AUpper); none past the end.
  TsRowColPos Bound(uint64_t AKey, bool AUpper) const {
    if (FBlocks.empty()) return TsRowColPos{};
    // Past the last item: the common case while a file is read in order.
    uint64_t lastKey = KeyOf(FBlocks.back().back());
    if (AUpper ? lastKey <= AKey : lastKey < AKey) return TsRowColPos{};
    // The block to search: the first whose last key reaches the wanted key.
    size_t lo = 0, hi = FBlocks.size();
    while (lo < hi) {
      size_t mid = (lo + hi) / 2;
      uint64_t last = KeyOf(FBlocks[mid].back());
      if (AUpper ? last <= AKey : last < AKey) lo = mid + 1;
      else hi = mid;
    }
    if (lo == FBlocks.size()) return TsRowColPos{};
    const auto& block = FBlocks[lo];
    auto it = AUpper ? std::upper_bound(block.begin(), block.end(), AKey,
                                        [](uint64_t k, const T* x) { return k < KeyOf(x); })
                     : std::lower_bound(block.begin(), block.end(), AKey,
                                        [](const T* x, uint64_t k) { return KeyOf(x) < k; });
    return TsRowColPos{lo, size_t(it - block.begin())};
  }

  void InsertItem(T* AItem) {
    uint64_t key = KeyOf(AItem);
    ++FCount;
    if (FBlocks.empty()) {
      // The first block grows as items come: a sheet with a cell or two is common.
      FBlocks.emplace_back();
      FBlocks.back().push_back(AItem);
      return;
    }
    // After the last item: append, starting a new block when the last one is full,
    // so that items added in order fill their blocks completely.
    if (KeyOf(FBlocks.back().back()) <= key) {
      if (FBlocks.back().size() >= kBlockSize) {
        FBlocks.emplace_back();
        FBlocks.back().reserve(kBlockSize);
      }
      FBlocks.back().push_back(AItem);
      return;
    }
    TsRowColPos p = Bound(key, true);  // after equal keys, so equal items keep their order
    auto& block = FBlocks[p.Block];
    block.insert(block.begin() + std::ptrdiff_t(p.Index), AItem);
    if (block.size() > kBlockSize) {
      TBlock upper;
      upper.reserve(kBlockSize);
      upper.assign(block.begin() + std::ptrdiff_t(block.size() / 2), block.end());
      block.resize(block.size() / 2);
      FBlocks.insert(FBlocks.begin() + std::ptrdiff_t(p.Block) + 1, std::move(upper));
    }
  }

  T* Detach(TsRowColPos APos) {
    auto& block = FBlocks[APos.Block];
    T* item = block[APos.Index];
    block.erase(block.begin() + std::ptrdiff_t(APos.Index));
    if (block.empty()) FBlocks.erase(FBlocks.begin() + std::ptrdiff_t(APos.Block));
    --FCount;
    return item;
  }

  void ClearItems() {
    if (FOwnsData)
      for (auto& block : FBlocks)
        for (T*& item : block) DisposeData(item);
    FBlocks.clear();
    FCount = 0;
  }

  std::vector<TBlock> FBlocks;
  size_t FCount = 0;
};

// Visits the items inside a window of rows and columns (bounds inclusive) in
// (row, column) order, or backwards. The rows and columns of visited items may
// change while enumerating as long as the order of all items stays the same;
// adding or deleting items meanwhile is not allowed.
template <class T>
class TsRowColEnumerator {
 public:
  static constexpr int64_t kMaxIndex = 0x7FFFFFFF;

  TsRowColEnumerator(const TsRowColAVLTree<T>* ATree, int64_t AStartRow, int64_t AStartCol,
                     int64_t AEndRow, int64_t AEndCol, bool AReverse = false)
      : FTree(ATree), FReverse(AReverse) {
    FStartRow = std::min(AStartRow, AEndRow);
    FEndRow = std::max(AStartRow, AEndRow);
    FStartCol = std::min(AStartCol, AEndCol);
    FEndCol = std::max(AStartCol, AEndCol);
  }

  bool MoveNext() {
    if (FDone || !FTree) return false;
    if (!FStarted) {
      FStarted = true;
      FCurrentNode = FReverse ? FTree->LastAtOrBefore(Clamp(FEndRow), Clamp(FEndCol))
                              : FTree->LowerBound(Clamp(FStartRow), Clamp(FStartCol));
    } else {
      FCurrentNode = FReverse ? FTree->Prev(FCurrentNode) : FTree->Next(FCurrentNode);
    }
    return FReverse ? SettleBackward() : SettleForward();
  }

  T* Current() const { return FDone ? nullptr : FTree->GetData(FCurrentNode); }

  // For-each support.
  class iterator {
   public:
    explicit iterator(TsRowColEnumerator* AEnum) : FEnum(AEnum) {}
    T* operator*() const { return FEnum->Current(); }
    iterator& operator++() {
      if (!FEnum->MoveNext()) FEnum = nullptr;
      return *this;
    }
    bool operator!=(const iterator& B) const { return FEnum != B.FEnum; }
    bool operator==(const iterator& B) const { return FEnum == B.FEnum; }

   private:
    TsRowColEnumerator* FEnum;
  };
  iterator begin() { return MoveNext() ? iterator(this) : iterator(nullptr); }
  iterator end() { return iterator(nullptr); }

 private:
  static uint32_t Clamp(int64_t V) { return V < 0 ? 0 : V > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(V); }

  bool Stop() {
    FDone = true;
    FCurrentNode = TsRowColPos{};
    return false;
  }

  // Moves forward to a later position (never back, so a window always ends).
  void JumpForward(int64_t ARow, int64_t ACol) {
    TsRowColPos p = ARow > 0xFFFFFFFFll ? TsRowColPos{} : FTree->LowerBound(Clamp(ARow), Clamp(ACol));
    FCurrentNode = (p.Valid() && FCurrentNode < p) ? p : (p.Valid() ? FTree->Next(FCurrentNode) : p);
  }
  void JumpBackward(int64_t ARow, int64_t ACol) {
    TsRowColPos p = ARow < 0 ? TsRowColPos{} : FTree->LastAtOrBefore(Clamp(ARow), Clamp(ACol));
    FCurrentNode = (p.Valid() && p < FCurrentNode) ? p : (p.Valid() ? FTree->Prev(FCurrentNode) : p);
  }

  bool SettleForward() {
    for (;;) {
      const T* item = FTree->GetData(FCurrentNode);
      if (!item) return Stop();
      int64_t r = TsRowColKey<T>::Row(*item), c = TsRowColKey<T>::Col(*item);
      if (r > FEndRow) return Stop();
      if (r < FStartRow) JumpForward(FStartRow, FStartCol);
      else if (c < FStartCol) JumpForward(r, FStartCol);
      else if (c > FEndCol) JumpForward(r + 1, FStartCol);
      else return true;
    }
  }

  bool SettleBackward() {
    for (;;) {
      const T* item = FTree->GetData(FCurrentNode);
      if (!item) return Stop();
      int64_t r = TsRowColKey<T>::Row(*item), c = TsRowColKey<T>::Col(*item);
      if (r < FStartRow) return Stop();
      if (r > FEndRow) JumpBackward(FEndRow, FEndCol);
      else if (c > FEndCol) JumpBackward(r, FEndCol);
      else if (c < FStartCol) JumpBackward(r - 1, FEndCol);
      else return true;
    }
  }

  const TsRowColAVLTree<T>* FTree;
  TsRowColPos FCurrentNode;
  int64_t FStartRow, FEndRow, FStartCol, FEndCol;
  bool FDone = false;
  bool FStarted = false;
  bool FReverse;
};

using TsCellEnumerator = TsRowColEnumerator<TCell>;
using TsCommentEnumerator = TsRowColEnumerator<TsComment>;
using TsHyperlinkEnumerator = TsRowColEnumerator<TsHyperlink>;
using TsCellRangeEnumerator = TsRowColEnumerator<TsCellRange>;

// The cells of a sheet. Cell records come from slabs owned by the container rather
// than one allocation each, which a sheet of millions of cells would pay for twice
// over in allocator overhead; freed records are used again.
class TsCells : public TsRowColAVLTree<TCell> {
 public:
  explicit TsCells(TsWorksheet* AWorksheet, bool AOwnsData = true)
      : TsRowColAVLTree<TCell>(AOwnsData), FWorksheet(AWorksheet) {}
  ~TsCells() override { Clear(); }
  // Removes every cell; the slabs go with them.
  void Clear();
  // Takes the cell out; the caller gets a record of its own. Null when there is none.
  std::unique_ptr<TCell> RemoveCell(uint32_t ARow, uint32_t ACol);
  // A slab record cannot be handed over: RemoveCell takes a cell out.
  TCell* Extract(uint32_t ARow, uint32_t ACol) = delete;

  PCell AddCell(uint32_t ARow, uint32_t ACol) { return Add(ARow, ACol); }
  PCell FindCell(uint32_t ARow, uint32_t ACol) const { return FindByRowCol(ARow, ACol); }
  PCell GetFirstCell() const { return GetFirst(); }
  PCell GetLastCell() const { return GetLast(); }
  PCell GetFirstCellOfRow(uint32_t ARow) const;
  PCell GetLastCellOfRow(uint32_t ARow) const;

  TsCellEnumerator GetEnumerator() const;
  TsCellEnumerator GetRowEnumerator(uint32_t ARow, uint32_t AStartCol = 0,
                                    uint32_t AEndCol = 0x7FFFFFFF) const;
  TsCellEnumerator GetReverseRowEnumerator(uint32_t ARow, uint32_t AStartCol = 0,
                                           uint32_t AEndCol = 0x7FFFFFFF) const;
  TsCellEnumerator GetColEnumerator(uint32_t ACol, uint32_t AStartRow = 0,
                                    uint32_t AEndRow = 0x7FFFFFFF) const;
  TsCellEnumerator GetRangeEnumerator(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2,
                                      uint32_t ACol2) const;

  TsWorksheet* Worksheet() const { return FWorksheet; }

  // Cells in the columns ACols (ascending) of the rows AFirst .. AFirst + ACount - 1,
  // which hold none yet, made and put in at once (see InsertBlocks). AFill(cell)
  // prepares each new cell, row by row; when it returns false the cells made are
  // dropped and nothing is put in. False too, before anything is made, when a row of
  // the run already holds a cell or the columns do not ascend.
  template <class F>
  bool AddRowRun(uint32_t AFirst, uint32_t ACount, const std::vector<uint32_t>& ACols, F AFill) {
    if (ACount == 0 || ACols.empty()) return true;
    if (std::adjacent_find(ACols.begin(), ACols.end(), std::greater_equal<uint32_t>()) != ACols.end()) return false;
    const uint64_t last = uint64_t(AFirst) + ACount - 1;
    if (last > 0xFFFFFFFEull) return false;
    if (PCell next = GetData(LowerBound(AFirst, 0)); next && next->Row <= last) return false;
    const size_t total = size_t(ACount) * ACols.size();
    TRunSlab slab = ReserveRun(total);
    std::vector<TBlock> run;
    run.reserve((total + kBlockSize - 1) / kBlockSize);
    size_t made = 0;
    for (uint64_t r = AFirst; r <= last; ++r)
      for (uint32_t col : ACols) {
        if (made % kBlockSize == 0) {
          run.emplace_back(TsBlockAllocator<TCell*>(slab.Slab ? slab.Slab->Arena() : nullptr));
          run.back().reserve(std::min(kBlockSize, total - made));
        }
        TCell* c = NewData();
        c->Row = uint32_t(r);
        c->Col = col;
        run.back().push_back(c);
        ++made;
        if (!AFill(c)) {
          DropRun(run, slab);
          return false;
        }
      }
    InsertBlocks(std::move(run), total);
    return true;
  }

 protected:
  TCell* NewData() override;
  void DisposeData(TCell*& AData) override;

 private:
  // Records are made in a slab as they are handed out; a slab destroys those it made.
  // The first slabs are small and double in size (a template holds few cells, many
  // sheets hold one); later ones are large blocks (see LargeBlock) for sheets of
  // millions of cells.
  class TSlab {
   public:
    // AArenaBytes more for the blocks of the run the slab is made for.
    explicit TSlab(size_t ACapacity, size_t AArenaBytes = 0);
    ~TSlab();
    TSlab(const TSlab&) = delete;
    TSlab& operator=(const TSlab&) = delete;
    bool Full() const { return FUsed == FCapacity; }
    TCell* Make();
    size_t Used() const { return FUsed; }
    bool Holds(const TCell* ACell) const { return ACell >= FData && ACell < FData + FUsed; }
    // The memory for faulting in ahead, when it is a large block.
    void* LargeData() const { return FLarge ? FData : nullptr; }
    size_t Bytes() const { return FCapacity * sizeof(TCell) + FArenaBytes; }
    TsBlockArena* Arena() { return FArena ? &*FArena : nullptr; }

   private:
    TCell* FData;
    size_t FCapacity;
    size_t FArenaBytes;
    size_t FUsed = 0;
    bool FLarge;
    std::optional<TsBlockArena> FArena;
  };
  // A large run's own slab, faulted in ahead while its records are made; none for a
  // run that the usual slabs serve as well.
  struct TRunSlab {
    TSlab* Slab = nullptr;
    std::unique_ptr<LargeBlock::TPopulate> Populate;
  };
  TRunSlab ReserveRun(size_t ACount);
  // Gives back the records of a run that was not put in; a run slab that holds only
  // them goes with them.
  void DropRun(std::vector<TBlock>& ARun, TRunSlab& ASlab);
  static constexpr size_t kFirstSlabSize = 16;
  TsWorksheet* FWorksheet;
  std::vector<std::unique_ptr<TSlab>> FSlabs;
  std::vector<TCell*> FFree;
};

class TsComments : public TsRowColAVLTree<TsComment> {
 public:
  TsComments() : TsRowColAVLTree<TsComment>(true) {}
  // The comment at the position gets the text, else a new one is added.
  PsComment AddComment(uint32_t ARow, uint32_t ACol, const std::string& AComment);
  void DeleteComment(uint32_t ARow, uint32_t ACol) { Delete(ARow, ACol); }
  TsCommentEnumerator GetEnumerator() const;
};

class TsHyperlinks : public TsRowColAVLTree<TsHyperlink> {
 public:
  TsHyperlinks() : TsRowColAVLTree<TsHyperlink>(true) {}
  PsHyperlink AddHyperlink(uint32_t ARow, uint32_t ACol, const std::string& ATarget,
                           const std::string& ATooltip = "");
  void DeleteHyperlink(uint32_t ARow, uint32_t ACol) { Delete(ARow, ACol); }
  TsHyperlinkEnumerator GetEnumerator() const;
  TsHyperlinkEnumerator GetRangeEnumerator(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2,
                                           uint32_t ACol2) const;
};

class TsMergedCells : public TsRowColAVLTree<TsCellRange> {
 public:
  TsMergedCells() : TsRowColAVLTree<TsCellRange>(true) {}
  // The range keyed by (ARow1, ACol1) gets the new far corner; else a new range.
  PsCellRange AddRange(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2);
  void DeleteRange(uint32_t ARow, uint32_t ACol) { Delete(ARow, ACol); }
  // The first range, in order of top-left cells, that contains the cell.
  PsCellRange FindRangeWithCell(uint32_t ARow, uint32_t ACol) const;
  TsCellRangeEnumerator GetEnumerator() const;
  void DeleteRowOrCol(uint32_t AIndex, bool IsRow) override;
  void Exchange(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2) override;
};

// Cell formats stored once each (unless duplicates are allowed, as readers need so
// that a list index equals a file's format index). Records do not change once in
// the list, so that a list without duplicates can find an equal record by a hash of
// what the equality compares instead of comparing with every record.
class TsCellFormatList {
 public:
  explicit TsCellFormatList(bool AAllowDuplicates = false) : FAllowDuplicates(AAllowDuplicates) {}
  TsCellFormatList(const TsCellFormatList&) = delete;
  TsCellFormatList& operator=(const TsCellFormatList&) = delete;

  int Add(const TsCellFormat& AItem);
  int IndexOf(const TsCellFormat& AItem) const;
  int FindIndexOfID(int32_t AID) const;
  int FindIndexOfName(const std::string& AName) const;
  // The record itself; raises for an index outside the list.
  const TsCellFormat* Items(int AIndex) const;
  int Count() const { return int(FItems.size()); }
  void Delete(int AIndex);
  void Clear() {
    FItems.clear();
    FByHash.clear();
  }
  bool AllowDuplicates() const { return FAllowDuplicates; }

 private:
  std::vector<std::unique_ptr<TsCellFormat>> FItems;
  // Without duplicates: the indices of the records by their hash, ascending.
  std::unordered_map<uint64_t, std::vector<int>> FByHash;
  bool FAllowDuplicates;
};

// Format equality as the list uses it (used fields only; Name and ID never count).
bool SameCellFormat(const TsCellFormat& A, const TsCellFormat& B);
