// The real workbooks of the corpus against the package layer, the reader and the
// writer, and what we write against independent readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "Core/StrUtils.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Spreadsheet/ZipPackage.h"
#include "TestUtil.h"

namespace {

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(XlsxCorpus, EveryPackageOpensAndEveryPartParses) {
  auto files = CorpusFiles();
  ASSERT_GT(files.size(), 400u);
  for (const auto& f : files) {
    SCOPED_TRACE(f);
    TZipReader zip = TZipReader::FromFile(f);
    for (const auto& name : zip.Names()) {
      if (!StrUtils::EndsWith(name, ".xml") && !StrUtils::EndsWith(name, ".rels")) continue;
      pugi::xml_document doc;
      Xlsx::LoadXmlPart(doc, *zip.Read(name), name);
    }
  }
}

namespace {

std::string CellValueText(const TCell& c) {
  TCellContentType t = c.ContentType == cctFormula ? c.FormulaResultType : c.ContentType;
  switch (t) {
    case cctNumber: return "n:" + StrUtils::FormatGeneralNumber(c.NumberValue);
    case cctDateTime: return "d:" + StrUtils::FormatGeneralNumber(c.DateTimeValue);
    case cctUTF8String: return "s:" + c.UTF8StringValue;
    case cctBool: return c.BoolValue ? "b:1" : "b:0";
    case cctError: return "e:" + GetErrorValueStr(c.ErrorValue);
    default: return "";
  }
}

std::string NumFormatCode(const TsWorkbook& AWb, const TCell& c) {
  const TsCellFormat* f = AWb.GetPointerToCellFormat(c.FormatIndex);
  if (!f || !f->UsedFormattingFields.Has(uffNumberFormat)) return "";
  const TsNumFormatParams* p = AWb.GetNumberFormat(f->NumberFormatIndex);
  return p ? p->FormatCode + "#" + std::to_string(p->FormatCode.empty() ? p->ID : -1) : "";
}

// Differences between two workbooks in what a round trip must keep; "" when none.
std::string CompareWorkbooks(const TsWorkbook& A, const TsWorkbook& B) {
  if (A.GetWorksheetCount() != B.GetWorksheetCount()) return "sheet count";
  for (int i = 0; i < A.GetWorksheetCount(); ++i) {
    TsWorksheet& sa = *A.GetWorksheetByIndex(i);
    TsWorksheet& sb = *B.GetWorksheetByIndex(i);
    if (sa.Name() != sb.Name()) return "sheet name " + sa.Name();
    if (sa.GetCellCount() != sb.GetCellCount())
      return sa.Name() + ": cell count " + std::to_string(sa.GetCellCount()) + " vs " + std::to_string(sb.GetCellCount());
    for (const TCell* ca : sa.Cells().GetEnumerator()) {
      std::string where = sa.Name() + "!" + GetCellString(ca->Row, ca->Col);
      const TCell* cb = sb.FindCell(ca->Row, ca->Col);
      if (!cb) return where + ": missing";
      if (ca->ContentType != cb->ContentType) return where + ": type";
      if (ca->FormulaValue.str() != cb->FormulaValue.str())
        return where + ": formula " + ca->FormulaValue.str() + " vs " + cb->FormulaValue.str();
      if (ca->FormulaArrayRef.str() != cb->FormulaArrayRef.str()) return where + ": array ref";
      if (CellValueText(*ca) != CellValueText(*cb))
        return where + ": value " + CellValueText(*ca) + " vs " + CellValueText(*cb);
      if (NumFormatCode(A, *ca) != NumFormatCode(B, *cb))
        return where + ": number format " + NumFormatCode(A, *ca) + " vs " + NumFormatCode(B, *cb);
    }
    std::vector<TsCellRange> ma, mb;
    for (const TsCellRange* r : sa.MergedCells().GetEnumerator()) ma.push_back(*r);
    for (const TsCellRange* r : sb.MergedCells().GetEnumerator()) mb.push_back(*r);
    if (ma != mb) return sa.Name() + ": merged ranges";
    if (sa.Cols().Count() != sb.Cols().Count()) return sa.Name() + ": column records";
    for (size_t k = 0; k < sa.Cols().Count(); ++k)
      if (sa.Cols()[k]->Col != sb.Cols()[k]->Col || sa.Cols()[k]->Hidden != sb.Cols()[k]->Hidden ||
          std::fabs(sa.Cols()[k]->Width - sb.Cols()[k]->Width) > 1e-4)
        return sa.Name() + ": column record " + std::to_string(sa.Cols()[k]->Col);
    std::vector<std::pair<std::string, std::string>> ca, cb;
    for (const TsComment* c : sa.Comments().GetEnumerator()) ca.emplace_back(GetCellString(c->Row, c->Col), c->Text);
    for (const TsComment* c : sb.Comments().GetEnumerator()) cb.emplace_back(GetCellString(c->Row, c->Col), c->Text);
    if (ca != cb) return sa.Name() + ": comments";
    std::vector<std::pair<std::string, std::string>> ha, hb;
    for (const TsHyperlink* h : sa.Hyperlinks().GetEnumerator()) ha.emplace_back(GetCellString(h->Row, h->Col), h->Target);
    for (const TsHyperlink* h : sb.Hyperlinks().GetEnumerator()) hb.emplace_back(GetCellString(h->Row, h->Col), h->Target);
    if (ha != hb) return sa.Name() + ": hyperlinks";
  }
  return "";
}

std::unique_ptr<TsWorkbook> ReadXlsx(const std::string& AFile) {
  auto wb = std::make_unique<TsWorkbook>(langEN);
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(AFile, sfOOXML);
  return wb;
}

}  // namespace

TEST(XlsxCorpus, EveryWorkbookReadsAndRoundTrips) {
  RegisterXlsxFormat();
  TTempDir tmp;
  int read = 0, failedRead = 0, failedTrip = 0;
  std::string report;
  for (const auto& f : CorpusFiles()) {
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
  EXPECT_GT(read, 400);
}
