// Reports of whole runs read by independent programs: templates made by openpyxl,
// filled from SQLite, read back by openpyxl and python-docx, and converted by
// LibreOffice (totals calculated there).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "Base/FileUtils.h"
#include "DocTestUtil.h"
#include "ReportRunTestUtil.h"

using nlohmann::json;
using ReportTest::CommandOutput;
using ReportTest::TReport;
using ReportTest::TRunFixture;
using ::testing::HasSubstr;

namespace {


// Builds the shell-quoted path to a helper script under tests/Engine/tools, so source paths with
// spaces survive the command strings built below.
std::string EngineTool(const std::string& AName) { return ShellQuote(SourceDir() + "/tests/Engine/tools/" + AName); }

// Sheet rows are one-based in cell references, so Row(4) gives the "4" in "C4:D4".
std::string Row(int r) { return std::to_string(r); }

}  // namespace

// Each template is filled once and its output is copied into checks/ next to a JSON file of
// expectations. The files are then read back by openpyxl, by this engine's own reader, by
// python-docx and, if installed, by LibreOffice.
TEST(ReportRunReaders, RunsFromOpenpyxlTemplatesReadBackEverywhere) {
  if (ShellQuiet(std::string(kPython) + " -c 'import openpyxl, docx'") != 0)
    GTEST_SKIP() << "python3-openpyxl or python3-docx missing";
  TRunFixture f;
  f.AddDataSet("rows", "SELECT 名称, 数量, 金额 FROM sales ORDER BY id");
  f.AddDataSet("sales", "SELECT * FROM sales");
  // The script writes styled.xlsx and merged_v.xlsx into templates/. It must succeed before run()
  // can fill those two templates.
  ASSERT_EQ(ShellQuiet(std::string(kPython) + " " + EngineTool("report_run_templates.py") + " " + ShellQuote(f.Dir.File("templates"))), 0);
  DocTest::MakeDocx(f.TemplatePath("table.docx"),
                    DocTest::Table({DocTest::Row({"Name", "Qty", "Amount"}),
                                    DocTest::Row({"{%rows.名称 v%}", "{%rows.数量%}", "{%rows.金额%}"})}) +
                        DocTest::Para("Total {%sales.SUM(金额)%} for {%sales.ROWCOUNT%} rows"));
  f.AddDataSet("people", "SELECT 名称 AS name FROM sales ORDER BY id");  // the header part's marker
  f.Dir.Write("templates/list.txt", "{% sales.ROWCOUNT %} rows, {% sales.SUM(数量) %} pieces, first {% rows.名称 %}\r\n");

  const std::string checks = f.Dir.File("checks/");
  std::filesystem::create_directories(checks);
  // Returns the copy's path, which stays valid after the original output is removed.
  auto run = [&](const std::string& ATemplate, const std::string& ACopyAs) {
    TReportRunResult r = f.Run(ATemplate);
    EXPECT_FALSE(r.OutputPath.empty()) << ATemplate;
    std::filesystem::copy_file(r.OutputPath, checks + ACopyAs, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(r.OutputPath);  // both runs of a template share one name under the fixed clock
    return checks + ACopyAs;
  };

  // vfill: every filled row carries the data row's styles, C:D merge and formula.
  run("styled.xlsx", "styled.xlsx");
  json e;
  e["merges"] = {"A1:E1", "C3:D3"};
  // The ten data rows land on rows 4 to 13 (4 + 9), and each one repeats the template row's C:D
  // merge.
  for (int r = 4; r <= 13; ++r) e["merges"].push_back("C" + Row(r) + ":D" + Row(r));
  // The total formula sits below the filled rows and covers them all: B15 sums B4:B14.
  e["formulas"] = {{"E4", "B4*2"}, {"E13", "B13*2"}, {"B15", "SUM(B4:B14)"}};
  e["values"] = {{"A1", "Sales report"}, {"A4", "Item 1"}, {"B4", 1},      {"C4", 1.5},  {"A6", "O'Brien"},
                 {"A13", "Item 10"},     {"C13", 10.5},    {"A15", "Total"}, {"C15", 60}, {"E15", 10}};
  // Row 4's styles are expected on every row from 5 to 13, in each of columns A to E.
  e["styles"] = {{"src", 4}, {"from", 5}, {"to", 13}, {"cols", "ABCDE"}};
  e["widths"] = {{"A", 22}, {"C", 12}};
  // These are the results a calculating reader should get: B15 = 1+2+…+10 = 55, E13 = B13*2 = 10*2
  // = 20, and E4 = 1*2.
  e["computed"] = {{"B15", 55}, {"E13", 20}, {"E4", 2}};
  FileUtils::WriteFileAtomic(checks + "styled.json", e.dump(1));

  // v: the merges repeat without the styles.
  run("merged_v.xlsx", "merged_v.xlsx");
  json v;
  v["merges"] = {"A1:E1", "C3:D3"};
  for (int r = 4; r <= 13; ++r) v["merges"].push_back("C" + Row(r) + ":D" + Row(r));
  // Only values, merges and the computed total are checked here, since this template carries no
  // styles to repeat.
  v["values"] = {{"A13", "Item 10"}, {"B13", 10}, {"C15", 60}};
  v["computed"] = {{"B15", 55}};
  FileUtils::WriteFileAtomic(checks + "merged_v.json", v.dump(1));

  int rc = 0;
  std::string out =
      CommandOutput(std::string(kPython) + " " + EngineTool("report_check.py") + " openpyxl " + ShellQuote(checks), rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_THAT(out, HasSubstr("checked: 2 passed, 0 failed"));

  // Our own reader sees the merges too.
  TReport back(checks + "styled.xlsx");
  uint32_t r1, c1, r2, c2;
  TsWorksheet* ws = back.Engine().GetWorksheetByIndex(0);
  // FindCell is zero-based: (12, 3) is D13, whose merge C13:D13 reads back as row 12, columns 2 to
  // 3.
  ASSERT_TRUE(ws->FindMergedRange(ws->FindCell(12, 3), r1, c1, r2, c2));
  EXPECT_EQ(std::vector<uint32_t>({r1, c1, r2, c2}), std::vector<uint32_t>({12, 2, 12, 3}));

  // python-docx reads the document report; the text report as it stands.
  const std::string docx = run("table.docx", "table.docx");
  std::string doc = CommandOutput(std::string(kPython) + " " + EngineTool("docx_text.py") + " " + ShellQuote(docx), rc);
  ASSERT_EQ(rc, 0) << doc;
  // In the tool's output, "T:" lines are table rows with their cells joined by "|", and "P:" lines
  // are paragraphs.
  EXPECT_THAT(doc, HasSubstr("T:Item 1|1|1.5\n"));
  EXPECT_THAT(doc, HasSubstr("T:O'Brien|3|3.5\n"));
  EXPECT_THAT(doc, HasSubstr("T:Item 10|10|10.5\n"));
  EXPECT_THAT(doc, HasSubstr("P:Total 60 for 10 rows\n"));
  const std::string txt = run("list.txt", "list.txt");
  // Reading in binary keeps the template's \r\n, so the line ending is compared byte for byte.
  std::ifstream in(txt, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The quantities 1 to 10 sum to 55.
  EXPECT_EQ(text, "10 rows, 55 pieces, first Item 1\r\n");

  // LibreOffice: the workbooks to CSV (formulas calculated), the document to text.
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  const std::string csv = f.Dir.File("csv/");
  std::string converted;
  ASSERT_EQ(ConvertWithLibreOffice({checks + "styled.xlsx", checks + "merged_v.xlsx"}, "csv", csv, &converted), 0)
      << converted;
  // In csv mode the checker compares the same expectations, computed values included, against
  // LibreOffice's calculated CSV files.
  out = CommandOutput(std::string(kPython) + " " + EngineTool("report_check.py") + " csv " + ShellQuote(checks) + " " + ShellQuote(csv),
                      rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_THAT(out, HasSubstr("checked: 2 passed, 0 failed"));
  ASSERT_EQ(ConvertWithLibreOffice({checks + "table.docx"}, "txt:Text", csv, &converted), 0) << converted;
  // LibreOffice names its output after the input's stem, so table.docx becomes table.txt in the
  // csv directory.
  std::ifstream dt(csv + "table.txt", std::ios::binary);
  std::string docText((std::istreambuf_iterator<char>(dt)), std::istreambuf_iterator<char>());
  EXPECT_THAT(docText, HasSubstr("Total 60 for 10 rows"));
  EXPECT_THAT(docText, HasSubstr("O'Brien"));
}
