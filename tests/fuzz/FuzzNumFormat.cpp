// Number-format codes from files on arbitrary input: parsing, regeneration and the
// display text of a few values under both languages' settings; cell addresses too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "Spreadsheet/NumDisplayText.h"
#include "Spreadsheet/NumFormatParser.h"
#include "Spreadsheet/SpreadUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string code(reinterpret_cast<const char*>(data), size);
  static const TFormatSettings settings[] = {FormatSettingsFor(langEN), FormatSettingsFor(langZH)};
  for (const TFormatSettings& fs : settings) {
    TsNumFormatList list(fs);
    TsNumFormatParams* p = list.Items(list.AddFormat(code));
    std::string regen = p->NumFormatStr();
    TsNumFormatParser again(regen, fs);
    for (double v : {0.0, -1.5, 1234.5678, 45000.75, 1e300, -1e19, 1e-300})
      (void)ConvertFloatToStr(v, p, fs);
  }
  uint32_t r1, c1, r2, c2;
  if (ParseCellRangeString(code, r1, c1, r2, c2)) (void)GetCellRangeString(r1, c1, r2, c2);
  return 0;
}
