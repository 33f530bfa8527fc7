#include "Core/FieldValueTyping.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

// A value takes its cell by its field's kind first: a server's number column is a
// number whatever its text, a text column's value is left to the text rule (nullopt),
// and a number a database holds as one is that number.
TEST(FieldValueTyping, TheFieldsKindDecidesBeforeTheText) {
  using K = TTypedValue;
  struct TCase {
    TFieldType Field;
    TValue Value;
    std::optional<K::TKind> Want;  // nullopt: the text rule decides
    double Number = 0;
  } cases[] = {
      {TFieldType::ftFloat, TValue::Text("1e-05"), K::tvNumber, 1e-05},
      {TFieldType::ftFloat, TValue::Text("0.30000000000000004"), K::tvNumber, 0.30000000000000004},
      {TFieldType::ftInteger, TValue::Text("-42"), K::tvNumber, -42},
      {TFieldType::ftInteger, TValue::Text("999999999999999"), K::tvNumber, 999999999999999.0},
      // An integer field's whole number of 16 or more digits (an order number) keeps
      // every digit as text; a floating field's is a number.
      {TFieldType::ftInteger, TValue::Text("202403021000306635"), {}},
      {TFieldType::ftInteger, TValue::Integer(202403021000306635), {}},
      {TFieldType::ftFloat, TValue::Text("1e15"), K::tvNumber, 1e15},
      {TFieldType::ftFloat, TValue::Text("12345678901234567890.0123456789"), K::tvNumber, 12345678901234567890.0123456789},
      {TFieldType::ftFloat, TValue::Text("NaN"), {}},
      {TFieldType::ftFloat, TValue::Null(), {}},
      {TFieldType::ftString, TValue::Text("1e-05"), {}},
      {TFieldType::ftString, TValue::Text("007"), {}},
      {TFieldType::ftString, TValue::Float(5e-5), K::tvNumber, 5e-5},
      {TFieldType::ftString, TValue::Integer(12345678901234567), {}},
      {TFieldType::ftString, TValue::Integer(42), K::tvNumber, 42},
      {TFieldType::ftBlob, TValue::Text("123"), {}},
      {TFieldType::ftBoolean, TValue::Text("t"), K::tvBoolean, 1},
      {TFieldType::ftBoolean, TValue::Text("0"), K::tvBoolean, 0},
      {TFieldType::ftBoolean, TValue::Integer(1), K::tvBoolean, 1},
      {TFieldType::ftBoolean, TValue::Integer(5), K::tvNumber, 5},
      {TFieldType::ftBoolean, TValue::Text("5"), {}},
      {TFieldType::ftDate, TValue::Text("2024-12-31"), K::tvDate, 45657},
      {TFieldType::ftDateTime, TValue::Text("2024-12-31 12:00:00"), K::tvDateTime, 45657.5},
      {TFieldType::ftDateTime, TValue::Text("infinity"), {}},
      {TFieldType::ftTime, TValue::Text("36:00:00"), K::tvTime, 1.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value.AsString() + " in field kind " + std::to_string(int(c.Field)));
    TDataSet ds;
    ds.AddField("v", c.Field);
    ds.Append();
    ds.SetValue(0, c.Value);
    std::optional<TTypedValue> got = TypedFieldValue(TDataSetView(&ds), 0, 0);
    ASSERT_EQ(got.has_value(), c.Want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Kind, *c.Want);
    EXPECT_DOUBLE_EQ(got->Value, c.Number);
  }
}
