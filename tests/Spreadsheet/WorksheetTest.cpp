/*
 * Exercises the worksheet API against a fresh English workbook with one sheet per test. It covers
 * typed writes and how they read back as text, cells created by reads, and the rules for clearing
 * formulas and text. It also covers date display by language, the cached bounds, row and column
 * records, comments, hyperlinks, merges, and formats and fonts. Each test writes through the
 * sheet, then checks the stored cell, the record lists or the workbook tables, so the expectations
 * pin down how writes interact.
 */
#include "Spreadsheet/Worksheet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"

namespace {

// gtest builds the fixture anew for each test, so S always starts in an empty workbook; S may use
// Book in its initialiser because members initialise in declaration order.
struct Sheet : ::testing::Test {
  TsWorkbook Book{langEN};
  TsWorksheet* S = Book.AddWorksheet("Sheet1");
};

}  // namespace

TEST_F(Sheet, TypedWritesReadBackAsText) {
  S->WriteNumber(0, 0, 0.1);
  S->WriteNumber(0, 1, 1234.5);
  S->WriteNumber(0, 2, -2.5e20);
  S->WriteUTF8Text(1, 0, "text");
  S->WriteBoolValue(S->GetCell(1, 1), true);
  S->WriteErrorValue(S->GetCell(1, 2), errDivideByZero);
  // An unsupported-formula error reads as a placeholder text rather than as a spreadsheet error
  // code, and errOK reads as empty text.
  S->WriteErrorValue(S->GetCell(1, 3), errFormulaNotSupported);
  S->WriteErrorValue(S->GetCell(1, 4), errOK);
  // NaN and infinity are stored as numbers but both read back as empty text, as the case table
  // expects.
  S->WriteNumber(2, 0, std::nan(""));
  S->WriteNumber(2, 1, INFINITY);
  struct Case {
    uint32_t Row, Col;
    const char* Text;
  } cases[] = {{0, 0, "0.1"}, {0, 1, "1234.5"}, {0, 2, "-2.5E20"}, {1, 0, "text"}, {1, 1, "TRUE"},
               {1, 2, "#DIV/0!"}, {1, 3, "<FORMULA?>"}, {1, 4, ""}, {2, 0, ""}, {2, 1, ""}};
  // The large value reads back in exponent form with an upper-case E ("-2.5E20"), while 0.1 and
  // 1234.5 keep plain decimals.
  for (const auto& c : cases) EXPECT_EQ(S->ReadAsUTF8Text(c.Row, c.Col), c.Text) << c.Row << "," << c.Col;
  // Reading as text only formats the value; the stored content type stays numeric.
  EXPECT_EQ(S->FindCell(0, 0)->ContentType, cctNumber);
}

TEST_F(Sheet, ReadingAMissingCellCreatesIt) {
  // With no cells the last row index is 0.
  EXPECT_EQ(S->GetLastRowIndex(), 0u);
  // Reading position (7,3) creates the cell, which pushes both last indexes out to 7 and 3.
  EXPECT_EQ(S->ReadAsUTF8Text(7, 3), "");
  ASSERT_NE(S->FindCell(7, 3), nullptr);
  EXPECT_EQ(S->GetLastRowIndex(), 7u);
  EXPECT_EQ(S->GetLastColIndex(), 3u);
  // A null cell reads as empty text.
  EXPECT_EQ(S->ReadAsUTF8Text(nullptr), "");
}

TEST_F(Sheet, NumberOnFormulaCellKeepsFormula) {
  PCell c = S->WriteFormula(0, 0, "=SUM(A2:A3)");
  EXPECT_EQ(c->ContentType, cctFormula);
  // The leading '=' is stripped before the formula text is stored.
  EXPECT_EQ(c->FormulaValue, "SUM(A2:A3)");
  // Writing a number changes only the content type; FormulaValue stays, so HasFormula still holds.
  S->WriteNumber(c, 5);
  EXPECT_EQ(c->ContentType, cctNumber);
  EXPECT_TRUE(HasFormula(c));
  EXPECT_EQ(S->ReadFormulaAsString(c), "SUM(A2:A3)");
  // An empty formula leaves the content type alone and clears the text.
  S->WriteFormula(c, "");
  EXPECT_EQ(c->ContentType, cctNumber);
  EXPECT_FALSE(HasFormula(c));
  EXPECT_EQ(S->ReadFormulaAsString(nullptr), "");
}

TEST_F(Sheet, EmptyTextRemovesOrBlanks) {
  S->WriteUTF8Text(0, 0, "plain");
  // A plain cell with nothing else to keep is removed, and the write returns null.
  EXPECT_EQ(S->WriteUTF8Text(0, 0, ""), nullptr);
  EXPECT_EQ(S->FindCell(0, 0), nullptr);

  PCell fmt = S->WriteUTF8Text(1, 0, "formatted");
  S->WriteBackgroundColor(fmt, scRed);
  PCell com = S->WriteUTF8Text(1, 1, "commented");
  S->WriteComment(com, "note");
  PCell frm = S->WriteFormula(1, 2, "A1");
  S->MergeCells(2, 0, 2, 1);
  PCell mer = S->FindCell(2, 0);
  S->WriteUTF8Text(mer, "merged");
  // Cells that hold a format, a comment, a formula or merge membership survive empty text: each
  // stays in place as cctEmpty with its formula text cleared.
  for (PCell c : {fmt, com, frm, mer}) {
    S->WriteUTF8Text(c, "");
    ASSERT_EQ(S->FindCell(c->Row, c->Col), c);
    EXPECT_EQ(c->ContentType, cctEmpty);
    EXPECT_TRUE(c->FormulaValue.empty());
  }

  PCell link = S->WriteUTF8Text(3, 0, "shown");
  S->WriteHyperlink(link, "https://example.com/x");
  // A hyperlink cell does not become empty; it falls back to showing the link target as its text.
  S->WriteUTF8Text(link, "");
  EXPECT_EQ(link->ContentType, cctUTF8String);
  EXPECT_EQ(link->UTF8StringValue, "https://example.com/x");
  PCell fileLink = S->WriteHyperlink(3, 1, "file:///tmp/a%20b.xlsx");
  S->WriteUTF8Text(fileLink, "");
  // For a file link the shown text is the local path with the scheme removed and %20 decoded to a
  // space.
  EXPECT_EQ(fileLink->UTF8StringValue, "/tmp/a b.xlsx");
}

TEST_F(Sheet, DateTimeWithoutNumberFormat) {
  // A second workbook in Chinese shows that the language alone changes date order and clock style.
  TsWorkbook zh(langZH);
  TsWorksheet* z = zh.AddWorksheet("S");
  struct Case {
    double V;
    const char* En;
    const char* Zh;
  } cases[] = {{45000, "03/15/23", "23/03/15"},
               {45000.5, "03/15/23 12:00 PM", "23/03/15 12:00"},
               {0.75, "18:00:00", "18:00:00"}};
  // A whole serial shows the date only, a fraction adds the time, and a value below 1 shows the
  // time only. 45000.5 gives noon; 0.75 gives 18:00. English puts month before day with a 12-hour
  // clock; Chinese puts year first with a 24-hour clock.
  for (const auto& c : cases) {
    S->WriteDateTime(0, 0, c.V);
    z->WriteDateTime(0, 0, c.V);
    EXPECT_EQ(S->ReadAsUTF8Text(0, 0), c.En) << c.V;
    EXPECT_EQ(z->ReadAsUTF8Text(0, 0), c.Zh) << c.V;
  }
  // NaN written as a date reads as empty text.
  S->WriteDateTime(0, 0, std::nan(""));
  EXPECT_EQ(S->ReadAsUTF8Text(0, 0), "");
}

TEST_F(Sheet, Bounds) {
  // With no cells, the first indexes hold the all-ones sentinel and the last indexes hold 0.
  EXPECT_EQ(S->GetFirstRowIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(S->GetFirstColIndex(), 0xFFFFFFFFu);
  EXPECT_EQ(S->GetLastRowIndex(), 0u);
  EXPECT_EQ(S->GetLastColIndex(), 0u);
  S->WriteNumber(5, 7, 1);
  S->WriteNumber(3, 9, 1);
  EXPECT_EQ(S->GetFirstRowIndex(), 3u);
  EXPECT_EQ(S->GetLastRowIndex(), 5u);
  EXPECT_EQ(S->GetFirstColIndex(), 7u);
  EXPECT_EQ(S->GetLastColIndex(), 9u);
  // A row record at 10 and a column record at 1 widen the bounds. The occupied bounds count only
  // cells, so they stay at 5 and 9.
  S->WriteRowHeight(10, 2);
  S->WriteColWidth(1, 20);
  EXPECT_EQ(S->GetLastRowIndex(), 10u);
  EXPECT_EQ(S->GetFirstColIndex(), 1u);
  EXPECT_EQ(S->GetLastOccupiedRowIndex(), 5u);
  EXPECT_EQ(S->GetLastOccupiedColIndex(), 9u);
  // Removing a cell does not shrink the caches; UpdateCaches does.
  S->WriteUTF8Text(5, 7, "x");
  S->WriteUTF8Text(5, 7, "");
  // Cell (5,7) is gone and the row records are dropped, yet the last row stays 10 until the caches
  // are recomputed.
  S->RemoveAllRows();
  EXPECT_EQ(S->GetLastRowIndex(), 10u);
  S->UpdateCaches();
  // Only cell (3,9) is left, so the last row becomes 3, while column 1's width record still sets
  // the first column.
  EXPECT_EQ(S->GetLastRowIndex(), 3u);
  EXPECT_EQ(S->GetFirstColIndex(), 1u);
  // RemoveCell hands back the detached cell; a second removal finds nothing and returns null.
  auto removed = S->RemoveCell(3, 9);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->Col, 9u);
  EXPECT_EQ(S->RemoveCell(3, 9), nullptr);
}

// Heights for a run of rows: rows with records of their own (all, some or none of the
// run) get the height, rows outside the run keep theirs, and every row of the run has
// one record.
TEST_F(Sheet, RowHeightsOverARun) {
  struct TCase {
    const char* Name;
    std::vector<uint32_t> Existing;
  } cases[] = {{"none", {}}, {"all", {10, 11, 12, 13}}, {"some", {11, 13}}, {"around", {9, 10, 11, 12, 13, 14}}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    // The sheet is shared across the loop, so each case starts by clearing the row records.
    S->RemoveAllRows();
    for (uint32_t r : t.Existing) S->WriteRowHeight(r, 2);
    S->WriteRowHeights(10, 4, 5);
    for (uint32_t r = 10; r < 14; ++r) EXPECT_EQ(S->GetRowHeight(r), 5.0f) << r;
    for (uint32_t r : t.Existing) {
      if (r < 10 || r >= 14) {
        EXPECT_EQ(S->GetRowHeight(r), 2.0f) << r;
      }
    }
    size_t inRun = 0;
    // Counts records in rows 10 to 13. Four means rows that already had a record were updated in
    // place, not duplicated.
    for (size_t k = 0; k < S->Rows().Count(); ++k) inRun += S->Rows()[k]->Row >= 10 && S->Rows()[k]->Row < 14;
    EXPECT_EQ(inRun, 4u);
  }
}

TEST_F(Sheet, RowsAndColumns) {
  // Without records the defaults apply: row height 1 and column width 12.
  EXPECT_EQ(S->GetRowHeight(4), 1.0f);
  EXPECT_EQ(S->GetColWidth(4), 12.0f);
  EXPECT_EQ(S->FindRow(4), nullptr);
  S->WriteRowHeight(4, 2.5f);
  S->WriteColWidth(2, 30);
  TCol info;
  info.Width = 8;
  info.Hidden = true;
  S->WriteColInfo(3, info);
  S->SetColHidden(2, true);
  EXPECT_EQ(S->GetRowHeight(4), 2.5f);
  EXPECT_EQ(S->GetColWidth(2), 30.0f);
  EXPECT_TRUE(S->FindCol(2)->Hidden);
  EXPECT_FALSE(S->FindCol(3)->Hidden);  // only the width is taken
  // GetCol creates a record whose width starts at 0, not at the sheet default.
  EXPECT_EQ(S->GetCol(7)->Width, 0.0f);
  PRow r = S->FindRow(4);
  // Inserting at index 2 shifts row records at or after it down by one. The record for row 4
  // becomes row 5 and is the same object.
  S->Rows().InsertIndex(2);
  EXPECT_EQ(r->Row, 5u);
  EXPECT_EQ(S->FindRow(5), r);
}

// Column records are runs: one column written inside a run splits it, insertion
// splits a run that spans the insertion point.
TEST_F(Sheet, ColumnRuns) {
  // Renders each column record as first-last:width plus "h" when hidden, so the whole run list
  // compares as one string.
  auto runs = [&] {
    std::string out;
    for (size_t i = 0; i < S->Cols().Count(); ++i) {
      const TCol& c = *S->Cols()[i];
      out += std::to_string(c.Col) + "-" + std::to_string(c.LastCol) + ":" + std::to_string(int(c.Width)) +
             (c.Hidden ? "h " : " ");
    }
    return out;
  };
  S->Cols().Append(TCol{2, 9, 15, false});
  S->Cols().Append(TCol{10, 11, 15, false});  // touches and matches: extends the run
  S->Cols().Append(TCol{12, 12, 15, true});
  EXPECT_EQ(runs(), "2-11:15 12-12:15h ");
  EXPECT_EQ(S->FindCol(7), S->Cols()[0]);
  EXPECT_EQ(S->FindCol(1), nullptr);
  EXPECT_EQ(S->GetColWidth(11), 15.0f);
  // Width 30 at column 5 splits the run 2-11 into 2-4, 5 and 6-11.
  S->WriteColWidth(5, 30);
  EXPECT_EQ(runs(), "2-4:15 5-5:30 6-11:15 12-12:15h ");
  S->WriteColWidth(2, 20);  // at the start of a run
  S->SetColHidden(11, true);  // at its end
  EXPECT_EQ(runs(), "2-2:20 3-4:15 5-5:30 6-10:15 11-11:15h 12-12:15h ");
  // Inserting at 8 splits 6-10 into 6-7 and 9-11 and shifts every later run right by one; column 8
  // gets no record.
  S->InsertCol(8);
  EXPECT_EQ(runs(), "2-2:20 3-4:15 5-5:30 6-7:15 9-11:15 12-12:15h 13-13:15h ");
  EXPECT_EQ(S->GetColWidth(8), 12.0f);  // the new column has the default width
  // After recomputing, the last column is 13, the end of the shifted hidden run.
  S->UpdateCaches();
  EXPECT_EQ(S->GetLastColIndex(), 13u);
}

TEST_F(Sheet, Comments) {
  PCell c = S->WriteComment(0, 0, "one");
  EXPECT_TRUE(S->HasComment(c));
  // Rewriting replaces the text in the existing record, so the count stays 1.
  S->WriteComment(c, "two");
  EXPECT_EQ(S->ReadComment(c), "two");
  EXPECT_EQ(S->Comments().Count(), 1u);
  // Empty text deletes the record.
  S->WriteComment(c, "");
  EXPECT_FALSE(S->HasComment(c));
  EXPECT_EQ(S->Comments().Count(), 0u);
  EXPECT_EQ(S->ReadComment(nullptr), "");
}

TEST_F(Sheet, Hyperlinks) {
  // On an empty cell the link text shows; the default font switches to font 1.
  PCell a = S->WriteHyperlink(0, 0, "#Sheet2!A1", "tip");
  // The leading '#' of an internal target is dropped from the shown text.
  EXPECT_EQ(a->UTF8StringValue, "Sheet2!A1");
  EXPECT_EQ(S->ReadCellFormat(a).FontIndex, 1);
  EXPECT_EQ(S->ReadHyperlink(a).Tooltip, "tip");
  // Replacing a link whose text the cell still shows replaces the text.
  S->WriteHyperlink(a, "https://a.example/");
  EXPECT_EQ(a->UTF8StringValue, "https://a.example/");
  // Removing keeps the text and puts the default font back.
  S->WriteHyperlink(a, "");
  EXPECT_FALSE(S->HasHyperlink(a));
  EXPECT_EQ(a->UTF8StringValue, "https://a.example/");
  EXPECT_EQ(S->ReadCellFormat(a).FontIndex, 0);
  // A cell with other text keeps it.
  PCell b = S->WriteUTF8Text(1, 0, "Report");
  S->WriteHyperlink(b, "file:///home/u/r.xlsx#Sheet1!B2");
  EXPECT_EQ(b->UTF8StringValue, "Report");
  EXPECT_EQ(S->FindHyperlink(b)->Target, "file:///home/u/r.xlsx#Sheet1!B2");
  PCell c = S->WriteHyperlink(2, 0, "file:///home/u/r.xlsx#Sheet1!B2");
  // On an empty cell a file link shows its path without the scheme, keeping the fragment.
  EXPECT_EQ(c->UTF8StringValue, "/home/u/r.xlsx#Sheet1!B2");
  // A cell in another font keeps it.
  PCell d = S->WriteUTF8Text(3, 0, "bold");
  S->WriteFont(d, 2);
  S->WriteHyperlink(d, "https://b.example/");
  // Font 2 is not the default, so both adding and removing the link leave it in place.
  EXPECT_EQ(S->ReadCellFormat(d).FontIndex, 2);
  S->WriteHyperlink(d, "");
  EXPECT_EQ(S->ReadCellFormat(d).FontIndex, 2);
  // A cell without a link still yields a record carrying the cell's row, with an empty target.
  TsHyperlink none = S->ReadHyperlink(d);
  EXPECT_EQ(none.Row, 3u);
  EXPECT_EQ(none.Target, "");
}

TEST_F(Sheet, Merges) {
  // A one-cell range is not stored.
  S->MergeCells(1, 1, 1, 1);
  EXPECT_EQ(S->MergedCells().Count(), 0u);
  S->MergeCells("B2:C3");
  for (uint32_t r = 1; r <= 2; ++r)
    for (uint32_t c = 1; c <= 2; ++c) {
      PCell cell = S->FindCell(r, c);
      ASSERT_NE(cell, nullptr);
      EXPECT_TRUE(S->IsMerged(cell));
      // Every cell of the range is created and resolves to the top-left cell as its base.
      EXPECT_EQ(S->FindMergeBase(cell), S->FindCell(1, 1));
    }
  EXPECT_TRUE(S->IsMergeBase(S->FindCell(1, 1)));
  EXPECT_FALSE(S->IsMergeBase(S->FindCell(2, 2)));
  uint32_t r1, c1, r2, c2;
  ASSERT_TRUE(S->FindMergedRange(S->FindCell(2, 2), r1, c1, r2, c2));
  EXPECT_EQ(GetCellRangeString(r1, c1, r2, c2), "B2:C3");
  // Re-merging with the same top-left replaces the extent; cells left outside lose
  // the flag.
  S->MergeCells(1, 1, 1, 3);
  EXPECT_EQ(S->MergedCells().Count(), 1u);
  EXPECT_FALSE(S->IsMerged(S->FindCell(2, 2)));
  EXPECT_TRUE(S->IsMerged(S->FindCell(1, 3)));
  // Overlapping ranges are not checked; the lookup takes the first by top-left.
  S->MergeCells("$A$1:$B$2");
  EXPECT_EQ(S->MergedCells().Count(), 2u);
  ASSERT_TRUE(S->FindMergedRange(S->FindCell(1, 1), r1, c1, r2, c2));
  EXPECT_EQ(r1, 0u);
  // Text that is no range does nothing.
  S->MergeCells("nonsense");
  EXPECT_EQ(S->MergedCells().Count(), 2u);
  // Corners the wrong way round are stored, no cell flagged.
  S->MergeCells(10, 10, 8, 8);
  EXPECT_NE(S->MergedCells().FindByRowCol(10, 10), nullptr);
  EXPECT_EQ(S->FindCell(9, 9), nullptr);
  // A huge merged area does not create every cell.
  S->MergeCells(0, 20, 1048575, 16383);
  EXPECT_LT(S->GetCellCount(), 100u);
  EXPECT_TRUE(S->IsMerged(S->FindCell(0, 20)));
}

TEST_F(Sheet, FormatsAndFonts) {
  PCell c = S->WriteNumber(0, 0, 1);
  // Index 4 throws even after the list grows past it, while 5, the second added font, is accepted.
  EXPECT_THROW(S->WriteFont(c, 4), ESpreadsheetError);
  EXPECT_THROW(S->WriteFont(c, -1), ESpreadsheetError);
  EXPECT_THROW(S->WriteFont(c, 99), ESpreadsheetError);
  Book.AddFont("Courier", 9, {}, scBlack);
  Book.AddFont("Courier", 11, {}, scBlack);
  EXPECT_THROW(S->WriteFont(c, 4), ESpreadsheetError);
  S->WriteFont(c, 5);
  EXPECT_EQ(S->ReadCellFont(c)->Size, 11.0f);
  EXPECT_TRUE(S->ReadUsedFormatting(c).Has(uffFont));
  // The new font is appended at index 6. Asking again with the name in lower case finds it instead
  // of adding a font, and changing only the style appends index 7.
  int idx = S->WriteFont(c, "Times", 12, {fssBold}, scRed);
  EXPECT_EQ(idx, 6);
  EXPECT_EQ(S->WriteFont(c, "times", 12, {fssBold}, scRed), 6);
  EXPECT_EQ(S->WriteFontStyle(c, {fssItalic}), 7);
  EXPECT_EQ(S->ReadCellFont(c)->FontName, "Times");
  EXPECT_EQ(S->ReadCellFont(nullptr)->FontName, "Arial");

  PCell b = S->GetCell(1, 0);
  S->WriteBackgroundColor(b, scRed);
  EXPECT_EQ(S->ReadBackgroundColor(b), scRed);
  S->WriteBackground(b, fsGray50, scBlue, scTransparent);
  EXPECT_EQ(S->ReadBackgroundColor(b), scTransparent);
  S->WriteBackground(b, fsSolidFill, scGreen, scTransparent);
  EXPECT_EQ(S->ReadCellFormat(b).Background.BgColor, scGreen);
  // A transparent colour removes the background field, and with nothing else in use the cell falls
  // back to format 0.
  S->WriteBackgroundColor(b, scTransparent);
  EXPECT_FALSE(S->ReadUsedFormatting(b).Has(uffBackground));
  EXPECT_EQ(b->FormatIndex, 0);

  TsCellFormat f = S->ReadCellFormat(b);
  f.UsedFormattingFields.Include(uffHorAlign);
  f.HorAlignment = haCenter;
  f.UsedFormattingFields.Include(uffBorder);
  f.Border.Include(cbNorth);
  S->WriteCellFormat(b, f);
  EXPECT_EQ(S->ReadHorAlignment(b), haCenter);
  EXPECT_EQ(S->ReadVertAlignment(b), vaDefault);
  EXPECT_TRUE(S->ReadCellBorders(b).Has(cbNorth));
  int formats = Book.GetNumCellFormats();
  // The same format on another cell reuses the existing workbook entry instead of adding one.
  S->WriteCellFormat(S->GetCell(2, 0), f);
  EXPECT_EQ(Book.GetNumCellFormats(), formats);
  EXPECT_EQ(S->FindCell(2, 0)->FormatIndex, b->FormatIndex);
}

TEST_F(Sheet, CopyFormat) {
  PCell src = S->WriteUTF8Text(0, 0, "x");
  S->WriteBackgroundColor(src, scRed);
  // Copying to a missing position creates the cell, giving it the source's format index and no
  // content.
  S->CopyFormat(src, 5, 5);
  PCell dst = S->FindCell(5, 5);
  ASSERT_NE(dst, nullptr);
  EXPECT_EQ(dst->FormatIndex, src->FormatIndex);
  EXPECT_EQ(dst->ContentType, cctEmpty);

  // Into another workbook: fonts and number formats are looked up there.
  S->WriteFont(src, "Courier", 9, {fssBold}, scBlue);
  TsCellFormat f = S->ReadCellFormat(src);
  f.UsedFormattingFields.Include(uffNumberFormat);
  f.NumberFormatIndex = Book.AddNumberFormat("0.000");
  f.NumberFormatStr = "0.000";
  S->WriteCellFormat(src, f);
  TsWorkbook other(langEN);
  TsWorksheet* o = other.AddWorksheet("O");
  other.AddNumberFormat("#,##0");
  PCell t = o->WriteNumber(0, 0, 2);
  // The font and number format are matched or added in the target's own tables. The index
  // therefore resolves to "0.000" there, although the target already holds a different format.
  o->CopyFormat(*S, src, t);
  const TsFont* font = o->ReadCellFont(t);
  EXPECT_EQ(font->FontName, "Courier");
  EXPECT_TRUE(font->Style.Has(fssBold));
  TsCellFormat tf = o->ReadCellFormat(t);
  EXPECT_EQ(other.GetNumberFormat(tf.NumberFormatIndex)->FormatCode, "0.000");
  EXPECT_EQ(o->ReadBackgroundColor(t), scRed);
}
