// Reports filled by the engine, read back by our reader and checked by independent
// readers: python3-openpyxl (ranges, formulas, merges, widths, styles, values) and
// LibreOffice headless (converted values, formulas calculated).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Base/FileUtils.h"
#include "Database/DataSet.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "EngineTestUtil.h"
#include "SheetFillTestUtil.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "TestUtil.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {


// Path of the Python script that, by its first argument, writes the templates ("templates"),
// checks each report against its .json file ("openpyxl"), or compares the LibreOffice CSV output
// ("csv").
std::string ReportCheckTool() { return SourceDir() + "/tests/Engine/tools/report_check.py"; }



// Builds an A1 reference from a column letter and a 1-based row; for example R("A", 504) gives
// "A504".
std::string R(const char* ACol, uint32_t ARow1) { return std::string(ACol) + std::to_string(ARow1); }

}  // namespace

TEST(ExcelReportReaders, FilledReportsReadBackEverywhere) {
  EngineTest::EnsureSpreadFormats();
  // The templates themselves come from openpyxl, so without it nothing below can run.
  if (ShellQuiet(std::string(kPython) + " -c 'import openpyxl'") != 0) GTEST_SKIP() << "python3-openpyxl missing";
  TTempDir tmp;
  const std::string out = tmp.Path() + "out/";
  fs::create_directory(out);

  // The templates, made by openpyxl.
  const std::string tpl = tmp.Path() + "tpl/";
  fs::create_directory(tpl);
  // Every template opened below (styled, cf_icons, cf_cell, merges, names) must be written here,
  // or the opens that follow fail.
  ASSERT_EQ(ShellQuiet(std::string(kPython) + " " + ShellQuote(ReportCheckTool()) + " templates " + ShellQuote(tpl)), 0);

  // ---- The styled template, filled with 500 rows.
  {
    TExcelEngine engine;
    ASSERT_TRUE(engine.SafeOpenWorkbook(tpl + "styled.xlsx"));
    TExcelTemplateProcessor proc(&engine);
    proc.ScanMarkers();
    ASSERT_TRUE(proc.Markers().count("ds_A3"));
    TMarkerInfo m = proc.Markers().at("ds_A3");
    engine.SetActiveWorksheet(engine.GetWorksheetByIndex(m.SheetIndex));
    const int n = 500;
    // names goes into the TDataSetCache by move, so it must be heap-owned; nums stays local and is
    // passed by pointer at the direct fill.
    auto names = std::make_unique<TDataSet>();
    TDataSet nums;
    names->AddField("name");
    nums.AddField("qty");
    nums.AddField("price");
    double priceSum = 0, amountSum = 0;
    for (int k = 1; k <= n; ++k) {
      names->Append();
      names->SetText(0, "Item " + std::to_string(k));
      nums.Append();
      nums.SetText(0, std::to_string(k));
      nums.SetText(1, std::to_string(k) + ".5");
      priceSum += k + 0.5;
      // The sums give the expected calculated totals; with n = 500, priceSum = 125250 + 250 =
      // 125500 and its average is 251.
      amountSum += k * (k + 0.5);
    }
    // The "fill" marker makes its rows as a run does; the other columns of the data row
    // are written into them.
    TDataSetCache tables;
    tables["ds"] = std::move(names);
    ASSERT_TRUE(EngineTest::FillAsRun(engine, tables).Done);
    // FillDataSet takes no sheet, so the marker's sheet is made active again after the run's fill.
    engine.SetActiveWorksheet(engine.GetWorksheetByIndex(m.SheetIndex));
    TMarkerInfo b = m;
    // Same row as the marker, but starting at column B, so qty lands in B and price in C beside
    // the names.
    b.Col = 1;
    proc.FillDataSet(b, &nums, "");
    ASSERT_TRUE(engine.SaveWorkbook(out + "styled.xlsx")) << engine.LastError();
    json e;
    e["cf"] = {"B3:B503", "D3:D503"};
    e["formulas"] = {{"D3", "B3*C3"}, {"D100", "B100*C100"}, {"D502", "B502*C502"},
                     {"B504", "SUM(B3:B503)"}, {"C504", "AVERAGE(C3:C503)"}, {"D504", "SUM(D3:D503)"}};
    e["merges"] = {"A1:D1"};
    e["widths"] = {{"A", 24}, {"B", 10}, {"C", 12}, {"D", 14}};
    e["values"] = {{"A1", "Sales report"}, {"A3", "Item 1"}, {"A502", "Item 500"}, {"B502", 500},
                   {"C3", 1.5},           {"A504", "Total"}};
    e["styles"] = {{"src", 3}, {"from", 4}, {"to", 502}, {"cols", "ABCD"}};
    // B504 is 500*501/2 = 125250, and D502 is 500*500.5 = 250250 from the row's own B*C.
    e["computed"] = {{"B504", n * (n + 1) / 2}, {"C504", priceSum / n}, {"D504", amountSum}, {"D502", 500 * 500.5}};
    FileUtils::WriteFileAtomic(out + "styled.json", e.dump(1));
  }

  // ---- Conditional formats (icon set over A1:A4, cell rule on A1): rows inserted inside
  // and above the formatted ranges, with totals below the data; values written into the
  // new rows.
  struct TCase {
    const char* File;
    uint32_t At;  // 0-based row before which rows go
    bool Inside;
  } cases[] = {{"cf_icons.xlsx", 2, true}, {"cf_cell.xlsx", 0, false}};
  for (const TCase& c : cases)
    for (uint32_t count : {1u, 10u, 1000u}) {
      TExcelEngine engine;
      ASSERT_TRUE(engine.SafeOpenWorkbook(tpl + c.File)) << c.File;
      ASSERT_FALSE(engine.CondFmts().empty()) << c.File;
      engine.SetActiveWorksheet(engine.GetWorksheetByIndex(0));
      engine.WriteColWidth(0, 16);
      engine.SetCellValue(5, 0, "");
      // The totals in A6:C6 read A1:A4 and must follow the insertion in the expectations below.
      engine.GetWorksheet()->WriteFormula(5, 0, "SUM(A1:A4)");
      engine.GetWorksheet()->WriteFormula(5, 1, "SUMIF(A1:A4,\">15\")");
      engine.GetWorksheet()->WriteFormula(5, 2, "VLOOKUP(30,A1:A4,1,FALSE)");
      engine.InsertRows(c.At, count);
      // Each new row gets 1 in column A, so SUM grows by count only when the rows fall inside the
      // summed range; 1 is never over 15, and 30 stays the lookup match.
      for (uint32_t k = 0; k < count; ++k) engine.SetCellValue(c.At + k, 0, "1");
      // Strips ".xlsx" (five characters): cf_icons.xlsx with 10 rows becomes cf_icons_10.
      std::string name = std::string(c.File).substr(0, std::string(c.File).size() - 5) + "_" + std::to_string(count);
      ASSERT_TRUE(engine.SaveWorkbook(out + name + ".xlsx")) << engine.LastError();
      // Worked through for count 10: inside gives range A1:A14 with totals on row 16; above gives
      // A11:A14, also with totals on row 16.
      const uint32_t first = c.Inside ? 1 : 1 + count, last = 4 + count, total = 6 + count;
      const std::string range = R("A", first) + ":" + R("A", last);
      json e;
      // The icon set's range grows to the new last row; the single-cell rule moves down with A1.
      e["cf"] = {c.Inside ? "A1:" + R("A", last) : R("A", first)};
      e["formulas"] = {{R("A", total), "SUM(" + range + ")"},
                       {R("B", total), "SUMIF(" + range + ",\">15\")"},
                       {R("C", total), "VLOOKUP(30," + range + ",1,FALSE)"}};
      e["widths"] = {{"A", 16}};
      e["values"] = {{R("A", last), 40}, {R("A", c.At + 1), 1}};
      // The outside case pins the four original values to a sum of 100; the inside case adds one
      // per inserted row.
      e["computed"] = {{R("A", total), 100 + (c.Inside ? count : 0)}, {R("B", total), 90}, {R("C", total), 30}};
      FileUtils::WriteFileAtomic(out + name + ".json", e.dump(1));
      // Our own reader sees the same.
      TExcelEngine back;
      ASSERT_TRUE(back.OpenWorkbook(out + name + ".xlsx"));
      // FindCell takes 0-based rows, hence total - 1.
      EXPECT_EQ(back.GetWorksheet()->FindCell(total - 1, 0)->FormulaValue.str(), "SUM(" + range + ")");
      ASSERT_EQ(back.CondFmts().size(), 1u);
      EXPECT_NE(back.CondFmts()[0].XML.find(e["cf"][0].get<std::string>()), std::string::npos);
      EXPECT_FLOAT_EQ(back.GetColWidth(0), 16);
    }

  // ---- Merged ranges and a workbook with defined names and an auto-filter.
  {
    TExcelEngine engine;
    ASSERT_TRUE(engine.SafeOpenWorkbook(tpl + "merges.xlsx"));
    engine.InsertRows(0, 10);
    // With ten rows inserted and a column inserted before D, merges from D rightward shift one
    // column, while B12:C12 only moves down.
    engine.InsertColumns(3, 1);
    engine.SetCellValue(0, 0, "7");
    ASSERT_TRUE(engine.SaveWorkbook(out + "merges.xlsx"));
    json e;
    e["merges"] = {"B12:C12", "E12:F12", "G12:H12"};
    e["values"] = {{"A1", 7}};
    FileUtils::WriteFileAtomic(out + "merges.json", e.dump(1));
  }
  {
    TExcelEngine engine;
    ASSERT_TRUE(engine.SafeOpenWorkbook(tpl + "names.xlsx"));
    // F1's text is read before the insertion, so F11 must hold it afterwards.
    std::string f1 = engine.GetCellText(0, 5);
    engine.InsertRows(0, 10);
    ASSERT_TRUE(engine.SaveWorkbook(out + "names.xlsx"));
    json e;
    e["values"] = {{"F11", f1}};
    FileUtils::WriteFileAtomic(out + "names.json", e.dump(1));
  }

  // openpyxl: every expectation.
  std::string log = tmp.File("openpyxl.log");
  // All output goes to the log, which is shown only if the checker fails.
  int rc = std::system((std::string(kPython) + " " + ShellQuote(ReportCheckTool()) + " openpyxl " + ShellQuote(out) + " > " + ShellQuote(log) +
                        " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << tmp.Read("openpyxl.log");

  // LibreOffice: one conversion of every report, then the values compared.
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  const std::string csv = tmp.Path() + "csv/";
  std::vector<std::string> files;
  for (const auto& f : fs::directory_iterator(out))
    if (f.path().extension() == ".xlsx") files.push_back(f.path().string());
  std::string converted;
  // All reports are converted in one LibreOffice call, into the csv directory.
  ASSERT_EQ(ConvertWithLibreOffice(files, "csv", csv, &converted), 0) << converted;
  // The log file is reused, so the message at the next check shows this run's output.
  rc = std::system((std::string(kPython) + " " + ShellQuote(ReportCheckTool()) + " csv " + ShellQuote(out) + " " + ShellQuote(csv) + " > " +
                    ShellQuote(log) + " 2>&1").c_str());
  EXPECT_EQ(rc, 0) << tmp.Read("openpyxl.log");
}
