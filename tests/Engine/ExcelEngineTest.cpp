/*
 * Exercises the template engine from the formula and conditional-format text helpers up to whole
 * workbooks. The static helpers are tested on plain strings: formula offsets, finding
 * `<conditionalFormatting>` blocks and `<dxfs>`, moving a block by a row or column insertion, and
 * declaring root-only namespace prefixes on a block. The `ExcelEngineFile` fixture writes a small
 * template with the workbook writer, opens it through `TExcelEngine`, and drives typed writes,
 * insertions, expansions and style copies. It then saves and reads the zip parts back.
 * Conditional-format blocks are captured when a package is opened, moved by each insertion, and
 * written back into their own sheet together with the differential formats. The last test fills a
 * template through `TExcelTemplateProcessor` and leaves the checks to an external Python tool and
 * a LibreOffice CSV conversion.
 */
#include "Engine/ExcelEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "../Spreadsheet/FormulaRefCases.h"
#include "Base/Errors.h"
#include "Base/XmlText.h"
#include "Database/DataSet.h"
#include "Engine/ExcelTemplate.h"
#include "EngineTestUtil.h"
#include "SheetFillTestUtil.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Base/ZipPackage.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

// Each shared case gives a formula, a row and column offset, and the text expected once the
// formula is copied by that offset; `OffsetFormula` must give exactly that text.
TEST(ExcelEngineOffsetFormula, TheScannerTable) {
  for (const TFormulaRefCase& c : FormulaRefCases)
    EXPECT_EQ(TExcelEngine::OffsetFormula(c.In, c.Rows, c.Cols), c.Copied) << c.In;
}

// A conditional-format rule formula must move exactly as a cell formula does, even after XML
// escaping and unescaping.
TEST(ExcelCondFmtBlocks, RuleFormulasOfTheScannerTableMoveAsCellFormulas) {
  // Through the block's escaped text and back: what the insertion makes of each formula.
  for (const TFormulaRefCase& c : FormulaRefCases) {
    // Wraps one formula, XML-escaped, in a single expression rule over `ARange`, so input and
    // expected output have the same shape.
    auto block = [](const char* ARange, const std::string& AFormula) {
      return std::string("<conditionalFormatting sqref=\"") + ARange + "\"><cfRule type=\"expression\"><formula>" +
             XmlText::EscapeText(AFormula) + "</formula></cfRule></conditionalFormatting>";
    };
    // The insertion is one row before row index 0 of `Sheet1`, so the area `Z9` becomes `Z10`; the
    // formula must become the case's `Inserted` text, or stay as it was when the case gives none.
    EXPECT_EQ(ExcelCondFmt::ShiftBlock(block("Z9", c.In), "Sheet1", TRefInsertion{"Sheet1", true, 0, 1}),
              block("Z10", c.Inserted ? c.Inserted : c.In))
        << c.In;
  }
}

// The part holds two closed blocks, an element whose name only starts the same
// (`conditionalFormattings`), and an unclosed block. Only the two closed blocks come back, in
// document order. `FindDxfs` returns the whole `<dxfs>` element, or empty text when it is
// self-closed.
TEST(ExcelCondFmtBlocks, FindsEveryClosedBlockInOrder) {
  std::string part =
      "<worksheet><sheetData/>"
      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\"/></conditionalFormatting>"
      "<conditionalFormattings/>"
      "<conditionalFormatting sqref=\"B2\"><cfRule/></conditionalFormatting>"
      "<conditionalFormatting sqref=\"C3\"><cfRule/>";  // never closed: the search stops
  std::vector<std::string> blocks = ExcelCondFmt::FindBlocks(part);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], "<conditionalFormatting sqref=\"A1\"><cfRule type=\"cellIs\"/></conditionalFormatting>");
  EXPECT_EQ(blocks[1], "<conditionalFormatting sqref=\"B2\"><cfRule/></conditionalFormatting>");
  EXPECT_EQ(ExcelCondFmt::FindDxfs("<styleSheet><dxfs count=\"1\"><dxf/></dxfs></styleSheet>"),
            "<dxfs count=\"1\"><dxf/></dxfs>");
  EXPECT_EQ(ExcelCondFmt::FindDxfs("<styleSheet><dxfs count=\"0\"/></styleSheet>"), "");
}

// The root of `part` declares `x14` and `r`. A block that uses a prefix declared only there gets
// that declaration copied onto its own opening tag, placed right after the element name.
TEST(ExcelCondFmtBlocks, RootOnlyPrefixesAreDeclaredOnTheBlock) {
  std::string part =
      "<?xml version=\"1.0\"?><worksheet xmlns=\"main\" xmlns:x14=\"urn:x14\" xmlns:r=\"urn:r\">"
      "<sheetData/></worksheet>";
  std::string missing;
  std::string plain = "<conditionalFormatting sqref=\"A1\"><cfRule/></conditionalFormatting>";
  // A block with no prefixes comes back unchanged, byte for byte.
  EXPECT_EQ(ExcelCondFmt::DeclareRootPrefixes(plain, part, missing), plain);
  std::string prefixed = "<conditionalFormatting sqref=\"A1\"><cfRule x14:id=\"{1}\"/></conditionalFormatting>";
  EXPECT_EQ(ExcelCondFmt::DeclareRootPrefixes(prefixed, part, missing),
            "<conditionalFormatting xmlns:x14=\"urn:x14\" sqref=\"A1\"><cfRule x14:id=\"{1}\"/></conditionalFormatting>");
  // Declared inside the block itself: nothing to add.
  std::string self =
      "<conditionalFormatting xmlns:q=\"urn:q\" sqref=\"A1\"><q:ext/></conditionalFormatting>";
  // The block declares `q` on its own tag, so the root is not consulted and nothing is added.
  EXPECT_EQ(ExcelCondFmt::DeclareRootPrefixes(self, part, missing), self);
  // Declared nowhere: the block cannot be carried over.
  std::string unknown = "<conditionalFormatting sqref=\"A1\"><zz:ext/></conditionalFormatting>";
  // A prefix found neither on the block nor on the root gives empty text, and `missing` receives
  // the prefix so the caller can report it.
  EXPECT_EQ(ExcelCondFmt::DeclareRootPrefixes(unknown, part, missing), "");
  EXPECT_EQ(missing, "zz");
}

// Worked case: three rows before index 3 (row 4). `A2:D5` spans row 4, so its end moves to `D8`.
// `F1` lies above and stays. `H9` moves to `H12`. `$A$5` becomes `$A$8` and `$A$4` becomes `$A$7`.
// `$A2` stays, and the quoted `"A3"` is text, so it is not shifted; only its quotes come back
// escaped as `&quot;`.
TEST(ExcelCondFmtBlocks, RangesAndRuleFormulasMoveLikeCellFormulas) {
  std::string block =
      "<conditionalFormatting sqref=\"A2:D5 F1 H9\"><cfRule type=\"expression\" dxfId=\"0\" priority=\"1\">"
      "<formula>AND($A2&gt;0,$A2&lt;SUM($A$2:$A$5),B2&lt;&gt;\"A3\")</formula></cfRule>"
      "<cfRule type=\"colorScale\" priority=\"2\"><colorScale><cfvo type=\"min\"/>"
      "<cfvo type=\"formula\" val=\"$A$4\"/><color rgb=\"FFFF0000\"/></colorScale></cfRule>"
      "</conditionalFormatting>";
  // Three rows before row 4 (index 3): inside A2:D5, above H9, below F1.
  std::string shifted = ExcelCondFmt::ShiftBlock(block, "Sheet1", TRefInsertion{"Sheet1", true, 3, 3});
  // The whole block is compared, so the other attributes and the second rule, including its `cfvo`
  // value, must survive untouched.
  EXPECT_EQ(shifted,
            "<conditionalFormatting sqref=\"A2:D8 F1 H12\"><cfRule type=\"expression\" dxfId=\"0\" priority=\"1\">"
            "<formula>AND($A2&gt;0,$A2&lt;SUM($A$2:$A$8),B2&lt;&gt;&quot;A3&quot;)</formula></cfRule>"
            "<cfRule type=\"colorScale\" priority=\"2\"><colorScale><cfvo type=\"min\"/>"
            "<cfvo type=\"formula\" val=\"$A$7\"/><color rgb=\"FFFF0000\"/></colorScale></cfRule>"
            "</conditionalFormatting>");
  // Columns the same way; a block not touched by the insertion stays byte for byte.
  EXPECT_EQ(ExcelCondFmt::ShiftBlock("<conditionalFormatting sqref=\"B1:C2\"><cfRule/></conditionalFormatting>",
                                     "Sheet1", TRefInsertion{"Sheet1", false, 2, 2}),
            "<conditionalFormatting sqref=\"B1:E2\"><cfRule/></conditionalFormatting>");
  // The insertion is at row index 20, below every area and reference in the block, so the exact
  // original text comes back.
  EXPECT_EQ(ExcelCondFmt::ShiftBlock(block, "Sheet1", TRefInsertion{"Sheet1", true, 20, 5}), block);
}

// Reads the conditional formats of a package built in memory with no workbook part. The engine
// reads only the worksheet and style parts it needs.
TEST(ExcelEngineCondFmt, CapturedFromThePartsInMemory) {
  TTempDir tmp;
  TZipWriter z;
  // `sheet1` holds one block; `sheet2` holds three, the middle one using the undeclared prefix
  // `bad`.
  z.Add("xl/worksheets/sheet1.xml",
        "<worksheet xmlns=\"m\"><conditionalFormatting sqref=\"A1\"><cfRule/></conditionalFormatting></worksheet>");
  z.Add("xl/worksheets/sheet2.xml",
        "<worksheet xmlns=\"m\"><conditionalFormatting sqref=\"B1\"><cfRule/></conditionalFormatting>"
        "<conditionalFormatting sqref=\"B2\"><bad:x/></conditionalFormatting>"
        "<conditionalFormatting sqref=\"B3\"><cfRule/></conditionalFormatting></worksheet>");
  // There is no `sheet3`, and the expected count of 3 shows that reading stops at the first
  // missing sheet number.
  z.Add("xl/worksheets/sheet4.xml",  // after a gap: not reached
        "<worksheet><conditionalFormatting sqref=\"Z1\"><cfRule/></conditionalFormatting></worksheet>");
  z.Add("xl/styles.xml", "<styleSheet xmlns=\"m\"><dxfs count=\"1\"><dxf><font/></dxf></dxfs></styleSheet>");
  z.SaveToFile(tmp.File("t.xlsx"));
  TExcelEngine engine;
  std::vector<std::string> trace;
  engine.OnTrace = [&](const std::string& s) { trace.push_back(s); };
  engine.ReadCondFmts(tmp.File("t.xlsx"));
  // Expected blocks: `A1` from sheet 1, then `B1` and `B3` from sheet 2. `B2` is dropped because
  // its prefix cannot be declared.
  ASSERT_EQ(engine.CondFmts().size(), 3u);
  EXPECT_NE(engine.CondFmts()[0].XML.find("sqref=\"A1\""), std::string::npos);
  EXPECT_NE(engine.CondFmts()[1].XML.find("sqref=\"B1\""), std::string::npos);
  EXPECT_NE(engine.CondFmts()[2].XML.find("sqref=\"B3\""), std::string::npos);
  EXPECT_EQ(engine.DxfsXml(), "<dxfs count=\"1\"><dxf><font/></dxf></dxfs>");
  // The dropped block is reported once through `OnTrace`, and the message quotes the missing
  // prefix.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_NE(trace[0].find("\"bad\""), std::string::npos);
  // No "condfmt_" folder is ever made.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_NE(e.path().filename().string().rfind("condfmt_", 0), 0u);
  // Not a package, or missing: nothing captured, nothing raised.
  tmp.Write("junk.xlsx", "not a zip");
  // A file that is not a zip clears what the previous read captured instead of keeping it.
  engine.ReadCondFmts(tmp.File("junk.xlsx"));
  EXPECT_TRUE(engine.CondFmts().empty());
  engine.ReadCondFmts(tmp.File("none.xlsx"));
  EXPECT_TRUE(engine.DxfsXml().empty());
}

// With no workbook open, every getter returns a null or empty value, the setters and insertions do
// nothing and do not throw, and saving fails with a readable error.
TEST(ExcelEngine, NothingOpen) {
  TExcelEngine engine;
  EXPECT_EQ(engine.GetWorksheet(), nullptr);
  EXPECT_EQ(engine.GetWorksheetCount(), 0);
  EXPECT_EQ(engine.GetWorksheetByIndex(0), nullptr);
  EXPECT_EQ(engine.GetCellValue(0, 0), "");
  engine.SetCellValue(0, 0, "x");
  engine.InsertRows(0, 3);
  engine.CopyRowStyle(0, 1);
  EXPECT_EQ(engine.GetRowHeight(0), 0.0f);
  EXPECT_FALSE(engine.SaveWorkbook("/tmp/never.xlsx"));
  EXPECT_EQ(engine.LastError(), "no workbook is open");
}

// ---- Opening, typed writes, insertion and saving through the reader and writer.

class ExcelEngineFile : public ::testing::Test {
 protected:
  // The xlsx format and the formula functions must be registered before any template is written or
  // read.
  void SetUp() override {
    EngineTest::EnsureSpreadFormats();
    // Temporary copies go to this test's own folder, so that what is left behind can be seen.
    setenv("TMPDIR", FTmp.Path().c_str(), 1);
  }
  // Without this, the override of `TMPDIR` would leak into later tests whose temporary folder no
  // longer exists.
  void TearDown() override { unsetenv("TMPDIR"); }
  // Returns the files in this test's folder whose names start with `xlsx_`. With `TMPDIR` pointed
  // there, these are the temporary copies an open may leave behind.
  std::vector<std::string> TempCopies() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(FTmp.Path()))
      if (e.path().filename().string().rfind("xlsx_", 0) == 0) r.push_back(e.path().string());
    return r;
  }
  // Sheet1: A1 "{%ds%}", B1 = A1*2 (number format and height), a total below.
  std::string MakeTemplate(const std::string& AName) {
    // Layout, zero-based: A1 holds the marker text, B1 holds `A1*2`, A2 holds 5, and A3 holds
    // `SUM(A1:A2)`. Row 0 has a height of 2 and column 0 a width of 20. A1 and B1 share a red
    // fill, and A6:C6 is merged. A second sheet, `Other`, holds one cell.
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("Sheet1");
    ws->WriteUTF8Text(0, 0, "{%ds.name%}");
    ws->WriteFormula(0, 1, "A1*2");
    ws->WriteNumber(1, 0, 5);
    ws->WriteFormula(2, 0, "SUM(A1:A2)");
    ws->WriteRowHeight(0, 2);
    ws->WriteColWidth(0, 20);
    TsCellFormat fmt;
    fmt.UsedFormattingFields.Include(uffBackground);
    fmt.Background.Style = fsSolidFill;
    fmt.Background.FgColor = scRed;
    fmt.Background.BgColor = scRed;
    ws->WriteCellFormat(ws->GetCell(0, 0), fmt);
    ws->WriteCellFormat(ws->GetCell(0, 1), fmt);
    ws->MergeCells(5, 0, 5, 2);
    wb.AddWorksheet("Other")->WriteUTF8Text(0, 0, "x");
    TsXlsxSplice none;
    // An empty splice writes the workbook with no carried parts, so the template starts with no
    // conditional formats.
    WriteXlsxFile(wb, FTmp.File(AName), none);
    return FTmp.File(AName);
  }
  // The package with AXml put into the sheet part before its page margins.
  static void AddToSheetPart(const std::string& APath, const std::string& APart, const std::string& AXml) {
    // Rewrites the whole package entry by entry, since a zip entry cannot be edited where it lies.
    // The target part must contain `<pageMargins`, or the insert position is invalid.
    TZipReader in = TZipReader::OpenFile(APath);
    TZipWriter out;
    for (const std::string& name : in.Names()) {
      std::string data = *in.Read(name);
      if (name == APart) data.insert(data.find("<pageMargins"), AXml);
      out.Add(name, data);
    }
    out.SaveToFile(APath);
  }
  TTempDir FTmp;
};

// `SetCellValue` takes text and picks a cell type. Plain decimals become numbers. Leading zeros,
// plus signs, exponents, hex, thousands separators, trailing spaces, 18-digit IDs and values out
// of range stay text. ISO and month/day/year dates become date serials, and impossible dates stay
// text.
TEST_F(ExcelEngineFile, OpenAndTypedWrites) {
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  EXPECT_EQ(engine.GetWorksheetCount(), 2);
  EXPECT_EQ(engine.GetWorksheet(), engine.GetWorksheetByIndex(0));
  EXPECT_EQ(engine.GetCellText(0, 0), "{%ds.name%}");
  TsWorksheet* ws = engine.GetWorksheet();
  struct TCase {
    const char* Value;
    TCellContentType Type;
    double Number;
    const char* Text;
  } cases[] = {
      {"12.50", cctNumber, 12.5, ""},
      {"007", cctUTF8String, 0, "007"},  // a code keeps its zeros
      {"+5", cctUTF8String, 0, "+5"},
      {"0.5", cctNumber, 0.5, ""},
      {"1e-400", cctUTF8String, 0, "1e-400"},  // too small for a double: no 0
      {"1899-12-31", cctUTF8String, 0, "1899-12-31"},  // before the first day a workbook shows
      {"1900-01-01", cctDateTime, 2, ""},
      {"1e3", cctUTF8String, 0, "1e3"},  // a code with an exponent letter stays text
      {"0x1F", cctUTF8String, 0, "0x1F"},
      {"  -4", cctNumber, -4, ""},
      {"4 ", cctUTF8String, 0, "4 "},
      {"1,000", cctUTF8String, 0, "1,000"},
      {"110101199003074518", cctUTF8String, 0, "110101199003074518"},  // 18-digit ID stays text
      {"123456789012345", cctNumber, 123456789012345.0, ""},
      {"0.000000000000000012345", cctNumber, 1.2345e-17, ""},
      {"abc", cctUTF8String, 0, "abc"},
      {"inf", cctUTF8String, 0, "inf"},
      {"2024-01-31", cctDateTime, 45322, ""},  // ISO 8601, as databases give dates
      {"2024-01-31 18:00:00", cctDateTime, 45322.75, ""},
      {"2024-01-31T18:00", cctDateTime, 45322.75, ""},
      {"2024-02-30", cctUTF8String, 0, "2024-02-30"},
      {"1/31/2024", cctDateTime, 45322, ""},
      {"2/30/2024", cctUTF8String, 0, "2/30/2024"},
      {"1/31/2024 6:00 PM", cctDateTime, 45322.75, ""},
  };
  // Every case writes to the same cell, row 11 of column A. Each write must replace the previous
  // type, not only the value.
  for (const TCase& c : cases) {
    engine.SetCellValue(10, 0, c.Value);
    PCell cell = ws->FindCell(10, 0);
    ASSERT_NE(cell, nullptr) << c.Value;
    EXPECT_EQ(cell->ContentType, c.Type) << c.Value;
    if (c.Type == cctNumber) {
      // In the `2024-01-31 18:00:00` case, 18 hours is 0.75 of a day, so the serial is 45322 +
      // 0.75 = 45322.75.
      EXPECT_DOUBLE_EQ(cell->NumberValue, c.Number) << c.Value;
    } else if (c.Type == cctDateTime) {
      EXPECT_NEAR(cell->DateTimeValue, c.Number, 1e-9) << c.Value;
    } else {
      EXPECT_EQ(cell->UTF8StringValue, c.Text) << c.Value;
    }
  }
  // A formula cell is never changed.
  engine.SetCellValue(0, 1, "99");
  // B1 holds a formula, and writing a value to it leaves both the formula type and its text
  // untouched.
  EXPECT_EQ(ws->FindCell(0, 1)->ContentType, cctFormula);
  EXPECT_EQ(ws->FindCell(0, 1)->FormulaValue, "A1*2");
  // Empty text empties a marker's text; a number stays.
  engine.SetCellValue(0, 0, "");
  EXPECT_EQ(engine.GetCellText(0, 0), "");
  // Empty text leaves a number cell as it was; only text cells are emptied.
  engine.SetCellValue(1, 0, "");
  EXPECT_EQ(ws->FindCell(1, 0)->ContentType, cctNumber);
  EXPECT_DOUBLE_EQ(ws->FindCell(1, 0)->NumberValue, 5);
}

// A text written into many cells is held once; every cell still reads its own value.
TEST_F(ExcelEngineFile, RepeatedTextsShareOneString) {
  // 1,000 rows alternate between two texts and give 1,000 distinct ids, so sharing can be checked
  // without mixing values up.
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  TsWorksheet* ws = engine.GetWorksheet();
  for (uint32_t r = 10; r < 1010; ++r) {
    engine.SetCellValue(r, 0, r % 2 ? "West" : "East");
    engine.SetCellValue(r, 1, "id-" + std::to_string(r));
  }
  for (uint32_t r = 10; r < 1010; ++r) {
    ASSERT_EQ(ws->FindCell(r, 0)->UTF8StringValue.str(), r % 2 ? "West" : "East");
    ASSERT_EQ(ws->FindCell(r, 1)->UTF8StringValue.str(), "id-" + std::to_string(r));
  }
  // Rows 11 and 1009 are both odd, so both hold `West`, and they must point at one shared string.
  EXPECT_TRUE(ws->FindCell(11, 0)->UTF8StringValue.SharesWith(ws->FindCell(1009, 0)->UTF8StringValue));
}

// `InsertRows(1, 2)` puts two rows before row 2. The total at index 2 moves to index 4, and
// because row 2 lies inside `A1:A2`, the range grows to `A1:A4`.
TEST_F(ExcelEngineFile, CopyRowAndColumnStyle) {
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  TsWorksheet* ws = engine.GetWorksheet();
  engine.InsertRows(1, 2);
  // References are only rewritten here; without this call the total would still read `SUM(A1:A2)`.
  engine.MoveFormulas();  // formulas follow the insertions when asked (the save asks)
  EXPECT_EQ(ws->FindCell(4, 0)->FormulaValue, "SUM(A1:A4)");
  // Copies row 0's height and cell formats to the new rows. It also copies B1's formula, shifted
  // by the row distance: one row gives `A2*2`, two rows give `A3*2`.
  engine.CopyRowStyle(0, 1);
  engine.CopyRowStyle(0, 2);
  for (uint32_t r : {1u, 2u}) {
    EXPECT_FLOAT_EQ(engine.GetRowHeight(r), engine.GetRowHeight(0));
    ASSERT_NE(ws->FindCell(r, 0), nullptr);
    EXPECT_EQ(ws->FindCell(r, 0)->FormatIndex, ws->FindCell(0, 0)->FormatIndex);
    EXPECT_EQ(ws->FindCell(r, 1)->FormatIndex, ws->FindCell(0, 1)->FormatIndex);
  }
  EXPECT_EQ(ws->FindCell(1, 1)->FormulaValue, "A2*2");
  EXPECT_EQ(ws->FindCell(2, 1)->FormulaValue, "A3*2");
  // The old B1 is now C1, and its reference to A1 lies left of the new column, so it still reads
  // `A1*2`. The new column B takes column A's width of 20 and A1's format.
  engine.InsertColumns(1, 1);
  engine.CopyColumnStyle(0, 1);
  EXPECT_FLOAT_EQ(engine.GetColWidth(1), 20);
  EXPECT_EQ(ws->FindCell(0, 1)->FormatIndex, ws->FindCell(0, 0)->FormatIndex);
  EXPECT_EQ(ws->FindCell(0, 2)->FormulaValue, "A1*2");
}

// Styles copied to a block of rows at once give the sheet copying row by row gives:
// cells, formats, shifted formulas and heights, also where the block cannot go in at
// once (rows holding cells already) or the source has no height of its own.
TEST_F(ExcelEngineFile, RowStylesForABlockMatchRowByRow) {
  // Lists every cell (position, format index, content type, formula), then every row record with
  // its height, then the last row and column indices. Equal dumps mean the two sheets match in
  // every way the style copy can affect.
  auto dump = [](TsWorksheet* AWs) {
    std::vector<std::string> out;
    for (const TCell* c : AWs->Cells().GetEnumerator())
      out.push_back(std::to_string(c->Row) + "," + std::to_string(c->Col) + " f" + std::to_string(c->FormatIndex) +
                    " t" + std::to_string(int(c->ContentType)) + " " + c->FormulaValue.str());
    for (size_t k = 0; k < AWs->Rows().Count(); ++k)
      out.push_back("row " + std::to_string(AWs->Rows()[k]->Row) + " h" + std::to_string(AWs->Rows()[k]->Height));
    out.push_back("last " + std::to_string(AWs->GetLastRowIndex()) + " " + std::to_string(AWs->GetLastColIndex()));
    return out;
  };
  // Each case is set up the same way on both engines. `Source` is the row copied from, and `First`
  // and `Count` give the block of target rows.
  struct TCase {
    const char* Name;
    std::function<void(TExcelEngine&)> Setup;
    uint32_t Source, First, Count;
  } cases[] = {
      {"a block under the source", [](TExcelEngine& e) { e.InsertRows(1, 300); }, 0, 1, 300},
      {"a source without a height over rows with heights",
       [](TExcelEngine& e) {
         // Source row 1 (A2) has no height of its own. Target rows 2, 30 and 51 get height 3
         // first, and the block copy must leave them exactly as copying row by row does.
         e.InsertRows(2, 50);
         for (uint32_t r : {2u, 30u, 51u}) e.WriteRowHeight(r, 3);
       },
       1, 2, 50},
      {"rows that hold a cell", [](TExcelEngine& e) {
         // A cell at row 6, column D sits inside the block, so the block cannot be put in as one
         // run.
         e.InsertRows(1, 10);
         e.GetWorksheet()->WriteNumber(5, 3, 1);
       }, 0, 1, 10},
      {"a block above the source", [](TExcelEngine& e) { e.InsertRows(0, 20); }, 20, 0, 20},
      {"a block past the last cell", [](TExcelEngine&) {}, 0, 40, 700},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Name);
    TExcelEngine one, block;
    ASSERT_TRUE(one.OpenWorkbook(MakeTemplate("t.xlsx")));
    ASSERT_TRUE(block.OpenWorkbook(MakeTemplate("t.xlsx")));
    t.Setup(one);
    t.Setup(block);
    // The reference result: one `CopyRowStyle` call for each target row.
    for (uint32_t k = 0; k < t.Count; ++k) one.CopyRowStyle(t.Source, t.First + k);
    uint32_t reported = 0;
    // Progress must come as 1, 2, …, `Count`, in order with no gaps; the prefix increment checks
    // each value against the next expected number.
    EXPECT_TRUE(block.CopyRowStyles(t.Source, t.First, t.Count, [&](uint32_t g) { EXPECT_EQ(g, ++reported); }));
    EXPECT_EQ(reported, t.Count);
    EXPECT_EQ(dump(block.GetWorksheet()), dump(one.GetWorksheet()));
  }
}

// An abort during a block's style copy puts none of its cells in.
TEST_F(ExcelEngineFile, AnAbortedBlockStyleCopyLeavesTheRowsEmpty) {
  // The abort is raised from inside the progress callback after 120 of 500 rows.
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  std::atomic<bool> abort{false};
  engine.AbortFlag = &abort;
  engine.InsertRows(1, 500);
  const size_t before = engine.GetWorksheet()->GetCellCount();
  uint32_t reported = 0;
  EXPECT_FALSE(engine.CopyRowStyles(0, 1, 500, [&](uint32_t g) {
    reported = g;
    if (g == 120) abort = true;
  }));
  // Progress stops at the row where the abort was seen, and no later value is reported.
  EXPECT_EQ(reported, 120u);
  // The cell count is unchanged and row 6 has no cell, so rows copied before the abort were never
  // committed to the sheet.
  EXPECT_EQ(engine.GetWorksheet()->GetCellCount(), before);
  EXPECT_EQ(engine.GetWorksheet()->FindCell(5, 0), nullptr);
}

// `AbortFlag` is read by insertion and by saving. Once it is set, both stop without changing the
// sheet and without writing a file.
TEST_F(ExcelEngineFile, AbortStopsInsertionAndSave) {
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  std::atomic<bool> abort{false};
  engine.AbortFlag = &abort;
  // The total moves from index 2 to index 2502, and the insertion at row 2 falls inside `A1:A2`,
  // so the range becomes `A1:A2502`.
  engine.InsertRows(1, 2500);  // one pass
  engine.MoveFormulas();
  EXPECT_EQ(engine.GetWorksheet()->FindCell(2502, 0)->FormulaValue, "SUM(A1:A2502)");
  abort = true;
  // With the abort set, this insertion does nothing; the total is still found at 2502 and not at
  // 2512.
  engine.InsertRows(1, 10);
  EXPECT_NE(engine.GetWorksheet()->FindCell(2502, 0), nullptr);
  EXPECT_FALSE(engine.SaveWorkbook(FTmp.File("out.xlsx")));
  EXPECT_EQ(engine.LastError(), "aborted");
  // A refused save must not leave a partial file behind.
  EXPECT_FALSE(fs::exists(FTmp.File("out.xlsx")));
}

// A path that is not plain ASCII is read where it lies, with no copy; the cells and
// the carried parts come from one open of the package.
TEST_F(ExcelEngineFile, NonAsciiPathOpensInPlaceOnce) {
  // The copy has a non-ASCII name, and `OpenedCount` shows exactly one zip open for both the cells
  // and the carried parts.
  std::string path = MakeTemplate("t.xlsx");
  std::string chinese = FTmp.File("报表模板.xlsx");
  fs::copy_file(path, chinese);
  TExcelEngine engine;
  const uint64_t before = TZipReader::OpenedCount();
  ASSERT_TRUE(engine.SafeOpenWorkbook(chinese));
  EXPECT_EQ(TZipReader::OpenedCount() - before, 1u);
  EXPECT_TRUE(TempCopies().empty());
  // `FileName` reports the path as given, not a temporary copy.
  EXPECT_EQ(engine.FileName(), chinese);
  EXPECT_EQ(engine.GetCellText(0, 0), "{%ds.name%}");
  // An ASCII path is also opened where it lies, with no temporary copy.
  ASSERT_TRUE(engine.SafeOpenWorkbook(path));
  EXPECT_TRUE(TempCopies().empty());
}

// Four bad inputs: a zip with no workbook part, a file that is not a zip, a sheet part cut in
// half, and a file that does not exist. Names start with a non-ASCII character so the open path
// for such names is exercised too.
TEST_F(ExcelEngineFile, BadTemplatesRaiseAndLeaveNothing) {
  TZipWriter noWorkbook;
  noWorkbook.Add("hello.txt", "hi");
  noWorkbook.SaveToFile(FTmp.File("坏_nowb.xlsx"));
  FTmp.Write("坏_notzip.xlsx", "this is not a zip package");
  // A sheet part cut off in the middle.
  {
    TZipReader good = TZipReader::OpenFile(MakeTemplate("good.xlsx"));
    TZipWriter bad;
    for (const std::string& name : good.Names()) {
      std::string data = *good.Read(name);
      // Cutting the sheet XML in half leaves it unclosed, so reading it must fail.
      if (name == "xl/worksheets/sheet1.xml") data = data.substr(0, data.size() / 2);
      bad.Add(name, data);
    }
    bad.SaveToFile(FTmp.File("坏_damaged.xlsx"));
  }
  // An input may be rejected either by a false return or by an exception with a message. Either
  // way, no workbook may remain open and no temporary copy may be left.
  for (const char* name : {"坏_nowb.xlsx", "坏_notzip.xlsx", "坏_damaged.xlsx", "坏_missing.xlsx"}) {
    TExcelEngine engine;
    try {
      bool ok = engine.SafeOpenWorkbook(FTmp.File(name));
      EXPECT_FALSE(ok) << name;
    } catch (const std::exception& e) {
      EXPECT_STRNE(e.what(), "") << name;
    }
    EXPECT_EQ(engine.Workbook(), nullptr) << name;
    EXPECT_TRUE(TempCopies().empty()) << name;
  }
}

// A folder with read and execute rights only makes the save fail; the error must name the path and
// the system's reason.
TEST_F(ExcelEngineFile, ReadOnlyOutputFolderFailsCleanly) {
  // Permission bits do not stop root, so a path under a plain file is used instead, which fails
  // with a not-a-directory error.
  if (geteuid() == 0) {
    // Root writes anywhere: a path under a file stands in for an unwritable folder.
    FTmp.Write("plainfile", "x");
  }
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(MakeTemplate("t.xlsx")));
  fs::create_directory(FTmp.File("ro"));
  fs::permissions(FTmp.File("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  std::string target = geteuid() == 0 ? FTmp.File("plainfile/out.xlsx") : FTmp.File("ro/out.xlsx");
  EXPECT_FALSE(engine.SaveWorkbook(target));
  EXPECT_EQ(engine.LastError(),
            "Cannot write file: " + target + (geteuid() == 0 ? " (Not a directory)" : " (Permission denied)"));
  // Write rights are restored so that emptiness can be checked and the test folder can be removed.
  fs::permissions(FTmp.File("ro"), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(FTmp.File("ro")));
  // The engine stays usable and a good path still works.
  EXPECT_TRUE(engine.SaveWorkbook(FTmp.File("ok.xlsx")));
}

// Blocks and differential formats captured from the template must be written back into the same
// sheet, moved by that sheet's insertions only, and nowhere else.
TEST_F(ExcelEngineFile, SaveCarriesBlocksToTheirSheetsOnly) {
  std::string path = MakeTemplate("t.xlsx");
  // Put two blocks on sheet 2 and the differential formats into the template.
  {
    TZipReader in = TZipReader::OpenFile(path);
    TZipWriter out;
    for (const std::string& name : in.Names()) {
      std::string data = *in.Read(name);
      if (name == "xl/worksheets/sheet2.xml") {
        size_t at = data.find("<pageMargins");
        ASSERT_NE(at, std::string::npos);
        // Three blocks go into sheet 2 (`Other`). The third uses `x14:id`, whose prefix is then
        // declared only on the sheet's root.
        data.insert(at,
                    "<conditionalFormatting sqref=\"A1:A3\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
                    "operator=\"greaterThan\"><formula>5</formula></cfRule></conditionalFormatting>"
                    "<conditionalFormatting sqref=\"B1\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"2\" "
                    "operator=\"lessThan\"><formula>1</formula></cfRule></conditionalFormatting>"
                    "<conditionalFormatting sqref=\"C1\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"3\" "
                    "operator=\"equal\"><formula>2</formula><extLst><ext uri=\"{B025F937}\"><x14:id>{1}</x14:id>"
                    "</ext></extLst></cfRule></conditionalFormatting>");
        // A prefix that only the template's root declares.
        size_t root = data.find("<worksheet ");
        ASSERT_NE(root, std::string::npos);
        // Adding 11, the length of `<worksheet `, places the declaration right after the element
        // name.
        data.insert(root + 11, "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" ");
      }
      if (name == "xl/styles.xml") {
        size_t at = data.find("</styleSheet>");
        data.insert(at, "<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>");
      }
      out.Add(name, data);
    }
    out.SaveToFile(path);
  }
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(path));
  // All three are captured at open time and tagged with the name of the sheet they came from.
  ASSERT_EQ(engine.CondFmts().size(), 3u);
  EXPECT_EQ(engine.CondFmts()[0].SheetName, "Other");
  // Rows inserted on sheet 1 leave sheet 2's blocks alone; on sheet 2 they move them.
  engine.InsertRows(0, 4);
  engine.SetActiveWorksheet(engine.GetWorksheetByIndex(1));
  engine.InsertRows(1, 2);
  ASSERT_TRUE(engine.SaveWorkbook(FTmp.File("out.xlsx")));
  TZipReader out = TZipReader::OpenFile(FTmp.File("out.xlsx"));
  std::string sheet1 = *out.Read("xl/worksheets/sheet1.xml");
  std::string sheet2 = *out.Read("xl/worksheets/sheet2.xml");
  EXPECT_EQ(sheet1.find("<conditionalFormatting"), std::string::npos);
  EXPECT_NE(sheet2.find("<conditionalFormatting sqref=\"A1:A5\">"), std::string::npos);
  // Blocks written back are separated by a CRLF, which also shows their order is kept.
  EXPECT_NE(sheet2.find("</conditionalFormatting>\r\n<conditionalFormatting sqref=\"B1\">"), std::string::npos);
  // The block with the root-only prefix is well-formed where it stands.
  pugi::xml_document doc;
  // The saved sheet must parse as XML, which needs the `x14` declaration to be carried onto the
  // block that uses it.
  EXPECT_TRUE(doc.load_string(sheet2.c_str()));
  EXPECT_NE(sheet2.find("<conditionalFormatting xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
                        "sqref=\"C1\">"),
            std::string::npos);
  // The captured `<dxfs>` element is written into the styles part, so the rules' `dxfId` still
  // resolve.
  EXPECT_NE(out.Read("xl/styles.xml")->find("<dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs>"),
            std::string::npos);
  // The next write of another workbook receives nothing.
  TsWorkbook plain;
  plain.AddWorksheet("Data");
  TsXlsxSplice none;
  WriteXlsxFile(plain, FTmp.File("plain.xlsx"), none);
  TZipReader p = TZipReader::OpenFile(FTmp.File("plain.xlsx"));
  EXPECT_EQ(p.Read("xl/worksheets/sheet1.xml")->find("conditionalFormatting"), std::string::npos);
}

// A template row expanded into 1,000 rows: totals right under it, other sheets'
// references and conditional-format areas ending on it grow; the rest moves.
TEST_F(ExcelEngineFile, ExpansionGrowsTotalsReferencesAndConditionalFormats) {
  // `Sales` holds a header, the marker on row 2, totals on row 3 over `A2:A2`, and a `VLOOKUP` on
  // row 4. `Summary` refers to `Sales!A3` and to `A2:A2` on `Sales`.
  const std::string path = FTmp.File("tight.xlsx");
  {
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("Sales");
    ws->WriteUTF8Text(0, 0, "Amount");
    ws->WriteUTF8Text(1, 0, "{%ds.amount%}");
    ws->WriteFormula(2, 0, "SUM(A2:A2)");
    ws->WriteFormula(2, 1, "COUNTA(A2:A2)");
    ws->WriteFormula(3, 0, "VLOOKUP(1,$A$2:$B$2,2,FALSE)");
    TsWorksheet* sum = wb.AddWorksheet("Summary");
    sum->WriteFormula(0, 0, "Sales!A3");
    sum->WriteFormula(1, 0, "SUM('Sales'!A2:A2)");
    TsXlsxSplice none;
    WriteXlsxFile(wb, path, none);
  }
  // One area sits on the template row only. The other covers `B2:B2` and a far cell `C9`, and its
  // formula sums `$A$2:$A$2`.
  AddToSheetPart(path, "xl/worksheets/sheet1.xml",
                 "<conditionalFormatting sqref=\"A2\"><cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
                 "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/>"
                 "</colorScale></cfRule></conditionalFormatting>"
                 "<conditionalFormatting sqref=\"B2:B2 C9\"><cfRule type=\"expression\" dxfId=\"0\" priority=\"2\">"
                 "<formula>$B2&gt;SUM($A$2:$A$2)</formula></cfRule></conditionalFormatting>");
  // A block on `Summary` whose formula points into `Sales`, to check that other sheets'
  // conditional formats grow too.
  AddToSheetPart(path, "xl/worksheets/sheet2.xml",
                 "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" dxfId=\"0\" priority=\"1\">"
                 "<formula>A1&lt;&gt;SUM(Sales!$A$2:$A$2)</formula></cfRule></conditionalFormatting>");
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(path));
  ASSERT_EQ(engine.CondFmts().size(), 3u);
  // Unlike `InsertRows`, `ExpandRows(1, 999)` grows ranges ending on the template row (index 1) to
  // cover the 999 new rows. `A2:A2` becomes `A2:A1001`, and references below move 999 rows:
  // `Sales!A3` becomes `A1002` and `C9` becomes `C1008`.
  engine.ExpandRows(1, 999);
  engine.MoveFormulas();
  TsWorksheet* ws = engine.GetWorksheet();
  EXPECT_EQ(ws->FindCell(1001, 0)->FormulaValue, "SUM(A2:A1001)");
  EXPECT_EQ(ws->FindCell(1001, 1)->FormulaValue, "COUNTA(A2:A1001)");
  // The `VLOOKUP` table `$A$2:$B$2` ends on the template row, so it grows to `$B$1001` while its
  // absolute start stays.
  EXPECT_EQ(ws->FindCell(1002, 0)->FormulaValue, "VLOOKUP(1,$A$2:$B$1001,2,FALSE)");
  TsWorksheet* sum = engine.GetWorksheetByIndex(1);
  EXPECT_EQ(sum->FindCell(0, 0)->FormulaValue, "Sales!A1002");
  EXPECT_EQ(sum->FindCell(1, 0)->FormulaValue, "SUM('Sales'!A2:A1001)");
  EXPECT_NE(engine.CondFmts()[0].XML.find("sqref=\"A2:A1001\""), std::string::npos) << engine.CondFmts()[0].XML;
  EXPECT_NE(engine.CondFmts()[1].XML.find("sqref=\"B2:B1001 C1008\""), std::string::npos);
  EXPECT_NE(engine.CondFmts()[1].XML.find("<formula>$B2&gt;SUM($A$2:$A$1001)</formula>"), std::string::npos);
  EXPECT_NE(engine.CondFmts()[2].XML.find("<formula>A1&lt;&gt;SUM(Sales!$A$2:$A$1001)</formula>"),
            std::string::npos);
  // A plain insertion moves and never grows.
  engine.InsertRows(0, 1);
  engine.MoveFormulas();
  EXPECT_EQ(ws->FindCell(1002, 0)->FormulaValue, "SUM(A3:A1002)");
  ASSERT_TRUE(engine.SaveWorkbook(FTmp.File("out.xlsx"))) << engine.LastError();
}

// Nothing is pushed past the last row or column: the sheet's cells and a conditional
// format's area refuse the insertion, with the sheet and the count, before anything
// moves; a cell past the end is never written.
TEST_F(ExcelEngineFile, InsertionOrFillPastTheLastRowIsRefused) {
  // The area `H1048570:H1048575` ends one row short of the last row. Three rows at the top would
  // push its end to row 1048578, so the insertion is refused even though the template's cells
  // would still fit.
  const std::string path = MakeTemplate("t.xlsx");
  AddToSheetPart(path, "xl/worksheets/sheet1.xml",
                 "<conditionalFormatting sqref=\"H1048570:H1048575\"><cfRule type=\"cellIs\" dxfId=\"0\" "
                 "priority=\"1\" operator=\"greaterThan\"><formula>5</formula></cfRule></conditionalFormatting>");
  TExcelEngine engine;
  ASSERT_TRUE(engine.OpenWorkbook(path));
  const std::string block = engine.CondFmts().at(0).XML;
  // Runs a step that must throw `ESpreadsheetError`, and checks that its message contains `AWant`.
  // A step that returns normally is a failure.
  auto refused = [&](const std::function<void()>& AStep, const std::string& AWant) {
    try {
      AStep();
      ADD_FAILURE() << "not refused: " << AWant;
    } catch (const ESpreadsheetError& e) {
      EXPECT_NE(std::string(e.what()).find(AWant), std::string::npos) << e.what();
    }
  };
  refused([&] { engine.InsertRows(0, 3); }, "Cannot insert 3 rows into sheet \"Sheet1\"");
  // Two million rows exceed the sheet whatever it holds, and the message gives the count.
  refused([&] { engine.ExpandRows(0, 2000000); }, "2000000 rows");
  // The template uses columns up to C (index 2), so 16384 more columns would pass the last one.
  refused([&] { engine.InsertColumns(0, 16384); }, "16384 columns");
  // After the three refusals, the block and the total are unchanged, which shows refusal happens
  // before anything moves.
  EXPECT_EQ(engine.CondFmts()[0].XML, block);
  EXPECT_EQ(engine.GetWorksheet()->FindCell(2, 0)->FormulaValue, "SUM(A1:A2)");
  // Row index 1048576 is one past the last row. The message gives it one-based, as row 1048577.
  refused([&] { engine.SetCellValue(1048576, 0, "x"); }, "Cannot write row 1048577 of sheet \"Sheet1\"");
  refused([&] { engine.SetCellValue(0, 16384, "x"); }, "a sheet ends at column XFD");
  // `CheckFits` checks a fill before it starts. 48577 rows from index 1000000 would end at row
  // 1048577, one past the last.
  refused([&] { engine.CheckFits(1000000, 0, 48577, 1); }, "Cannot fill 48577 rows from row 1000001");
  EXPECT_EQ(engine.GetWorksheet()->FindCell(1048576, 0), nullptr);
  // An area that reaches the last row keeps reaching it.
  engine.CloseWorkbook();
  const std::string whole = MakeTemplate("whole.xlsx");
  AddToSheetPart(whole, "xl/worksheets/sheet1.xml",
                 "<conditionalFormatting sqref=\"H1:H1048576\"><cfRule type=\"cellIs\" dxfId=\"0\" "
                 "priority=\"1\" operator=\"greaterThan\"><formula>5</formula></cfRule></conditionalFormatting>");
  ASSERT_TRUE(engine.OpenWorkbook(whole));
  engine.InsertRows(0, 3);
  EXPECT_NE(engine.CondFmts()[0].XML.find("sqref=\"H4:H1048576\""), std::string::npos);
}

// Templates made by openpyxl with totals right under the data row and a summary sheet
// pointing at them, filled with 5 and 1,000 rows: openpyxl reads the grown ranges, and
// LibreOffice's totals equal the data's.
TEST(ExcelEngineExpansion, TightTotalsAndOtherSheetsReadBackElsewhere) {
  // The template is written by the external tool, filled for 5 and then 1,000 rows, and each
  // result is checked by openpyxl and, when present, by LibreOffice's calculated values.
  EngineTest::EnsureSpreadFormats();
  const std::string py = "/usr/bin/python3", tool = SourceDir() + "/tests/Engine/tools/expand_check.py";
  // Runs a command with all output discarded and returns only its exit status.
  auto shell = [](const std::string& ACmd) { return std::system((ACmd + " > /dev/null 2>&1").c_str()); };
  if (shell(py + " -c 'import openpyxl'") != 0) GTEST_SKIP() << "python3-openpyxl missing";
  TTempDir tmp;
  const std::string tpl = tmp.File("tight.xlsx");
  // The tool's `template` mode writes the template that the markers below are looked up in.
  ASSERT_EQ(shell(py + " '" + tool + "' template '" + tpl + "'"), 0);
  const std::string detail = "\xE9\x94\x80\xE5\x94\xAE\xE6\x98\x8E\xE7\xBB\x86";
  std::vector<std::string> names;
  for (int n : {5, 1000}) {
    TExcelEngine engine;
    ASSERT_TRUE(engine.SafeOpenWorkbook(tpl));
    TExcelTemplateProcessor proc(&engine);
    proc.ScanMarkers();
    // The template must contain one marker at `ds` A3 and one at `ds2` A2.
    ASSERT_TRUE(proc.Markers().count("ds_A3") && proc.Markers().count("ds2_A2"));
    // Data for `n` rows: item names, quantities `k` with prices `k + 0.5` for the numeric columns,
    // and `2k` for the second sheet.
    auto items = std::make_unique<TDataSet>(), qty2 = std::make_unique<TDataSet>();
    TDataSet nums;
    items->AddField("name");
    nums.AddField("qty");
    nums.AddField("price");
    qty2->AddField("qty");
    for (int k = 1; k <= n; ++k) {
      items->Append();
      items->SetText(0, "Item " + std::to_string(k));
      nums.Append();
      nums.SetText(0, std::to_string(k));
      nums.SetText(1, std::to_string(k) + ".5");
      qty2->Append();
      qty2->SetText(0, std::to_string(2 * k));
    }
    // The "fill" markers make their rows as a run does; the other columns of the data
    // rows are written into them.
    TDataSetCache tables;
    tables["ds"] = std::move(items);
    tables["ds2"] = std::move(qty2);
    // `FillAsRun` fills the `ds` and `ds2` markers the way a run does, making the data rows; it
    // must finish.
    EngineTest::TSheetFillResult filled = EngineTest::FillAsRun(engine, tables);
    ASSERT_TRUE(filled.Done);
    // The numeric data set is then written into the same rows, starting at column B (index 1) of
    // the `ds` marker's sheet.
    TMarkerInfo b = proc.Markers().at("ds_A3");
    engine.SetActiveWorksheet(engine.GetWorksheetByIndex(b.SheetIndex));
    b.Col = 1;
    proc.FillDataSet(b, &nums, "");
    const std::string name = "tight" + std::to_string(n);
    ASSERT_TRUE(engine.SaveWorkbook(tmp.File(name + ".xlsx"))) << engine.LastError();
    names.push_back(name);
    // On `Sales` the data fills rows 3 to n+2 and the total lands on n+3; on the detail sheet they
    // are rows 2 to n+1 and n+2. For n = 5: `SUM(B3:B7)` on row 8.
    const std::string last = std::to_string(n + 2), total = std::to_string(n + 3);
    const std::string lastDetail = std::to_string(n + 1), totalDetail = std::to_string(n + 2);
    nlohmann::json e;
    e["formulas"]["Sales"] = {{"B" + total, "SUM(B3:B" + last + ")"},
                              {"C" + total, "AVERAGE(C3:C" + last + ")"},
                              {"D" + total, "COUNTA(A3:A" + last + ")"},
                              {"E" + total, "COUNTIF(B3:B" + last + ",\">10\")"},
                              {"F" + total, "MAX(B3:B" + last + ")"},
                              {"G" + total, "VLOOKUP(\"Item 2\",$A$3:$B$" + last + ",2,FALSE)"}};
    e["formulas"][detail] = {{"A" + totalDetail, "SUM(A2:A" + lastDetail + ")"}};
    e["formulas"]["Summary"] = {{"A1", "Sales!B" + total},
                                {"A2", "'" + detail + "'!A" + totalDetail},
                                {"A3", "SUM(Sales!B3:B" + last + ")"},
                                {"A4", "Sales!D" + total + "*2"}};
    e["cf"]["Sales"] = {"B3:B" + last};
    // Expected values for n = 5: the sum of quantities is 15, and the average price is 3.5. Only
    // quantities 11 and up pass `>10`, so the count is `max(0, n - 10)`. `Item 2` looks up
    // quantity 2. The detail sheet's quantities are doubled, so its total is 30.
    const double sum = n * (n + 1) / 2.0;
    e["computed"]["Sales"] = {{"B" + total, sum}, {"C" + total, (n + 1) / 2.0 + 0.5}, {"D" + total, n},
                              {"E" + total, std::max(0, n - 10)}, {"F" + total, n}, {"G" + total, 2}};
    e["computed"][detail] = {{"A" + totalDetail, 2 * sum}};
    e["computed"]["Summary"] = {{"A1", sum}, {"A2", 2 * sum}, {"A3", sum}, {"A4", 2 * n}};
    // The expectations go to a JSON file, and the tool's `openpyxl` mode compares the saved
    // formulas and conditional-format areas with it, logging what it finds.
    tmp.Write(name + ".json", e.dump(1));
    int rc = std::system((py + " '" + tool + "' openpyxl '" + tmp.File(name + ".xlsx") + "' '" +
                          tmp.File(name + ".json") + "' > '" + tmp.File(name + ".log") + "' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << tmp.Read(name + ".log");
  }
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  // Every sheet into its own CSV file, formulas calculated.
  std::vector<std::string> files;
  for (const std::string& n : names) files.push_back(tmp.File(n + ".xlsx"));
  const std::string csv = tmp.File("csv");
  std::string converted;
  // Each saved workbook is converted with formulas calculated, and the converter's output is kept
  // for the failure message.
  ASSERT_EQ(ConvertWithLibreOffice(files, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
                                   csv, &converted),
            0)
      << converted;
  for (const std::string& n : names) {
    // The tool's `csv` mode compares each workbook's calculated totals with the `computed` values
    // written earlier.
    int rc = std::system((py + " '" + tool + "' csv '" + csv + "' " + n + " '" + tmp.File(n + ".json") + "' > '" +
                          tmp.File(n + ".csvlog") + "' 2>&1").c_str());
    EXPECT_EQ(rc, 0) << tmp.Read(n + ".csvlog");
  }
}
