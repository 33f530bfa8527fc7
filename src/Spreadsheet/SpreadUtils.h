#pragma once
// Free routines shared by the workbook model, the file reader and writer, the number
// formats and the formula parser: A1 addresses, error texts, lengths and colours as
// the files give them, fractions, and record initialisation. (XML text: Base/XmlText.)
#include <cstdint>
#include <string>
#include <string_view>

#include "Spreadsheet/SpreadTypes.h"

constexpr int ScreenPixelsPerInch = 96;

// "B3", "$B$3": 0-based row and column. Failures are reported by the result only.
bool ParseCellString(std::string_view AStr, uint32_t& ACellRow, uint32_t& ACellCol,
                     TsRelFlags& AFlags);
bool ParseCellString(std::string_view AStr, uint32_t& ACellRow, uint32_t& ACellCol);
// "A1:B2"; the corners are not put in order. The second corner's relative flags come
// back as rfRelRow2 and rfRelCol2.
bool ParseCellRangeString(std::string_view AStr, uint32_t& AFirstCellRow, uint32_t& AFirstCellCol,
                          uint32_t& ALastCellRow, uint32_t& ALastCellCol, TsRelFlags& AFlags);
bool ParseCellRangeString(std::string_view AStr, uint32_t& AFirstCellRow, uint32_t& AFirstCellCol,
                          uint32_t& ALastCellRow, uint32_t& ALastCellCol);

std::string GetColString(uint32_t AColIndex);
std::string GetCellString(uint32_t ARow, uint32_t ACol, TsRelFlags AFlags = rfAllRel);
std::string GetCellRangeString(uint32_t ARow1, uint32_t ACol1, uint32_t ARow2, uint32_t ACol2,
                               TsRelFlags AFlags = rfAllRel, bool Compact = false);

// "#DIV/0!" and the other file texts; errOK gives "".
std::string GetErrorValueStr(TsErrorValue AErrorValue);

bool GetFormatFromFileName(std::string_view AFileName, TsSpreadsheetFormat& SheetType);

// At the first "#": the part before and the part after.
void SplitHyperlink(std::string_view AValue, std::string& ATarget, std::string& ABookmark);

// "2.54cm", "12px", "1" with a default unit, to points. Raises on bad input.
double HTMLLengthStrToPts(std::string_view AValue, std::string_view DefaultUnits = "pt");
TsColor HTMLColorStrToColor(std::string_view AValue);
std::string ColorToHTMLColorStr(TsColor AValue, bool AExcelDialect = false);
TsColor LongRGBToExcelPhysical(uint32_t RGB);
TsColor TintedColor(TsColor AColor, double tint);
void RGBToHLS(uint8_t R, uint8_t G, uint8_t B, uint8_t& H, uint8_t& L, uint8_t& S);
void HLSToRGB(uint8_t H, uint8_t L, uint8_t S, uint8_t& R, uint8_t& G, uint8_t& B);

// Continued-fraction approximation with a denominator below AMaxDenominator.
// Raises "Range error" for a value outside +-2^63.
void FloatToFraction(double AValue, int64_t AMaxDenominator, int64_t& ANumerator,
                     int64_t& ADenominator);

void InitCell(TCell& ACell);
void InitCell(uint32_t ARow, uint32_t ACol, TCell& ACell);
void InitFormatRecord(TsCellFormat& AValue);
void InitPageLayout(TsPageLayout& APageLayout);
bool HasFormula(const TCell* ACell);
bool SameCellBorders(const TsCellFormat* AFormat1, const TsCellFormat* AFormat2);
