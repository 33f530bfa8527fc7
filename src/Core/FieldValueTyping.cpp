/*
 * Decides how one cell of a data set becomes a typed workbook value, or returns nullopt so the
 * caller writes it by its text. KindOfField maps the field's declared type to the typed kind that
 * field asks for. TypedFieldValue then combines that kind with the stored value's own kind. A
 * value stored as a number or boolean becomes a number or boolean directly; a value stored as text
 * is parsed by ReadTypedText only when its field asks for a typed kind.
 */
#include "Core/FieldValueTyping.h"

#include <cmath>

namespace {

// A whole number of more digits than a double holds (an order number, an ID) keeps them
// all as text: as a number its last digits would change.
constexpr double kLongestWhole = 1e15;

// Text and binary fields give nullopt, so their text decides; the final return covers any enum
// value the switch does not name.
std::optional<TTypedValue::TKind> KindOfField(TFieldType AType) {
  switch (AType) {
    case TFieldType::ftInteger:
    case TFieldType::ftFloat: return TTypedValue::tvNumber;
    case TFieldType::ftBoolean: return TTypedValue::tvBoolean;
    case TFieldType::ftDate: return TTypedValue::tvDate;
    case TFieldType::ftDateTime: return TTypedValue::tvDateTime;
    case TFieldType::ftTime: return TTypedValue::tvTime;
    case TFieldType::ftString:
    case TFieldType::ftBlob: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TTypedValue> TypedFieldValue(const TDataSetView& AData, size_t ARecord, int AField) {
  if (AField < 0 || AField >= AData.FieldCount()) return std::nullopt;
  const TValue::TKind kind = AData.KindAt(ARecord, AField);
  if (kind == TValue::vkNull) return std::nullopt;
  const std::optional<TTypedValue::TKind> fieldKind = KindOfField(AData.FieldDef(AField).DataType);
  if (kind == TValue::vkInteger || kind == TValue::vkFloat || kind == TValue::vkBoolean) {
    const double n = *AData.NumberAt(ARecord, AField);
    if (!std::isfinite(n)) return std::nullopt;
    // A boolean field holding 0 or 1 becomes FALSE or TRUE. A boolean field holding 5 as an
    // integer falls through to be the number 5.
    if (fieldKind == TTypedValue::tvBoolean && (n == 0 || n == 1)) return TTypedValue{TTypedValue::tvBoolean, n};
    // A value stored as boolean in a field of another kind still writes TRUE or FALSE, with any
    // nonzero number as TRUE.
    if (kind == TValue::vkBoolean) return TTypedValue{TTypedValue::tvBoolean, n != 0 ? 1.0 : 0.0};
    // Example: the stored integer 1234567890123456 (16 digits, at least 1e15) gives nullopt, so
    // its digits are written as text; a float of that size stays a number.
    if (kind == TValue::vkInteger && std::fabs(n) >= kLongestWhole) return std::nullopt;
    return TTypedValue::Number(n);
  }
  if (!fieldKind || kind != TValue::vkText) return std::nullopt;
  std::optional<TTypedValue> typed = ReadTypedText(*fieldKind, AData.TextViewAt(ARecord, AField));
  // This checks the declared ftInteger type, not the stored kind: a text in an integer field that
  // parses to 15 or more digits also keeps the text rule.
  if (typed && AData.FieldDef(AField).DataType == TFieldType::ftInteger && std::fabs(typed->Value) >= kLongestWhole)
    return std::nullopt;
  return typed;
}
