// Reports keep what their templates hold: values typed as the cell's format says,
// and everything the model does not read (names, print titles, filters, validations,
// protection, page breaks, drawings, charts, tables) carried over and moved with the
// data. Templates made by openpyxl and LibreOffice, filled from SQLite, checked by
// openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Core/Translator.h"
#include "Database/DataSet.h"
#include "Database/SQLite.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "EngineTestUtil.h"
#include "SheetFillTestUtil.h"
#include "Spreadsheet/NumFormat.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Spreadsheet/XlsxTestUtil.h"
#include "Spreadsheet/XlsxWriter.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {



// Runs a command; its output (stdout and stderr) goes to AOutput.
int Shell(const std::string& ACmd, std::string* AOutput = nullptr) {
  int rc = -1;
  std::string out = CommandOutput(ACmd, rc);
  if (AOutput) *AOutput = std::move(out);
  return rc;
}

std::string FidelityTool() { return ShellQuote(SourceDir() + "/tests/Engine/tools/fidelity_check.py"); }

bool HaveOpenpyxl() { return Shell(std::string(kPython) + " -c 'import openpyxl, PIL'") == 0; }

// The number format of a cell's format: "#14" or "#22" for those built-in formats
// (whose codes follow the settings), else its code; "" for none.
std::string NumFormatOf(TExcelEngine& AEngine, uint32_t ARow, uint32_t ACol) {
  TsWorkbook& wb = *AEngine.Workbook();
  PCell c = AEngine.GetWorksheet()->FindCell(ARow, ACol);
  const TsCellFormat* f = c ? wb.GetPointerToCellFormat(c->FormatIndex) : nullptr;
  if (!f || !f->UsedFormattingFields.Has(uffNumberFormat)) return "";
  const TsNumFormatParams* p = wb.GetNumberFormat(f->NumberFormatIndex);
  if (!p) return "";
  return p->ID == 14 || p->ID == 22 ? "#" + std::to_string(p->ID) : p->FormatCode;
}

TsCellFormat WithNumFormat(TsWorkbook& AWb, const std::string& ACode) {
  TsCellFormat f;
  f.NumberFormatIndex = AWb.AddNumberFormat(ACode);
  f.NumberFormatStr = ACode;
  f.UsedFormattingFields.Include(uffNumberFormat);
  f.UsedFormattingFields.Include(uffHorAlign);
  f.HorAlignment = haRight;
  return f;
}

}  // namespace

// ---- Typing by the cell's format.

TEST(ExcelFidelityTyping, TextCellsKeepTextAndDatesAlwaysShowAsDates) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  {
    TsWorkbook wb;
    TsWorksheet* ws = wb.AddWorksheet("Sheet1");
    ws->WriteCellFormat(ws->GetCell(0, 0), WithNumFormat(wb, "@"));
    ws->WriteCellFormat(ws->GetCell(0, 1), WithNumFormat(wb, "yyyy-mm-dd"));
    ws->WriteCellFormat(ws->GetCell(0, 2), WithNumFormat(wb, "0.00"));
    ws->WriteCellFormat(ws->GetCell(0, 4), WithNumFormat(wb, "0;-0;0;@"));  // a number format with a text section
    WriteXlsxFile(wb, tmp.File("t.xlsx"));
  }
  TExcelEngine e;
  ASSERT_TRUE(e.OpenWorkbook(tmp.File("t.xlsx")));
  TsWorksheet* ws = e.GetWorksheet();
  struct TCase {
    uint32_t Col;
    const char* Value;
    TCellContentType Type;
    const char* Format;  // the number format afterwards
  } cases[] = {
      {0, "0012345", cctUTF8String, "@"},  // the text format keeps the zeros
      {0, "2024-03-01", cctUTF8String, "@"},
      {0, "12.5", cctUTF8String, "@"},
      {1, "2024-03-01", cctDateTime, "yyyy-mm-dd"},  // a date format stays
      {1, "2024-03-01 14:05:09", cctDateTime, "yyyy-mm-dd"},
      {2, "2024-03-01", cctDateTime, "#14"},  // not a date format: the built-in short date
      {3, "2024-03-01", cctDateTime, "#14"},  // General
      {3, "2024-03-01T14:05", cctDateTime, "#22"},
      {3, "1/31/2024 6:00 PM", cctDateTime, "#22"},
      {4, "0012345", cctUTF8String, "0;-0;0;@"},  // a code with leading zeros stays text in any format
      {5, "0012345", cctUTF8String, ""},
      {5, "12345", cctNumber, ""},
  };
  std::vector<int32_t> formats;
  for (uint32_t c = 0; c < 6; ++c) formats.push_back(ws->GetCell(0, c)->FormatIndex);
  for (const TCase& c : cases) {
    ws->FindCell(0, c.Col)->FormatIndex = formats[c.Col];
    ws->WriteBlank(ws->FindCell(0, c.Col));
    e.SetCellValue(0, c.Col, c.Value);
    PCell cell = ws->FindCell(0, c.Col);
    ASSERT_NE(cell, nullptr) << c.Value;
    EXPECT_EQ(cell->ContentType, c.Type) << c.Col << " " << c.Value;
    if (c.Type == cctUTF8String) {
      EXPECT_EQ(cell->UTF8StringValue, c.Value);
    }
    EXPECT_EQ(NumFormatOf(e, 0, c.Col), c.Format) << c.Col << " " << c.Value;
  }
  EXPECT_NEAR(ws->FindCell(0, 3)->DateTimeValue, 45322.75, 1e-9);
  // A cell that has the built-in date keeps it for a later date-time.
  e.SetCellValue(0, 3, "2024-03-01 10:00");
  EXPECT_EQ(NumFormatOf(e, 0, 3), "#22");
  // The date format goes on top of the cell's own format, which it keeps.
  EXPECT_EQ(ws->ReadCellFormat(ws->FindCell(0, 2)).HorAlignment, haRight);
  // Fractions of a second, as PostgreSQL gives them.
  e.SetCellValue(1, 0, "2024-03-01 00:00:01.5");
  EXPECT_NEAR(ws->FindCell(1, 0)->DateTimeValue, 45352 + 1.5 / 86400, 1e-9);
  for (const char* text : {"2024-03-01 25:00", "2024-13-01", "2024-03-01 14:05+08", "2024-03-01X14:05"}) {
    e.SetCellValue(2, 0, text);
    EXPECT_EQ(ws->FindCell(2, 0)->ContentType, cctUTF8String) << text;
  }
}

// ---- Carry-over: matching, prefixes, refusal, moves.

namespace {

const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string WorkbookRels(const std::vector<std::string>& ATargets) {
  std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (size_t i = 0; i < ATargets.size(); ++i)
    s += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"" + kRel + "/worksheet\" Target=\"" +
         ATargets[i] + "\"/>";
  return s + "</Relationships>";
}

}  // namespace

TEST(ExcelFidelityCarry, SheetPartsMatchedThroughRelationshipsAndAnyMainPrefix) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  TZipWriter z;
  z.Add("xl/workbook.xml", std::string("<x:workbook xmlns:x=\"") + kMain + "\" xmlns:r=\"" + kRel +
                               "\"><x:sheets><x:sheet name=\"First\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "<x:sheet name=\"Second\" sheetId=\"2\" r:id=\"rId2\"/></x:sheets>"
                               "<x:definedNames><x:definedName name=\"Pick\">First!$A$1:$A$2</x:definedName>"
                               "<x:definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">First!1:1,First!A:B"
                               "</x:definedName>"
                               "</x:definedNames></x:workbook>");
  z.Add("xl/_rels/workbook.xml.rels", WorkbookRels({"worksheets/sheet2.xml", "/xl/worksheets/sheet1.xml"}));
  // The first sheet's part is sheet2.xml and uses the prefix x for the main namespace.
  z.Add("xl/worksheets/sheet2.xml",
        std::string("<x:worksheet xmlns:x=\"") + kMain + "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v>"
            "</x:c></x:row></x:sheetData><x:conditionalFormatting sqref=\"A1:A2\"><x:cfRule type=\"cellIs\" "
            "dxfId=\"0\" priority=\"1\" operator=\"greaterThan\"><x:formula>5</x:formula></x:cfRule>"
            "</x:conditionalFormatting><x:dataValidations count=\"1\"><x:dataValidation type=\"whole\" "
            "sqref=\"A1:A2\"><x:formula1>1</x:formula1><x:formula2>$B$2</x:formula2></x:dataValidation>"
            "</x:dataValidations></x:worksheet>");
  z.Add("xl/worksheets/sheet1.xml",
        std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData/><conditionalFormatting sqref=\"C3\">"
            "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"lessThan\"><formula>0</formula></cfRule>"
            "</conditionalFormatting></worksheet>");
  z.Add("xl/styles.xml", std::string("<styleSheet xmlns=\"") + kMain +
                             "\"><dxfs count=\"1\"><dxf><font><b/></font></dxf></dxfs></styleSheet>");
  z.SaveToFile(tmp.File("t.xlsx"));

  TExcelEngine e;
  ASSERT_TRUE(e.OpenWorkbook(tmp.File("t.xlsx")));
  ASSERT_EQ(e.CondFmts().size(), 2u);
  EXPECT_EQ(e.CondFmts()[0].SheetName, "First");
  EXPECT_NE(e.CondFmts()[0].XML.find("sqref=\"A1:A2\""), std::string::npos);
  EXPECT_EQ(e.CondFmts()[1].SheetName, "Second");
  EXPECT_NE(e.CondFmts()[1].XML.find("sqref=\"C3\""), std::string::npos);
  e.SetActiveWorksheet(e.GetWorksheetByIndex(0));
  e.InsertRows(1, 3);
  ASSERT_TRUE(e.SaveWorkbook(tmp.File("out.xlsx"))) << e.LastError();
  TZipReader out = TZipReader::OpenFile(tmp.File("out.xlsx"));
  std::string first = *out.Read("xl/worksheets/sheet1.xml");
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(first.c_str())) << first;
  EXPECT_NE(first.find("<x:conditionalFormatting xmlns:x=\"" + std::string(kMain) + "\" sqref=\"A1:A5\">"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("sqref=\"A1:A5\"><x:formula1>1</x:formula1><x:formula2>$B$5</x:formula2>"), std::string::npos)
      << first;
  EXPECT_NE(out.Read("xl/worksheets/sheet2.xml")->find("<conditionalFormatting sqref=\"C3\">"), std::string::npos);
  // Print titles get the "$" marks that other readers need.
  EXPECT_NE(out.Read("xl/workbook.xml")->find("<definedNames><definedName name=\"Pick\">First!$A$1:$A$5</definedName>"
                                              "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">"
                                              "First!$1:$1,First!$A:$B</definedName></definedNames>"),
            std::string::npos)
      << *out.Read("xl/workbook.xml");
}

TEST(ExcelFidelityCarry, MacroEnabledTemplateIsRefused) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  {
    TsWorkbook wb;
    wb.AddWorksheet("Sheet1")->WriteUTF8Text(0, 0, "{%ds%}");
    WriteXlsxFile(wb, tmp.File("plain.xlsx"));
  }
  TZipReader in = TZipReader::OpenFile(tmp.File("plain.xlsx"));
  TZipWriter z;
  for (const std::string& n : in.Names()) z.Add(n, *in.Read(n));
  z.Add("xl/vbaProject.bin", std::string("\xD0\xCF\x11\xE0 not really a project", 26));
  z.SaveToFile(tmp.File("macro.xlsx"));
  // The refusal is the reason of a failed save the window shows: in its language.
  tmp.Write("config.ini", "[Settings]\nLanguage=EN\n");
  SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", tmp.File("config.ini")));
  struct TFree {
    ~TFree() { FreeTranslator(); }
  } freeAtEnd;
  TExcelEngine e;
  ASSERT_TRUE(e.OpenWorkbook(tmp.File("macro.xlsx")));  // its markers can still be scanned
  EXPECT_TRUE(e.MacroEnabled());
  EXPECT_FALSE(e.SaveWorkbook(tmp.File("out.xlsx")));
  EXPECT_EQ(e.LastError(),
            "the template is macro-enabled (it holds a VBA project), which a report cannot carry; save the template "
            "as an .xlsx workbook without macros");
  EXPECT_FALSE(fs::exists(tmp.File("out.xlsx")));
}

TEST(ExcelFidelityCarry, PivotTablesAndExternalLinksAreNamedInTheTrace) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  TZipWriter z;
  z.Add("xl/workbook.xml", std::string("<workbook xmlns=\"") + kMain + "\" xmlns:r=\"" + kRel +
                               "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets><definedNames>"
                               "<definedName name=\"Far\">[1]Sheet1!$A$1</definedName>"
                               "<definedName name=\"Near\">S!$A$1</definedName></definedNames></workbook>");
  z.Add("xl/_rels/workbook.xml.rels",
        std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                    "<Relationship Id=\"rId2\" Type=\"" + kRel + "/externalLink\" Target=\"externalLinks/externalLink1.xml\"/>"
                    "</Relationships>");
  z.Add("xl/worksheets/sheet1.xml", std::string("<worksheet xmlns=\"") + kMain + "\"><sheetData/></worksheet>");
  z.Add("xl/worksheets/_rels/sheet1.xml.rels",
        std::string("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\"") + kRel + "/pivotTable\" Target=\"../pivotTables/pivotTable1.xml\"/>"
                    "</Relationships>");
  z.SaveToFile(tmp.File("t.xlsx"));
  TExcelEngine e;
  std::vector<std::string> trace;
  e.OnTrace = [&](const std::string& s) { trace.push_back(s); };
  ASSERT_TRUE(e.OpenWorkbook(tmp.File("t.xlsx")));
  std::string all;
  for (const std::string& t : trace) all += t + "\n";
  EXPECT_NE(all.find("external link xl/externalLinks/externalLink1.xml not carried over"), std::string::npos) << all;
  EXPECT_NE(all.find("pivot table of sheet \"S\" not carried over"), std::string::npos) << all;
  EXPECT_NE(all.find("defined name \"Far\" not carried over"), std::string::npos) << all;
  ASSERT_EQ(e.Carried().DefinedNames.size(), 1u);
  EXPECT_EQ(e.Carried().DefinedNames[0].Text, "S!$A$1");
}

TEST(ExcelFidelityCarry, AnchorsBreaksNamesChartsAndTablesMoveWithInsertions) {
  using namespace ExcelCarryOver;
  const std::string xdr = "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"";
  auto two = [](const char* AEditAs, int AFrom, int ATo, int AToOff) {
    return std::string("<xdr:twoCellAnchor") + AEditAs + "><xdr:from><xdr:col>1</xdr:col><xdr:colOff>0</xdr:colOff>"
           "<xdr:row>" + std::to_string(AFrom) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to>"
           "<xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(ATo) +
           "</xdr:row><xdr:rowOff>" + std::to_string(AToOff) + "</xdr:rowOff></xdr:to></xdr:twoCellAnchor>";
  };
  TCarryOver c;
  c.Sheets.resize(2);
  c.Sheets[0].RowBreaks = "<rowBreaks count=\"2\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
                          "<brk id=\"6\" max=\"16383\" man=\"1\"/></rowBreaks>";
  c.Sheets[0].ColBreaks = "<colBreaks count=\"1\"><brk id=\"2\" max=\"1048575\" man=\"1\"/></colBreaks>";
  TPart drawing;
  drawing.Kind = TPart::pkDrawing;
  drawing.Sheet = 0;
  drawing.Data = "<xdr:wsDr " + xdr + ">" + two("", 2, 10, 0) + two(" editAs=\"oneCell\"", 2, 10, 0) +
                 two("", 8, 12, 0) + two("", 1, 4, 190500) + two("", 1, 5, 0) + two(" editAs=\"absolute\"", 8, 12, 0) +
                 "<xdr:oneCellAnchor><xdr:from><xdr:col>0</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row>"
                 "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"1\" cy=\"1\"/></xdr:oneCellAnchor></xdr:wsDr>";
  TPart chart;
  chart.Kind = TPart::pkChart;
  chart.Data = "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:ser><c:val>"
               "<c:numRef><c:f>'Sales'!$D$4:$D$6</c:f><c:numCache><c:ptCount val=\"3\"/></c:numCache></c:numRef>"
               "</c:val><c:cat><c:strRef><c:f>Other!$A$4:$A$6</c:f><c:strCache/></c:strRef></c:cat></c:ser>"
               "</c:chartSpace>";
  TPart table;
  table.Kind = TPart::pkTable;
  table.Sheet = 0;
  table.Data = "<table xmlns=\"" + std::string(kMain) + "\" ref=\"A3:C6\"><autoFilter ref=\"A3:C5\"/>"
               "<tableColumns count=\"1\"><tableColumn id=\"1\" name=\"Amount\"/></tableColumns></table>";
  TPart otherTable = table;
  otherTable.Sheet = 1;
  c.Parts = {drawing, chart, table, otherTable};
  c.DefinedNames = {{{{"name", "A"}}, "Sales!$E$4:$E$6", -1},
                    {{{"name", "B"}}, "Other!$E$4:$E$6", -1},
                    {{{"name", "_xlnm.Print_Titles"}, {"localSheetId", "0"}}, "'Sales'!$3:$3", 0},
                    {{{"name", "C"}, {"localSheetId", "0"}}, "$A$9", 0}};

  Shift(c, 0, TRefInsertion{"Sales", true, 5, 3});  // three rows before row 6

  EXPECT_EQ(c.Sheets[0].RowBreaks, "<rowBreaks count=\"2\"><brk id=\"4\" max=\"16383\" man=\"1\"/>"
                                   "<brk id=\"9\" max=\"16383\" man=\"1\"/></rowBreaks>");
  EXPECT_NE(c.Sheets[0].ColBreaks.find("id=\"2\""), std::string::npos);  // rows do not move column breaks
  auto rows = [&](const std::string& AData) {
    std::vector<std::string> r;
    pugi::xml_document d;
    EXPECT_TRUE(d.load_string(AData.c_str()));
    for (pugi::xml_node a : d.document_element().children())
      r.push_back(std::string(a.child("xdr:from").child_value("xdr:row")) + "-" +
                  (a.child("xdr:to") ? a.child("xdr:to").child_value("xdr:row") : ""));
    return r;
  };
  // Cut by the insertion: grows; moved without sizing: stays; below: moves; ending on
  // the first moved row's top edge: stays; absolute and above: stay.
  EXPECT_EQ(rows(c.Parts[0].Data), (std::vector<std::string>{"2-13", "2-10", "11-15", "1-4", "1-5", "8-12", "0-"}));
  EXPECT_NE(c.Parts[1].Data.find("<c:f>'Sales'!$D$4:$D$9</c:f></c:numRef>"), std::string::npos) << c.Parts[1].Data;
  EXPECT_NE(c.Parts[1].Data.find("<c:f>Other!$A$4:$A$6</c:f><c:strCache/>"), std::string::npos) << c.Parts[1].Data;
  EXPECT_NE(c.Parts[2].Data.find("ref=\"A3:C9\"><autoFilter ref=\"A3:C5\"/>"), std::string::npos) << c.Parts[2].Data;
  EXPECT_NE(c.Parts[2].Data.find("name=\"Amount\""), std::string::npos);
  EXPECT_EQ(c.Parts[3].Data, table.Data);  // another sheet's table
  EXPECT_EQ(c.DefinedNames[0].Text, "Sales!$E$4:$E$9");
  EXPECT_EQ(c.DefinedNames[1].Text, "Other!$E$4:$E$6");
  EXPECT_EQ(c.DefinedNames[2].Text, "'Sales'!$3:$3");
  EXPECT_EQ(c.DefinedNames[3].Text, "$A$12");  // local to the sheet

  TsXlsxSplice s = Splice(c, {"Sales", "Other"});
  EXPECT_EQ(s.DefinedNames,
            "<definedNames><definedName name=\"A\">Sales!$E$4:$E$9</definedName><definedName name=\"B\">"
            "Other!$E$4:$E$6</definedName><definedName name=\"_xlnm.Print_Titles\" localSheetId=\"0\">'Sales'!$3:$3"
            "</definedName><definedName name=\"C\" localSheetId=\"0\">$A$12</definedName></definedNames>");
  // A name local to a sheet the report does not have is left out.
  EXPECT_EQ(Splice(c, {}).DefinedNames.find("localSheetId"), std::string::npos);
}

// ---- Real templates filled from SQLite, read by openpyxl and LibreOffice.

namespace {

// LibreOffice's CSV of every sheet of a workbook (files named "<report>-<sheet>.csv").
const char* kCsvEverySheet = "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";

class ExcelFidelityReports : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineTest::EnsureSpreadFormats();
    if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl or python3-pil missing";
  }

  // The data of ARows sales rows in a new SQLite file.
  std::string MakeData(int ARows) {
    std::string db = FTmp.File("data" + std::to_string(ARows) + ".sqlite");
    std::string out;
    EXPECT_EQ(Shell(std::string(kPython) + " " + FidelityTool() + " data " + ShellQuote(db) + " " + std::to_string(ARows), &out), 0)
        << out;
    return db;
  }

  // A "fill" marker (Key) with the rows of its query First, made by the run's fill; the
  // fields of Rest written beside them into those rows.
  struct TFillData {
    std::string Key, First, Rest;
  };
  static void Fill(TExcelEngine& AEngine, TExcelTemplateProcessor& AProc, TSQLiteConnection& ADb,
                   const std::vector<TFillData>& AData) {
    TDataSetCache tables;
    for (const TFillData& d : AData) {
      ASSERT_TRUE(AProc.Markers().count(d.Key)) << d.Key;
      tables[AProc.Markers().at(d.Key).DataSetName] = ADb.ExecuteQuery(d.First);
    }
    EngineTest::TSheetFillResult filled = EngineTest::FillAsRun(AEngine, tables);
    ASSERT_TRUE(filled.Done);
    EXPECT_TRUE(filled.Warnings.empty()) << filled.Warnings.front();
    for (const TFillData& d : AData) {
      TMarkerInfo m = AProc.Markers().at(d.Key);
      AEngine.SetActiveWorksheet(AEngine.GetWorksheetByIndex(m.SheetIndex));
      TDataSetPtr rest = ADb.ExecuteQuery(d.Rest);
      m.Col += 1;
      AProc.FillDataSet(m, rest.get(), "");
    }
  }

  // One run of the checking tool over every report: AWhat, then AArgs (for each report
  // what the check needs); each problem it prints names its report.
  void Check(const std::string& AWhat, const std::vector<std::string>& AArgs) {
    std::string cmd = std::string(kPython) + " " + FidelityTool() + " " + AWhat, out;
    for (const std::string& a : AArgs) cmd += " " + ShellQuote(a);
    EXPECT_EQ(Shell(cmd, &out), 0) << AWhat << "\n" << out;
  }

  void Convert(const std::vector<std::string>& AFiles, const std::string& AFilter, const std::string& ADir) {
    std::string out;
    EXPECT_EQ(ConvertWithLibreOffice(AFiles, AFilter, ADir, &out), 0) << out;
  }

  TTempDir FTmp;
};

}  // namespace

// The largest report has more rows than two runs of the writer's row building hold
// (a run is 65,536 cells' worth of rows: 9,362 of these seven columns) and a sheet part
// of several deflate blocks, so that the readers see rows built side by side and
// deflated block by block.
TEST_F(ExcelFidelityReports, OpenpyxlTemplateKeepsEverythingItHolds) {
  const std::string tpl = FTmp.File("template.xlsx");
  std::string out;
  ASSERT_EQ(Shell(std::string(kPython) + " " + FidelityTool() + " template " + ShellQuote(tpl), &out), 0) << out;
  std::vector<std::string> checks, reports, pdfs;
  for (int rows : {5, 1000, 20000}) {
    SCOPED_TRACE(rows);
    const std::string db = MakeData(rows);
    const std::string report = FTmp.File("report" + std::to_string(rows) + ".xlsx");
    {
      TExcelEngine engine;
      ASSERT_TRUE(engine.SafeOpenWorkbook(tpl));
      std::vector<std::string> trace;
      engine.OnTrace = [&](const std::string& s) { trace.push_back(s); };
      TExcelTemplateProcessor proc(&engine);
      proc.ScanMarkers();
      TSQLiteConnection conn(db);
      ASSERT_TRUE(conn.Connect()) << conn.LastError();
      Fill(engine, proc, conn,
           {{"sales_A4", "SELECT region FROM sales ORDER BY id",
             "SELECT code, day, amount, qty, note, stamp FROM sales ORDER BY id"},
            {"items_A2", "SELECT item FROM items ORDER BY id", "SELECT price FROM items ORDER BY id"}});
      ASSERT_TRUE(engine.SaveWorkbook(report)) << engine.LastError();
      EXPECT_TRUE(trace.empty()) << trace.front();
    }
    if (rows > 1000) {
      std::optional<uint64_t> size = TZipReader::OpenFile(report).EntrySize("xl/worksheets/sheet1.xml");
      ASSERT_TRUE(size.has_value());
      EXPECT_GT(*size, 3 * KDeflateBlockSize);
    } else {
      pdfs.push_back(report);
    }
    checks.insert(checks.end(), {report, db, std::to_string(rows)});
    reports.push_back(report);
  }
  Check("openpyxl", checks);
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing: only openpyxl checked";
  // Every sheet, formulas calculated by LibreOffice: the totals are the SQL sums.
  const std::string csv = FTmp.File("csv");
  Convert(reports, kCsvEverySheet, csv);
  std::vector<std::string> csvChecks = {csv};
  csvChecks.insert(csvChecks.end(), checks.begin(), checks.end());
  Check("csv", csvChecks);
  // The smaller reports laid out: the header row repeats on every page, the logo shows.
  const std::string pdf = FTmp.File("pdf");
  Convert(pdfs, "pdf", pdf);
  std::vector<std::string> pdfChecks;
  for (const std::string& r : pdfs) {
    const std::string file = pdf + "/" + fs::path(r).stem().string() + ".pdf";
    ASSERT_TRUE(fs::exists(file)) << file;
    pdfChecks.insert(pdfChecks.end(), {file, r == pdfs.front() ? "1" : "2"});
    std::string text;
    EXPECT_EQ(Shell("pdftoppm -png -r 60 -f 1 -l 2 " + ShellQuote(file) + " " + ShellQuote(file + "-page"), &text), 0)
        << text;
  }
  Check("pdf", pdfChecks);
}

TEST_F(ExcelFidelityReports, LibreOfficeTemplateKeepsItsNamesFilterAndPrintRange) {
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  const std::string fods = FTmp.File("lo.fods");
  std::string out;
  ASSERT_EQ(Shell(std::string(kPython) + " " + FidelityTool() + " fods " + ShellQuote(fods), &out), 0) << out;
  Convert({fods}, "xlsx:Calc MS Excel 2007 XML", FTmp.File("lo"));
  const std::string tpl = FTmp.File("lo/lo.xlsx");
  ASSERT_TRUE(fs::exists(tpl));
  const int rows = 5;
  const std::string db = MakeData(rows);
  const std::string report = FTmp.File("lo-report.xlsx");
  {
    TExcelEngine engine;
    ASSERT_TRUE(engine.SafeOpenWorkbook(tpl));
    TExcelTemplateProcessor proc(&engine);
    proc.ScanMarkers();
    TSQLiteConnection conn(db);
    ASSERT_TRUE(conn.Connect());
    Fill(engine, proc, conn,
         {{"lo_A2", "SELECT region FROM sales ORDER BY id", "SELECT amount, day FROM sales ORDER BY id"}});
    ASSERT_TRUE(engine.SaveWorkbook(report)) << engine.LastError();
  }
  Check("lo", {report, db, std::to_string(rows)});
  const std::string csv = FTmp.File("lo-csv");
  Convert({report}, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false", csv);
  Check("locsv", {csv, report, db, std::to_string(rows)});
}

// ---- Every corpus workbook through the engine: rows inserted on its first sheet, the
// report saved with what was carried over; each package is whole (every part parses,
// every internal relationship reaches a part, every part has a content type) and
// openpyxl opens every one.
// In shards, each a test of its own, so that each stays short and ctest spreads them.
constexpr int kCarriedShards = 4;

class ExcelFidelityCorpusShard : public ::testing::TestWithParam<int> {};

TEST_P(ExcelFidelityCorpusShard, CarriedPartsMakeWholePackages) {
  SKIP_WITHOUT_CORPUS();
  EngineTest::EnsureSpreadFormats();
  const std::string dir = CorpusDir() + "/xlsx";
  TTempDir tmp;
  const std::string out = tmp.File("out");
  fs::create_directory(out);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  int carried = 0;
  for (size_t i = size_t(GetParam()); i < files.size(); i += kCarriedShards) {
    const std::string& f = files[i];
    const std::string name = fs::path(f).filename().string();
    TExcelEngine e;
    try {
      if (!e.OpenWorkbook(f)) continue;
    } catch (const std::exception&) {
      continue;  // what the reader refuses is the reader's tests' concern
    }
    if (e.MacroEnabled()) continue;
    carried += !e.Carried().Parts.empty();
    e.InsertRows(1, 3);
    ASSERT_TRUE(e.SaveWorkbook(out + "/" + name)) << name << ": " << e.LastError();
    TZipReader z = TZipReader::OpenFile(out + "/" + name);
    std::string types = *z.Read("[Content_Types].xml");
    for (const std::string& part : z.Names()) {
      const std::string data = *z.Read(part);
      if (StrUtils::EndsWith(part, ".xml") || StrUtils::EndsWith(part, ".rels")) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_buffer(data.data(), data.size())) << name << " " << part;
        if (StrUtils::EndsWith(part, ".rels")) {
          std::string owner = part;
          owner.erase(owner.find("_rels/"), 6);
          owner.erase(owner.size() - 5);
          for (pugi::xml_node r : doc.document_element().children()) {
            if (std::string_view(r.attribute("TargetMode").value()) == "External" ||
                StrUtils::EndsWith(r.attribute("Type").value(), "/hyperlink"))
              continue;  // a link to a place in the workbook is no part
            std::string target = Xlsx::ResolvePartPath(owner, r.attribute("Target").value());
            EXPECT_TRUE(z.Has(target)) << name << " " << part << " -> " << target;
          }
        }
      }
      if (StrUtils::EndsWith(part, ".rels") || StrUtils::EndsWith(part, ".vml") || part == "[Content_Types].xml") continue;
      size_t dot = part.rfind('.');
      bool typed = types.find("PartName=\"/" + part + "\"") != std::string::npos ||
                   types.find("Extension=\"" + StrUtils::LowerCase(part.substr(dot + 1)) + "\"") != std::string::npos;
      EXPECT_TRUE(typed) << name << " " << part;
    }
  }
  EXPECT_GT(carried, 100 / kCarriedShards);  // the corpus is rich in charts, pictures and tables
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  std::string log;
  const std::string script =
      "import glob, openpyxl, sys\n"
      "bad = []\n"
      "for f in sorted(glob.glob(sys.argv[1] + '/*.xlsx')):\n"
      "    try:\n"
      "        openpyxl.load_workbook(f)\n"
      "    except Exception as e:\n"
      "        bad.append('%s: %r' % (f, e))\n"
      "print('\\n'.join(bad + ['loaded %d' % (len(glob.glob(sys.argv[1] + '/*.xlsx')) - len(bad))]))\n"
      "sys.exit(1 if bad else 0)\n";
  tmp.Write("load.py", script);
  EXPECT_EQ(Shell(std::string(kPython) + " " + ShellQuote(tmp.File("load.py")) + " " + ShellQuote(out), &log), 0) << log;
  EXPECT_NE(log.find("loaded " + std::to_string(std::distance(fs::directory_iterator(out), fs::directory_iterator()))),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Corpus, ExcelFidelityCorpusShard, ::testing::Range(0, kCarriedShards));

// ---- Column styles of corpus workbooks through the engine. No corpus file has a styled
// column record, so each gets one naming a cell format of its own styles part (on its
// first column record, or a new one on B:C). Columns are inserted in front of it and
// rows above; the report's column keeps what the format shows (number format, font,
// fill), in our reader and in openpyxl.
TEST(ExcelFidelityCorpus, ColumnStylesSurviveTheEngine) {
  SKIP_WITHOUT_CORPUS();
  EngineTest::EnsureSpreadFormats();
  struct {
    const char* File;
    int Style;
    const char* Shows;  // part of the format's text in our reader
    const char* Column;  // the styled column of the report, as openpyxl names it
    const char* Openpyxl;  // what openpyxl reads there
  } cases[] = {
      {"date_examples01.xlsx", 5, "nf=d\\ mmm\\ yyyy#", "C", "nf=d\\ mmm\\ yyyy"},
      {"escapes06.xlsx", 1, "nf=[Red]0.0%\\ \"a\"#", "C", "nf=[Red]0.0%\\ \"a\""},
      {"rich_string12.xlsx", 2, "font=Calibri,11,2,", "C", "italic"},
      {"table34.xlsx", 1, "nf=0.0000#", "E", "nf=0.0000"},
      {"format21.xlsx", 1, "fill=", "D", "fill=darkVertical"},
  };
  TTempDir tmp;
  std::string script = "import openpyxl, sys\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.File);
    TZipReader in = TZipReader::OpenFile(CorpusDir() + "/xlsx/" + c.File);
    TZipWriter patched;
    for (const std::string& part : in.Names()) {
      std::string data = *in.Read(part);
      if (part == "xl/worksheets/sheet1.xml") {
        const std::string style = "style=\"" + std::to_string(c.Style) + "\" ";
        size_t col = data.find("<col ");
        if (col != std::string::npos) data.insert(col + 5, style);
        else data.insert(data.find("<sheetData"), "<cols><col min=\"2\" max=\"3\" width=\"14\" " + style + "customWidth=\"1\"/></cols>");
      }
      patched.Add(part, data);
    }
    const std::string source = tmp.File(std::string("in_") + c.File), report = tmp.File(c.File);
    patched.SaveToFile(source);

    TExcelEngine e;
    ASSERT_TRUE(e.OpenWorkbook(source)) << e.LastError();
    TsWorksheet* s = e.GetWorksheetByIndex(0);
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> want;
    for (size_t k = 0; k < s->Cols().Count(); ++k)
      if (s->Cols()[k]->Style > 0)
        want.emplace_back(s->Cols()[k]->Col + 2, s->Cols()[k]->LastCol + 2,
                          XlsxTest::FormatText(*e.Workbook(), s->Cols()[k]->Style));
    ASSERT_EQ(want.size(), 1u);
    EXPECT_NE(std::get<2>(want[0]).find(c.Shows), std::string::npos) << std::get<2>(want[0]);
    e.SetActiveWorksheet(s);
    e.InsertRows(1, 3);
    e.InsertColumns(0, 2);
    ASSERT_TRUE(e.SaveWorkbook(report)) << e.LastError();

    TExcelEngine back;
    ASSERT_TRUE(back.OpenWorkbook(report)) << back.LastError();
    TsWorksheet* b = back.GetWorksheetByIndex(0);
    std::vector<std::tuple<uint32_t, uint32_t, std::string>> got;
    for (size_t k = 0; k < b->Cols().Count(); ++k)
      if (b->Cols()[k]->Style > 0)
        got.emplace_back(b->Cols()[k]->Col, b->Cols()[k]->LastCol,
                         XlsxTest::FormatText(*back.Workbook(), b->Cols()[k]->Style));
    EXPECT_EQ(got, want);
    script += "d = openpyxl.load_workbook(" + ShellQuote(report) + ").worksheets[0].column_dimensions['" + c.Column +
              "']\nprint('nf=' + d.number_format, 'italic' if d.font.i else '', 'fill=%s' % d.fill.patternType)\n";
  }
  if (!HaveOpenpyxl()) GTEST_SKIP() << "python3-openpyxl missing";
  tmp.Write("cols.py", script);
  std::string log;
  ASSERT_EQ(Shell(std::string(kPython) + " " + ShellQuote(tmp.File("cols.py")), &log), 0) << log;
  std::vector<std::string> lines = StrUtils::Split(log, '\n');
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_LT(i, lines.size()) << log;
    EXPECT_NE(lines[i].find(cases[i].Openpyxl), std::string::npos) << cases[i].File << ": " << lines[i];
  }
}
