#pragma once
// Texts written lately, shared: a fill writes the same few texts (regions, kinds,
// states) into many cells, and one string for each spares an allocation and its memory
// per cell. A fixed number of slots chosen by hash, so the cache never grows with the
// data; a text that finds its slot taken by another simply takes the slot over.
#include <cstddef>
#include <string_view>
#include <vector>

#include "Spreadsheet/SpreadTypes.h"

class TsCellTextCache {
 public:
  TsCellTextCache();
  // A cell text equal to AText, shared with earlier ones where the slot still holds it.
  const TsCellText& Get(std::string_view AText);

 private:
  static constexpr size_t kSlots = 4096;
  std::vector<TsCellText> FSlots;
};
