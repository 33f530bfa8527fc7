#include "Spreadsheet/CellTextCache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <new>

#include "Base/LargeBlock.h"

// ---- TsCellTextPool

namespace {
// A chunk is one huge-page unit, aligned on its size, so that a text finds its chunk
// from its own address.
constexpr size_t KTextChunkBytes = size_t(2) << 20;
// LargeBlock aligns what it maps on its unit and frees whole units alone: a chunk of
// one unit is found from a text's address and given back on its own.
static_assert(KTextChunkBytes == LargeBlock::KUnit, "a text chunk must be one large-block unit");
}

struct TsCellTextPool::TChunk {
  // Texts alive in the chunk, and one more while the pool still makes texts in it.
  std::atomic<uint32_t> Live{1};
};

// The texts lie after the chunk's count, as many as fit.
size_t TsCellTextPool::RepsStart() {
  return (sizeof(TChunk) + alignof(TsCellText::TRep) - 1) / alignof(TsCellText::TRep) * alignof(TsCellText::TRep);
}

size_t TsCellTextPool::RepsPerChunk() { return (KTextChunkBytes - RepsStart()) / sizeof(TsCellText::TRep); }

void TsCellTextPool::Drop(TChunk* AChunk) noexcept {
  if (AChunk->Live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  AChunk->~TChunk();
  LargeBlock::FreeLarge(AChunk, KTextChunkBytes);
}

TsCellTextPool::~TsCellTextPool() {
  FPopulate.reset();  // its threads are done with the group before any of it goes
  for (size_t k = FTaken; k < FGroupChunks; ++k) LargeBlock::FreeLarge(FGroup + k * KTextChunkBytes, KTextChunkBytes);
  if (FChunk) Drop(FChunk);
}

bool TsCellTextPool::NextChunk() {
  if (FTaken == FGroupChunks) {
    // Groups double up to a limit, which bounds what is faulted in and not yet used.
    const size_t chunks = size_t(1) << std::min<size_t>(FGroups, 2);
    FPopulate.reset();
    void* mem = LargeBlock::AllocateLarge(chunks * KTextChunkBytes);
    if (!mem) return false;
    FGroup = static_cast<char*>(mem);
    FGroupChunks = chunks;
    FTaken = 0;
    ++FGroups;
    if (chunks > 1) FPopulate = std::make_unique<LargeBlock::TPopulate>(mem, chunks * KTextChunkBytes);
  }
  if (FChunk) Drop(FChunk);
  FChunk = new (FGroup + FTaken++ * KTextChunkBytes) TChunk();
  FUsed = 0;
  return true;
}

TsCellText TsCellTextPool::Make(std::string_view AText) {
  TsCellText out;
  if (AText.empty()) return out;
  if ((!FChunk || FUsed == RepsPerChunk()) && !NextChunk())
    return TsCellText(AText);  // no chunk to be had: one allocation does as well
  char* at = reinterpret_cast<char*>(FChunk) + RepsStart() + FUsed * sizeof(TsCellText::TRep);
  out.FRep = new (at) TsCellText::TRep(AText, true);
  ++FUsed;
  FChunk->Live.fetch_add(1, std::memory_order_relaxed);
  return out;
}

void TsCellText::FreePooled(TRep* ARep) noexcept {
  auto* chunk = reinterpret_cast<TsCellTextPool::TChunk*>(uintptr_t(ARep) & ~uintptr_t(KTextChunkBytes - 1));
  ARep->~TRep();
  TsCellTextPool::Drop(chunk);
}

// ---- TsCellTextCache

TsCellTextCache::TsCellTextCache() : FSlots(kSlots) {}

const TsCellText& TsCellTextCache::Get(std::string_view AText) {
  const size_t hash = std::hash<std::string_view>{}(AText);
  TSlot& slot = FSlots[hash & (kSlots - 1)];
  if (slot.Hash == hash && slot.Text.str() == AText) return slot.Text;
  slot.Hash = hash;
  slot.Text = FMade++ < kUnpooled ? TsCellText(AText) : FPool.Make(AText);
  return slot.Text;
}
