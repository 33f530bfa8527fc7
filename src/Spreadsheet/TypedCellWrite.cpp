/*
 * Chooses and applies the number format that lets a typed value from a database column show as its
 * type. TypedFormatVariant sorts a value by kind and by whether its time part has seconds or
 * milliseconds, and TypedValueFormat turns that class into a format code and a built-in id.
 * TypedValueCellFormat keeps a cell format that already suits the value, or else registers a copy
 * that carries the new code. WriteTypedValue then stores the value and sets that format index on
 * the cell.
 */
#include "Spreadsheet/TypedCellWrite.h"

#include <cmath>
#include <vector>

#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

namespace {

// Fills the list of built-in codes made from ASettings and returns entry AId.
std::string BuiltinCode(const TFormatSettings& ASettings, int32_t AId) {
  std::vector<std::string> codes;
  AddBuiltinBiffFormats(codes, ASettings, AId);
  return codes[size_t(AId)];
}

}  // namespace

namespace {

enum TVariant { fvNone, fvBoolean, fvDate, fvDateTime, fvDateTimeSeconds, fvDateTimeMs, fvTime, fvTimeMs };

}  // namespace

// Example: noon plus 1.5 seconds is 43201500 ms, not a whole second, so a date-time gets
// fvDateTimeMs. Noon plus 2 seconds gets fvDateTimeSeconds, and noon exactly gets fvDateTime. The
// final % 86400000 turns a time part that rounds up to a full day into 0, which counts as a whole
// minute.
int TypedFormatVariant(const TTypedValue& AValue) {
  // The milliseconds into the value's day (a duration's past its whole days).
  const int64_t ms = std::llround((AValue.Value - std::floor(AValue.Value)) * 86400000.0) % 86400000;
  switch (AValue.Kind) {
    case TTypedValue::tvNumber: return fvNone;
    case TTypedValue::tvBoolean: return fvBoolean;
    case TTypedValue::tvDate: return fvDate;
    case TTypedValue::tvDateTime: return ms % 1000 ? fvDateTimeMs : ms % 60000 ? fvDateTimeSeconds : fvDateTime;
    case TTypedValue::tvTime: return ms % 1000 ? fvTimeMs : fvTime;
  }
  return fvNone;
}

TTypedFormat TypedValueFormat(const TTypedValue& AValue, const TFormatSettings& ASettings) {
  switch (TVariant(TypedFormatVariant(AValue))) {
    case fvNone: return {};
    case fvBoolean: return {"\"TRUE\";\"TRUE\";\"FALSE\"", -1};
    case fvDate: return {BuiltinCode(ASettings, 14), 14};
    case fvDateTime: return {BuiltinCode(ASettings, 22), 22};
    case fvDateTimeSeconds: return {"yyyy-mm-dd hh:mm:ss", -1};
    case fvDateTimeMs: return {"yyyy-mm-dd hh:mm:ss.000", -1};
    case fvTime: return {BuiltinCode(ASettings, 46), 46};
    case fvTimeMs: return {"[h]:mm:ss.000", -1};
  }
  return {};
}

// A number returns ACellFormat at once, so TypedValueFormat's empty code is never added here. A
// date in a cell with a plain number format gets a new format, while a boolean keeps any number
// format it already has.
int32_t TypedValueCellFormat(TsWorkbook& AWorkbook, int32_t ACellFormat, const TTypedValue& AValue) {
  if (AValue.Kind == TTypedValue::tvNumber) return ACellFormat;
  TsCellFormat f = AWorkbook.GetCellFormat(ACellFormat);
  if (f.UsedFormattingFields.Has(uffNumberFormat)) {
    if (AValue.Kind == TTypedValue::tvBoolean) return ACellFormat;
    if (IsDateTimeFormat(AWorkbook.GetNumberFormat(f.NumberFormatIndex))) return ACellFormat;
  }
  const TTypedFormat code = TypedValueFormat(AValue, AWorkbook.FormatSettings);
  f.NumberFormatIndex = code.BuiltinId >= 0 ? AWorkbook.NumFormatList().AddFormat(code.Code, code.BuiltinId)
                                            : AWorkbook.NumFormatList().AddFormat(code.Code);
  // Built-in ids 14, 22 and 46 map to their format kinds; every code of our own is nfCustom.
  f.NumberFormat = code.BuiltinId == 14   ? nfShortDate
                   : code.BuiltinId == 22 ? nfShortDateTime
                   : code.BuiltinId == 46 ? nfTimeInterval
                                          : nfCustom;
  f.NumberFormatStr = code.Code;
  f.UsedFormattingFields.Include(uffNumberFormat);
  return AWorkbook.AddCellFormat(f);
}

void WriteTypedValue(TsWorksheet& AWs, TCell* ACell, const TTypedValue& AValue, int32_t AFormat) {
  switch (AValue.Kind) {
    case TTypedValue::tvNumber:
    // A duration is stored as a plain number, and the comparison turns -0.0 into 0.0.
    case TTypedValue::tvTime: AWs.WriteNumber(ACell, AValue.Value == 0 ? 0.0 : AValue.Value); break;
    case TTypedValue::tvDate:
    case TTypedValue::tvDateTime: AWs.WriteDateTime(ACell, AValue.Value); break;
    case TTypedValue::tvBoolean: AWs.WriteBoolValue(ACell, AValue.Value != 0); break;
  }
  // Set after the write, so AFormat is the index the cell ends up with.
  ACell->FormatIndex = AFormat;
}
