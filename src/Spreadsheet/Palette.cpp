/*
 * Keeps a workbook's indexed colours as a growable list stored as $00BBGGRR. The two fill methods
 * append fixed $RRGGBB tables through AddColor with the byte order swapped, and the index that
 * AddColor returns is the one GetColor and SetColor accept.
 */
#include "Spreadsheet/Palette.h"

#include <cstddef>

namespace {

// Exchanges the low and third bytes and drops the top byte; for example, 0x123456 becomes
// 0x563412.
uint32_t Swap(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// Indexes 8..63 of the default indexed-colour table, as $RRGGBB.
const uint32_t KExcelColors[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
    0x800000, 0x008000, 0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080,
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333};

}  // namespace

void TsPalette::AddBuiltinColors() {
  for (uint32_t c : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u, 0xFF00FFu, 0x00FFFFu})
    AddColor(c, true);
}

// Appends after any entries already present, so the indexes depend on what was added before.
void TsPalette::AddExcelColors() {
  for (uint32_t c : KExcelColors) AddColor(c, true);
}

// Without ABigEndian the value is stored exactly as given, top byte included.
int32_t TsPalette::AddColor(uint32_t AColor, bool ABigEndian) {
  FColors.push_back(ABigEndian ? Swap(AColor & 0xFFFFFF) : AColor);
  return int32_t(FColors.size()) - 1;
}

uint32_t TsPalette::GetColor(int32_t AIndex) const {
  // Negative and too-large indexes return the marker instead of failing.
  if (AIndex < 0 || AIndex >= Count()) return 0x40000000;
  return FColors[size_t(AIndex)];
}

// Out-of-range indexes are ignored, so this never grows the table.
void TsPalette::SetColor(int32_t AIndex, uint32_t AColor) {
  if (AIndex >= 0 && AIndex < Count()) FColors[size_t(AIndex)] = AColor;
}
