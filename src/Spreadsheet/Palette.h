#pragma once
// Indexed colours of a workbook: the default 64-entry table, which a styles part may
// replace entry by entry. Colours are $00BBGGRR.
#include <cstdint>
#include <vector>

class TsPalette {
 public:
  void Clear() { FColors.clear(); }
  // Black, white, red, green, blue, yellow, magenta, cyan.
  void AddBuiltinColors();
  // The 56 colours of indexes 8..63 of the default indexed-colour table.
  void AddExcelColors();
  // Appends; with ABigEndian the value is $00RRGGBB and converted. Returns the index.
  int32_t AddColor(uint32_t AColor, bool ABigEndian = false);
  // The colour, or "not defined" ($40000000) outside the table.
  uint32_t GetColor(int32_t AIndex) const;
  void SetColor(int32_t AIndex, uint32_t AColor);
  int32_t Count() const { return int32_t(FColors.size()); }

 private:
  std::vector<uint32_t> FColors;
};
