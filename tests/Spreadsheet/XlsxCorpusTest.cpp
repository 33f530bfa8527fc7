// The real workbooks of the corpus against the package layer, the reader and the
// writer, and what we write against independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "Base/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Base/ZipPackage.h"
#include "TestUtil.h"
#include "XlsxLookUtil.h"
#include "XlsxTestUtil.h"

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The slow corpus checks run in shards, each its own test, so that each stays short
// and ctest spreads them over the processors.
constexpr int kCorpusShards = 6;

std::vector<std::string> CorpusShard(int AShard) {
  std::vector<std::string> all = CorpusFiles(), mine;
  for (size_t i = size_t(AShard); i < all.size(); i += kCorpusShards) mine.push_back(all[i]);
  return mine;
}

}  // namespace

TEST(XlsxCorpus, EveryPackageOpensAndEveryPartParses) {
  SKIP_WITHOUT_CORPUS();
  auto files = CorpusFiles();
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    TZipReader zip = TZipReader::OpenFile(f);
    for (const auto& name : zip.Names()) {
      if (!StrUtils::EndsWith(name, ".xml") && !StrUtils::EndsWith(name, ".rels")) continue;
      pugi::xml_document doc;
      Xlsx::LoadXmlPart(doc, *zip.Read(name), name);
    }
  }
}

namespace {

using XlsxTest::CompareWorkbooks;

std::unique_ptr<TsWorkbook> ReadXlsx(const std::string& AFile) {
  auto wb = std::make_unique<TsWorkbook>(langEN);
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(AFile, sfOOXML);
  return wb;
}

}  // namespace

class XlsxCorpusShard : public ::testing::TestWithParam<int> {};

TEST_P(XlsxCorpusShard, EveryWorkbookReadsAndRoundTrips) {
  SKIP_WITHOUT_CORPUS();
  RegisterXlsxFormat();
  TTempDir tmp;
  int read = 0, failedRead = 0, failedTrip = 0;
  std::string report;
  const std::vector<std::string> files = CorpusShard(GetParam());
  if (files.empty()) GTEST_SKIP() << "no workbook in this shard";
  for (const auto& f : files) {
    std::string name = std::filesystem::path(f).filename().string();
    std::unique_ptr<TsWorkbook> a;
    try {
      a = ReadXlsx(f);
    } catch (const std::exception& e) {
      ++failedRead;
      report += "read " + name + ": " + e.what() + "\n";
      continue;
    }
    ++read;
    std::string out = tmp.File(name);
    try {
      WriteXlsxFile(*a, out);
      auto b = ReadXlsx(out);
      std::string diff = CompareWorkbooks(*a, *b);
      // Every cell looks as the template's parts say: font, fill and border records
      // (theme colours and tints), alignment, named style, rich text runs, links.
      for (int k = 0; k < a->GetWorksheetCount() && diff.empty(); ++k) diff = XlsxLook::CompareLooks(f, out, k);
      if (!diff.empty()) {
        ++failedTrip;
        report += "trip " + name + ": " + diff + "\n";
      }
    } catch (const std::exception& e) {
      ++failedTrip;
      report += "trip " + name + ": " + e.what() + "\n";
    }
    std::filesystem::remove(out);
  }
  EXPECT_EQ(failedRead, 0) << report;
  EXPECT_EQ(failedTrip, 0) << report;
  EXPECT_GT(read, 0);
}

// Rows parsed in pieces that end at every row end give what the whole part gives.
TEST_P(XlsxCorpusShard, EveryWorkbookReadsTheSameInPieces) {
  RegisterXlsxFormat();
  std::string report;
  for (const auto& f : CorpusShard(GetParam())) {
    std::string name = std::filesystem::path(f).filename().string();
    try {
      auto whole = XlsxTest::ReadFileInPieces(f, size_t(1) << 40);
      auto cut = XlsxTest::ReadFileInPieces(f, 1);
      std::string diff = CompareWorkbooks(*whole, *cut);
      if (!diff.empty()) report += name + ": " + diff + "\n";
    } catch (const std::exception& e) {
      report += name + ": " + e.what() + "\n";
    }
  }
  EXPECT_EQ(report, "");
}

namespace {

std::string EscapeExpect(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\t') o += "\\t";
    else if (c == '\n') o += "\\n";
    else if (c == '\r') o += "\\r";
    else if (c == '\\') o += "\\\\";
    else o += c;
  }
  return o;
}

// The constant text and number cells of the first sheet, for the independent readers.
std::string ExpectFile(TsWorkbook& AWb) {
  std::string out;
  if (AWb.GetWorksheetCount() == 0) return out;
  TsWorksheet& s = *AWb.GetWorksheetByIndex(0);
  for (const TCell* c : s.Cells().GetEnumerator()) {
    if (HasFormula(c)) continue;
    std::string pos = std::to_string(c->Row) + "\t" + std::to_string(c->Col) + "\t";
    if (c->ContentType == cctUTF8String && StrUtils::IsValidUtf8(c->UTF8StringValue.str())) {
      bool control = false;
      for (unsigned char ch : c->UTF8StringValue.str()) control = control || (ch < 32 && ch != 9 && ch != 10 && ch != 13);
      // Readers disagree on how "_xHHHH_" escapes nest; such texts are checked by our own round trip.
      if (!control && c->UTF8StringValue.str().find("_x") == std::string::npos &&
          c->UTF8StringValue.str().find("\xEF\xBF\xBE") == std::string::npos &&
          c->UTF8StringValue.str().find("\xEF\xBF\xBF") == std::string::npos)
        out += pos + "s\t" + EscapeExpect(c->UTF8StringValue.str()) + "\n";
    } else if (c->ContentType == cctNumber) {
      const TsCellFormat* f = AWb.GetPointerToCellFormat(c->FormatIndex);
      bool general = !f || !f->UsedFormattingFields.Has(uffNumberFormat);
      out += pos + (general ? "g\t" : "n\t") + StrUtils::FormatGeneralNumber(c->NumberValue) + "\n";
    }
  }
  return out;
}

}  // namespace

// What we write opens in openpyxl (every file) and in LibreOffice (a sample converted
// to CSV in one run), with the first sheet's values as we wrote them.
TEST_P(XlsxCorpusShard, WrittenFilesOpenInIndependentReaders) {
  SKIP_WITHOUT_CORPUS();
  const std::vector<std::string> files = CorpusShard(GetParam());
  if (files.empty()) GTEST_SKIP() << "no workbook in this shard";
  RegisterXlsxFormat();
  const std::string py = "/usr/bin/python3";
  const std::string script = SourceDir() + "/tests/Spreadsheet/tools/check_readers.py";
  ASSERT_TRUE(std::filesystem::exists(py)) << "python3 is not installed";
  TTempDir tmp;
  std::string all = tmp.File("all"), sample = tmp.File("sample"), csv = tmp.File("csv");
  std::filesystem::create_directories(all);
  std::filesystem::create_directories(sample);
  int n = 0;
  std::vector<std::string> sampleFiles;
  for (const auto& f : files) {
    std::unique_ptr<TsWorkbook> wb;
    try {
      wb = ReadXlsx(f);
    } catch (const std::exception&) {
      continue;
    }
    std::string base = std::filesystem::path(f).stem().string();
    WriteXlsxFile(*wb, all + "/" + base + ".xlsx");
    // A scratch file: written plainly, without the atomic write's flush to the disk.
    std::ofstream expect(all + "/" + base + ".expect", std::ios::binary);
    expect << ExpectFile(*wb);
    expect.close();
    ASSERT_TRUE(expect) << base;
    if (n++ % 12 == 0) {
      std::filesystem::copy_file(all + "/" + base + ".xlsx", sample + "/" + base + ".xlsx");
      std::filesystem::copy_file(all + "/" + base + ".expect", sample + "/" + base + ".expect");
      sampleFiles.push_back(sample + "/" + base + ".xlsx");
    }
  }
  int rc = -1;
  std::string out = CommandOutput(py + " " + ShellQuote(script) + " openpyxl " + ShellQuote(all), rc);
  EXPECT_EQ(rc, 0) << out;

  // Given no file, the converter would wait for one instead of ending.
  ASSERT_FALSE(sampleFiles.empty()) << "no workbook of the corpus could be read";
  ASSERT_TRUE(HaveLibreOffice()) << "LibreOffice is not installed";
  rc = ConvertWithLibreOffice(sampleFiles, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false",
                              csv, &out);
  ASSERT_EQ(rc, 0) << out;
  out = CommandOutput(py + " " + ShellQuote(script) + " csv " + ShellQuote(sample) + " " + ShellQuote(csv), rc);
  EXPECT_EQ(rc, 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, XlsxCorpusShard, ::testing::Range(0, kCorpusShards));
