#pragma once
// The distinct texts of a workbook's text cells, each once, numbered in the order of
// their first appearance: what a file's shared-strings part lists. Open addressing
// over slots of 8 bytes (32 bits of the hash, and the number); the texts are not
// copied but seen where they lie (in the cells being written), so a report with
// millions of distinct texts (names, codes) costs the slots and one view a text, in
// large blocks (first touched at the cost of huge pages). Lookups come in batches with
// their hashes made beforehand (on other threads), and the slots of the lookups ahead
// are fetched while the ones before are probed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "Base/LargeBlock.h"

//
// A rich text (ARich) is entered by its runs as the part holds them: it is never the
// same entry as a plain text, whatever the characters.
class TsSharedStringTable {
 public:
  static uint64_t HashOf(std::string_view AText, bool ARich = false);
  // The number of AText, and whether it was new. AText must stay where it is, unchanged,
  // until Clear.
  std::pair<uint32_t, bool> Add(std::string_view AText, bool ARich = false);
  // The numbers of ACount texts with their hashes (HashOf), as Add one after the other;
  // ARich (when given) says which are rich.
  void AddAll(const std::string_view* ATexts, const uint64_t* AHashes, size_t ACount, int32_t* ANumbers,
              const uint8_t* ARich = nullptr);
  // Room for this many texts (memory that stays untouched costs nothing); more still
  // go in, moving the views.
  void Reserve(size_t ATexts);
  size_t Count() const { return FCount; }
  std::string_view Text(uint32_t AIndex) const { return {FTexts[AIndex].Data, FTexts[AIndex].Size & ~KRichBit}; }
  bool IsRich(uint32_t AIndex) const { return (FTexts[AIndex].Size & KRichBit) != 0; }
  void Clear();

 private:
  struct TSlot {
    uint32_t Tag;    // the hash's upper 32 bits; its first bits place the slot
    uint32_t Index;  // number + 1; 0 for a free slot
  };
  struct TText {
    const char* Data;
    size_t Size;  // with KRichBit for a rich text
  };
  static constexpr size_t KRichBit = size_t(1) << (sizeof(size_t) * 8 - 1);
  size_t Home(uint32_t ATag) const { return size_t(ATag >> FShift); }
  uint32_t Probe(std::string_view AText, uint64_t AHash, bool ARich, bool& ANew);
  void Grow();

  LargeBlock::TZeroedArray<TSlot> FSlots;
  unsigned FShift = 32;
  LargeBlock::TZeroedArray<TText> FTexts;
  size_t FCount = 0;
};
