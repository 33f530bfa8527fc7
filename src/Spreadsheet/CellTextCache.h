#pragma once
// Texts written lately, shared: a fill writes the same few texts (regions, kinds,
// states) into many cells, and one string for each spares an allocation and its memory
// per cell. A fixed number of slots chosen by hash, so the cache never grows with the
// data; a text that finds its slot taken by another simply takes the slot over.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "Base/LargeBlock.h"
#include "Spreadsheet/SpreadTypes.h"

// Cell texts made in large chunks rather than one allocation each, for a fill that
// makes millions of distinct texts. A text stays valid wherever it is copied, after the
// pool too: a chunk goes when the pool has moved on from it and its last text is released.
// Chunks are mapped a few at a time, more as more are used, and faulted in ahead.
class TsCellTextPool {
 public:
  TsCellTextPool() = default;
  ~TsCellTextPool();
  TsCellTextPool(const TsCellTextPool&) = delete;
  TsCellTextPool& operator=(const TsCellTextPool&) = delete;
  TsCellText Make(std::string_view AText);

 private:
  friend class TsCellText;
  struct TChunk;
  static void Drop(TChunk* AChunk) noexcept;
  static size_t RepsStart();
  static size_t RepsPerChunk();
  // The next chunk to make texts in; false when no memory is to be had.
  bool NextChunk();
  TChunk* FChunk = nullptr;
  size_t FUsed = 0;  // texts made in FChunk
  // The chunks mapped together, those of them taken, and how many groups were mapped.
  char* FGroup = nullptr;
  size_t FGroupChunks = 0, FTaken = 0, FGroups = 0;
  std::unique_ptr<LargeBlock::TPopulate> FPopulate;
};

class TsCellTextCache {
 public:
  TsCellTextCache();
  // A cell text equal to AText, shared with earlier ones where the slot still holds it.
  const TsCellText& Get(std::string_view AText);

 private:
  static constexpr size_t kSlots = 4096;
  // Texts made one allocation each before the pool takes over: a template's few texts
  // never cost a chunk.
  static constexpr size_t kUnpooled = 16384;
  struct TSlot {
    size_t Hash = 0;  // of Text, compared first: a new text seldom reads the old one
    TsCellText Text;
  };
  std::vector<TSlot> FSlots;
  size_t FMade = 0;
  TsCellTextPool FPool;
};
