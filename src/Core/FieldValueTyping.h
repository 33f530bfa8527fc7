#pragma once
// The one rule by which a value of a data set takes its cell in a workbook, for the
// report run and the data preview's export alike: its field's kind first, then the
// value's own kind, then (by the caller) its text.
#include <cstddef>
#include <optional>

#include "Core/DataSetView.h"
#include "Spreadsheet/ExcelValueTyping.h"

// The typed cell value of record ARecord, field AField; nullopt where the text decides
// (ReadCellNumber, then a date, else text): a text field, a binary one, NULL, a text of
// another form than its field's kind (a number field's "N/A", a date field's
// "infinity"), a value that is no finite number.
//  - A number field (integer or floating): a number, whatever form its text has
//    ("1e-05", "0.30000000000000004", a numeric of 38 digits: the nearest double). A
//    whole number of more than 15 digits of an integer field, or held as an integer,
//    keeps the text rule: a double would change an identifier's last digits.
//  - A boolean field: TRUE or FALSE for its numbers 1 and 0 and its texts t/f,
//    true/false, 1/0.
//  - A date, date-time or time field: a date, date and time (to the millisecond) or
//    duration, from the database's ISO text.
//  - A value held as a number in a field of another kind (a database that types each
//    value): that number.
std::optional<TTypedValue> TypedFieldValue(const TDataSetView& AData, size_t ARecord, int AField);
