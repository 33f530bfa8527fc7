/*
 * Checks the free helper functions against hand-worked values, one family per test. The families
 * are A1-style cell and range text in both directions, error texts, format detection from a file
 * name, hyperlink splitting, HTML lengths and colours, tints, fractions, and the initializers of
 * format, cell and page-layout records. No workbook or sheet is built; each helper is called
 * directly on literals.
 */
#include "Spreadsheet/SpreadUtils.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(SpreadUtilsTest, ParseCellStringTable) {
  // One row per input: whether it parses, the expected zero-based row and column, and whether each
  // part is relative (a `$` before a part makes it absolute).
  struct Case {
    const char* Text;
    bool Ok;
    uint32_t Row, Col;
    bool RelRow, RelCol;
  } cases[] = {
      {"A1", true, 0, 0, true, true},          {"B3", true, 2, 1, true, true},
      {"$b$3", true, 2, 1, false, false},       {"$B3", true, 2, 1, true, false},
      {"B$3", true, 2, 1, false, true},         {"AA10", true, 9, 26, true, true},
      {"XFD1048576", true, 1048575, 16383, true, true},
      {"", false, 0, 0, false, false},          {"A1:", false, 0, 0, false, false},
      {"1A", false, 0, 0, false, false},        {"A", false, 0, 0, false, false},
      {"A$", false, 0, 0, false, false},        {"A0", false, 0, 0, false, false},
      {"12", false, 0, 0, false, false},        {"A1B", false, 0, 0, false, false},
      {"A-1", false, 0, 0, false, false},       {"ZZZZ1", false, 0, 0, false, false},
      {"A99999999999", false, 0, 0, false, false},
  };
  // Worked example: in "AA10", AA counts as 1*26+1 = 27, so column index 26, and row 10 is index
  // 9; in "XFD" the sum is 24*676+6*26+4 = 16384, so index 16383.
  for (const auto& c : cases) {
    // Start from 7 so a failed parse that still wrote zeros would not pass as row 0, column 0.
    uint32_t r = 7, col = 7;
    TsRelFlags f;
    EXPECT_EQ(ParseCellString(c.Text, r, col, f), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(r, c.Row) << c.Text;
      EXPECT_EQ(col, c.Col) << c.Text;
      EXPECT_EQ(f.Has(rfRelRow), c.RelRow) << c.Text;
      EXPECT_EQ(f.Has(rfRelCol), c.RelCol) << c.Text;
    }
  }
}

TEST(SpreadUtilsTest, ParseCellRangeString) {
  uint32_t r1, c1, r2, c2;
  TsRelFlags f;
  // The second corner's marks go into the flags rfRelRow2 and rfRelCol2, separate from the first
  // corner's.
  ASSERT_TRUE(ParseCellRangeString("$A$1:C5", r1, c1, r2, c2, f));
  EXPECT_EQ(r1, 0u);
  EXPECT_EQ(c1, 0u);
  EXPECT_EQ(r2, 4u);
  EXPECT_EQ(c2, 2u);
  EXPECT_FALSE(f.Has(rfRelRow));
  EXPECT_FALSE(f.Has(rfRelCol));
  EXPECT_TRUE(f.Has(rfRelRow2));
  EXPECT_TRUE(f.Has(rfRelCol2));
  // The corners are not put in order.
  ASSERT_TRUE(ParseCellRangeString("D4:B2", r1, c1, r2, c2));
  EXPECT_EQ(r1, 3u);
  EXPECT_EQ(r2, 1u);
  // A lone cell is not a range: the colon and the second corner are both needed.
  EXPECT_FALSE(ParseCellRangeString("B2", r1, c1, r2, c2));
  EXPECT_FALSE(ParseCellRangeString("B2:", r1, c1, r2, c2));
  EXPECT_FALSE(ParseCellRangeString("x:B2", r1, c1, r2, c2));
}

TEST(SpreadUtilsTest, ColumnAndCellStrings) {
  EXPECT_EQ(GetColString(0), "A");
  EXPECT_EQ(GetColString(25), "Z");
  EXPECT_EQ(GetColString(26), "AA");
  // 701 is ZZ (26*26+26 = 702, minus one) and 702 is the first three-letter column, AAA.
  EXPECT_EQ(GetColString(701), "ZZ");
  EXPECT_EQ(GetColString(702), "AAA");
  EXPECT_EQ(GetColString(16383), "XFD");
  EXPECT_EQ(GetCellString(2, 1), "B3");
  // Passing an empty flag set writes both parts absolute.
  EXPECT_EQ(GetCellString(2, 1, {}), "$B$3");
  // The last argument folds a one-cell range to its single cell; with false the range is written
  // out in full.
  EXPECT_EQ(GetCellRangeString(2, 1, 2, 1, rfAllRel, true), "B3");
  EXPECT_EQ(GetCellRangeString(2, 1, 2, 1, rfAllRel, false), "B3:B3");
  EXPECT_EQ(GetCellRangeString(0, 0, 4, 2, TsRelFlags{rfRelRow2, rfRelCol2}), "$A$1:C5");
  // Round trip over a spread of positions.
  for (uint32_t col : {0u, 25u, 26u, 701u, 702u, 16383u})
    for (uint32_t row : {0u, 9u, 1048575u}) {
      uint32_t r, c;
      // The round trip runs over the first and last column and row and the columns where the
      // letter count changes.
      ASSERT_TRUE(ParseCellString(GetCellString(row, col), r, c));
      EXPECT_EQ(r, row);
      EXPECT_EQ(c, col);
    }
}

TEST(SpreadUtilsTest, ErrorTextsAndFileFormats) {
  EXPECT_EQ(GetErrorValueStr(errOK), "");
  EXPECT_EQ(GetErrorValueStr(errDivideByZero), "#DIV/0!");
  EXPECT_EQ(GetErrorValueStr(errArgError), "#N/A");
  EXPECT_EQ(GetErrorValueStr(errFormulaNotSupported), "#FORMULA?");
  // Any value outside the known codes maps to one fallback text.
  EXPECT_EQ(GetErrorValueStr(TsErrorValue(200)), "#UNKNOWN ERROR");
  TsSpreadsheetFormat f;
  ASSERT_TRUE(GetFormatFromFileName("/x/a.XLSX", f));
  EXPECT_EQ(f, sfOOXML);
  ASSERT_TRUE(GetFormatFromFileName("b.csv", f));
  EXPECT_EQ(f, sfCSV);
  EXPECT_FALSE(GetFormatFromFileName("a.txt", f));
  EXPECT_FALSE(GetFormatFromFileName("dir.xlsx/noext", f));
}

TEST(SpreadUtilsTest, HyperlinkSplit) {
  std::string t, b;
  // The split is made at the first `#` only, so later `#` signs stay in the second part.
  SplitHyperlink("http://a/b#sec#2", t, b);
  EXPECT_EQ(t, "http://a/b");
  EXPECT_EQ(b, "sec#2");
  SplitHyperlink("plain", t, b);
  EXPECT_EQ(t, "plain");
  EXPECT_EQ(b, "");
}

TEST(SpreadUtilsTest, Lengths) {
  EXPECT_NEAR(HTMLLengthStrToPts("2.54cm"), 72, 1e-9);
  EXPECT_NEAR(HTMLLengthStrToPts("1", "in"), 72, 1e-9);
  // 12 px giving 9 pt means 0.75 pt per pixel; a bare number is taken as points, and the second
  // argument supplies the units when the text has none.
  EXPECT_NEAR(HTMLLengthStrToPts("12px"), 9, 1e-9);
  EXPECT_NEAR(HTMLLengthStrToPts("25.4mm"), 72, 1e-9);
  EXPECT_NEAR(HTMLLengthStrToPts("7"), 7, 1e-9);
  try {
    HTMLLengthStrToPts("3em");
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "Unknown length units");
  }
  try {
    HTMLLengthStrToPts("xpt");
    FAIL();
  } catch (const ESpreadsheetError& e) {
    EXPECT_STREQ(e.what(), "No valid number or units (xpt)");
  }
}

TEST(SpreadUtilsTest, Colours) {
  EXPECT_EQ(HTMLColorStrToColor(""), scNotDefined);
  // Both the six-digit form and the eight-digit form, which has a leading pair, give the same red.
  EXPECT_EQ(HTMLColorStrToColor("#FFFF0000"), scRed);
  EXPECT_EQ(HTMLColorStrToColor("#FF0000"), scRed);
  EXPECT_EQ(HTMLColorStrToColor("#0000FF"), scBlue);
  EXPECT_EQ(HTMLColorStrToColor("Silver"), 0xC0C0C0u);
  EXPECT_THROW(HTMLColorStrToColor("#GG"), ESpreadsheetError);
  EXPECT_EQ(ColorToHTMLColorStr(scRed), "#FF0000");
  EXPECT_EQ(ColorToHTMLColorStr(scRed, true), "00FF0000");
  // The top byte is dropped and the three low bytes come back in reverse order.
  EXPECT_EQ(LongRGBToExcelPhysical(0xFF123456), 0x563412u);
}

TEST(SpreadUtilsTest, Tint) {
  EXPECT_EQ(TintedColor(0x123456, 0), 0x123456u);
  EXPECT_EQ(TintedColor(scTransparent, 0.5), scTransparent);
  TsColor grey = TintedColor(scWhite, -0.5);
  // Red sits in the low byte, then green, then blue.
  uint32_t r = grey & 0xFF, g = (grey >> 8) & 0xFF, b = (grey >> 16) & 0xFF;
  EXPECT_EQ(r, g);
  EXPECT_EQ(g, b);
  EXPECT_NEAR(double(r), 128, 2);
  // Lightening black by half gives a middle grey too.
  TsColor light = TintedColor(scBlack, 0.5);
  EXPECT_NEAR(double(light & 0xFF), 128, 2);
  // Hue survives a tint: a darkened red stays red.
  TsColor darkRed = TintedColor(scRed, -0.5);
  EXPECT_GT(darkRed & 0xFF, 100u);
  EXPECT_EQ((darkRed >> 8) & 0xFF, 0u);
}

TEST(SpreadUtilsTest, FloatToFraction) {
  struct Case {
    double V;
    int64_t Max, Num, Den;
  } cases[] = {{0.75, 100, 3, 4}, {0.001, 100, 0, 100}, {0.5, 10, 1, 2}, {1.5, 10, 3, 2},
               {0.3333333333, 100, 1, 3}, {3.14159265, 100, 22, 7}, {-0.25, 10, -1, 4}, {2, 10, 2, 1}};
  for (const auto& c : cases) {
    int64_t n = 0, d = 0;
    // For 0.001 the numerator comes out 0 over the maximum, 100.
    FloatToFraction(c.V, c.Max, n, d);
    EXPECT_EQ(n, c.Num) << c.V;
    EXPECT_EQ(d, c.Den) << c.V;
  }
  int64_t n, d;
  // 1e19 lies above the largest int64 (about 9.22e18), so it cannot be a numerator; NaN has no
  // fraction at all.
  EXPECT_THROW(FloatToFraction(1e19, 100, n, d), ESpreadsheetError);
  EXPECT_THROW(FloatToFraction(std::nan(""), 100, n, d), ESpreadsheetError);
}

TEST(SpreadUtilsTest, RecordsAndBorders) {
  TsCellFormat a, b;
  InitFormatRecord(a);
  EXPECT_EQ(a.NumberFormatIndex, -1);
  EXPECT_EQ(a.Background.Style, fsNoFill);
  EXPECT_EQ(a.Background.FgColor, scTransparent);
  EXPECT_EQ(a.BorderStyles[cbSouth].LineStyle, lsThin);
  InitFormatRecord(b);
  EXPECT_TRUE(SameCellBorders(&a, &b));
  // A null record compares equal to a freshly initialized one that uses no borders.
  EXPECT_TRUE(SameCellBorders(nullptr, &b));
  // The difference counts only once borders are marked as used and a side is in the set.
  b.UsedFormattingFields.Include(uffBorder);
  b.Border.Include(cbSouth);
  EXPECT_FALSE(SameCellBorders(&a, &b));
  a = b;
  EXPECT_TRUE(SameCellBorders(&a, &b));
  // Styles of sides outside the set count too.
  a.BorderStyles[cbNorth].Color = scRed;
  EXPECT_FALSE(SameCellBorders(&a, &b));
  TCell cell;
  InitCell(3, 4, cell);
  EXPECT_EQ(cell.Row, 3u);
  EXPECT_EQ(cell.ContentType, cctEmpty);
  EXPECT_FALSE(HasFormula(&cell));
  cell.FormulaValue = "A1";
  EXPECT_TRUE(HasFormula(&cell));
  EXPECT_FALSE(HasFormula(nullptr));
  TsPageLayout pl;
  InitPageLayout(pl);
  EXPECT_EQ(pl.PageWidth, 210);
  EXPECT_EQ(pl.Copies, 1);
}
