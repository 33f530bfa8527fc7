#pragma once
// Reads one number-format code into sections of elements, classifies each section
// and gives back the regenerated code. Never raises: a faulty code sets Status and
// keeps what was read before the fault.
#include <string>

#include "Spreadsheet/FormatSettings.h"
#include "Spreadsheet/NumFormat.h"

// Status values.
constexpr int psOK = 0;
constexpr int psErrNoValidColorIndex = 1;
constexpr int psErrNoValidBracket = 3;
constexpr int psErrNoValidDateTimeFormat = 7;
constexpr int psErrQuoteExpected = 8;
constexpr int psErrMultipleCurrSymbols = 9;
constexpr int psErrMultipleFracSymbols = 10;
constexpr int psErrMultipleExpChars = 11;
constexpr int psErrGeneralExpected = 12;

class TsNumFormatParser {
 public:
  TsNumFormatParser(const std::string& AFormatString, const TFormatSettings& AFormatSettings);

  std::string FormatString() const;
  int ParsedSectionCount() const { return int(FSections.size()); }
  TsNumFormatSection ParsedSections(int AIndex) const { return FSections.at(size_t(AIndex)); }
  const TsNumFormatSections& Sections() const { return FSections; }
  bool IsDateTimeFormat() const;
  int Status() const { return FStatus; }

 private:
  void Parse();
  void AddElement(TsNumFormatToken AToken, std::string AText = "", int32_t AInt = 0, double AFloat = 0);
  void NewSection();
  char Peek(size_t AOffset = 0) const;
  bool AtEnd() const { return FCurrent >= FCode.size(); }
  void ScanGeneralPart();  // up to the end, a status or ";"
  void ScanQuotedText();
  void ScanGeneral();
  void ScanNumber();
  void ScanDateTime();
  void ScanAMPM();
  void ScanBrackets();
  void FixMonthMinuteToken(TsNumFormatSection& ASection);
  void CheckSection(size_t AIndex);
  bool InDecimals() const;
  bool AfterFraction() const;

  std::string FCode;
  size_t FCurrent = 0;
  size_t FCurrSection = 0;
  int FStatus = psOK;
  TFormatSettings FFormatSettings;
  TsNumFormatSections FSections;
};
