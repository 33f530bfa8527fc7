#pragma once
// Writing a typed value (a number, date, time or boolean whose type a database column
// told) into a cell, with the number format that shows it.
#include <cstdint>

#include "Spreadsheet/ExcelValueTyping.h"

class TsWorkbook;
class TsWorksheet;
struct TCell;

// The cell format that shows a value of kind AKind in a cell of format ACellFormat:
// that format itself for a number or a boolean, or when it shows dates or times
// already; else the same format with the built-in short date (14), date and time (22)
// or duration "[h]:mm:ss" (46, so that 36 hours show as 36:00:00) in its place,
// added to the workbook's (de-duplicated) list.
int32_t TypedValueCellFormat(TsWorkbook& AWorkbook, int32_t ACellFormat, TTypedValue::TKind AKind);

// AValue into ACell, which takes the cell format AFormat: a number or a duration as a
// number, a date as a date, a boolean as TRUE or FALSE.
void WriteTypedValue(TsWorksheet& AWs, TCell* ACell, const TTypedValue& AValue, int32_t AFormat);
