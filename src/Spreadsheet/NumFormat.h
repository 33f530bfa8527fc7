#pragma once
// Number formats: the parsed form of a format code, the workbook's list of them, the
// built-in codes by index, builders of standard codes from the format settings,
// regeneration of a code from its parsed form and the registry of currency symbols.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/SpreadTypes.h"

enum TsNumFormatToken : uint8_t {
  nftGeneral, nftText, nftThSep, nftDecSep, nftYear, nftMonth, nftDay, nftHour, nftMinute,
  nftSecond, nftMilliseconds, nftAMPM, nftMonthMinute, nftDateTimeSep, nftSign, nftSignBracket,
  nftIntOptDigit, nftIntZeroDigit, nftIntSpaceDigit, nftIntTh, nftZeroDecs, nftOptDecs,
  nftSpaceDecs, nftExpChar, nftExpSign, nftExpDigits, nftPercent, nftFactor, nftFracSymbol,
  nftFracNumOptDigit, nftFracNumSpaceDigit, nftFracNumZeroDigit, nftFracDenomOptDigit,
  nftFracDenomSpaceDigit, nftFracDenomZeroDigit, nftFracDenom, nftCurrSymbol, nftCountry,
  nftColor, nftCompareOp, nftCompareValue, nftSpace, nftEscaped, nftRepeat, nftEmptyCharWidth,
  nftTextFormat
};

enum TsNumFormatKind : uint8_t {
  nfkPercent, nfkExp, nfkCurrency, nfkFraction, nfkDate, nfkTime, nfkTimeInterval, nfkHasColor,
  nfkHasThSep, nfkHasFactor
};
using TsNumFormatKinds = TsSet<TsNumFormatKind, uint16_t>;

struct TsNumFormatElement {
  TsNumFormatToken Token = nftText;
  int32_t IntValue = 0;     // a count, negative for an elapsed-time field; a colour; a denominator
  double FloatValue = 0;    // a factor or a condition value
  std::string TextValue;    // the literal, separator or symbol
};

struct TsNumFormatSection {
  std::vector<TsNumFormatElement> Elements;
  TsNumFormatKinds Kind;
  TsNumberFormat NumFormat = nfGeneral;
  uint8_t Decimals = 0;
  double Factor = 1;
  int32_t FracInt = 0;          // integer-part placeholders before a fraction
  int32_t FracNumerator = 0;    // placeholder counts; a negative denominator is fixed
  int32_t FracDenominator = 0;
  std::string CurrencySymbol;
  uint32_t Color = 0;           // $00BBGGRR
};
using TsNumFormatSections = std::vector<TsNumFormatSection>;

// One parsed format code. FormatCode keeps the code text as it was given (a code read
// from a file is written back verbatim from it) and ID the file's number-format id
// (-1 when none); the sections serve display.
class TsNumFormatParams {
 public:
  TsNumFormatSections Sections;
  std::string FormatCode;
  int32_t ID = -1;
  int Status = 0;  // the parser's status; 0 for a sound code

  std::string NumFormatStr() const;  // regenerated from the sections
  bool SectionsEqualTo(const TsNumFormatSections& ASections) const;
};

class TsNumFormatList {
 public:
  explicit TsNumFormatList(const TFormatSettings& AFormatSettings, bool AOwnsData = true);
  TsNumFormatList(const TsNumFormatList&) = delete;
  TsNumFormatList& operator=(const TsNumFormatList&) = delete;

  // The entry with exactly this code text, else a new parsed entry; a faulty code is
  // added all the same, with what the parser read before the fault.
  int AddFormat(const std::string& AFormatStr);
  // The same for a code read from a file with its id; an empty code with an id
  // (a built-in id without a code) gets an entry too, so the id is kept.
  int AddFormat(const std::string& AFormatStr, int32_t AID);
  // The entry with equal sections, else a new one whose code is the regenerated text.
  int AddFormat(const TsNumFormatSections& ASections);
  int Find(const TsNumFormatSections& ASections) const;
  int FindByCode(const std::string& AFormatStr) const;
  TsNumFormatParams* Items(int AIndex) const;  // null outside the list
  int Count() const { return int(FItems.size()); }
  void Delete(int AIndex);
  void Clear() {
    FItems.clear();
    FByCode.clear();
  }
  const TFormatSettings& FormatSettings() const { return FFormatSettings; }
  bool OwnsData() const { return FOwnsData; }

 private:
  int Append(std::unique_ptr<TsNumFormatParams> AParams);
  std::vector<std::unique_ptr<TsNumFormatParams>> FItems;
  // The entries by their code text, ascending (codes never change once added), so
  // that a workbook of many codes finds one without comparing it with every other.
  std::unordered_map<std::string, std::vector<int>> FByCode;
  TFormatSettings FFormatSettings;
  bool FOwnsData;
};

// Regenerated code of parsed sections, joined with ";".
std::string NumFormatSectionsToString(const TsNumFormatSections& ASections);
bool NumFormatSectionsEqual(const TsNumFormatSections& A, const TsNumFormatSections& B);

bool IsDateTimeFormat(const TsNumFormatParams* AParams);
bool IsTimeIntervalFormat(const TsNumFormatParams* AParams);
bool IsDateTimeFormat(TsNumberFormat AFormat);
bool IsCurrencyFormat(TsNumberFormat AFormat);

std::string BuildDateTimeFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                      const std::string& AFormatString = "");
// A pattern or decimals below 0 take the settings' value; a symbol "?" the settings'
// currency string.
std::string BuildCurrencyFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                      int ADecimals, int APosCurrFormat, int ANegCurrFormat,
                                      const std::string& ACurrencySymbol);
std::string BuildNumberFormatString(TsNumberFormat ANumberFormat, const TFormatSettings& AFormatSettings,
                                    int ADecimals = -1);
std::string BuildFractionFormatString(bool AMixedFraction, int ANumeratorDigits, int ADenominatorDigits);
std::string AddAMPM(const std::string& ATimeFormatString, const TFormatSettings& AFormatSettings);
std::string StripAMPM(const std::string& ATimeFormatString);
std::string AddIntervalBrackets(const std::string& AFormatString);
std::string MakeShortDateFormat(const std::string& ADateFormat);
std::string MakeLongDateFormat(const std::string& ADateFormat);

// The code of built-in format i at index i, for i = 0 .. ALastIndex.
void AddBuiltinBiffFormats(std::vector<std::string>& AList, const TFormatSettings& AFormatSettings,
                           int ALastIndex);

// Process-wide currency symbols, compared without regard to case; "USD" and "$" are
// always there, and InitUTF8FormatSettings adds the language's currency string.
void RegisterCurrency(const std::string& ACurrencySymbol);
bool CurrencyRegistered(const std::string& ACurrencySymbol);
