#pragma once
// The distinct texts of a workbook's text cells, each once, numbered in the order of
// their first appearance: what a file's shared-strings part lists. Open addressing
// over slots of (hash, number); the texts lie one after another in large chunks. A
// report with millions of distinct texts (names, codes) so costs a few allocations,
// and a lookup touches one slot and, when the hash matches, one text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

class TsSharedStringTable {
 public:
  // The number of AText, and whether it was new.
  std::pair<uint32_t, bool> Add(std::string_view AText);
  size_t Count() const { return FTexts.size(); }
  std::string_view Text(uint32_t AIndex) const { return FTexts[AIndex]; }
  void Clear();

 private:
  struct TSlot {
    uint64_t Hash = 0;
    uint32_t Index = 0;  // number + 1; 0 for a free slot
  };
  void Grow();
  std::string_view Store(std::string_view AText);

  std::vector<TSlot> FSlots;
  std::vector<std::string_view> FTexts;
  std::vector<std::unique_ptr<char[]>> FChunks;
  size_t FChunkFree = 0;  // bytes left in the last chunk
  char* FChunkPos = nullptr;
};
