// A template cell's look and links through ExecuteReport: every cell keeps its font,
// fill and border records (theme colours with their tint), alignment, named style and
// rich text, above a data row's rows and below them (moved); the rows a data row makes
// carry its hyperlinks, on its constants and on its marker's cell, with "v", "vfill"
// and "fill"; a link below the table moves with it. Read back part by part and by
// openpyxl.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Database/DataSet.h"
#include "ReportRunTestUtil.h"
#include "SheetFillTestUtil.h"
#include "Spreadsheet/XlsxLookUtil.h"
#include "Spreadsheet/XlsxTestUtil.h"

using ReportTest::CommandOutput;
using ReportTest::TRunFixture;

namespace {

bool LookHaveOpenpyxl() { return std::system("/usr/bin/python3 -c 'import openpyxl' > /dev/null 2>&1") == 0; }

}  // namespace

// The look rows stand above the data row (rows 1-6, not moved) and below it (rows
// 10-15, moved by the nine rows ten records make); every one of their cells looks in
// the report as in the template, and the rows made keep the data row's own look.
TEST(ReportCellLook, CellsAboveAndBelowADataRowLookAsTheTemplateWroteThem) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT 名称 FROM sales ORDER BY id");
  const std::string marker = "<row r=\"8\"><c r=\"A8\" s=\"2\" t=\"inlineStr\"><is><t>{%sales v%}</t></is></c>"
                             "<c r=\"B8\" s=\"3\" t=\"inlineStr\"><is><t>fixed</t></is></c></row>";
  // A rule's format and a colour scale in theme colours.
  const std::string rule = "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"greaterThan\">"
                           "<formula>1</formula></cfRule>";
  const std::string scale = "<cfRule type=\"colorScale\" priority=\"2\"><colorScale><cfvo type=\"min\"/>"
                            "<cfvo type=\"max\"/><color theme=\"6\" tint=\"0.59999389629810485\"/>"
                            "<color indexed=\"10\"/></colorScale></cfRule>";
  const std::string condFmt = "<conditionalFormatting sqref=\"A5\">" + rule + "</conditionalFormatting>" +
                              "<conditionalFormatting sqref=\"A14\">" + scale + "</conditionalFormatting>";
  f.Dir.Write("templates/look.xlsx", XlsxLook::LookPackage(XlsxLook::LookRows(1) + marker + XlsxLook::LookRows(10),
                                                           "B2 B11", condFmt));
  TReportRunResult r = f.Run("look.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string tpl = f.TemplatePath("look.xlsx");
  EXPECT_EQ(XlsxLook::CompareLooks(tpl, r.OutputPath, 0,
                                   [](uint32_t ARow, uint32_t ACol) {
                                     if (ARow == 7) return std::string();  // the marker's own cell takes values
                                     return GetColString(ACol) + std::to_string(ARow + 1 + (ARow > 7 ? 9 : 0));
                                   }),
            "");
  // The conditional formats keep their theme colours (the one below moved with its cell).
  TZipReader zip = TZipReader::OpenFile(r.OutputPath);
  const std::string sheet = *zip.Read("xl/worksheets/sheet1.xml"), styles = *zip.Read("xl/styles.xml");
  EXPECT_NE(sheet.find("<conditionalFormatting sqref=\"A5\">" + rule), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<conditionalFormatting sqref=\"A23\">" + scale), std::string::npos) << sheet;
  EXPECT_NE(styles.find("<dxf><font><color theme=\"4\" tint=\"0.39997558519241921\"/></font><fill><patternFill>"
                        "<bgColor theme=\"5\" tint=\"-0.249977111117893\"/></patternFill></fill></dxf>"),
            std::string::npos)
      << styles;
  // The made rows' filled cells look as the data row's do.
  EXPECT_EQ(XlsxLook::CompareLooks(tpl, r.OutputPath, 0,
                                   [](uint32_t ARow, uint32_t ACol) {
                                     return ARow == 7 && ACol == 0 ? std::string("A17") : std::string();
                                   }),
            "");
  // openpyxl reads the same looks above the rows made and below them.
  if (!LookHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  f.Dir.Write("look.py",
              "import openpyxl, sys\n"
              "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
              "for r in (1, 19):\n"
              "    a = lambda k: ws.cell(r + k, 1)\n"
              "    print(r, a(0).font.b, a(0).font.sz, a(1).font.color.theme, round(a(1).font.color.tint, 4),\n"
              "          a(1).fill.fgColor.theme, a(2).alignment.textRotation, a(2).alignment.indent, a(4).style,\n"
              "          ws.cell(r + 1, 2).hyperlink.target, ws.cell(r + 1, 2).font.u)\n");
  int rc = 0;
  const std::string got = CommandOutput(
      std::string(kPython) + " " + ShellQuote(f.Dir.File("look.py")) + " " + ShellQuote(r.OutputPath), rc);
  ASSERT_EQ(rc, 0) << got;
  const std::string style = "\xE6\x88\x91\xE7\x9A\x84\xE6\xA0\xB7\xE5\xBC\x8F";
  EXPECT_EQ(got, "1 True None 4 0.4 4 45 2.0 " + style + " https://example.com/order None\n"
                 "19 True None 4 0.4 4 45 2.0 " + style + " https://example.com/order None\n");
}

// H4 "详情" links to a page with a tooltip, the marker's cell B4 to a place in the
// workbook; with every way of making rows, each of the ten rows has both links, and the
// link on H6 below the table is on H15.
TEST(ReportCellLook, EveryRowADataRowMakesCarriesItsHyperlinks) {
  if (!LookHaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  for (const char* mode : {"v", "vfill", "fill"}) {
    SCOPED_TRACE(mode);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT id, 名称 FROM sales ORDER BY id");
    f.MakeWorkbook("links.xlsx", [&](TsWorkbook& wb) {
      TsWorksheet* ws = wb.AddWorksheet("Sales");
      wb.AddWorksheet("Other")->WriteUTF8Text(0, 0, "x");
      ReportTest::Put(ws, "A3", "Name");
      ReportTest::Put(ws, "B4", std::string("{%sales.COLUMN(名称) ") + mode + "%}");
      ReportTest::Put(ws, "H4", "详情");
      ReportTest::Put(ws, "A6", "Total");
      ReportTest::Put(ws, "H6", "foot");
      ws->AttachHyperlink(ws->FindCell(3, 1), "#'Other'!A1", "go", false);
      ws->AttachHyperlink(ws->FindCell(3, 7), "https://example.com/order", "看订单", false);
      ws->AttachHyperlink(ws->FindCell(5, 7), "https://example.com/foot", "", false);
    });
    TReportRunResult r = f.Run("links.xlsx");
    ASSERT_FALSE(r.OutputPath.empty());
    f.Dir.Write("links.py",
                "import openpyxl, sys\n"
                "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
                "for row in ws.iter_rows():\n"
                "    for c in row:\n"
                "        if c.hyperlink:\n"
                "            h = c.hyperlink\n"
                "            print(c.coordinate, c.value, h.target, h.location, h.tooltip)\n");
    int rc = 0;
    const std::string got = CommandOutput(
        std::string(kPython) + " " + ShellQuote(f.Dir.File("links.py")) + " " + ShellQuote(r.OutputPath), rc);
    ASSERT_EQ(rc, 0) << got;
    std::string want;
    const std::vector<std::string> names = ReportTest::SqliteColumn(f.DbFile, "SELECT 名称 FROM sales ORDER BY id");
    for (size_t k = 0; k < names.size(); ++k) {
      const std::string row = std::to_string(4 + k);
      want += "B" + row + " " + names[k] + " None 'Other'!A1 go\n";
      want += "H" + row + " 详情 https://example.com/order None 看订单\n";
    }
    want += "H15 foot https://example.com/foot None None\n";
    EXPECT_EQ(got, want);
  }
}

// Every corpus workbook with a hyperlink on its first sheet as a template: a "v" marker
// put into the row of its first link makes three more rows; each of them carries every
// link of that row, and every other cell looks as in the workbook (its font, fill and
// border records with their theme colours, its alignment, style and rich text), above
// the rows made and below them.
TEST(ReportCellLookCorpus, MadeRowsCarryTheLinksAndEveryCellItsLook) {
  SKIP_WITHOUT_CORPUS();
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx"))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  int tried = 0;
  std::string report;
  for (const std::string& f : files) {
    const std::string name = std::filesystem::path(f).filename().string();
    TExcelEngine e;
    try {
      if (!e.OpenWorkbook(f)) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (e.MacroEnabled() || e.GetWorksheetCount() == 0) continue;
    TsWorksheet* ws = e.GetWorksheetByIndex(0);
    e.SetActiveWorksheet(ws);
    const TsHyperlink* first = nullptr;
    for (const TsHyperlink* h : ws->Hyperlinks().GetEnumerator()) {
      first = h;
      break;
    }
    bool markers = false;
    for (const TCell* c : ws->Cells().GetEnumerator()) markers = markers || ws->ReadAsUTF8Text(c).find("{%") != std::string::npos;
    if (!first || markers) continue;
    const uint32_t row = first->Row;
    const uint32_t col = ws->GetLastColIndex() + 1;
    std::vector<uint32_t> linked;
    for (const TsHyperlink* h : ws->Hyperlinks().GetRangeEnumerator(row, 0, row, col)) linked.push_back(h->Col);
    ws->WriteUTF8Text(row, col, "{%ds v%}");
    TDataSetCache tables;
    auto ds = std::make_unique<TDataSet>();
    ds->AddField("v");
    for (int k = 1; k <= 4; ++k) {
      ds->Append();
      ds->SetText(0, "r" + std::to_string(k));
    }
    tables["ds"] = std::move(ds);
    if (!EngineTest::FillAsRun(e, tables).Done) continue;
    const std::string out = tmp.File(name);
    if (!e.SaveWorkbook(out)) {
      report += name + ": " + e.LastError() + "\n";
      continue;
    }
    ++tried;
    XlsxLook::TPackageLooks tpl(f), rep(out);
    std::map<std::string, std::string> before = tpl.Looks(0), after = rep.Looks(0);
    for (uint32_t c : linked) {
      const std::string want = before[GetColString(c) + std::to_string(row + 1)];
      const std::string link = want.substr(std::min(want.find(" link="), want.size()));
      for (uint32_t k = 1; k <= 3; ++k) {
        const std::string ref = GetColString(c) + std::to_string(row + 1 + k);
        if (link.empty() || after[ref].find(link) == std::string::npos)
          report += name + " " + ref + ": no" + link + " in " + after[ref] + "\n";
      }
    }
    report += XlsxLook::CompareLooks(f, out, 0, [row, col](uint32_t ARow, uint32_t ACol) {
      if (ACol == col) return std::string();
      return GetColString(ACol) + std::to_string(ARow + 1 + (ARow > row ? 3 : 0));
    });
  }
  EXPECT_EQ(report, "");
  EXPECT_GT(tried, 20);  // the corpus holds many workbooks with links
}
