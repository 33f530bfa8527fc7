/*
 * Checks the workbook: its default fonts, cell format and date settings per language; sheet naming
 * rules; font and number-format lookup; and file reading and writing through registered format
 * handlers. File tests use a temporary directory, plus a fake reader and writer that stand in for
 * a format. ErrorOf turns an ESpreadsheetError into its message text, so each expected failure is
 * compared as a string. It returns "(no error)" on success, so an unexpected success shows up as a
 * plain mismatch.
 */
#include "Spreadsheet/Workbook.h"

#include <gtest/gtest.h>

#include "TestUtil.h"

namespace {

template <class F>
std::string ErrorOf(F&& AFunc) {
  try {
    AFunc();
  } catch (const ESpreadsheetError& e) {
    return e.what();
  }
  return "(no error)";
}

// A reader and writer standing in for a file format, to see the workbook's dispatch.
class TFakeReader : public TsBasicSpreadReader {
 public:
  using TsBasicSpreadReader::TsBasicSpreadReader;
  void ReadFromFile(const std::string&) override {
    // While a reader runs, the workbook reports rwfRead; the test later checks that this flag is
    // back to rwfNormal.
    EXPECT_EQ(FWorkbook->ReadWriteFlag(), rwfRead);
    TsWorksheet* s = FWorkbook->AddWorksheet("Read");
    s->WriteNumber(4, 2, 1);
    s->WriteRowHeight(9, 2);
  }
};

class TFakeWriter : public TsBasicSpreadWriter {
 public:
  // A five-row limit makes the workbook's row check report a problem before WriteToFile runs.
  explicit TFakeWriter(TsWorkbook* AWorkbook) : TsBasicSpreadWriter(AWorkbook) { FLimitations.MaxRowCount = 5; }
  void WriteToFile(const std::string&, bool) override {
    EXPECT_EQ(FWorkbook->ReadWriteFlag(), rwfWrite);
    // Throwing here checks that the flag is restored and the limitation message kept even when the
    // write fails.
    throw ESpreadsheetError("disk full");
  }
};

}  // namespace

TEST(WorkbookTest, NewWorkbook) {
  TsWorkbook b(langEN);
  EXPECT_EQ(b.GetWorksheetCount(), 0);
  EXPECT_EQ(b.Format(), sfExcel8);
  // A new workbook holds four built-in fonts: default, underlined blue, bold and italic.
  ASSERT_EQ(b.GetFontCount(), 4);
  EXPECT_EQ(b.GetFont(0)->FontName, "Arial");
  EXPECT_EQ(b.GetDefaultFontSize(), 10.0f);
  EXPECT_TRUE(b.GetFont(1)->Style.Has(fssUnderline));
  EXPECT_EQ(b.GetFont(1)->Color, scBlue);
  EXPECT_TRUE(b.GetFont(2)->Style.Has(fssBold));
  EXPECT_TRUE(b.GetFont(3)->Style.Has(fssItalic));
  EXPECT_EQ(b.GetNumCellFormats(), 1);
  EXPECT_EQ(b.GetCellFormat(0).NumberFormatIndex, -1);
  EXPECT_EQ(b.GetFont(4), nullptr);
  // The name matches without regard to case, and the size matches within 0.001 points: 10.0005 is
  // found but 10.01 is not.
  EXPECT_EQ(b.FindFont("arial", 10.0005f, {}, 0), 0);
  EXPECT_EQ(b.FindFont("arial", 10.01f, {}, 0), -1);
  // Short date rebuilt with two-letter months and years, long date from it.
  EXPECT_EQ(b.FormatSettings.ShortDateFormat, "MM/d/yy");
  EXPECT_EQ(b.FormatSettings.LongDateFormat, "MMM/d/yyyy");
  TsWorkbook z(langZH);
  // The date order follows the language: the zh settings put the year first.
  EXPECT_EQ(z.FormatSettings.ShortDateFormat, "yy/MM/d");
  EXPECT_EQ(z.FormatSettings.LongDateFormat, "yyyy/MMM/d");
  EXPECT_EQ(z.FormatSettings.CurrencyString, "\xC2\xA5");
}

TEST(WorkbookTest, SheetNames) {
  TsWorkbook b(langEN);
  TsWorksheet* d = b.AddWorksheet("Data");
  EXPECT_EQ(d->ActiveCellRow, 0u);
  // Duplicate names are refused without regard to case.
  EXPECT_EQ(ErrorOf([&] { b.AddWorksheet("Data"); }), "\"Data\" is not a valid worksheet name.");
  EXPECT_EQ(ErrorOf([&] { b.AddWorksheet("data"); }), "\"data\" is not a valid worksheet name.");
  // With the second argument true, a taken name gets the lowest free number appended.
  EXPECT_EQ(b.AddWorksheet("Data", true)->Name(), "Data1");
  EXPECT_EQ(b.AddWorksheet("Data", true)->Name(), "Data2");
  EXPECT_EQ(ErrorOf([&] { b.AddWorksheet(""); }), "\"\" is not a valid worksheet name.");
  EXPECT_EQ(ErrorOf([&] { b.AddWorksheet("a/b"); }), "\"a/b\" is not a valid worksheet name.");
  for (const char* bad : {"[x", "x]", "a:b", "a*", "a?", "a\\b"}) {
    std::string n = bad;
    EXPECT_FALSE(b.ValidWorksheetName(n)) << bad;
  }
  // The limit is 31 characters.
  std::string n31(31, 'x'), n32(32, 'x');
  EXPECT_TRUE(b.ValidWorksheetName(n31));
  EXPECT_FALSE(b.ValidWorksheetName(n32));
  // 31 characters of CJK text are 93 bytes and still valid.
  std::string cjk;
  // Each appended three-byte sequence counts as one character, so 93 bytes still pass the
  // 31-character limit.
  for (int i = 0; i < 31; ++i) cjk += "\xE8\xA1\xA8";
  EXPECT_TRUE(b.ValidWorksheetName(cjk));
  // Lookup by name also ignores case.
  EXPECT_EQ(b.GetWorksheetByName("DATA1"), b.GetWorksheetByIndex(1));
  EXPECT_EQ(b.GetWorksheetByIndex(3), nullptr);
  EXPECT_EQ(b.GetWorksheetByIndex(-1), nullptr);
  EXPECT_EQ(b.GetFirstWorksheet(), d);
  EXPECT_EQ(b.GetWorksheetCount(), 3);
  // A renamed sheet is found by its new name only, and the number it freed is taken again.
  b.GetWorksheetByIndex(1)->SetName("Other");
  EXPECT_EQ(b.GetWorksheetByName("data1"), nullptr);
  EXPECT_EQ(b.GetWorksheetByName("OTHER"), b.GetWorksheetByIndex(1));
  // Renaming freed "Data1", so it is handed out again. The next line gives "data3", because 1 and
  // 2 are taken again and the base keeps its own case.
  EXPECT_EQ(b.AddWorksheet("Data", true)->Name(), "Data1");
  EXPECT_EQ(b.AddWorksheet("data", true)->Name(), "data3");
}

TEST(WorkbookTest, FontsAndFormats) {
  TsWorkbook b(langEN);
  // Setting the default font renames and resizes all four built-in fonts.
  b.SetDefaultFont("Calibri", 11);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.GetFont(i)->FontName, "Calibri");
    EXPECT_EQ(b.GetFont(i)->Size, 11.0f);
  }
  int extra = b.AddFont("Courier", 8, {}, scRed);
  EXPECT_EQ(extra, 4);
  b.SetDefaultFont("Tahoma", 9);
  // Added fonts are left alone by a later SetDefaultFont.
  EXPECT_EQ(b.GetFont(4)->FontName, "Courier");
  // InitFonts drops the added fonts and rebuilds the four built-ins from the current default,
  // Tahoma.
  b.InitFonts();
  EXPECT_EQ(b.GetFontCount(), 4);
  EXPECT_EQ(b.GetFont(2)->FontName, "Tahoma");
  b.ReplaceFont(2, "X", 5, {}, scRed);
  EXPECT_EQ(b.GetFont(2)->FontName, "X");
  // Fonts are found by name without regard to case and by size within 0.001 points,
  // the first of equal ones, built-in fonts too.
  int verdana = b.AddFont("Verdana", 9.9995f, {fssBold}, scRed);
  EXPECT_EQ(b.FindFont("VERDANA", 10.0004f, {fssBold}, scRed), verdana);
  EXPECT_EQ(b.FindFont("Verdana", 10.0011f, {fssBold}, scRed), -1);
  EXPECT_EQ(b.FindFont("Verdana", 9.9995f, {}, scRed), -1);
  // AddFont does not merge duplicates; it appends, and FindFont still returns the first.
  EXPECT_EQ(b.AddFont("Verdana", 9.9995f, {fssBold}, scRed), verdana + 1);
  EXPECT_EQ(b.FindFont("Verdana", 9.9995f, {fssBold}, scRed), verdana);
  EXPECT_EQ(b.FindFont("x", 5, {}, scRed), 2);
  // An empty code adds nothing and returns -1; equal codes share one index.
  EXPECT_EQ(b.AddNumberFormat(""), -1);
  int i = b.AddNumberFormat("0.00");
  EXPECT_EQ(b.AddNumberFormat("0.00"), i);
  EXPECT_NE(b.AddNumberFormat("0.000"), i);
  EXPECT_EQ(b.GetNumberFormat(i)->FormatCode, "0.00");
  EXPECT_EQ(b.GetNumberFormat(99), nullptr);
  TsCellFormat f;
  f.Name = "other name";
  // The name does not block a match: the existing format 0 is returned.
  EXPECT_EQ(b.AddCellFormat(f), 0);
}

TEST(WorkbookTest, FileDispatch) {
  TTempDir dir;
  dir.Write("a.XLSX", "x");
  dir.Write("a.txt", "x");
  TsWorkbook b(langEN);
  std::string missing = dir.File("none.xlsx");
  // A missing file is reported before any format is chosen.
  EXPECT_EQ(ErrorOf([&] { b.ReadFromFile(missing); }), "File \"" + missing + "\" not found.");
  EXPECT_EQ(ErrorOf([&] { b.ReadFromFile(dir.File("a.txt")); }),
            "\"" + dir.File("a.txt") + "\" is not a valid spreadsheet file");
  // An explicit format wins over the extension; with no handler registered for that format,
  // reading fails.
  EXPECT_EQ(ErrorOf([&] { b.ReadFromFile(dir.File("a.XLSX"), sfOpenDocument); }),
            "Tried to read a spreadsheet using an unsupported format");
  EXPECT_EQ(ErrorOf([&] { b.WriteToFile(dir.File("o.ods"), sfOpenDocument, true); }),
            "Tried to write a spreadsheet using an unsupported format");

  // Registers the fake pair for sfCSV, so the next read goes through TFakeReader although the file
  // ends in XLSX.
  RegisterSpreadFormat([](TsWorkbook* w) { return std::make_unique<TFakeReader>(w); },
                       [](TsWorkbook* w) { return std::make_unique<TFakeWriter>(w); }, sfCSV);
  b.ReadFromFile(dir.File("a.XLSX"), sfCSV);
  EXPECT_EQ(b.Format(), sfCSV);
  EXPECT_EQ(b.ReadWriteFlag(), rwfNormal);
  TsWorksheet* s = b.GetWorksheetByName("Read");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetLastRowIndex(), 9u);
  EXPECT_EQ(s->GetFirstColIndex(), 2u);
  EXPECT_EQ(ErrorOf([&] { b.WriteToFile(dir.File("o.csv"), sfCSV, true); }), "disk full");
  EXPECT_EQ(b.ReadWriteFlag(), rwfNormal);
  ASSERT_EQ(b.ErrorMsgs().size(), 1u);
  // Row indices 0 to 9 make 10 rows, over the writer's limit of 5; the message is kept in
  // ErrorMsgs even though the write then threw.
  EXPECT_EQ(b.ErrorMsgs()[0],
            "This workbook contains 10 rows, but the selected file format does not support more than 5 rows.");
}
