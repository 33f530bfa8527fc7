#include "Engine/ExcelTemplate.h"

#include <gtest/gtest.h>

#include "Database/DataSet.h"
#include "Engine/ExcelEngine.h"
#include "EngineTestUtil.h"
#include "SheetFillTestUtil.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TestUtil.h"

namespace {

TDataSet MakeSet(const std::vector<std::vector<std::string>>& ARows, int AFields) {
  TDataSet ds;
  for (int j = 0; j < AFields; ++j) ds.AddField("f" + std::to_string(j));
  for (const auto& row : ARows) {
    ds.Append();
    for (int j = 0; j < AFields; ++j) ds.SetText(j, row[size_t(j)]);
  }
  return ds;
}

class ExcelTemplateFill : public ::testing::Test {
 protected:
  void SetUp() override { EngineTest::EnsureSpreadFormats(); }
  // Sheet1: B2 the marker AGrid (format, height 3), C2 = B2*2, B5 = SUM(B2:B3); with
  // AOthers, A6 holds the marker inside text and Sheet2 the same marker at B2 and a
  // value reference.
  void Open(const std::string& AGrid = "{%ds%}", bool AOthers = true) {
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("Sheet1");
    ws->WriteUTF8Text(1, 1, AGrid);
    ws->WriteFormula(1, 2, "B2*2");
    ws->WriteFormula(4, 1, "SUM(B2:B3)");
    if (AOthers) ws->WriteUTF8Text(5, 0, "Total: {%ds%} units");
    ws->WriteRowHeight(1, 3);
    ws->WriteColWidth(1, 15);
    TsCellFormat fmt;
    fmt.UsedFormattingFields.Include(uffHorAlign);
    fmt.HorAlignment = haCenter;
    ws->WriteCellFormat(ws->GetCell(1, 1), fmt);
    if (AOthers) {
      TsWorksheet* ws2 = wb.AddWorksheet("Sheet2");
      ws2->WriteUTF8Text(1, 1, "{%ds%}");
      ws2->WriteUTF8Text(3, 3, "Sum {%=a+b%} and {% ds.f1 v %}");
    }
    TsXlsxSplice none;
    WriteXlsxFile(wb, FTmp.File("t.xlsx"), none);
    ASSERT_TRUE(FEngine.OpenWorkbook(FTmp.File("t.xlsx")));
    FEngine.SetActiveWorksheet(FEngine.GetWorksheetByIndex(0));
  }
  TsWorksheet* WS() { return FEngine.GetWorksheet(); }
  TMarkerInfo At(int32_t ARow, int32_t ACol, const std::string& AName = "ds") {
    TMarkerInfo m;
    m.Row = ARow;
    m.Col = ACol;
    m.DataSetName = AName;
    return m;
  }
  TTempDir FTmp;
  TExcelEngine FEngine;
  TExcelTemplateProcessor FProc{&FEngine};
};

}  // namespace

TEST_F(ExcelTemplateFill, ScanKeysMarkersByTextAndCell) {
  Open();
  FProc.ScanMarkers();
  const auto& m = FProc.Markers();
  // ds at B2 on both sheets gives one entry (the last sheet's), plus the inline marker
  // at A6, the marker with a chain and the value reference at D4 of sheet 2.
  ASSERT_EQ(m.size(), 4u);
  ASSERT_TRUE(m.count("ds_B2"));
  EXPECT_EQ(m.at("ds_B2").SheetIndex, 1);
  EXPECT_EQ(m.at("ds_B2").Row, 1);
  EXPECT_EQ(m.at("ds_B2").Col, 1);
  EXPECT_FALSE(m.at("ds_B2").IsValueRef);
  ASSERT_TRUE(m.count("ds_A6"));
  ASSERT_TRUE(m.count("ds.f1_D4"));
  EXPECT_EQ(m.at("ds.f1_D4").ExpandType, "v");
  ASSERT_TRUE(m.count("valref_a+b_D4"));
  EXPECT_TRUE(m.at("valref_a+b_D4").IsValueRef);
  EXPECT_EQ(m.at("valref_a+b_D4").CellRef, "D4");
  EXPECT_EQ(FEngine.GetWorksheet(), FEngine.GetWorksheetByIndex(1));  // the last sheet stays active
  // Missing cells are not created.
  EXPECT_EQ(FEngine.GetWorksheetByIndex(0)->FindCell(0, 0), nullptr);
}

TEST_F(ExcelTemplateFill, SingleValueAndEmptyText) {
  Open();
  FProc.FillSingleValue(At(1, 1), "", "-");
  EXPECT_EQ(FEngine.GetCellText(1, 1), "-");
  FProc.FillSingleValue(At(1, 1), "", "");
  EXPECT_EQ(FEngine.GetCellText(1, 1), "");
  // A code with leading zeros stays text; other numeric text is a number.
  FProc.FillSingleValue(At(1, 1), "00123", "");
  EXPECT_EQ(WS()->FindCell(1, 1)->ContentType, cctUTF8String);
  EXPECT_EQ(FEngine.GetCellText(1, 1), "00123");
  FProc.FillSingleValue(At(1, 1), "123", "");
  EXPECT_EQ(WS()->FindCell(1, 1)->ContentType, cctNumber);
  EXPECT_DOUBLE_EQ(WS()->FindCell(1, 1)->NumberValue, 123);
}

TEST_F(ExcelTemplateFill, GridWithoutInsertion) {
  Open();
  TDataSet ds = MakeSet({{"1", "a"}, {"", "b"}, {"3", "c"}}, 2);
  FProc.FillDataSet(At(1, 1), &ds, "n/a");
  EXPECT_EQ(FEngine.GetCellText(1, 1), "1");
  EXPECT_EQ(FEngine.GetCellText(2, 1), "n/a");
  EXPECT_EQ(FEngine.GetCellText(3, 1), "3");
  EXPECT_EQ(FEngine.GetCellText(3, 2), "c");
  // C2 holds a formula: not overwritten.
  EXPECT_EQ(WS()->FindCell(1, 2)->FormulaValue, "B2*2");
  EXPECT_EQ(WS()->FindCell(4, 1)->FormulaValue, "SUM(B2:B3)");  // no rows inserted
  TDataSet empty = MakeSet({}, 2);
  FProc.FillDataSet(At(10, 0), &empty, "");
  FProc.FillDataSet(At(10, 0), nullptr, "");
  EXPECT_EQ(WS()->FindCell(10, 0), nullptr);
}

// A "fill" marker's grid, rows and columns made by the run's fill.
TEST_F(ExcelTemplateFill, GridWithInsertionCopiesStyles) {
  Open("{%ds fill%}", false);
  TDataSetCache tables;
  tables["ds"] = std::make_unique<TDataSet>(MakeSet({{"1", "a"}, {"2", ""}, {"3", "c"}}, 2));
  EngineTest::TSheetFillResult r = EngineTest::FillAsRun(FEngine, tables);
  ASSERT_TRUE(r.Done);
  FEngine.MoveFormulas();
  FEngine.SetActiveWorksheet(FEngine.GetWorksheetByIndex(0));
  TsWorksheet* ws = WS();
  for (uint32_t r = 1; r <= 3; ++r) {
    EXPECT_DOUBLE_EQ(ws->FindCell(r, 1)->NumberValue, double(r)) << r;
    EXPECT_EQ(ws->FindCell(r, 1)->FormatIndex, ws->FindCell(1, 1)->FormatIndex) << r;
    EXPECT_FLOAT_EQ(ws->GetRowHeight(r), 3) << r;
  }
  EXPECT_EQ(FEngine.GetCellText(1, 2), "a");
  EXPECT_EQ(FEngine.GetCellText(2, 2), "");  // empty written as empty
  EXPECT_FLOAT_EQ(ws->GetColWidth(2), 15);
  EXPECT_EQ(ws->FindCell(1, 2)->FormatIndex, ws->FindCell(1, 1)->FormatIndex);
  // The formula column moved right; the new rows got the shifted formula.
  EXPECT_EQ(ws->FindCell(1, 3)->FormulaValue, "B2*2");
  EXPECT_EQ(ws->FindCell(2, 3)->FormulaValue, "B3*2");
  EXPECT_EQ(ws->FindCell(3, 3)->FormulaValue, "B4*2");
  // The total moved down two rows and grew over the inserted rows.
  EXPECT_EQ(ws->FindCell(6, 1)->FormulaValue, "SUM(B2:B5)");
}

// One text per record into the rows the caller made (every ARowStep-th one for a band),
// each marker of the set replaced, other markers kept, the empty text past a set's end.
TEST_F(ExcelTemplateFill, InlineOneTextPerRecord) {
  Open();
  TDataSet one = MakeSet({{"5"}}, 1);
  TMarkerInfo m = At(5, 0);
  FProc.FillInlineDataSets(m, {{m, &one, ""}}, "Total: {%ds%} units");
  EXPECT_EQ(FEngine.GetCellText(5, 0), "Total: 5 units");
  TDataSet two = MakeSet({{"5"}, {""}, {"7"}}, 1);
  FProc.FillInlineDataSets(m, {{m, &two, "none"}}, "Total: {%ds%} of {% ds %} ({%ds.v%})");
  EXPECT_EQ(FEngine.GetCellText(5, 0), "Total: 5 of 5 ({%ds.v%})");
  EXPECT_EQ(FEngine.GetCellText(6, 0), "Total: none of none ({%ds.v%})");
  EXPECT_EQ(FEngine.GetCellText(7, 0), "Total: 7 of 7 ({%ds.v%})");
  TMarkerInfo band = At(10, 1);
  FProc.FillInlineDataSets(band, {{band, &two, "-"}}, "[{%ds%}]", 2);
  EXPECT_EQ(FEngine.GetCellText(10, 1), "[5]");
  EXPECT_EQ(FEngine.GetCellText(11, 1), "");
  EXPECT_EQ(FEngine.GetCellText(12, 1), "[-]");
  EXPECT_EQ(FEngine.GetCellText(14, 1), "[7]");
}

TEST_F(ExcelTemplateFill, AbortStopsTheStyleCopiesAndTheValues) {
  Open("{%ds fill%}", false);
  std::atomic<bool> abort{true};
  TDataSetCache tables;
  tables["ds"] = std::make_unique<TDataSet>(MakeSet({{"1"}, {"2"}, {"3"}}, 1));
  EXPECT_FALSE(EngineTest::FillAsRun(FEngine, tables, &abort).Done);
  FEngine.SetActiveWorksheet(FEngine.GetWorksheetByIndex(0));
  // Nothing inserted and nothing written: an aborted run saves no report.
  EXPECT_EQ(WS()->FindCell(4, 1)->FormulaValue, "SUM(B2:B3)");
  EXPECT_EQ(FEngine.GetCellText(1, 1), "{%ds fill%}");
}
