/*
 * Numbers each distinct text by its first appearance, using an open-addressed table of slots that
 * hold a 32-bit tag and the number plus one, while the texts are only viewed where they lie. Add
 * and AddAll both go through Probe, which first grows the slots so that at most half are in use,
 * then either finds an equal text or appends a view to FTexts. Grow re-places slots by their tag
 * alone, since no slot keeps the full hash, and FShift sets how many of the tag's top bits Home
 * uses.
 */
#include "Spreadsheet/SharedStringTable.h"

#include <functional>

namespace {
// How many lookups ahead a batch fetches its slot.
constexpr size_t KSlotsAhead = 16;
}  // namespace

uint64_t TsSharedStringTable::HashOf(std::string_view AText, bool ARich) {
  // A fixed constant is mixed in for rich texts, so a rich text and a plain text with the same
  // characters mostly get different hashes.
  return std::hash<std::string_view>{}(AText) ^ (ARich ? 0x9E3779B97F4A7C15ull : 0);
}

uint32_t TsSharedStringTable::Probe(std::string_view AText, uint64_t AHash, bool ARich, bool& ANew) {
  // The rich bit rides in the stored size, so the size check below also keeps rich and plain
  // entries apart when their tags match.
  const size_t size = AText.size() | (ARich ? KRichBit : 0);
  // At most half the slots in use, so that probe runs stay short.
  if ((FCount + 1) * 2 > FSlots.size()) Grow();
  const uint32_t tag = uint32_t(AHash >> 32);
  const size_t mask = FSlots.size() - 1;
  // The slot count is always a power of two, so the mask wraps the linear probe. The loop ends
  // because at least half the slots stay free.
  for (size_t i = Home(tag);; i = (i + 1) & mask) {
    TSlot& slot = FSlots[i];
    if (slot.Index == 0) {
      // Below 512 texts, room grows to 1024; after that it doubles, so 1024 becomes 2048.
      if (FCount == FTexts.size()) Reserve(FCount < 512 ? 1024 : FCount * 2);
      FTexts[FCount++] = TText{AText.data(), size};
      slot.Tag = tag;
      // Storing number + 1 lets 0 mark a free slot, and a freshly zeroed array starts with every
      // slot free.
      slot.Index = uint32_t(FCount);
      ANew = true;
      return slot.Index - 1;
    }
    if (slot.Tag != tag) continue;
    // Cells of equal texts mostly share one string: then no text is read.
    const TText& known = FTexts[slot.Index - 1];
    if (known.Size == size && (known.Data == AText.data() || AText == std::string_view(known.Data, AText.size()))) {
      ANew = false;
      return slot.Index - 1;
    }
  }
}

std::pair<uint32_t, bool> TsSharedStringTable::Add(std::string_view AText, bool ARich) {
  bool isNew = false;
  const uint32_t n = Probe(AText, HashOf(AText, ARich), ARich, isNew);
  return {n, isNew};
}

void TsSharedStringTable::AddAll(const std::string_view* ATexts, const uint64_t* AHashes, size_t ACount,
                                 int32_t* ANumbers, const uint8_t* ARich) {
  // Slots must exist before the prefetch, because Home reads FSlots at an index based on the
  // current FShift.
  if (FSlots.empty()) Grow();
  auto fetch = [&](size_t k) { __builtin_prefetch(&FSlots[Home(uint32_t(AHashes[k] >> 32))]); };
  for (size_t k = 0; k < ACount && k < KSlotsAhead; ++k) fetch(k);
  bool isNew = false;
  for (size_t k = 0; k < ACount; ++k) {
    if (k + KSlotsAhead < ACount) fetch(k + KSlotsAhead);
    // A null ARich makes every text plain.
    ANumbers[k] = int32_t(Probe(ATexts[k], AHashes[k], ARich && ARich[k], isNew));
  }
}

void TsSharedStringTable::Reserve(size_t ATexts) {
  if (ATexts <= FTexts.size()) return;
  LargeBlock::TZeroedArray<TText> texts(ATexts);
  // Only the first FCount views are copied; the rest stay zeroed.
  for (size_t k = 0; k < FCount; ++k) texts[k] = FTexts[k];
  FTexts = std::move(texts);
}

void TsSharedStringTable::Grow() {
  LargeBlock::TZeroedArray<TSlot> old = std::move(FSlots);
  FSlots = LargeBlock::TZeroedArray<TSlot>(old.empty() ? 1024 : old.size() * 2);
  FShift = 32;
  // FShift becomes 32 minus log2 of the slot count: with 1024 slots it is 22, so Home takes the
  // tag's top 10 bits, giving 0..1023.
  for (size_t n = FSlots.size(); n > 1; n >>= 1) --FShift;
  const size_t mask = FSlots.size() - 1;
  for (size_t k = 0; k < old.size(); ++k) {
    const TSlot& s = old[k];
    if (s.Index == 0) continue;
    size_t i = Home(s.Tag);
    while (FSlots[i].Index != 0) i = (i + 1) & mask;
    FSlots[i] = s;
  }
}

void TsSharedStringTable::Clear() {
  // After Clear, the next Probe finds no slots and grows back to 1024.
  FSlots = {};
  FShift = 32;
  FTexts = {};
  FCount = 0;
}
