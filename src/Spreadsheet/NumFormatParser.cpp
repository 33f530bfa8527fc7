#include "Spreadsheet/NumFormatParser.h"

TsNumFormatParser::TsNumFormatParser(const std::string& AFormatString, const TFormatSettings& AFormatSettings)
    : FCode(AFormatString), FFormatSettings(AFormatSettings) {
  FSections.emplace_back();
  TsNumFormatElement e;
  e.Token = nftGeneral;
  FSections[0].Elements.push_back(e);
}

std::string TsNumFormatParser::FormatString() const { return NumFormatSectionsToString(FSections); }

bool TsNumFormatParser::IsDateTimeFormat() const { return false; }
