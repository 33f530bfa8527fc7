#pragma once
// The text a number cell displays under its parsed number format.
#include <string>

#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/NumFormat.h"

// NaN gives "". Without params the general rendering (15 significant digits, the
// settings' decimal separator). Never raises: values a format cannot show (huge
// numbers under a fraction) fall back to the general rendering.
std::string ConvertFloatToStr(double AValue, const TsNumFormatParams* AParams,
                              const TFormatSettings& AFormatSettings);
