#include "Spreadsheet/TypedCellWrite.h"

#include <gtest/gtest.h>

#include "Spreadsheet/FormatSettings.h"

// The format a typed value gets shows all it holds: a reader rounds what a format
// leaves out, so a time with seconds or milliseconds would show as the next minute, or
// 23:59:59.999 as the next day.
TEST(TypedCellWrite, TheFormatShowsWhatTheValueHolds) {
  using K = TTypedValue;
  const double dec31 = 45657;
  struct TCase {
    TTypedValue Value;
    const char* Code;  // nullptr: the built-in format of that id
    int32_t Id;
  } cases[] = {
      {{K::tvNumber, 1.5}, "", -1},
      {{K::tvDate, dec31}, nullptr, 14},
      {{K::tvDateTime, dec31 + 0.5}, nullptr, 22},
      {{K::tvDateTime, dec31 + 86399000 / 86400000.0}, "yyyy-mm-dd hh:mm:ss", -1},
      {{K::tvDateTime, dec31 + 86399999 / 86400000.0}, "yyyy-mm-dd hh:mm:ss.000", -1},
      {{K::tvTime, 1.5}, nullptr, 46},
      {{K::tvTime, 86399999 / 86400000.0}, "[h]:mm:ss.000", -1},
      {{K::tvBoolean, 1}, "\"TRUE\";\"TRUE\";\"FALSE\"", -1},
  };
  TFormatSettings fs;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value.Value);
    const TTypedFormat f = TypedValueFormat(c.Value, fs);
    EXPECT_EQ(f.BuiltinId, c.Id);
    if (c.Code) {
      EXPECT_EQ(f.Code, c.Code);
    } else {
      EXPECT_FALSE(f.Code.empty());
    }
  }
}
