#include "Spreadsheet/NumDisplayText.h"

#include <cmath>

#include "Core/StrUtils.h"

std::string ConvertFloatToStr(double AValue, const TsNumFormatParams*, const TFormatSettings& AFormatSettings) {
  if (std::isnan(AValue)) return "";
  return StrUtils::ReplaceAll(StrUtils::FormatGeneralNumber(AValue), ".", AFormatSettings.DecimalSeparator);
}
