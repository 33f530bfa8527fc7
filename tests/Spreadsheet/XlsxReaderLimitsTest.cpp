// The reader's budget over a whole workbook: small hostile packages that would make
// millions of cells, and large ones, end in a clear "too large" error (or, where
// nothing needs to be made, read at once); our own large report still reads.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>

#include "TestUtil.h"
#include "XlsxTestUtil.h"

using XlsxTest::Package;
using XlsxTest::Sheet;

namespace {

// Runs ARead in a forked child whose address space is capped at AHeadroom bytes
// beyond what it has mapped at the start, and returns what it reported: "read N
// cells", the error message, or how it died.
std::string UnderMemoryCap(const std::function<std::string()>& ARead, uint64_t AHeadroom) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    uint64_t mappedKiB = 0;
    if (FILE* f = fopen("/proc/self/status", "r")) {
      char line[256];
      while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmSize: %" SCNu64, &mappedKiB) == 1) break;
      fclose(f);
    }
    const rlim_t cap = rlim_t(mappedKiB * 1024 + AHeadroom);
    struct rlimit limit = {cap, cap};
    std::string out;
    if (mappedKiB == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
      out = "no cap";
    } else {
      try {
        out = ARead();
      } catch (const std::exception& e) {
        out = e.what();
      }
    }
    ssize_t n = write(fds[1], out.data(), out.size());
    _exit(n == ssize_t(out.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "died of signal " + std::to_string(WTERMSIG(status));
  return out;
}

// Reads the package with the budget, rows and strings parsed in pieces of
// APieceSize bytes: "read N cells" over all sheets; raises what the read raises.
std::string ReadCells(const std::string& APackage, const TsReadBudget& ABudget, size_t APieceSize) {
  TsWorkbook wb(langEN);
  wb.ReadBudget = ABudget;
  TsSpreadOOXMLReader reader(&wb);
  reader.SetPieceSize(APieceSize);
  reader.ReadFromBuffer(APackage);
  size_t n = 0;
  for (int i = 0; i < wb.GetWorksheetCount(); ++i) n += wb.GetWorksheetByIndex(i)->GetCellCount();
  return "read " + std::to_string(n) + " cells";
}

std::string BudgetReadError(const std::string& AFile, const TsReadBudget& ABudget) {
  RegisterXlsxFormat();
  TsWorkbook wb(langEN);
  wb.ReadBudget = ABudget;
  try {
    wb.ReadFromFile(AFile, sfOOXML);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Each package is a few hundred kilobytes at most that a reader making every cell
// would turn into gigabytes, or into more than the cap where the budget is smaller.
TEST(XlsxReaderLimits, HostilePackagesUnderAMemoryCap) {
  if (KUnderSanitizer) GTEST_SKIP() << "skipped under a sanitizer, which reserves far more address space than the cap";
  struct Case {
    const char* Name;
    std::function<std::string()> Package;
    std::string Outcome;
    TsReadBudget Budget = {};
    uint64_t Headroom = uint64_t(1) << 30;  // the address space the read may take
  } cases[] = {
      {"24 merged ranges of a million cells each",
       [] {
         std::string merges;
         for (int k = 0; k < 24; ++k)
           merges += "<mergeCell ref=\"A" + std::to_string(k * 40000 + 1) + ":Z" + std::to_string(k * 40000 + 40000) + "\"/>";
         return Package({{"xl/worksheets/sheet1.xml",
                          Sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"/></row>", "",
                                "<mergeCells>" + merges + "</mergeCells>")}});
       },
       "read 2 cells"},
      {"12 hyperlink ranges of a million cells each",
       [] {
         std::string links;
         for (int k = 0; k < 12; ++k)
           links += "<hyperlink ref=\"A" + std::to_string(k * 40000 + 1) + ":Z" + std::to_string(k * 40000 + 40000) +
                    "\" location=\"Sheet1!A1\"/>";
         return Package({{"xl/worksheets/sheet1.xml", Sheet("", "", "<hyperlinks>" + links + "</hyperlinks>")}});
       },
       "read 12 cells"},
      {"25 sheets naming one part of a million blank cells",
       [] {
         std::string rows, sheets, rels;
         for (int r = 1; r <= 10000; ++r) {
           rows += "<row r=\"" + std::to_string(r) + "\">";
           for (int c = 0; c < 100; ++c) rows += "<c/>";
           rows += "</row>";
         }
         for (int i = 1; i <= 25; ++i)
           sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId1\"/>";
         return Package({
             {"xl/workbook.xml",
              "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
              "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                  sheets + "</sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels",
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
              "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
             {"xl/worksheets/sheet1.xml", Sheet(rows)},
         });
       },
       "Two sheets of the workbook name the same part xl/worksheets/sheet1.xml."},
      {"4 million blank cells in a package of some 1.1 MB",
       [] {
         std::string rows;
         rows.reserve(size_t(21) << 20);
         // A hundred cells a row, every tenth with its address: some 20 MB of XML
         // (blank cells alone would deflate too well for the package's ratio check).
         for (int r = 1; r <= 40000; ++r) {
           rows += "<row r=\"" + std::to_string(r) + "\">";
           for (uint32_t c = 0; c < 100; c += 10)
             rows += "<c r=\"" + GetCellString(uint32_t(r - 1), c) + "\"/><c/><c/><c/><c/><c/><c/><c/><c/><c/>";
           rows += "</row>";
         }
         return Package({{"xl/worksheets/sheet1.xml", Sheet(rows)}});
       },
       // The cells would take some 220 MB, more than the cap: the read's memory
       // budget of 64 MiB ends it once they and the piece being parsed would take
       // more than it, while what the read really took is still within the cap of
       // twice the budget.
       "Workbook is too large: reading its cells would take more than 64 MiB of memory.",
       TsReadBudget{.MinMemoryBytes = uint64_t(64) << 20, .MemoryPerPackageByte = 0},
       uint64_t(128) << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string package = c.Package();
    std::string outcome = UnderMemoryCap([&] { return ReadCells(package, c.Budget, size_t(1) << 20); }, c.Headroom);
    EXPECT_EQ(outcome, c.Outcome);
  }
}

// The budget counts cells over all sheets, those that links and comments make
// included, and the inflated XML of every part read.
TEST(XlsxReaderLimits, PackagesBeyondTheBudgetAreTooLarge) {
  TTempDir tmp;
  std::string row, links;
  for (int c = 1; c <= 40; ++c) row += "<c><v>" + std::to_string(c) + "</v></c>";
  std::string rows;
  for (int r = 1; r <= 20; ++r) rows += "<row>" + row + "</row>";  // 800 cells
  for (int r = 1; r <= 300; ++r) links += "<hyperlink ref=\"A" + std::to_string(r + 100) + "\" location=\"A1\"/>";
  TsReadBudget budget;
  budget.MaxCells = 1000;
  const std::string cellsError = "Workbook is too large: it holds more than 1000 cells.";
  tmp.Write("one.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(rows + rows)}}));
  EXPECT_EQ(BudgetReadError(tmp.File("one.xlsx"), budget), cellsError);
  tmp.Write("two.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(rows)}, {"xl/worksheets/sheet2.xml", Sheet(rows)}}));
  EXPECT_EQ(BudgetReadError(tmp.File("two.xlsx"), budget), cellsError);
  tmp.Write("links.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(rows, "", "<hyperlinks>" + links + "</hyperlinks>")}}));
  EXPECT_EQ(BudgetReadError(tmp.File("links.xlsx"), budget), cellsError);
  EXPECT_EQ(BudgetReadError(tmp.File("one.xlsx"), TsReadBudget{}), "");
  budget = TsReadBudget{};
  budget.MaxXmlBytes = 1 << 20;
  std::string big;
  for (int i = 0; i < 50; ++i) big += rows;  // some 650 KB of XML
  tmp.Write("xml.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(big)}, {"xl/worksheets/sheet2.xml", Sheet(big)}}));
  EXPECT_EQ(BudgetReadError(tmp.File("xml.xlsx"), budget), "Workbook is too large: its parts inflate to more than 1 MiB of XML.");
  tmp.Write("xml.xlsx", Package({{"xl/worksheets/sheet1.xml", Sheet(big)}}));
  EXPECT_EQ(BudgetReadError(tmp.File("xml.xlsx"), budget), "");
}

namespace {

const std::string KNs =
    "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// A workbook part listing ASheets sheets, all of the name AName.
std::string SheetList(int ASheets, const std::string& AName) {
  std::string s = "<workbook " + KNs + "><sheets>";
  for (int i = 1; i <= ASheets; ++i)
    s += "<sheet name=\"" + AName + "\" sheetId=\"" + std::to_string(i) + "\" r:id=\"rId" + std::to_string(i) + "\"/>";
  return s + "</sheets></workbook>";
}

std::string Repeat(const std::string& AText, int ACount) {
  std::string s;
  for (int i = 0; i < ACount; ++i) s += AText;
  return s;
}

// The outcome of reading the package with the budget, rows and strings cut into
// small pieces: "" or the error.
std::string ReadWith(const std::string& APackage, const TsReadBudget& ABudget) {
  try {
    ReadCells(APackage, ABudget, 4096);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

// Many sheets of one cell each: every sheet costs a few kilobytes, and the sheets of
// one name are numbered without walking the sheets before them.
TEST(XlsxReaderLimits, OneCellSheetsTakeAFewKilobytesEach) {
  const int sheets = 200;
  std::map<std::string, std::string> parts{{"xl/workbook.xml", SheetList(sheets, "S")}};
  for (int i = 1; i <= sheets; ++i)
    parts["xl/worksheets/sheet" + std::to_string(i) + ".xml"] = Sheet("<row r=\"1\"><c r=\"A1\"><v>" + std::to_string(i) + "</v></c></row>");
  const std::string package = Package(parts);
  malloc_trim(0);
  const size_t before = mallinfo2().uordblks;
  TsWorkbook wb(langEN);
  TsSpreadOOXMLReader reader(&wb);
  reader.ReadFromBuffer(package);
  const size_t after = mallinfo2().uordblks;
  ASSERT_EQ(wb.GetWorksheetCount(), sheets);
  EXPECT_EQ(wb.GetWorksheetByIndex(0)->Name(), "S");
  EXPECT_EQ(wb.GetWorksheetByIndex(sheets - 1)->Name(), "S" + std::to_string(sheets - 1));
  EXPECT_EQ(wb.GetWorksheetByName("s199")->FindCell(0, 0)->NumberValue, sheets);
  // Under a sanitizer the allocator keeps its own books.
  if (!KUnderSanitizer) {
    EXPECT_LT((after - before) / sheets, 8192u) << (after - before) / sheets << " bytes a sheet";
  }
}

// What a package unfolds into counts against the read's memory as it is read: each of
// these small packages would take more than the budget and is refused, naming what is
// too large, before it is made; a small workbook reads under the same budget, and the
// budget grows with the package.
TEST(XlsxReaderLimits, WhatIsReadCountsAgainstTheMemoryBudget) {
  TsReadBudget budget;
  budget.MinMemoryBytes = 1 << 20;
  budget.MemoryPerPackageByte = 0;
  auto refusal = [](const char* AWhat) {
    return std::string("Workbook is too large: reading its ") + AWhat + " would take more than 1 MiB of memory.";
  };
  const std::string hundredBlanks = "<row>" + Repeat("<c/>", 100) + "</row>";
  auto strings = [](int ACount) {
    std::string sst = "<sst " + KNs + ">";
    for (int i = 0; i < ACount; ++i) sst += "<si><t>string " + std::to_string(1000000 + i) + "</t></si>";
    return sst + "</sst>";
  };
  auto styles = [](const std::string& AXf, int ACount) {
    return "<styleSheet " + KNs + "><cellXfs>" + Repeat(AXf, ACount) + "</cellXfs></styleSheet>";
  };
  const std::string fullXf = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
  struct Case {
    const char* Name;
    std::map<std::string, std::string> Parts;
    std::string Outcome;
  } cases[] = {
      {"500 sheets", {{"xl/workbook.xml", SheetList(500, "S")}}, refusal("sheets")},
      {"50,000 shared strings", {{"xl/sharedStrings.xml", strings(50000)}, {"xl/worksheets/sheet1.xml", Sheet("")}},
       refusal("shared strings")},
      {"5,000 cell formats", {{"xl/styles.xml", styles("<xf/>", 5000)}, {"xl/worksheets/sheet1.xml", Sheet("")}},
       refusal("cell formats")},
      {"a styles part whose document alone is too large",
       {{"xl/styles.xml", styles(fullXf, 10000)}, {"xl/worksheets/sheet1.xml", Sheet("")}},
       refusal("part xl/styles.xml")},
      {"25,000 blank cells", {{"xl/worksheets/sheet1.xml", Sheet(Repeat(hundredBlanks, 250))}}, refusal("cells")},
      {"1,200 texts of a kilobyte",
       {{"xl/worksheets/sheet1.xml",
         Sheet(Repeat("<row><c t=\"inlineStr\"><is><t>" + std::string(1000, 'x') + "</t></is></c></row>", 1200))}},
       refusal("cells")},
      {"a link over 8,000 cells",
       {{"xl/worksheets/sheet1.xml", Sheet(Repeat(hundredBlanks, 80), "",
                                           "<hyperlinks><hyperlink ref=\"A1:CV80\" location=\"Sheet1!A1\"/></hyperlinks>")}},
       refusal("hyperlinks")},
      {"a small workbook",
       {{"xl/workbook.xml", SheetList(50, "S")},
        {"xl/sharedStrings.xml", strings(1000)},
        {"xl/styles.xml", styles(fullXf, 100)},
        {"xl/worksheets/sheet1.xml", Sheet(Repeat(hundredBlanks, 20))}},
       "Defective internal structure of xlsx file."},  // read up to the second sheet, which is missing
  };
  for (const Case& c : cases) EXPECT_EQ(ReadWith(Package(c.Parts), budget), c.Outcome) << c.Name;
  // A larger package may take more: the blank cells read when the budget follows the package's size.
  budget.MemoryPerPackageByte = 100000;
  EXPECT_EQ(ReadWith(Package({{"xl/worksheets/sheet1.xml", Sheet(Repeat(hundredBlanks, 250))}}), budget), "");
}

// Our own report of 1,000,000 rows x 10 columns stays well inside the budget: a
// tenth of it reads within a tenth of every limit. What a read of such a report
// takes grows with it (its cells, its XML and its package alike) while the pieces it
// parses and its few distinct texts do not, so the whole report reads within the
// whole budget.
TEST(XlsxReaderLimits, OurMillionRowReportReads) {
  const uint32_t rows = 100000;
  TTempDir tmp;
  {
    TsWorkbook wb(langEN);
    TsWorksheet* s = wb.AddWorksheet("Report");
    for (uint32_t r = 0; r < rows; ++r)
      for (uint32_t c = 0; c < 10; ++c) {
        if (c % 2) s->WriteUTF8Text(r, c, "t" + std::to_string(r % 1000));
        else s->WriteNumber(r, c, r + c * 0.5);
      }
    WriteXlsxFile(wb, tmp.File("report.xlsx"));
  }
  const TsReadBudget whole;
  TsReadBudget tenth = whole;
  tenth.MaxCells /= 10;
  tenth.MaxXmlBytes /= 10;
  tenth.MinMemoryBytes /= 10;
  RegisterXlsxFormat();
  TsWorkbook wb(langEN);
  wb.ReadBudget = tenth;
  wb.ReadFromFile(tmp.File("report.xlsx"), sfOOXML);
  TsWorksheet* s = wb.GetWorksheetByIndex(0);
  EXPECT_EQ(s->GetCellCount(), size_t(rows) * 10);
  EXPECT_EQ(s->FindCell(rows - 1, 8)->NumberValue, rows - 1 + 4);
  EXPECT_EQ(s->FindCell(rows - 1, 9)->UTF8StringValue, "t999");
}
