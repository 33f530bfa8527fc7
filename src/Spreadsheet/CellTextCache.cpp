#include "Spreadsheet/CellTextCache.h"

#include <functional>

TsCellTextCache::TsCellTextCache() : FSlots(kSlots) {}

const TsCellText& TsCellTextCache::Get(std::string_view AText) {
  TsCellText& slot = FSlots[std::hash<std::string_view>{}(AText) & (kSlots - 1)];
  if (slot.str() != AText) slot = TsCellText(AText);
  return slot;
}
