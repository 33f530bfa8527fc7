#pragma once
// Writing a typed value (a number, date, time or boolean whose type a database column
// told) into a cell, with the number format that shows it.
#include <cstdint>
#include <string>

#include "Spreadsheet/ExcelValueTyping.h"

class TsWorkbook;
class TsWorksheet;
struct TCell;
struct TFormatSettings;

// The number format that shows AValue in a cell whose own format does not: a date the
// built-in short date (14); a date and time the built-in short date and time (22), or,
// when it has seconds, "yyyy-mm-dd hh:mm:ss" (".000" with its milliseconds), since a
// reader rounds what a format does not show and 23:59:59.999 would show as the next
// day; a duration "[h]:mm:ss" (46, so that 36 hours show as 36:00:00; ".000" with
// milliseconds); a boolean TRUE or FALSE, which some readers show as 1 and 0 without
// it. Code empty for a number. BuiltinId -1 for a code of our own.
struct TTypedFormat {
  std::string Code;
  int32_t BuiltinId = -1;
};
TTypedFormat TypedValueFormat(const TTypedValue& AValue, const TFormatSettings& ASettings);
// Which of TypedValueFormat's formats AValue takes, as a small number (equal numbers,
// equal formats), without making the format's code: what a cache of formats keys on.
int TypedFormatVariant(const TTypedValue& AValue);

// The cell format that shows AValue in a cell of format ACellFormat: that format itself
// for a number, for a date or time when it shows dates or times already, for a boolean
// when it has a number format; else the same format with TypedValueFormat's in its
// place, added to the workbook's (de-duplicated) list.
int32_t TypedValueCellFormat(TsWorkbook& AWorkbook, int32_t ACellFormat, const TTypedValue& AValue);

// AValue into ACell, which takes the cell format AFormat: a number or a duration as a
// number, a date as a date, a boolean as TRUE or FALSE.
void WriteTypedValue(TsWorksheet& AWs, TCell* ACell, const TTypedValue& AValue, int32_t AFormat);
