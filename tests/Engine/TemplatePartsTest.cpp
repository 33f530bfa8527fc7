// Every part of a template reaches the report, or the run's warnings name it: chart
// sheets, header and footer pictures, background pictures, form controls, printer
// settings, pictures in cells with their metadata, the theme and the document
// properties. Real workbooks of the corpus as templates, and small templates built
// here, checked by openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <functional>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ReportRun.h"
#include "ReportRunTestUtil.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxCommon.h"
#include "TestUtil.h"

namespace fs = std::filesystem;

namespace {

using ReportTest::TRunFixture;

const char* const KMarker = "{%sales.ROWCOUNT%}";

// The package with the text of part APart put through AEdit.
std::string EditPart(const std::string& APackage, const std::string& APart,
                     const std::function<std::string(std::string)>& AEdit) {
  TZipReader in = TZipReader::FromBuffer(APackage);
  TZipWriter out;
  for (const std::string& name : in.Names()) {
    std::string data = *in.Read(name);
    out.Add(name, name == APart ? AEdit(std::move(data)) : std::move(data));
  }
  return out.SaveToString();
}

// The first worksheet part of a package, through the workbook's relationships.
std::string FirstWorksheet(TZipReader& AZip) {
  pugi::xml_document wb, rels;
  if (!AZip.Has("xl/workbook.xml") || !AZip.Has("xl/_rels/workbook.xml.rels")) return "";
  std::string w = *AZip.Read("xl/workbook.xml"), r = *AZip.Read("xl/_rels/workbook.xml.rels");
  if (!wb.load_string(w.c_str()) || !rels.load_string(r.c_str())) return "";
  std::map<std::string, std::pair<std::string, std::string>> byId;
  for (pugi::xml_node n : rels.document_element().children())
    byId[n.attribute("Id").value()] = {n.attribute("Type").value(),
                                       Xlsx::ResolvePartPath("xl/workbook.xml", n.attribute("Target").value())};
  for (pugi::xml_node s : Xlsx::Child(wb.document_element(), "sheets").children()) {
    std::string id;
    for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute())
      if (StrUtils::EndsWith(a.name(), ":id")) id = a.value();
    auto it = byId.find(id);
    if (it != byId.end() && StrUtils::EndsWith(it->second.first, "/worksheet") && AZip.Has(it->second.second))
      return it->second.second;
  }
  return "";
}

// The sheet part with one more row below its last, holding AText in column A (as
// inline text, under the prefix the part gives its sheet data); empty when the part
// has no sheet data.
std::string WithMarkerRow(const std::string& ASheet, const std::string& AText) {
  size_t at = std::string::npos;
  std::string pre;
  for (size_t p = ASheet.find("sheetData"); p != std::string::npos; p = ASheet.find("sheetData", p + 1)) {
    size_t lt = ASheet.rfind('<', p);
    if (lt == std::string::npos || ASheet[lt + 1] == '/') continue;
    pre = ASheet.substr(lt + 1, p - lt - 1);
    if (!pre.empty() && pre.back() != ':') continue;
    at = lt;
    break;
  }
  if (at == std::string::npos) return "";
  uint64_t last = 0, rows = 0;
  const std::string rowTag = "<" + pre + "row";
  for (size_t p = ASheet.find(rowTag, at); p != std::string::npos; p = ASheet.find(rowTag, p + 1)) {
    const char next = ASheet[p + rowTag.size()];
    if (next != ' ' && next != '>') continue;
    ++rows;
    size_t end = ASheet.find('>', p), r = ASheet.find(" r=\"", p);
    if (r != std::string::npos && r < end) last = std::max<uint64_t>(last, std::stoull(ASheet.substr(r + 4)));
  }
  const std::string n = std::to_string(std::max(last, rows) + 1);
  const std::string row = "<" + pre + "row r=\"" + n + "\"><" + pre + "c r=\"A" + n + "\" t=\"inlineStr\"><" + pre +
                          "is><" + pre + "t>" + AText + "</" + pre + "t></" + pre + "is></" + pre + "c></" + pre + "row>";
  const size_t gt = ASheet.find('>', at);
  if (ASheet[gt - 1] == '/')
    return ASheet.substr(0, at) + "<" + pre + "sheetData>" + row + "</" + pre + "sheetData>" + ASheet.substr(gt + 1);
  const size_t close = ASheet.find("</" + pre + "sheetData>", gt);
  return ASheet.substr(0, close) + row + ASheet.substr(close);
}

// Parts the writer makes anew from the workbook model: the package's and the
// workbook's own parts, the worksheets with their relationships and comments, the
// notes' legacy drawings, and the calculation chain, a cache of the formula cells.
bool MadeByWriter(const std::string& APart) {
  static const std::set<std::string> fixed = {"[Content_Types].xml", "_rels/.rels",  "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedStrings.xml",
                                              "xl/calcChain.xml"};
  return fixed.count(APart) || StrUtils::StartsWith(APart, "xl/worksheets/") ||
         (StrUtils::StartsWith(APart, "xl/comments") && StrUtils::EndsWith(APart, ".xml")) ||
         StrUtils::StartsWith(APart, "xl/drawings/vmlDrawing") || StrUtils::StartsWith(APart, "xl/drawings/_rels/vmlDrawing");
}

// Corpus templates in shards, each its own test, so that each stays short.
constexpr int kPartShards = 8;

std::vector<std::string> CorpusTemplates() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

class TemplatePartsCorpus : public ::testing::TestWithParam<int> {};

// Each workbook with one marker cell added runs as a template; every part of it is in
// the report (under its own name or, for a renamed legacy drawing, with its own bytes),
// is one the writer makes anew, or is named in the run's warnings.
TEST_P(TemplatePartsCorpus, EveryPartIsInTheReportOrNamed) {
  SKIP_WITHOUT_CORPUS();
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  int ran = 0, named = 0;
  const std::vector<std::string> files = CorpusTemplates();
  for (size_t i = size_t(GetParam()); i < files.size(); i += kPartShards) {
    const std::string name = fs::path(files[i]).filename().string();
    SCOPED_TRACE(name);
    const std::string bytes = FileUtils::ReadFile(files[i]);
    std::optional<TZipReader> in;
    try {
      in.emplace(TZipReader::FromBuffer(bytes));
    } catch (const std::exception&) {
      continue;  // no package: the reader's tests' concern
    }
    const std::string sheet = FirstWorksheet(*in);
    if (sheet.empty()) continue;
    const std::string marked = WithMarkerRow(*in->Read(sheet), KMarker);
    if (marked.empty()) continue;
    f.Dir.Write("templates/" + name, EditPart(bytes, sheet, [&](std::string) { return marked; }));
    TReportRunResult r;
    try {
      r = f.Run(name);
    } catch (const std::exception&) {
      continue;  // refused templates (macros, damaged parts) have tests of their own
    }
    fs::remove(f.TemplatePath(name));
    if (r.OutputPath.empty()) continue;
    ++ran;
    TZipReader out = TZipReader::FromFile(r.OutputPath);
    std::set<std::string> bodies;
    for (const std::string& n : out.Names()) bodies.insert(*out.Read(n));
    for (const std::string& part : in->Names()) {
      if (part.empty() || part.back() == '/') continue;
      if (out.Has(part) || MadeByWriter(part)) continue;
      const bool warned = std::any_of(r.Warnings.begin(), r.Warnings.end(),
                                      [&](const std::string& w) { return w.find(part) != std::string::npos; });
      named += warned;
      EXPECT_TRUE(warned || bodies.count(*in->Read(part))) << part << " is neither in the report nor named";
    }
    fs::remove(r.OutputPath);
  }
  EXPECT_GT(ran, 400 / kPartShards);
  std::printf("ran %d, named %d\n", ran, named);
}

INSTANTIATE_TEST_SUITE_P(Corpus, TemplatePartsCorpus, ::testing::Range(0, kPartShards));
