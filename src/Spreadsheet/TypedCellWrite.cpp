#include "Spreadsheet/TypedCellWrite.h"

#include <string>
#include <vector>

#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"

int32_t TypedValueCellFormat(TsWorkbook& AWorkbook, int32_t ACellFormat, TTypedValue::TKind AKind) {
  int32_t id = 0;
  TsNumberFormat kind = nfGeneral;
  switch (AKind) {
    case TTypedValue::tvDate: id = 14, kind = nfShortDate; break;
    case TTypedValue::tvDateTime: id = 22, kind = nfShortDateTime; break;
    case TTypedValue::tvTime: id = 46, kind = nfTimeInterval; break;
    case TTypedValue::tvNumber:
    case TTypedValue::tvBoolean: return ACellFormat;
  }
  TsCellFormat f = AWorkbook.GetCellFormat(ACellFormat);
  if (f.UsedFormattingFields.Has(uffNumberFormat) && IsDateTimeFormat(AWorkbook.GetNumberFormat(f.NumberFormatIndex)))
    return ACellFormat;
  std::vector<std::string> codes;
  AddBuiltinBiffFormats(codes, AWorkbook.FormatSettings, id);
  f.NumberFormatIndex = AWorkbook.NumFormatList().AddFormat(codes[size_t(id)], id);
  f.NumberFormat = kind;
  f.NumberFormatStr = codes[size_t(id)];
  f.UsedFormattingFields.Include(uffNumberFormat);
  return AWorkbook.AddCellFormat(f);
}

void WriteTypedValue(TsWorksheet& AWs, TCell* ACell, const TTypedValue& AValue, int32_t AFormat) {
  switch (AValue.Kind) {
    case TTypedValue::tvNumber:
    case TTypedValue::tvTime: AWs.WriteNumber(ACell, AValue.Value == 0 ? 0.0 : AValue.Value); break;
    case TTypedValue::tvDate:
    case TTypedValue::tvDateTime: AWs.WriteDateTime(ACell, AValue.Value); break;
    case TTypedValue::tvBoolean: AWs.WriteBoolValue(ACell, AValue.Value != 0); break;
  }
  ACell->FormatIndex = AFormat;
}
