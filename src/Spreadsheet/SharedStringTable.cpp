#include "Spreadsheet/SharedStringTable.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {
constexpr size_t KChunkBytes = size_t(1) << 20;
}

std::pair<uint32_t, bool> TsSharedStringTable::Add(std::string_view AText) {
  // At most half the slots in use, so that probe runs stay short.
  if ((FTexts.size() + 1) * 2 > FSlots.size()) Grow();
  const uint64_t hash = std::hash<std::string_view>{}(AText);
  const size_t mask = FSlots.size() - 1;
  for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
    TSlot& slot = FSlots[i];
    if (slot.Index == 0) {
      FTexts.push_back(Store(AText));
      slot.Hash = hash;
      slot.Index = uint32_t(FTexts.size());
      return {slot.Index - 1, true};
    }
    if (slot.Hash == hash && FTexts[slot.Index - 1] == AText) return {slot.Index - 1, false};
  }
}

void TsSharedStringTable::Grow() {
  std::vector<TSlot> old = std::move(FSlots);
  FSlots.assign(old.empty() ? 1024 : old.size() * 2, TSlot{});
  const size_t mask = FSlots.size() - 1;
  for (const TSlot& s : old) {
    if (s.Index == 0) continue;
    size_t i = size_t(s.Hash) & mask;
    while (FSlots[i].Index != 0) i = (i + 1) & mask;
    FSlots[i] = s;
  }
}

std::string_view TsSharedStringTable::Store(std::string_view AText) {
  if (AText.empty()) return {};
  if (AText.size() > FChunkFree) {
    // A text longer than a chunk gets a chunk of its own size.
    const size_t size = std::max(KChunkBytes, AText.size());
    FChunks.push_back(std::make_unique<char[]>(size));
    FChunkPos = FChunks.back().get();
    FChunkFree = size;
  }
  std::memcpy(FChunkPos, AText.data(), AText.size());
  std::string_view stored(FChunkPos, AText.size());
  FChunkPos += AText.size();
  FChunkFree -= AText.size();
  return stored;
}

void TsSharedStringTable::Clear() {
  FSlots.clear();
  FSlots.shrink_to_fit();
  FTexts.clear();
  FTexts.shrink_to_fit();
  FChunks.clear();
  FChunkFree = 0;
  FChunkPos = nullptr;
}
