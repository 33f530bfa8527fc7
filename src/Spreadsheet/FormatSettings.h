#pragma once
// Number and date settings behind the built-in number formats and the display text
// of number cells. There are two fixed records, one per user-interface language;
// nothing reads the process locale.
#include <array>
#include <string>

#include "Base/Language.h"

struct TFormatSettings {
  std::string ThousandSeparator = ",";
  std::string DecimalSeparator = ".";
  std::string DateSeparator = "/";
  std::string TimeSeparator = ":";
  std::string CurrencyString = "$";
  int CurrencyFormat = 0;     // positive pattern 0..3
  int NegCurrFormat = 0;      // negative pattern 0..15
  int CurrencyDecimals = 2;
  std::string ShortDateFormat = "M/d/yyyy";
  std::string LongDateFormat = "dddd, MMMM d, yyyy";
  std::string ShortTimeFormat = "h:mm AM/PM";
  std::string LongTimeFormat = "h:mm:ss AM/PM";
  std::string TimeAMString = "AM";
  std::string TimePMString = "PM";
  std::array<std::string, 12> ShortMonthNames;
  std::array<std::string, 12> LongMonthNames;
  std::array<std::string, 7> ShortDayNames;  // Sunday first
  std::array<std::string, 7> LongDayNames;
};

// US English for langEN, Chinese (PRC) for langZH.
TFormatSettings FormatSettingsFor(TLanguage ALanguage);

// The process-wide copy every new workbook starts from. Filled once at start-up
// (InitUTF8FormatSettings, before any worker thread), read-only afterwards; until
// then it holds the English record.
extern TFormatSettings UTF8FormatSettings;
void InitUTF8FormatSettings(TLanguage ALanguage);
