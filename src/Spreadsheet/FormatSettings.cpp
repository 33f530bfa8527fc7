/*
 * Builds the number, date and currency settings for the two user-interface languages and keeps the
 * process-wide copy. EnglishSettings keeps the struct's US defaults and only fills the month and
 * day names. ChineseSettings sets every field itself. FormatSettingsFor picks one of the two
 * records. UTF8FormatSettings holds English from static initialisation until
 * InitUTF8FormatSettings replaces it with the chosen record and passes that record's currency
 * string to RegisterCurrency.
 */
#include "Spreadsheet/FormatSettings.h"

#include "Spreadsheet/NumFormat.h"

namespace {

// Separators, currency and date and time codes stay at the struct's defaults; only the name
// arrays, which start as empty strings, need filling.
TFormatSettings EnglishSettings() {
  TFormatSettings fs;
  fs.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  fs.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                       "July",    "August",   "September", "October", "November", "December"};
  fs.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  fs.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  return fs;
}

TFormatSettings ChineseSettings() {
  TFormatSettings fs;
  fs.ThousandSeparator = ",";
  fs.DecimalSeparator = ".";
  fs.DateSeparator = "/";
  fs.TimeSeparator = ":";
  fs.CurrencyString = "\xC2\xA5";  // ¥
  fs.CurrencyFormat = 0;             // ¥1.00
  fs.NegCurrFormat = 2;              // ¥-1.00
  fs.CurrencyDecimals = 2;
  fs.ShortDateFormat = "yyyy/M/d";
  fs.LongDateFormat = "yyyy\"\xE5\xB9\xB4\"M\"\xE6\x9C\x88\"d\"\xE6\x97\xA5\"";  // yyyy"年"M"月"d"日"
  fs.ShortTimeFormat = "H:mm";
  fs.LongTimeFormat = "H:mm:ss";
  fs.TimeAMString = "\xE4\xB8\x8A\xE5\x8D\x88";  // 上午
  fs.TimePMString = "\xE4\xB8\x8B\xE5\x8D\x88";  // 下午
  fs.ShortMonthNames = {"1\xE6\x9C\x88", "2\xE6\x9C\x88", "3\xE6\x9C\x88", "4\xE6\x9C\x88",
                        "5\xE6\x9C\x88", "6\xE6\x9C\x88", "7\xE6\x9C\x88", "8\xE6\x9C\x88",
                        "9\xE6\x9C\x88", "10\xE6\x9C\x88", "11\xE6\x9C\x88", "12\xE6\x9C\x88"};
  // 一月 .. 十二月
  static const char* const kNum[] = {"\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE5\x9B\x9B",
                                     "\xE4\xBA\x94", "\xE5\x85\xAD", "\xE4\xB8\x83", "\xE5\x85\xAB",
                                     "\xE4\xB9\x9D", "\xE5\x8D\x81", "\xE5\x8D\x81\xE4\xB8\x80",
                                     "\xE5\x8D\x81\xE4\xBA\x8C"};
  // Each long month name joins an entry of kNum with the same suffix the short names end in, so
  // kNum needs twelve entries, January first.
  for (int i = 0; i < 12; ++i) fs.LongMonthNames[i] = std::string(kNum[i]) + "\xE6\x9C\x88";
  // 周日 .. 周六, 星期日 .. 星期六
  static const char* const kDay[] = {"\xE6\x97\xA5", "\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89",
                                     "\xE5\x9B\x9B", "\xE4\xBA\x94", "\xE5\x85\xAD"};
  // Index 0 is Sunday, as the struct expects; the short and long day names share each kDay entry
  // and differ only in their prefix.
  for (int i = 0; i < 7; ++i) {
    fs.ShortDayNames[i] = std::string("\xE5\x91\xA8") + kDay[i];
    fs.LongDayNames[i] = std::string("\xE6\x98\x9F\xE6\x9C\x9F") + kDay[i];
  }
  return fs;
}

}  // namespace

TFormatSettings FormatSettingsFor(TLanguage ALanguage) {
  // Any language other than langZH, unknown values included, gets the English record.
  return ALanguage == langZH ? ChineseSettings() : EnglishSettings();
}

TFormatSettings UTF8FormatSettings = FormatSettingsFor(langEN);

void InitUTF8FormatSettings(TLanguage ALanguage) {
  UTF8FormatSettings = FormatSettingsFor(ALanguage);
  // Runs after the assignment, so the currency string passed on is the one of the language now in
  // force.
  RegisterCurrency(UTF8FormatSettings.CurrencyString);
}
