// Every part of a template reaches the report, or the run's warnings name it: chart
// sheets, header and footer pictures, background pictures, form controls, printer
// settings, pictures in cells with their metadata, the theme and the document
// properties. Real workbooks of the corpus as templates, and small templates built
// here, checked by openpyxl and LibreOffice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <functional>
#include <optional>
#include <set>

#include <pthread.h>

#include <pugixml.hpp>

#include "Base/FileUtils.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Core/BackgroundTask.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ReportRun.h"
#include "EngineTestUtil.h"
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
  // Reads every entry of the in-memory package and adds it to a fresh writer in the reader's
  // order. Only the entry named APart goes through AEdit; every other entry keeps its bytes. If no
  // entry has that name, AEdit is never called and the result holds the same entries as the input.
  TZipReader in = TZipReader::FromBuffer(APackage);
  TZipWriter out;
  for (const std::string& name : in.Names()) {
    // AEdit takes its text by value, so the moved string is the edit's own copy and it may rewrite
    // it freely before returning the new text.
    std::string data = *in.Read(name);
    out.Add(name, name == APart ? AEdit(std::move(data)) : std::move(data));
  }
  // The rebuilt package as bytes, ready to be written as a template file.
  return out.SaveToString();
}

// The first worksheet part of a package, through the workbook's relationships.
std::string FirstWorksheet(TZipReader& AZip) {
  // Both parts are parsed with pugixml. If either is missing or does not parse, the result is
  // empty, and callers treat that as "skip this workbook".
  pugi::xml_document wb, rels;
  if (!AZip.Has("xl/workbook.xml") || !AZip.Has("xl/_rels/workbook.xml.rels")) return "";
  std::string w = *AZip.Read("xl/workbook.xml"), r = *AZip.Read("xl/_rels/workbook.xml.rels");
  if (!wb.load_string(w.c_str()) || !rels.load_string(r.c_str())) return "";
  // Maps each relationship Id to its Type and its target resolved against xl/workbook.xml. For
  // example, Target "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml", the name the zip
  // reader knows.
  std::map<std::string, std::pair<std::string, std::string>> byId;
  for (pugi::xml_node n : rels.document_element().children())
    byId[n.attribute("Id").value()] = {n.attribute("Type").value(),
                                       Xlsx::ResolvePartPath("xl/workbook.xml", n.attribute("Target").value())};
  // Walks the sheets in workbook order, so the first listed sheet whose relationship is a
  // worksheet wins. A chart sheet listed before it is passed over, because its Type does not end
  // in "/worksheet".
  for (pugi::xml_node s : Xlsx::Child(wb.document_element(), "sheets").children()) {
    std::string id;
    // The relationship attribute is found by any name ending in ":id", not only "r:id". Workbooks
    // that bind the relationships namespace to another prefix still resolve.
    for (pugi::xml_attribute a = s.first_attribute(); a; a = a.next_attribute())
      if (StrUtils::EndsWith(a.name(), ":id")) id = a.value();
    auto it = byId.find(id);
    // A relationship whose target is absent from the package is passed over as well. Any part
    // returned here can therefore be read.
    if (it != byId.end() && StrUtils::EndsWith(it->second.first, "/worksheet") && AZip.Has(it->second.second))
      return it->second.second;
  }
  // No worksheet was found, for example in a workbook that holds chart sheets alone.
  return "";
}

// The sheet part with one more row below its last, holding AText in column A (as
// inline text, under the prefix the part gives its sheet data); empty when the part
// has no sheet data.
std::string WithMarkerRow(const std::string& ASheet, const std::string& AText) {
  // at: offset of the '<' that opens sheetData. pre: the namespace prefix including its colon
  // ("x:" for <x:sheetData>), or empty when the main namespace is the default one.
  size_t at = std::string::npos;
  std::string pre;
  // Every occurrence of "sheetData" is checked, because the same text also appears in the closing
  // tag and can sit inside a longer element name.
  for (size_t p = ASheet.find("sheetData"); p != std::string::npos; p = ASheet.find("sheetData", p + 1)) {
    size_t lt = ASheet.rfind('<', p);
    // A '/' right after '<' marks a closing tag such as </sheetData>, which cannot be the place to
    // insert.
    if (lt == std::string::npos || ASheet[lt + 1] == '/') continue;
    // The text between '<' and the name is the prefix. For <x:sheetData it is "x:"; for a plain
    // <sheetData it is empty.
    pre = ASheet.substr(lt + 1, p - lt - 1);
    // Non-empty text that does not end in ':' means the match lies inside another name. For
    // example, "<oldsheetData" gives "old", so the search moves on.
    if (!pre.empty() && pre.back() != ':') continue;
    at = lt;
    break;
  }
  // No opening sheetData tag was found. The empty result tells the caller to skip the workbook.
  if (at == std::string::npos) return "";
  // last holds the highest r attribute seen on a row. rows counts the row elements, which matters
  // when rows carry no r attribute.
  uint64_t last = 0, rows = 0;
  const std::string rowTag = "<" + pre + "row";
  // The search starts at the sheetData tag, so nothing earlier in the part can count as a row.
  for (size_t p = ASheet.find(rowTag, at); p != std::string::npos; p = ASheet.find(rowTag, p + 1)) {
    const char next = ASheet[p + rowTag.size()];
    // Only a space or '>' after the tag counts. This way "<rowBreaks" and other longer names are
    // not taken for rows.
    if (next != ' ' && next != '>') continue;
    ++rows;
    // The r attribute counts only if it lies inside this row's opening tag, before its first '>'.
    // An " r=" found later belongs to a cell of the row.
    size_t end = ASheet.find('>', p), r = ASheet.find(" r=\"", p);
    // stoull reads the digits after r=" and stops at the closing quote. A value too large for 64
    // bits would throw out of this helper.
    if (r != std::string::npos && r < end) last = std::max<uint64_t>(last, std::stoull(ASheet.substr(r + 4)));
  }
  // The new row number is one past both the highest r and the row count. Example: rows r="1" and
  // r="3" give last 3 and rows 2, so n is 4. Two rows without r give last 0 and rows 2, so n is 3.
  const std::string n = std::to_string(std::max(last, rows) + 1);
  // An inline-string cell in column A of the new row. Every element carries the same prefix as
  // sheetData, so a prefixed sheet stays in one namespace. AText is inserted without escaping, so
  // it must not contain XML markup characters.
  const std::string row = "<" + pre + "row r=\"" + n + "\"><" + pre + "c r=\"A" + n + "\" t=\"inlineStr\"><" + pre +
                          "is><" + pre + "t>" + AText + "</" + pre + "t></" + pre + "is></" + pre + "c></" + pre + "row>";
  // gt is the '>' that ends the sheetData opening tag.
  const size_t gt = ASheet.find('>', at);
  // A self-closing <sheetData/> is replaced by an opening and closing pair around the new row.
  // Splicing in before a closing tag would find none.
  if (ASheet[gt - 1] == '/')
    return ASheet.substr(0, at) + "<" + pre + "sheetData>" + row + "</" + pre + "sheetData>" + ASheet.substr(gt + 1);
  // Otherwise the row goes right before the closing tag, after every existing row. Since n exceeds
  // every existing r, row numbers stay ascending.
  const size_t close = ASheet.find("</" + pre + "sheetData>", gt);
  return ASheet.substr(0, close) + row + ASheet.substr(close);
}

// Parts the writer makes anew from the workbook model: the package's and the
// workbook's own parts, the worksheets with their relationships and comments, and the
// calculation chain, a cache of the formula cells. A legacy drawing of notes alone
// (AReportHasNotes: the report has comments) is made anew from the comments too.
bool MadeByWriter(const std::string& APart, const std::string& AData, bool AReportHasNotes) {
  // Part names the writer produces from its model. A template's copy of any of these is replaced,
  // so its bytes are not expected to survive into the report.
  static const std::set<std::string> fixed = {"[Content_Types].xml", "_rels/.rels",  "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedStrings.xml",
                                              "xl/calcChain.xml"};
  // Legacy drawings are judged by the kinds of shapes they hold, not by their names.
  if (StrUtils::EndsWith(APart, ".vml")) {
    bool others = false;
    // Every ObjectType attribute is checked. Skipping 12 characters, the length of ObjectType=",
    // lands the comparison on the value. One shape of any kind other than Note marks the drawing
    // as content that must be carried.
    for (size_t p = AData.find("ObjectType=\""); p != std::string::npos; p = AData.find("ObjectType=\"", p + 1))
      others = others || AData.compare(p + 12, 5, "Note\"") != 0;
    // Example: the built template's vmlDrawing1.vml holds a Note, a Checkbox and a Button, so
    // others is true and the part is not counted here. A drawing of notes alone counts as made
    // anew only when the report has comments.
    return AReportHasNotes && !others;
  }
  // Besides the fixed names, anything under xl/worksheets/ (sheets and their relationship parts)
  // and any xl/comments*.xml part counts as made anew.
  return fixed.count(APart) || StrUtils::StartsWith(APart, "xl/worksheets/") ||
         (StrUtils::StartsWith(APart, "xl/comments") && StrUtils::EndsWith(APart, ".xml"));
}

// Corpus templates in shards, each its own test, so that each stays short.
constexpr int kPartShards = 8;

// Every .xlsx directly in the corpus directory, without recursion, sorted so each shard sees the
// same files in the same order on every run. An error opening the directory goes into ec instead
// of throwing, and leaves the list empty.
std::vector<std::string> CorpusTemplates() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(CorpusDir() + "/xlsx", ec))
    if (e.path().extension() == ".xlsx") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

// The parameter is the shard index, 0 to kPartShards - 1. It picks every eighth corpus file,
// starting at that index.
class TemplatePartsCorpus : public ::testing::TestWithParam<int> {};

// Each workbook with one marker cell added runs as a template; every part of it is in
// the report (under its own name or, for a renamed legacy drawing, with its own bytes),
// is one the writer makes anew, or is named in the run's warnings.
TEST_P(TemplatePartsCorpus, EveryPartIsInTheReportOrNamed) {
  SKIP_WITHOUT_CORPUS();
  // One fixture and one data set serve every workbook of the shard. Each template file is removed
  // after its run, so the templates folder never piles up hundreds of workbooks.
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  // ran counts workbooks that gave a report. kept counts drawings, pictures and charts that
  // reached it. named counts those that were left out with a warning.
  int ran = 0, kept = 0, named = 0;
  const std::vector<std::string> files = CorpusTemplates();
  // Shard k takes files k, k + 8, k + 16 and so on. Example: with 20 files, shard 3 runs files 3,
  // 11 and 19.
  for (size_t i = size_t(GetParam()); i < files.size(); i += kPartShards) {
    const std::string name = fs::path(files[i]).filename().string();
    SCOPED_TRACE(name);
    const std::string bytes = FileUtils::ReadFile(files[i]);
    // The reader is emplaced inside the try, so a file that is not a zip package skips the
    // workbook instead of failing the shard.
    std::optional<TZipReader> in;
    try {
      in.emplace(TZipReader::FromBuffer(bytes));
    } catch (const std::exception&) {
      continue;  // no package: the reader's tests' concern
    }
    // The marker goes into the first worksheet. A workbook without one, or whose sheet part has no
    // sheetData, is skipped before any run.
    const std::string sheet = FirstWorksheet(*in);
    if (sheet.empty()) continue;
    const std::string marked = WithMarkerRow(*in->Read(sheet), KMarker);
    if (marked.empty()) continue;
    // The template is the original package with only that one sheet part replaced by its marked
    // text.
    f.Dir.Write("templates/" + name, EditPart(bytes, sheet, [&](std::string) { return marked; }));
    TReportRunResult r;
    try {
      // A run that throws skips the workbook. Nothing about its parts is checked.
      r = f.Run(name);
    } catch (const std::exception&) {
      continue;  // refused templates (macros, damaged parts) have tests of their own
    }
    // The template is removed right after its run, before any expectation can return early, so the
    // next workbook of the shard finds only its own file.
    fs::remove(f.TemplatePath(name));
    // An empty output path means the run gave no report, so there are no parts to compare.
    if (r.OutputPath.empty()) continue;
    ++ran;
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    // Every content type the report gives by name is of a part it holds.
    {
      // Each Override's PartName starts with '/', which substr(1) strips to match the zip entry
      // names.
      pugi::xml_document types;
      const std::string t = *out.Read("[Content_Types].xml");
      types.load_buffer(t.data(), t.size());
      for (pugi::xml_node o : types.document_element().children("Override"))
        EXPECT_TRUE(out.Has(std::string(o.attribute("PartName").value()).substr(1)))
            << o.attribute("PartName").value() << " has a content type but is not in the report";
    }
    // bodies holds the bytes of every report part, so a part the report holds under another name
    // (a renamed legacy drawing) can still be found by content. notes records whether the report
    // has comment parts, which MadeByWriter needs to judge legacy drawings.
    std::set<std::string> bodies;
    bool notes = false;
    for (const std::string& n : out.Names()) {
      bodies.insert(*out.Read(n));
      notes = notes || StrUtils::StartsWith(n, "xl/comments");
    }
    // Every template entry must be accounted for. Entries ending in '/' are directory records, not
    // parts.
    for (const std::string& part : in->Names()) {
      if (part.empty() || part.back() == '/') continue;
      // Drawings, pictures and charts are counted: each comes through, or is named with why.
      const bool shown = (StrUtils::StartsWith(part, "xl/drawings/drawing") && StrUtils::EndsWith(part, ".xml")) ||
                         StrUtils::StartsWith(part, "xl/media/") ||
                         (StrUtils::StartsWith(part, "xl/charts/chart") && StrUtils::EndsWith(part, ".xml"));
      // A part present under its own name, or one the writer remakes, is accounted for. If it is a
      // drawing, picture or chart, it also counts as kept.
      if (out.Has(part) || MadeByWriter(part, *in->Read(part), notes)) {
        if (shown) ++kept;
        continue;
      }
      // Otherwise some warning must contain the part's name, or the report must hold the same
      // bytes under another name.
      const bool warned = std::any_of(r.Warnings.begin(), r.Warnings.end(),
                                      [&](const std::string& w) { return w.find(part) != std::string::npos; });
      EXPECT_TRUE(warned || bodies.count(*in->Read(part))) << part << " is neither in the report nor named";
      if (!shown) continue;
      // Found by its bytes under a new name, so it counts as kept.
      if (bodies.count(*in->Read(part))) {
        ++kept;
        continue;
      }
      // Left out: it counts as named, and its warning must also give a reason.
      ++named;
      // The reason test: a warning contains the part name followed by a space and, somewhere, " ("
      // that opens an explanation, as in "xl/media/background.png of sheet ... (it is compressed
      // ...".
      const bool why = std::any_of(r.Warnings.begin(), r.Warnings.end(), [&](const std::string& w) {
        return w.find(part + " ") != std::string::npos && w.find(" (") != std::string::npos;
      });
      EXPECT_TRUE(why) << part << " is left out without a reason";
    }
    // The report is deleted, so the output folder does not grow across the shard's workbooks.
    fs::remove(r.OutputPath);
  }
  // Each shard must run more than 400 / 8 = 50 workbooks. A corpus that mostly fails to open, to
  // mark or to run cannot pass unnoticed.
  EXPECT_GT(ran, 400 / kPartShards);
  // Most of what shows comes through; the rest was named with why above.
  RecordProperty("DrawingsPicturesChartsKept", kept);
  // Both counts are recorded as properties in the test output, beside the ratio required below.
  RecordProperty("DrawingsPicturesChartsNamed", named);
  // kept must exceed ten times named. For example, 200 kept allows at most 19 named.
  EXPECT_GT(kept, 10 * named);
}

// Eight instances with parameters 0 to 7, one per shard, each with its own timing and result.
INSTANTIATE_TEST_SUITE_P(Corpus, TemplatePartsCorpus, ::testing::Range(0, kPartShards));

// ---- A small template of every kind, built here.

namespace {

const char* const KNsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char* const KNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Ends in '/' so that Rels can complete a short type name such as "worksheet" into a full
// relationship type.
const char* const KRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Declares the v, o and x prefixes that every legacy drawing built below uses.
const char* const KVmlNs =
    "xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
    "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"";

// Puts the standard XML declaration before AXml.
std::string Decl(const std::string& AXml) { return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" + AXml; }

// The content types of a workbook of ASheets worksheets (sheet1.xml ...).
std::string WorkbookContentTypes(int ASheets) {
  // The Defaults cover relationships and plain XML parts. Only the workbook and the worksheets get
  // Overrides, so a test that adds another kind of part must add its content type itself.
  std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Example: ASheets 3 gives Overrides for /xl/worksheets/sheet1.xml, sheet2.xml and sheet3.xml.
  for (int i = 1; i <= ASheets; ++i)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  return Decl(types + "</Types>");
}

// Each entry is Id, Type and Target. A Type without "://" is a short name completed with KRel, so
// "styles" becomes KRel + "styles". Full URIs, such as the core-properties type, stay as written.
std::string Rels(const std::vector<std::array<std::string, 3>>& ARels) {
  std::string s = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (const auto& [id, type, target] : ARels)
    s += "<Relationship Id=\"" + id + "\" Type=\"" + (type.find("://") == std::string::npos ? KRel + type : type) +
         "\" Target=\"" + target + "\"/>";
  return Decl(s + "</Relationships>");
}

// A complete theme with twelve scheme colours, a major and a minor font and the four style lists.
// The part that must come through unchanged is therefore a full theme with distinct values.
std::string Theme() {
  std::string clr;
  const std::pair<const char*, const char*> colors[] = {
      {"dk1", "000000"},     {"lt1", "FFFFFF"},     {"dk2", "203864"},     {"lt2", "E7E6E6"},
      {"accent1", "C00000"}, {"accent2", "2E7D32"}, {"accent3", "F9A825"}, {"accent4", "6A1B9A"},
      {"accent5", "00838F"}, {"accent6", "AD1457"}, {"hlink", "0563C1"},   {"folHlink", "954F72"}};
  // Each pair becomes an element such as <a:dk1><a:srgbClr val="000000"/></a:dk1>, in the listed
  // order.
  for (const auto& [n, v] : colors) clr += std::string("<a:") + n + "><a:srgbClr val=\"" + v + "\"/></a:" + n + ">";
  // Each style list below is filled with the same entry three times.
  auto three = [](const std::string& AOne) { return AOne + AOne + AOne; };
  const std::string fill = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  return Decl(
      "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" name=\"Parts\"><a:themeElements>"
      "<a:clrScheme name=\"Parts\">" + clr + "</a:clrScheme>"
      "<a:fontScheme name=\"Parts\"><a:majorFont><a:latin typeface=\"DejaVu Serif\"/><a:ea typeface=\"\"/>"
      "<a:cs typeface=\"\"/></a:majorFont><a:minorFont><a:latin typeface=\"DejaVu Sans\"/><a:ea typeface=\"\"/>"
      "<a:cs typeface=\"\"/></a:minorFont></a:fontScheme>"
      "<a:fmtScheme name=\"Parts\"><a:fillStyleLst>" + three(fill) + "</a:fillStyleLst><a:lnStyleLst>" +
      three("<a:ln w=\"9525\">" + fill + "</a:ln>") + "</a:lnStyleLst><a:effectStyleLst>" +
      three("<a:effectStyle><a:effectLst/></a:effectStyle>") + "</a:effectStyleLst><a:bgFillStyleLst>" + three(fill) +
      "</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>");
}

// The template: sheet "Data" with a data set filled down from A2 (nine rows go in
// below row 2), an in-cell picture in the template row (I2) and one below (B5), a note,
// a button and a check box (linked to J5) in its legacy drawing, the check box's
// properties, a picture in the header, a background picture and printer settings; a
// chart sheet "Chart" whose chart reads the filled column; the theme, the document
// properties, a part of the sheet the report cannot carry and one that nothing names.
std::map<std::string, std::string> PartsOfTemplate() {
  // Folder of the picture fixtures read at the end of this function.
  const std::string png = SourceDir() + "/tests/Engine/fixtures/parts/";
  // The main SpreadsheetML and relationships namespaces, shared by the workbook, the data sheet
  // and the chart sheet.
  const std::string ns = std::string("xmlns=\"") + KNsMain + "\" xmlns:r=\"" + KNsRel + "\"";
  std::map<std::string, std::string> p;
  // Defaults cover the png, vml and bin entries, and an Override names every other part, the
  // custom property among them. xl/orphan.xml has no Override and falls under the xml Default.
  p["[Content_Types].xml"] = Decl(
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
      "<Default Extension=\"bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings\"/>"
      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/chartsheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml\"/>"
      "<Override PartName=\"/xl/drawings/drawing1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/>"
      "<Override PartName=\"/xl/charts/chart1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>"
      "<Override PartName=\"/xl/theme/theme1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.theme+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/comments1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>"
      "<Override PartName=\"/xl/ctrlProps/ctrlProp1.xml\" ContentType=\"application/vnd.ms-excel.controlproperties+xml\"/>"
      "<Override PartName=\"/xl/metadata.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml\"/>"
      "<Override PartName=\"/xl/richData/rdrichvalue.xml\" ContentType=\"application/vnd.ms-excel.rdrichvalue+xml\"/>"
      "<Override PartName=\"/xl/richData/rdrichvaluestructure.xml\" ContentType=\"application/vnd.ms-excel.rdrichvaluestructure+xml\"/>"
      "<Override PartName=\"/xl/richData/rdRichValueTypes.xml\" ContentType=\"application/vnd.ms-excel.rdrichvaluetypes+xml\"/>"
      "<Override PartName=\"/xl/richData/richValueRel.xml\" ContentType=\"application/vnd.ms-excel.richvaluerel+xml\"/>"
      "<Override PartName=\"/xl/customProperty1.bin\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.customProperty\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/xl/featurePropertyBag/featurePropertyBag.xml\" ContentType=\"application/vnd.ms-excel.featurepropertybag+xml\"/>"
      "</Types>");
  // Package relationships reach the workbook and the core document properties.
  p["_rels/.rels"] = Rels({{"rId1", "officeDocument", "xl/workbook.xml"},
                           {"rId2", "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties",
                            "docProps/core.xml"}});
  p["docProps/core.xml"] = Decl(
      "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Parts of a template</dc:title><dc:creator>Calvendrix tests"
      "</dc:creator></cp:coreProperties>");
  // Two sheets in this order: "Data", a worksheet through rId1, and "Chart", a chart sheet through
  // rId2.
  p["xl/workbook.xml"] = Decl("<workbook " + ns + "><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>");
  // The workbook relationships reach the styles, the theme, the cell metadata, the four rich-data
  // parts behind the in-cell picture, and the feature property bags that the second cell format
  // refers to.
  p["xl/_rels/workbook.xml.rels"] = Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                          {"rId2", "chartsheet", "chartsheets/sheet1.xml"},
                                          {"rId3", "styles", "styles.xml"},
                                          {"rId4", "theme", "theme/theme1.xml"},
                                          {"rId5", "sheetMetadata", "metadata.xml"},
                                          {"rId6", "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValue",
                                           "richData/rdrichvalue.xml"},
                                          {"rId7", "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueStructure",
                                           "richData/rdrichvaluestructure.xml"},
                                          {"rId8", "http://schemas.microsoft.com/office/2017/06/relationships/rdRichValueTypes",
                                           "richData/rdRichValueTypes.xml"},
                                          {"rId9", "http://schemas.microsoft.com/office/2022/10/relationships/richValueRel",
                                           "richData/richValueRel.xml"},
                                          {"rId10", "http://schemas.microsoft.com/office/2022/11/relationships/FeaturePropertyBag",
                                           "featurePropertyBag/featurePropertyBag.xml"}});
  // The bags refer to one another by position (bagId 0, 1 and 2). The second cell format's
  // xfComplement i="0" enters this chain, so the part and that extension must travel together.
  p["xl/featurePropertyBag/featurePropertyBag.xml"] = Decl(
      "<FeaturePropertyBags xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2022/featurepropertybag\">"
      "<bag type=\"Checkbox\"/><bag type=\"XFControls\"><bagId k=\"CellControl\">0</bagId></bag>"
      "<bag type=\"XFComplement\"><bagId k=\"XFControls\">1</bagId></bag><bag type=\"XFComplements\" "
      "extRef=\"XFComplementsMapperExtRef\"><a k=\"MappedFeaturePropertyBags\"><bagId>2</bagId></a></bag>"
      "</FeaturePropertyBags>");
  // Two cell formats: 0 is plain, and 1 carries the extension with xfComplement. Cell K1 uses
  // format 1, and the main test checks that the report's format for K1 still has it.
  p["xl/styles.xml"] = Decl("<styleSheet xmlns=\"" + std::string(KNsMain) +
                            "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"DejaVu Sans\"/></font></fonts>"
                            "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                            "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border><left/><right/><top/>"
                            "<bottom/><diagonal/></border></borders><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" "
                            "fillId=\"0\" borderId=\"0\"/><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"><extLst>"
                            "<ext uri=\"{C7286773-470A-42A8-94C5-96B5CB345126}\" xmlns:xfpb=\"http://schemas.microsoft.com/"
                            "office/spreadsheetml/2022/featurepropertybag\"><xfpb:xfComplement i=\"0\"/></ext></extLst>"
                            "</xf></cellXfs></styleSheet>");
  p["xl/theme/theme1.xml"] = Theme();
  // Builds an inline-string cell with the given reference and text.
  auto text = [](const char* ARef, const char* AText) {
    return std::string("<c r=\"") + ARef + "\" t=\"inlineStr\"><is><t>" + AText + "</t></is></c>";
  };
  // The tail of a picture cell: an error value with vm="1". vm names the first value-metadata
  // block of metadata.xml, which leads through the rich-data parts to incell.png.
  const std::string picture = "t=\"e\" vm=\"1\"><v>#VALUE!</v></c>";
  // The data sheet. Row 1 holds A1 and the boolean K1 in format 1. Row 2 holds the fill marker in
  // A2 and the picture cell I2. Row 5 holds A5 and the picture cell B5, three rows further down,
  // so the fill's shift shows. Its blocks use relationships rId1 to rId5.
  p["xl/worksheets/sheet1.xml"] = Decl(
      "<worksheet " + ns +
      " xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><dimension ref=\"A1:J5\"/>"
      "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/><sheetData>"
      "<row r=\"1\">" + text("A1", "Top") + "<c r=\"K1\" s=\"1\" t=\"b\"><v>1</v></c></row><row r=\"2\">" + text("A2", "{% sales vfill %}") +
      "<c r=\"I2\" " + picture + "</row><row r=\"5\">" + text("A5", "Below") + "<c r=\"B5\" " + picture +
      "</row></sheetData>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
      "<pageSetup paperSize=\"9\" orientation=\"landscape\" r:id=\"rId1\"/>"
      "<headerFooter><oddHeader>&amp;L&amp;G&amp;CParts</oddHeader></headerFooter>"
      "<legacyDrawing r:id=\"rId2\"/><legacyDrawingHF r:id=\"rId3\"/><picture r:id=\"rId4\"/>"
      "<mc:AlternateContent><mc:Choice Requires=\"x14\"><controls><mc:AlternateContent><mc:Choice Requires=\"x14\">"
      "<control shapeId=\"1026\" r:id=\"rId5\" name=\"Check Box 2\"><controlPr defaultSize=\"0\" autoFill=\"0\" "
      "autoLine=\"0\" autoPict=\"0\"><anchor moveWithCells=\"1\"><from><xdr:col>8</xdr:col><xdr:colOff>0</xdr:colOff>"
      "<xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></from><to><xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff>"
      "<xdr:row>5</xdr:row><xdr:rowOff>0</xdr:rowOff></to></anchor></controlPr></control></mc:Choice>"
      "</mc:AlternateContent></controls></mc:Choice></mc:AlternateContent></worksheet>");
  // rId6 (comments) and rId7 (customProperty) are not referenced from the sheet XML. The custom
  // property is the part the main test expects the run to name, together with this sheet.
  p["xl/worksheets/_rels/sheet1.xml.rels"] = Rels({{"rId1", "printerSettings", "../printerSettings/printerSettings1.bin"},
                                                   {"rId2", "vmlDrawing", "../drawings/vmlDrawing1.vml"},
                                                   {"rId3", "vmlDrawing", "../drawings/vmlDrawing2.vml"},
                                                   {"rId4", "image", "../media/background.png"},
                                                   {"rId5", "ctrlProp", "../ctrlProps/ctrlProp1.xml"},
                                                   {"rId6", "comments", "../comments1.xml"},
                                                   {"rId7", "customProperty", "../customProperty1.bin"}});
  // Binary printer settings that must come through byte for byte. The length 18 is given because
  // the literal holds NUL bytes, which would otherwise end the string early.
  p["xl/printerSettings/printerSettings1.bin"] = std::string("\x01\x00printer\x00settings", 18);
  p["xl/customProperty1.bin"] = "custom";
  // A part that no relationship reaches. The run must name it in its warnings.
  p["xl/orphan.xml"] = Decl("<orphan/>");
  // One comment on J1. It matches the Note shape at Row 0, Column 9 in vmlDrawing1.vml.
  p["xl/comments1.xml"] = Decl("<comments xmlns=\"" + std::string(KNsMain) +
                               "\"><authors><author>me</author></authors><commentList><comment ref=\"J1\" authorId=\"0\">"
                               "<text><t>note</t></text></comment></commentList></comments>");
  // Shape type 201, shared by the check box and the button below.
  const std::string box = "<v:shapetype id=\"_x0000_t201\" coordsize=\"21600,21600\" o:spt=\"201\" "
                          "path=\"m,l,21600r21600,l21600,xe\"><v:stroke joinstyle=\"miter\"/><v:path shadowok=\"f\" "
                          "o:extrusionok=\"f\" strokeok=\"f\" fillok=\"f\" o:connecttype=\"rect\"/></v:shapetype>";
  // The sheet's legacy drawing holds three shapes. A note is placed on J1. A check box spans
  // column 8 row 4 to column 9 row 5 (zero-based) and is linked to $J$5. A button spans column 1
  // row 5 to column 3 row 6. Each x:Anchor lists column, offset, row and offset for the top-left
  // corner, then the same for the bottom-right.
  p["xl/drawings/vmlDrawing1.vml"] =
      std::string("<xml ") + KVmlNs +
      "><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"1\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
      "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>"
      "<v:shape id=\"_x0000_s1025\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:500pt;margin-top:2pt;"
      "width:96pt;height:55pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
      "<v:fill color2=\"#ffffe1\"/><v:textbox/><x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/>"
      "<x:Anchor>10, 15, 0, 2, 12, 15, 4, 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>0</x:Row>"
      "<x:Column>9</x:Column></x:ClientData></v:shape>" + box +
      "<v:shape id=\"_x0000_s1026\" type=\"#_x0000_t201\" style=\"position:absolute;margin-left:400pt;margin-top:60pt;"
      "width:60pt;height:15pt;z-index:2\" filled=\"f\" stroked=\"f\" o:insetmode=\"auto\"><v:textbox>"
      "<div style=\"text-align:left\">Done</div></v:textbox><x:ClientData ObjectType=\"Checkbox\">"
      "<x:Anchor>8, 0, 4, 0, 9, 0, 5, 0</x:Anchor><x:AutoFill>False</x:AutoFill><x:FmlaLink>$J$5</x:FmlaLink>"
      "<x:NoThreeD/></x:ClientData></v:shape>"
      "<v:shape id=\"_x0000_s1027\" type=\"#_x0000_t201\" style=\"position:absolute;margin-left:48pt;margin-top:75pt;"
      "width:96pt;height:15pt;z-index:3\" o:button=\"t\" fillcolor=\"buttonFace [67]\" o:insetmode=\"auto\">"
      "<v:textbox><div style=\"text-align:center\">Run</div></v:textbox><x:ClientData ObjectType=\"Button\">"
      "<x:Anchor>1, 0, 5, 0, 3, 0, 6, 0</x:Anchor><x:AutoFill>False</x:AutoFill></x:ClientData></v:shape></xml>";
  // The header-and-footer legacy drawing holds one picture shape with id "LH", the picture that &G
  // in the left part of the header refers to. Its image is rId1 of this drawing's own
  // relationships.
  p["xl/drawings/vmlDrawing2.vml"] =
      std::string("<xml ") + KVmlNs +
      "><o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"2\"/></o:shapelayout>"
      "<v:shapetype id=\"_x0000_t75\" coordsize=\"21600,21600\" o:spt=\"75\" o:preferrelative=\"t\" "
      "path=\"m@4@5l@4@11@9@11@9@5xe\" filled=\"f\" stroked=\"f\"><v:stroke joinstyle=\"miter\"/><v:formulas>"
      "<v:f eqn=\"if lineDrawn pixelLineWidth 0\"/><v:f eqn=\"sum @0 1 0\"/><v:f eqn=\"sum 0 0 @1\"/>"
      "<v:f eqn=\"prod @2 1 2\"/><v:f eqn=\"prod @3 21600 pixelWidth\"/><v:f eqn=\"prod @3 21600 pixelHeight\"/>"
      "<v:f eqn=\"sum @0 0 1\"/><v:f eqn=\"prod @6 1 2\"/><v:f eqn=\"prod @7 21600 pixelWidth\"/>"
      "<v:f eqn=\"sum @8 21600 0\"/><v:f eqn=\"prod @7 21600 pixelHeight\"/><v:f eqn=\"sum @10 21600 0\"/></v:formulas>"
      "<v:path o:extrusionok=\"f\" gradientshapeok=\"t\" o:connecttype=\"rect\"/><o:lock v:ext=\"edit\" "
      "aspectratio=\"t\"/></v:shapetype><v:shape id=\"LH\" o:spid=\"_x0000_s2049\" type=\"#_x0000_t75\" "
      "style=\"position:absolute;margin-left:0;margin-top:0;width:72pt;height:36pt;z-index:1\">"
      "<v:imagedata o:relid=\"rId1\" o:title=\"header\"/><o:lock v:ext=\"edit\" rotation=\"t\"/></v:shape></xml>";
  p["xl/drawings/_rels/vmlDrawing2.vml.rels"] = Rels({{"rId1", "image", "../media/header.png"}});
  // Check box properties carrying the same link cell as the VML shape. Both must move together
  // when rows or columns are put in.
  p["xl/ctrlProps/ctrlProp1.xml"] = Decl(
      "<formControlPr xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" objectType=\"CheckBox\" "
      "fmlaLink=\"$J$5\" lockText=\"1\" noThreeD=\"1\"/>");
  // Three distinct pictures, so each part can be matched by its bytes.
  p["xl/media/background.png"] = FileUtils::ReadFile(png + "background.png");
  p["xl/media/header.png"] = FileUtils::ReadFile(png + "header.png");
  p["xl/media/incell.png"] = FileUtils::ReadFile(png + "incell.png");
  // The chart sheet holds only a view, margins and its drawing.
  p["xl/chartsheets/sheet1.xml"] =
      Decl("<chartsheet " + ns + "><sheetViews><sheetView workbookViewId=\"0\" zoomToFit=\"1\"/></sheetViews>"
           "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"
           "<drawing r:id=\"rId1\"/></chartsheet>");
  p["xl/chartsheets/_rels/sheet1.xml.rels"] = Rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
  // A drawing anchored at an absolute position, framing chart1 through rId1.
  p["xl/drawings/drawing1.xml"] = Decl(
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/>"
      "<xdr:ext cx=\"8666667\" cy=\"6293556\"/><xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr>"
      "<xdr:cNvPr id=\"2\" name=\"Chart 1\"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm>"
      "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
      "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" xmlns:r=\"" + std::string(KNsRel) +
      "\" r:id=\"rId1\"/></a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:absoluteAnchor>"
      "</xdr:wsDr>");
  p["xl/drawings/_rels/drawing1.xml.rels"] = Rels({{"rId1", "chart", "../charts/chart1.xml"}});
  // A column chart whose single series reads Data!$D$2:$D$2, one cell of the template row, so the
  // fill should stretch it over the filled rows. Its fill colour 2E7D32 is the colour the layout
  // test looks for on the chart sheet's page.
  p["xl/charts/chart1.xml"] = Decl(
      "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart><c:autoTitleDeleted val=\"1\"/>"
      "<c:plotArea><c:layout/><c:barChart><c:barDir val=\"col\"/><c:grouping val=\"clustered\"/>"
      "<c:varyColors val=\"0\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/><c:spPr><a:solidFill><a:srgbClr "
      "val=\"2E7D32\"/></a:solidFill></c:spPr><c:val><c:numRef><c:f>Data!$D$2:$D$2</c:f><c:numCache>"
      "<c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>1</c:v></c:pt></c:numCache>"
      "</c:numRef></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart><c:catAx><c:axId val=\"1\"/>"
      "<c:scaling><c:orientation val=\"minMax\"/></c:scaling><c:delete val=\"0\"/><c:axPos val=\"b\"/>"
      "<c:crossAx val=\"2\"/></c:catAx><c:valAx><c:axId val=\"2\"/><c:scaling><c:orientation val=\"minMax\"/>"
      "</c:scaling><c:delete val=\"0\"/><c:axPos val=\"l\"/><c:crossAx val=\"1\"/></c:valAx></c:plotArea>"
      "<c:plotVisOnly val=\"1\"/></c:chart></c:chartSpace>");
  const std::string rd = "http://schemas.microsoft.com/office/spreadsheetml/2017/richdata";
  // One metadata type, XLRICHVALUE. Its one value-metadata block points at future-metadata entry
  // 0, which points at rich value 0. The sheet's vm="1" names this block, since vm counts from 1.
  p["xl/metadata.xml"] = Decl(
      "<metadata xmlns=\"" + std::string(KNsMain) + "\" xmlns:xlrd=\"" + rd +
      "\"><metadataTypes count=\"1\"><metadataType name=\"XLRICHVALUE\" minSupportedVersion=\"120000\" copy=\"1\" "
      "pasteAll=\"1\" pasteValues=\"1\" merge=\"1\" splitFirst=\"1\" rowColShift=\"1\" clearFormats=\"1\" "
      "clearComments=\"1\" assign=\"1\" coerce=\"1\"/></metadataTypes><futureMetadata name=\"XLRICHVALUE\" count=\"1\">"
      "<bk><extLst><ext uri=\"{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}\"><xlrd:rvb i=\"0\"/></ext></extLst></bk>"
      "</futureMetadata><valueMetadata count=\"1\"><bk><rc t=\"1\" v=\"0\"/></bk></valueMetadata></metadata>");
  // Rich value 0 of structure 0. Its first value, 0, is the position of the image relationship in
  // richValueRel.xml.
  p["xl/richData/rdrichvalue.xml"] =
      Decl("<rvData xmlns=\"" + rd + "\" count=\"1\"><rv s=\"0\"><v>0</v><v>5</v></rv></rvData>");
  // The structure lists the keys of rich value 0 in order: the local image identifier and
  // CalcOrigin.
  p["xl/richData/rdrichvaluestructure.xml"] =
      Decl("<rvStructures xmlns=\"" + rd + "\" count=\"1\"><s t=\"_localImage\"><k n=\"_rvRel:LocalImageIdentifier\" "
           "t=\"i\"/><k n=\"CalcOrigin\" t=\"i\"/></s></rvStructures>");
  p["xl/richData/rdRichValueTypes.xml"] =
      Decl("<rvTypesInfo xmlns=\"" + rd + "2\"><global><keyFlags><key name=\"_Self\"><flag name=\"ExcludeFromFile\" "
           "value=\"1\"/></key></keyFlags></global></rvTypesInfo>");
  // One relationship, rId1, leading to incell.png. It is the relationship that rich value 0 points
  // at by position.
  p["xl/richData/richValueRel.xml"] = Decl(
      "<richValueRels xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2022/richvaluerel\" xmlns:r=\"" +
      std::string(KNsRel) + "\"><rel r:id=\"rId1\"/></richValueRels>");
  p["xl/richData/_rels/richValueRel.xml.rels"] = Rels({{"rId1", "image", "../media/incell.png"}});
  return p;
}

// Parts are added in the map's sorted name order. '[' sorts before '_' and before lower-case
// letters, so [Content_Types].xml becomes the first entry.
std::string Zipped(const std::map<std::string, std::string>& AParts) {
  TZipWriter w;
  for (auto& [name, data] : AParts) w.Add(name, data);
  return w.SaveToString();
}

// The zipped template built above.
std::string PartsTemplate() { return Zipped(PartsOfTemplate()); }

// What is wrong with a package: a part that does not parse, a relationship to a part
// that is not there (a hyperlink names a place or an address, no part), a part without
// a content type.
std::vector<std::string> PackageFaults(TZipReader& AZip) {
  // One line per problem found. The vector is empty when none is found.
  std::vector<std::string> faults;
  // Read once; the content-type checks below search this text.
  const std::string types = *AZip.Read("[Content_Types].xml");
  for (const std::string& part : AZip.Names()) {
    const std::string data = *AZip.Read(part);
    const bool rels = StrUtils::EndsWith(part, ".rels");
    // Only XML, relationships and VML parts are parsed. Other parts, such as pictures, are checked
    // for a content type alone.
    if (StrUtils::EndsWith(part, ".xml") || rels || StrUtils::EndsWith(part, ".vml")) {
      pugi::xml_document doc;
      if (!doc.load_buffer(data.data(), data.size())) faults.push_back(part + " does not parse");
      if (rels) {
        // The owner of a relationships part: "xl/worksheets/_rels/sheet1.xml.rels" loses "_rels/"
        // and ".rels" to give "xl/worksheets/sheet1.xml". "_rels/.rels" gives an empty owner, the
        // package itself.
        std::string owner = part;
        owner.erase(owner.find("_rels/"), 6);
        owner.erase(owner.size() - 5);
        // Targets are checked unless TargetMode is External or the type is a hyperlink. A
        // hyperlink may name a place such as "#Data!A1" rather than a part.
        for (pugi::xml_node r : doc.document_element().children())
          if (std::string_view(r.attribute("TargetMode").value()) != "External" &&
              !StrUtils::EndsWith(r.attribute("Type").value(), "/hyperlink") &&
              !AZip.Has(Xlsx::ResolvePartPath(owner, r.attribute("Target").value())))
            faults.push_back(part + " names a missing " + r.attribute("Target").value());
      }
    }
    // Relationships parts and the content-types part itself need no content type.
    if (rels || part == "[Content_Types].xml") continue;
    // For a name without a dot, rfind gives npos and npos + 1 wraps to 0, so the whole name is
    // tried as an extension.
    const size_t dot = part.rfind('.');
    // A part passes if an Override names it, or if a Default covers its extension in lower case.
    // For example, "xl/media/A.PNG" matches Extension="png".
    if (types.find("PartName=\"/" + part + "\"") == std::string::npos &&
        types.find("Extension=\"" + StrUtils::LowerCase(part.substr(dot + 1)) + "\"") == std::string::npos)
      faults.push_back(part + " has no content type");
  }
  return faults;
}

// The target of the relationship AId in the relationships part ARels of APart.
std::string RelTarget(TZipReader& AZip, const std::string& APart, const std::string& AId, std::string* AType = nullptr) {
  // Parses the relationships part of APart, found through RelsPathOf. APart must have one, since
  // its text is read unconditionally.
  pugi::xml_document doc;
  const std::string rels = *AZip.Read(Xlsx::RelsPathOf(APart));
  doc.load_string(rels.c_str());
  for (pugi::xml_node r : doc.document_element().children())
    if (AId == r.attribute("Id").value()) {
      if (AType) *AType = r.attribute("Type").value();
      // The target is resolved against APart. "#Data!A1" from xl/drawings/drawing2.xml therefore
      // comes back as "xl/drawings/#Data!A1", the form the links test expects.
      return Xlsx::ResolvePartPath(APart, r.attribute("Target").value());
    }
  // Empty when no relationship has that Id.
  return "";
}

// The text between the first AFrom and the next ATo after it. The result is empty if AFrom is
// missing, and runs to the end if ATo is missing. Example: Between("<row>13</row>", "<row>", "<")
// gives "13".
std::string Between(const std::string& AText, const std::string& AFrom, const std::string& ATo) {
  size_t a = AText.find(AFrom);
  if (a == std::string::npos) return "";
  a += AFrom.size();
  return AText.substr(a, AText.find(ATo, a) - a);
}

// The value of attribute AName of the first element of the text that starts with ATag.
std::string AttrOf(const std::string& AText, const std::string& ATag, const std::string& AName) {
  // Only the opening tag is searched, up to its first '>', so an attribute of a child cannot
  // match. The leading space in " name=\"" makes the name match only as a whole attribute name.
  // Example: AttrOf(sheet, "<pageSetup", "r:id") gives the pageSetup relationship id.
  size_t a = AText.find(ATag);
  if (a == std::string::npos) return "";
  return Between(AText.substr(a, AText.find('>', a) - a), " " + AName + "=\"", "\"");
}

}  // namespace

TEST(TemplateParts, EveryKindIsCarriedRelatedAndMoved) {
  // The run's data set, named as the template's marker names it.
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.Dir.Write("templates/parts.xlsx", PartsTemplate());
  TReportRunResult r = f.Run("parts.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  // The template is rebuilt from the same parts, so bytes can be compared with the report.
  TZipReader in = TZipReader::FromBuffer(PartsTemplate());
  TZipReader out = TZipReader::OpenFile(r.OutputPath);
  // The report has no part that fails to parse, no relationship to an absent part and no part
  // without a content type.
  EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});

  // Carried as they are.
  for (const char* part : {"xl/theme/theme1.xml", "docProps/core.xml", "xl/chartsheets/sheet1.xml",
                           "xl/drawings/drawing1.xml", "xl/printerSettings/printerSettings1.bin",
                           "xl/media/background.png", "xl/media/header.png", "xl/media/incell.png", "xl/metadata.xml",
                           "xl/richData/rdrichvalue.xml", "xl/richData/rdrichvaluestructure.xml",
                           "xl/richData/rdRichValueTypes.xml", "xl/richData/richValueRel.xml",
                           "xl/featurePropertyBag/featurePropertyBag.xml"}) {
    // Each listed part must be in the report under its own name, byte for byte as in the template.
    ASSERT_TRUE(out.Has(part)) << part;
    EXPECT_EQ(*out.Read(part), *in.Read(part)) << part;
  }
  // The package and the workbook reach them.
  const std::string pkgRels = *out.Read("_rels/.rels");
  // The core properties are still reached from the package relationships.
  EXPECT_NE(pkgRels.find("Target=\"docProps/core.xml\""), std::string::npos) << pkgRels;
  const std::string wbRels = *out.Read("xl/_rels/workbook.xml.rels");
  for (const char* target : {"chartsheets/sheet1.xml", "theme/theme1.xml", "metadata.xml", "richData/rdrichvalue.xml",
                             "richData/rdrichvaluestructure.xml", "richData/rdRichValueTypes.xml",
                             "richData/richValueRel.xml", "featurePropertyBag/featurePropertyBag.xml"})
    EXPECT_NE(wbRels.find(std::string("Target=\"") + target + "\""), std::string::npos) << target;
  // The chart sheet keeps relationship id rId2, written with its Type, Target and Id attributes in
  // this order.
  EXPECT_NE(wbRels.find("relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\" Id=\"rId2\""), std::string::npos)
      << wbRels;
  // The chart sheet must not turn into a second, empty worksheet part.
  EXPECT_FALSE(out.Has("xl/worksheets/sheet2.xml"));  // the chart sheet is no empty worksheet

  // The sheet's blocks name its parts by relationships of their own.
  const std::string sheet = *out.Read("xl/worksheets/sheet1.xml");
  std::string type;
  // Each block's r:id is looked up in the report's own sheet relationships, since the writer may
  // number them anew. Each target must still be the template's part.
  EXPECT_EQ(RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<pageSetup", "r:id"), &type),
            "xl/printerSettings/printerSettings1.bin");
  EXPECT_EQ(RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<picture", "r:id")), "xl/media/background.png");
  // The header's legacy drawing keeps o:relid="rId1", and its own relationships still map rId1 to
  // header.png.
  const std::string hf = RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<legacyDrawingHF", "r:id"));
  ASSERT_TRUE(out.Has(hf)) << hf;
  EXPECT_NE(out.Read(hf)->find("o:relid=\"rId1\""), std::string::npos);
  EXPECT_EQ(RelTarget(out, hf, "rId1"), "xl/media/header.png");
  // The trailing space in "<legacyDrawing " keeps legacyDrawingHF from matching.
  const std::string legacy = RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<legacyDrawing ", "r:id"));
  ASSERT_TRUE(out.Has(legacy)) << legacy;
  EXPECT_EQ(RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<control ", "r:id")), "xl/ctrlProps/ctrlProp1.xml");
  EXPECT_TRUE(out.Has("xl/comments1.xml"));
  // Schema order: header/footer, legacy drawings, picture, controls.
  const size_t at[] = {sheet.find("<headerFooter"), sheet.find("<legacyDrawing "), sheet.find("<legacyDrawingHF"),
                       sheet.find("<picture"), sheet.find("<controls>")};
  // Each block must start after the previous one: headerFooter, legacyDrawing, legacyDrawingHF,
  // picture, controls.
  for (size_t k = 1; k < std::size(at); ++k) EXPECT_LT(at[k - 1], at[k]) << k;

  // The check box in K1 keeps its format's extension.
  pugi::xml_document styles;
  ASSERT_TRUE(styles.load_string(out.Read("xl/styles.xml")->c_str()));
  // The s attribute of K1's opening tag is the report's index of K1's cell format, which need not
  // be the template's 1.
  const std::string k1 = AttrOf(sheet, "<c r=\"K1\"", "s");
  ASSERT_FALSE(k1.empty()) << sheet;
  int xfIndex = 0;
  pugi::xml_node boxXf;
  // Counts cellXfs children to reach the one at index k1. If the index is out of range, boxXf
  // stays empty and the expectation below fails.
  for (pugi::xml_node xf : Xlsx::Child(styles.document_element(), "cellXfs").children())
    if (std::to_string(xfIndex++) == k1) boxXf = xf;
  // The element is matched by its prefixed name xfpb:xfComplement, so the prefix must come through
  // as well.
  EXPECT_TRUE(boxXf.child("extLst").child("ext").child("xfpb:xfComplement")) << *out.Read("xl/styles.xml");

  // Nine rows went in below row 2: what lay below moved, the filled rows keep the
  // template row's in-cell picture.
  EXPECT_NE(sheet.find("<c r=\"B14\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>"), std::string::npos);
  // B5 lies below the template row, so it moves nine rows down to B14. The template row's picture
  // cell I2 reaches every filled row, I2 through I11.
  for (int row = 2; row <= 11; ++row)
    EXPECT_NE(sheet.find("<c r=\"I" + std::to_string(row) + "\" t=\"e\" vm=\"1\">"), std::string::npos) << row;
  // The legacy drawing is read under whatever name the report gives it.
  const std::string vml = *out.Read(legacy);
  // The check box's rows 4 and 5 become 13 and 14 (4 + 9 and 5 + 9). Its columns 8 and 9 stay.
  EXPECT_NE(vml.find("<x:Anchor>8, 0, 13, 0, 9, 0, 14, 0</x:Anchor>"), std::string::npos) << vml;  // check box
  // The link follows its cell: J5 moves to J14.
  EXPECT_NE(vml.find("<x:FmlaLink>$J$14</x:FmlaLink>"), std::string::npos);
  // The button's rows 5 and 6 become 14 and 15.
  EXPECT_NE(vml.find("<x:Anchor>1, 0, 14, 0, 3, 0, 15, 0</x:Anchor>"), std::string::npos);  // button
  // The note sits on row 0 (J1), above the fill, so it keeps its row.
  EXPECT_NE(vml.find("<x:Row>0</x:Row>"), std::string::npos);  // the note on J1 stays
  // The control anchor in the sheet XML moves the same way: its from row, 4, becomes 13.
  EXPECT_EQ(Between(Between(sheet, "<controls>", "</controls>"), "<from><xdr:col>8</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>",
                    "<"),
            "13");
  // The control properties carry the same moved link as the VML shape.
  EXPECT_NE(out.Read("xl/ctrlProps/ctrlProp1.xml")->find("fmlaLink=\"$J$14\""), std::string::npos);
  const std::string chart = *out.Read("xl/charts/chart1.xml");
  // The series grows from D2:D2 to D2:D11, covering the ten filled rows, 2 to 11.
  EXPECT_NE(chart.find("<c:f>Data!$D$2:$D$11</c:f>"), std::string::npos) << chart;

  // What the report cannot carry is named, with its sheet.
  auto named = [&](const std::string& AText) {
    // True when any warning contains AText.
    return std::any_of(r.Warnings.begin(), r.Warnings.end(),
                       [&](const std::string& w) { return w.find(AText) != std::string::npos; });
  };
  // The custom property is named together with the sheet that holds it.
  EXPECT_TRUE(named("xl/customProperty1.bin of sheet \"Data\"")) << ::testing::PrintToString(r.Warnings);
  EXPECT_TRUE(named("xl/orphan.xml")) << ::testing::PrintToString(r.Warnings);
  // Exactly two warnings: the custom property and the orphan part. Any further warning fails the
  // test.
  EXPECT_EQ(r.Warnings.size(), 2u) << ::testing::PrintToString(r.Warnings);
}

// Beyond 50 parts left out the warnings count the rest in one line instead of listing
// them, as the writer's notices do.
TEST(TemplateParts, ManyPartsLeftOutAreCountedBeyondFifty) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  TZipReader in = TZipReader::FromBuffer(PartsTemplate());
  TZipWriter w;
  // Copies every entry of the built template unchanged.
  for (const std::string& name : in.Names()) w.Add(name, *in.Read(name));
  // Sixty parts that nothing refers to, each of which needs a warning.
  for (int i = 0; i < 60; ++i) w.Add("xl/extra/orphan" + std::to_string(i) + ".xml", Decl("<orphan/>"));
  f.Dir.Write("templates/many.xlsx", w.SaveToString());
  TReportRunResult r = f.Run("many.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  // Two of the template's own and 60 more: 50 named, 12 counted.
  ASSERT_EQ(r.Warnings.size(), 51u) << ::testing::PrintToString(r.Warnings);
  // 2 + 60 = 62 parts are left out. 50 are listed one per line, and the last line counts the other
  // 62 - 50 = 12, giving 51 warnings.
  EXPECT_EQ(r.Warnings.back(), "... and 12 more.");
  // Each of the first fifty is a per-part "could not be carried" line, so the limit applies to
  // listing, not to detection.
  for (size_t k = 0; k < 50; ++k) EXPECT_NE(r.Warnings[k].find("could not be carried"), std::string::npos) << k;
}

// openpyxl opens the report, and LibreOffice lays it out: the background picture behind
// the data sheet's page, the chart sheet's chart (over all ten filled rows) on a page of
// its own. (LibreOffice lays out no header picture and no picture in a cell of any
// workbook, the template's own as little as the report's: those are checked above.)
TEST(TemplateParts, IndependentReadersOpenTheReportAndShowItsParts) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  f.Dir.Write("templates/parts.xlsx", PartsTemplate());
  TReportRunResult r = f.Run("parts.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  // When the environment variable read here is set, the report is copied to that path for
  // inspection by hand.
  if (const char* keep = std::getenv("CALVENDRIX_KEEP_REPORT")) fs::copy_file(r.OutputPath, keep, fs::copy_options::overwrite_existing);
  int rc = 0;
  // openpyxl prints the sheet names and the values of A11 and A14 on Data. The output goes to log
  // and the exit status to rc.
  std::string log = CommandOutput(std::string(kPython) + " -c " +
                                      ShellQuote("import openpyxl, sys\n"
                                                 "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                                 "print(wb.sheetnames, wb['Data']['A11'].value, wb['Data']['A14'].value)\n") +
                                      " " + ShellQuote(r.OutputPath),
                                  rc);
  // If the openpyxl module is missing, these checks are passed over and the test goes on to
  // LibreOffice.
  if (log.find("No module named") == std::string::npos) {
    EXPECT_EQ(rc, 0) << log;
    // A11 must read 10. A14 must read "Below", the text of A5 moved nine rows down.
    EXPECT_NE(log.find("['Data', 'Chart'] 10 Below"), std::string::npos) << log;
  }
  // Without LibreOffice, the layout checks are skipped and the test is reported as skipped.
  if (!HaveLibreOffice()) GTEST_SKIP() << "LibreOffice missing";
  const std::string pdfDir = f.Dir.File("pdf");
  // Converts the report to PDF in its own folder. The converter's log is shown on failure.
  ASSERT_EQ(ConvertWithLibreOffice({r.OutputPath}, "pdf", pdfDir, &log), 0) << log;
  // The PDF is named after the report's stem.
  const std::string pdf = pdfDir + "/" + fs::path(r.OutputPath).stem().string() + ".pdf";
  ASSERT_TRUE(fs::exists(pdf)) << log;
  // Pages as PPM: each pixel three bytes after a header of three lines.
  ASSERT_EQ(ShellQuiet("pdftoppm -r 40 " + ShellQuote(pdf) + " " + ShellQuote(f.Dir.File("page"))), 0);
  // pdftoppm at 40 dpi writes one PPM per page, under the prefix "page", in the fixture folder.
  // The pages are gathered and sorted by name.
  std::vector<std::string> pages;
  for (const auto& e : fs::directory_iterator(f.Dir.Path()))
    if (e.path().extension() == ".ppm") pages.push_back(e.path().string());
  std::sort(pages.begin(), pages.end());
  // At least the data sheet's page and one page of the chart sheet.
  ASSERT_GE(pages.size(), 2u);
  // True when any pixel lies within 23 of each of the three wanted channel values.
  auto has = [](const std::string& APage, uint8_t AR, uint8_t AG, uint8_t AB) {
    const std::string ppm = FileUtils::ReadFile(APage);
    size_t p = 0;
    // Skips the three header lines. After them, each pixel takes three bytes: red, green and blue.
    for (int line = 0; line < 3; ++line) p = ppm.find('\n', p) + 1;
    // The loop stops when fewer than three bytes remain.
    for (; p + 2 < ppm.size(); p += 3)
      if (std::abs(uint8_t(ppm[p]) - AR) < 24 && std::abs(uint8_t(ppm[p + 1]) - AG) < 24 &&
          std::abs(uint8_t(ppm[p + 2]) - AB) < 24)
        return true;
    return false;
  };
  // The background colour is looked for only on the first page, the data sheet's.
  EXPECT_TRUE(has(pages.front(), 230, 230, 120)) << "the background picture";
  // 2E7D32 is the series fill of chart1.xml. It is looked for on any page after the first.
  EXPECT_TRUE(std::any_of(pages.begin() + 1, pages.end(), [&](const std::string& APage) { return has(APage, 0x2E, 0x7D, 0x32); }))
      << "the chart sheet's bars";
}

// What newer versions keep in a sheet's extension list is not carried: the run's
// warnings name each extension with its sheet, in the window's language, by its kind
// (sparklines, newer conditional formats and validations) or its uri. An extension
// list of a rule, an extension that holds nothing and a sheet without one give none.
TEST(TemplateParts, SheetExtensionsAreNamedWithTheirSheet) {
  const std::string x14 = "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"";
  const std::string xm = "xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\"";
  // Two numeric cells, A1 and B1, that the conditional format and the sparkline read.
  const std::string cells = "<row r=\"1\"><c r=\"A1\"><v>3</v></c><c r=\"B1\"><v>5</v></c></row>";
  // A sparkline group drawing Trend!A1:B1 into D1. The Trend sheet and the Prefixed sheet both use
  // it.
  const std::string sparklines = "<x14:sparklineGroups " + xm +
                                 "><x14:sparklineGroup><x14:colorSeries rgb=\"FF376092\"/><x14:sparklines><x14:sparkline>"
                                 "<xm:f>Trend!A1:B1</xm:f><xm:sqref>D1</xm:sqref></x14:sparkline></x14:sparklines>"
                                 "</x14:sparklineGroup></x14:sparklineGroups>";
  // The Trend sheet. Its data-bar rule has an extLst of its own, which must give no warning. The
  // sheet's extLst then holds newer conditional formats, newer data validations, sparklines, a
  // slicer list known only by its uri, and an empty extension, which must give no warning.
  const std::string trend =
      "<worksheet xmlns=\"" + std::string(KNsMain) + "\" xmlns:r=\"" + KNsRel + "\"><sheetData>" + cells +
      "</sheetData><conditionalFormatting sqref=\"A1:B1\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar>"
      "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FF638EC6\"/></dataBar><extLst>"
      "<ext uri=\"{B025F937-C7B1-47D3-B67F-A62EFF666E3E}\" " + x14 + "><x14:id>{00000000-000E-0000-0000-000001000000}"
      "</x14:id></ext></extLst></cfRule></conditionalFormatting>"
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/><extLst>"
      "<ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" " + x14 + "><x14:conditionalFormattings>"
      "<x14:conditionalFormatting " + xm + "><x14:cfRule type=\"dataBar\" id=\"{00000000-000E-0000-0000-000001000000}\">"
      "<x14:dataBar minLength=\"0\" maxLength=\"100\"><x14:cfvo type=\"autoMin\"/><x14:cfvo type=\"autoMax\"/>"
      "</x14:dataBar></x14:cfRule><xm:sqref>A1:B1</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings>"
      "</ext><ext uri=\"{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}\" " + x14 + "><x14:dataValidations count=\"1\" " + xm +
      "><x14:dataValidation type=\"list\" allowBlank=\"1\"><x14:formula1><xm:f>Plain!$A$1:$A$3</xm:f></x14:formula1>"
      "<xm:sqref>C1</xm:sqref></x14:dataValidation></x14:dataValidations></ext>"
      "<ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" " + x14 + ">" + sparklines + "</ext>"
      "<ext uri=\"{A8765BA9-456A-4dab-B4F3-ACF838C121DE}\" " + x14 + "><x14:slicerList><x14:slicer r:id=\"rId1\"/>"
      "</x14:slicerList></ext><ext uri=\"{00000000-0000-0000-0000-00000000E0E0}\"/></extLst></worksheet>";
  // The main namespace under a prefix, sparklines alone.
  const std::string prefixed = "<x:worksheet xmlns:x=\"" + std::string(KNsMain) + "\"><x:sheetData/><x:extLst>"
                               "<x:ext uri=\"{05C60535-1F16-4fd2-B633-F4F36F0B64E0}\" " + x14 + ">" + sparklines +
                               "</x:ext></x:extLst></x:worksheet>";
  // The first sheet carries the marker, so each run has a marker to fill.
  const std::string plain = "<worksheet xmlns=\"" + std::string(KNsMain) +
                            "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + KMarker +
                            "</t></is></c></row></sheetData></worksheet>";
  // One package, written again in each language's fixture.
  TZipWriter w;
  w.Add("[Content_Types].xml", WorkbookContentTypes(3));
  w.Add("_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}}));
  w.Add("xl/workbook.xml", Decl("<workbook xmlns=\"" + std::string(KNsMain) + "\" xmlns:r=\"" + KNsRel +
                                "\"><sheets><sheet name=\"Plain\" sheetId=\"1\" r:id=\"rId1\"/><sheet name=\"Trend\" "
                                "sheetId=\"2\" r:id=\"rId2\"/><sheet name=\"Prefixed\" sheetId=\"3\" r:id=\"rId3\"/>"
                                "</sheets></workbook>"));
  w.Add("xl/_rels/workbook.xml.rels", Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                            {"rId2", "worksheet", "worksheets/sheet2.xml"},
                                            {"rId3", "worksheet", "worksheets/sheet3.xml"}}));
  w.Add("xl/worksheets/sheet1.xml", Decl(plain));
  w.Add("xl/worksheets/sheet2.xml", Decl(trend));
  w.Add("xl/worksheets/sheet3.xml", Decl(prefixed));

  struct TCase {
    const char* Language;
    std::vector<std::string> Named;  // a piece of each warning, in order
  };
  // Five warnings in each language, in sheet order and, within Trend, in the order of its
  // extensions. The slicer list has no kind of its own, so it is named by its uri.
  const TCase cases[] = {
      {"EN",
       {"conditional formats of sheet \"Trend\" kept in the newer form",
        "data validations of sheet \"Trend\" kept in the newer form", "sparklines of sheet \"Trend\"",
        "extension {A8765BA9-456A-4dab-B4F3-ACF838C121DE} of sheet \"Trend\"", "sparklines of sheet \"Prefixed\""}},
      {"ZH",
       {"工作表“Trend”中以新版形式保存（位于工作表扩展中）的条件格式",
        "工作表“Trend”中以新版形式保存（位于工作表扩展中）的数据验证", "工作表“Trend”的迷你图",
        "工作表扩展 {A8765BA9-456A-4dab-B4F3-ACF838C121DE}（工作表“Trend”）", "工作表“Prefixed”的迷你图"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Language);
    TRunFixture f;
    // The language comes from a config.ini in the fixture's folder. The translator is installed
    // before the run, so the run's warnings come in that language.
    f.Dir.Write("config.ini", std::string("[Settings]\nLanguage=") + c.Language + "\n");
    SetTranslator(std::make_unique<TTranslator>(SourceDir() + "/lang", f.Dir.File("config.ini")));
    f.AddDataSet("sales", "SELECT * FROM sales");
    f.Dir.Write("templates/ext.xlsx", w.SaveToString());
    const TReportRunResult r = f.Run("ext.xlsx");
    ASSERT_FALSE(r.OutputPath.empty());
    // The count must match exactly: the rule's own extension and the empty extension add nothing.
    ASSERT_EQ(r.Warnings.size(), c.Named.size()) << ::testing::PrintToString(r.Warnings);
    for (size_t k = 0; k < c.Named.size(); ++k)
      EXPECT_NE(r.Warnings[k].find(c.Named[k]), std::string::npos) << r.Warnings[k];
  }
}

// A template in the 1904 date system: its dates keep their days in the report, which
// keeps that system; serial 0 is 1 January 1904.
TEST(TemplateParts, Dates1904KeepTheirDays) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  const std::string ns = std::string("xmlns=\"") + KNsMain + "\" xmlns:r=\"" + KNsRel + "\"";
  TZipWriter w;
  w.Add("[Content_Types].xml", WorkbookContentTypes(1));
  w.Add("_rels/.rels", Rels({{"rId1", "officeDocument", "xl/workbook.xml"}}));
  // workbookPr date1904="1" puts the workbook in the 1904 date system.
  w.Add("xl/workbook.xml", Decl("<workbook " + ns + "><workbookPr date1904=\"1\"/><sheets><sheet name=\"D\" sheetId=\"1\" "
                                "r:id=\"rId1\"/></sheets></workbook>"));
  w.Add("xl/_rels/workbook.xml.rels",
        Rels({{"rId1", "worksheet", "worksheets/sheet1.xml"}, {"rId2", "styles", "styles.xml"}}));
  // Format 1 uses the built-in number format 14, a date format, so openpyxl reads B1 as a date and
  // not as a number.
  w.Add("xl/styles.xml", Decl("<styleSheet xmlns=\"" + std::string(KNsMain) +
                              "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Arial\"/></font></fonts><fills "
                              "count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills><borders count=\"1\">"
                              "<border/></borders><cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
                              "borderId=\"0\"/><xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
                              "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"));
  // A1 and B1 hold serials 0 and 43830 in format 1. A2 carries the marker, so the run has
  // something to fill.
  w.Add("xl/worksheets/sheet1.xml",
        Decl("<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>43830"
             "</v></c></row><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>" + std::string(KMarker) +
             "</t></is></c></row></sheetData></worksheet>"));
  f.Dir.Write("templates/d1904.xlsx", w.SaveToString());
  TReportRunResult r = f.Run("d1904.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  const std::string sheet = *TZipReader::OpenFile(r.OutputPath).Read("xl/worksheets/sheet1.xml");
  // The report keeps the 1904 system, so every serial stays as the template wrote it.
  EXPECT_NE(sheet.find("<c r=\"A1\" s=\"1\"><v>0</v></c>"), std::string::npos) << sheet;      // 1 January 1904
  EXPECT_NE(sheet.find("<c r=\"B1\" s=\"1\"><v>43830</v></c>"), std::string::npos) << sheet;  // 1 January 2024
  // The report's workbook keeps date1904="1", so its serials mean the same days as the template's.
  EXPECT_NE(TZipReader::OpenFile(r.OutputPath).Read("xl/workbook.xml")->find("date1904=\"1\""), std::string::npos);
  int rc = 0;
  // openpyxl prints the workbook's epoch and B1's date. Together they must equal the expected
  // text.
  const std::string log = CommandOutput(std::string(kPython) + " -c " +
                                            ShellQuote("import openpyxl, sys\n"
                                                       "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                                       "print(ws.parent.epoch.date(), ws['B1'].value.date())\n") +
                                            " " + ShellQuote(r.OutputPath),
                                        rc);
  // Without openpyxl, the test is skipped here, after the XML checks have run.
  if (log.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-openpyxl missing";
  EXPECT_NE(log.find("1904-01-01 2024-01-01"), std::string::npos) << log;
}

// Columns put in move the controls, the cells they link to, the notes, the chart's
// series and the pictures in cells as rows do.
TEST(TemplateParts, ColumnsMoveControlsAndLinksToo) {
  EngineTest::EnsureSpreadFormats();
  TTempDir tmp;
  tmp.Write("parts.xlsx", PartsTemplate());
  // The engine is driven directly, without a report run, so only the column insertion moves
  // anything.
  TExcelEngine e;
  ASSERT_TRUE(e.OpenWorkbook(tmp.File("parts.xlsx")));
  e.SetActiveWorksheet(e.GetWorksheetByIndex(0));
  // Two columns are put in at index 0, before column A, so every column moves right by two.
  e.InsertColumns(0, 2);
  ASSERT_TRUE(e.SaveWorkbook(tmp.File("out.xlsx"))) << e.LastError();
  TZipReader out = TZipReader::OpenFile(tmp.File("out.xlsx"));
  EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
  const std::string sheet = *out.Read("xl/worksheets/sheet1.xml");
  // The picture cell B5 moves to D5.
  EXPECT_NE(sheet.find("<c r=\"D5\" t=\"e\" vm=\"1\">"), std::string::npos) << sheet;
  const std::string vml = *out.Read(RelTarget(out, "xl/worksheets/sheet1.xml", AttrOf(sheet, "<legacyDrawing ", "r:id")));
  // The check box's columns 8 and 9 become 10 and 11. Its rows 4 and 5 stay.
  EXPECT_NE(vml.find("<x:Anchor>10, 0, 4, 0, 11, 0, 5, 0</x:Anchor>"), std::string::npos) << vml;
  // The link J5 becomes L5.
  EXPECT_NE(vml.find("<x:FmlaLink>$L$5</x:FmlaLink>"), std::string::npos);
  // The button's columns 1 and 3 become 3 and 5.
  EXPECT_NE(vml.find("<x:Anchor>3, 0, 5, 0, 5, 0, 6, 0</x:Anchor>"), std::string::npos);
  // The note's column 9 (J) becomes 11 (L).
  EXPECT_NE(vml.find("<x:Column>11</x:Column>"), std::string::npos);
  // The control anchor's from column, 8, becomes 10.
  EXPECT_EQ(Between(Between(sheet, "<controls>", "</controls>"), "<from><xdr:col>", "<"), "10");
  EXPECT_NE(out.Read("xl/ctrlProps/ctrlProp1.xml")->find("fmlaLink=\"$L$5\""), std::string::npos);
  // The chart series moves from column D to column F.
  EXPECT_NE(out.Read("xl/charts/chart1.xml")->find("<c:f>Data!$F$2:$F$2</c:f>"), std::string::npos);
}

namespace {

// The package with every stored copy of the name AName (non-ASCII, so written with the
// UTF-8 flag) turned into AOther, bytes of the same length that are no UTF-8: the flag
// then marks a name that is none, as some Windows tools write them.
std::string Misflagged(std::string AZip, const std::string& AName, const std::string& AOther) {
  // Replaces every occurrence, so both copies of the name that the archive stores (the local
  // header and the central directory) change. AOther must be as long as AName, so the offsets the
  // archive records stay right.
  for (size_t at = AZip.find(AName); at != std::string::npos; at = AZip.find(AName, at + 1))
    AZip.replace(at, AName.size(), AOther);
  return AZip;
}

// "图" (three bytes of UTF-8) as three bytes that are no UTF-8.
const char* const KPicture = "xl/media/\u56FE.png";
// Three bytes that are not UTF-8, the same length as the three-byte character in KPicture, so the
// name keeps its length.
const char* const KBadBytes = "xl/media/\xD4\xC2\xB1.png";

// openpyxl reads the report whole (the test is skipped, with the reason, where it is
// not installed).
void ExpectOpenpyxlReads(const std::string& APath) {
  int rc = 0;
  // Loads the report and prints its sheet count. A non-zero exit status means openpyxl could not
  // read it.
  const std::string log = CommandOutput(std::string(kPython) + " -c " +
                                            ShellQuote("import openpyxl, sys\n"
                                                       "wb = openpyxl.load_workbook(sys.argv[1])\n"
                                                       "print(len(wb.sheetnames))\n") +
                                            " " + ShellQuote(APath),
                                        rc);
  // Not installed: the test says so (and the test command counts the skip) instead
  // of passing as if openpyxl had read the report.
  if (log.find("No module named") != std::string::npos) GTEST_SKIP() << "python3-openpyxl missing";
  // On failure, shows the report's path and openpyxl's output.
  EXPECT_EQ(rc, 0) << APath << "\n" << log;
}

// The work on a thread with the report worker's stack, as a run has it.
void OnWorkerStack(const std::function<void()>& AWork) {
  // Passes a pointer to AWork through pthread's void* argument. arg lives on this stack until the
  // join below, so the pointer stays valid for the whole thread.
  struct TArg {
    const std::function<void()>* Work;
  } arg{&AWork};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size of the report worker's thread. Recursion that would overflow in a real run
  // overflows here too.
  pthread_attr_setstacksize(&attr, TBackgroundThread::StackSize);
  pthread_t id;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  ASSERT_EQ(pthread_create(
                &id, &attr,
                [](void* A) -> void* {
                  (*static_cast<TArg*>(A)->Work)();
                  return nullptr;
                },
                &arg),
            0);
  // The attributes may be released once the thread exists. The thread keeps the stack it was
  // given.
  pthread_attr_destroy(&attr);
  // Waits for the work to finish, so references that AWork captures stay valid until it returns.
  pthread_join(id, nullptr);
}

// True when any warning contains AText.
bool Named(const std::vector<std::string>& AWarnings, const std::string& AText) {
  return std::any_of(AWarnings.begin(), AWarnings.end(),
                     [&](const std::string& w) { return w.find(AText) != std::string::npos; });
}

}  // namespace

// A name flagged as UTF-8 that is none cost the whole package: a document imported and
// then failed every run as no document, a workbook without markers was refused as no
// workbook, one with markers lost every carried part. Each imports and runs now, the
// chart carried and the one bad entry named.
TEST(TemplateParts, MisflaggedNamesImportAndRun) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  const std::string ns = std::string("xmlns=\"") + KNsMain + "\" xmlns:r=\"" + KNsRel + "\"";
  // A document with a picture beside its marker.
  std::map<std::string, std::string> docx = {
      {"[Content_Types].xml",
       Decl("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
            "ContentType=\"application/xml\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Override "
            "PartName=\"/word/document.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>")},
      {"_rels/.rels", Rels({{"rId1", "officeDocument", "word/document.xml"}})},
      {"word/document.xml",
       Decl("<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r>"
            "<w:t>Rows: " + std::string(KMarker) + "</w:t></w:r></w:p></w:body></w:document>")},
      {"word/media/\u56FE.png", "png"}};
  // A workbook without markers.
  std::map<std::string, std::string> plain = PartsOfTemplate();
  // marked keeps the full built template with its marker. plain is rewritten below.
  std::map<std::string, std::string> marked = PartsOfTemplate();
  // plain gets a sheet of plain text and loses the sheet's relationships, so it has no marker.
  plain["xl/worksheets/sheet1.xml"] =
      Decl("<worksheet " + ns + "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>plain</t></is></c></row>"
                                "</sheetData></worksheet>");
  plain.erase("xl/worksheets/_rels/sheet1.xml.rels");
  // The picture under the non-ASCII name goes into both workbooks, before the name is spoiled.
  plain[KPicture] = "png";
  marked[KPicture] = "png";
  // Bad holds the spoiled name for the document. It is null for the workbooks, which use
  // KBadBytes.
  struct TCase {
    const char* File;
    std::string Package;
    const char* Bad;
  } cases[] = {{"letter.docx", Zipped(docx), "word/media/\xD4\xC2\xB1.png"},
               {"plain.xlsx", Misflagged(Zipped(plain), KPicture, KBadBytes), nullptr},
               {"chart.xlsx", Misflagged(Zipped(marked), KPicture, KBadBytes), nullptr}};
  // The document's picture lies under word/media/, so its name is spoiled separately, with its own
  // bytes.
  cases[0].Package = Misflagged(cases[0].Package, "word/media/\u56FE.png", cases[0].Bad);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    // Confirms the spoiled name is really in the package, so each case does test a misflagged
    // name.
    ASSERT_NE(c.Package.find(c.Bad ? c.Bad : KBadBytes), std::string::npos);
    f.Dir.Write(std::string("in/") + c.File, c.Package);
    // The import must accept the package and give it an id of 1 or more.
    const TTemplateInfo imported = f.Templates->ImportTemplate(f.Dir.File(std::string("in/") + c.File));
    ASSERT_GE(imported.ID, 1);
    const TReportRunResult r = f.Run(c.File);
    if (std::string(c.File) == "plain.xlsx") {
      // Without markers, the run reports that instead of refusing the workbook.
      EXPECT_TRUE(r.NoMarkers);  // opened in its own program, not refused
      continue;
    }
    ASSERT_FALSE(r.OutputPath.empty());
    // The document needs only a report. Its parts are not checked.
    if (std::string(c.File) == "letter.docx") continue;
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
    // Parts that must come through despite the bad entry beside them.
    for (const char* part : {"xl/chartsheets/sheet1.xml", "xl/charts/chart1.xml", "xl/drawings/drawing1.xml",
                             "xl/theme/theme1.xml", "xl/media/background.png"})
      EXPECT_TRUE(out.Has(part)) << part;
    // The bad entry is named, under the name it could be read by.
    EXPECT_TRUE(Named(r.Warnings, "xl/media/")) << ::testing::PrintToString(r.Warnings);
    // Three warnings: the two this template gives in the main test (the custom property and
    // xl/orphan.xml) and the bad entry.
    EXPECT_EQ(r.Warnings.size(), 3u) << ::testing::PrintToString(r.Warnings);
    ExpectOpenpyxlReads(r.OutputPath);
  }
}

// One Run click reads the template twice at most: the scan before the run its cells,
// the run its cells and carried parts from one open. A path that is not ASCII is
// read in place.
TEST(TemplateParts, ARunOpensTheTemplateTwiceAtMost) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  // A template whose file name is made of non-ASCII characters.
  f.Dir.Write("templates/\u62A5\u8868.xlsx", PartsTemplate());
  // The count of opened zip readers before the run. Any difference afterwards counts the run's
  // opens, the scan included.
  const uint64_t before = TZipReader::OpenedCount();
  const TReportRunResult r = f.Run("\u62A5\u8868.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  // At most two opens: the scan, and the run reading cells and carried parts from one reader.
  EXPECT_LE(TZipReader::OpenedCount() - before, 2u);
  TZipReader out = TZipReader::OpenFile(r.OutputPath);
  EXPECT_TRUE(out.Has("xl/charts/chart1.xml"));
}

// Carried XML nested tens of thousands deep crashed the run on the worker's stack
// (recursive walks) or took minutes (a search from every opening). Each such block or
// part is left out and named now; the report opens in our reader and in openpyxl.
TEST(TemplateParts, DeepNestingIsLeftOutAndNamed) {
  // nested gives ADepth opening tags and then as many closing tags. For example, nested("x", 2) is
  // "<x><x></x></x>".
  auto nested = [](const std::string& AName, int ADepth) {
    std::string s;
    for (int i = 0; i < ADepth; ++i) s += "<" + AName + ">";
    for (int i = 0; i < ADepth; ++i) s += "</" + AName + ">";
    return s;
  };
  const std::string mc = "http://schemas.openxmlformats.org/markup-compatibility/2006";
  struct TCase {
    const char* What;
    std::function<void(std::map<std::string, std::string>&)> Edit;
    const char* Named;
  };
  // Blocks of the sheet part, each put before its end.
  auto inSheet = [](const std::string& ABlock) {
    // Returns an edit that inserts ABlock right before </worksheet>, after the sheet's controls.
    return [ABlock](std::map<std::string, std::string>& p) {
      std::string& sheet = p["xl/worksheets/sheet1.xml"];
      sheet.insert(sheet.rfind("</worksheet>"), ABlock);
    };
  };
  // Depths from 30,000 to 90,000, far beyond the 256 levels named in the warning. Named is the
  // text that must appear in one of the warnings.
  const std::vector<TCase> cases = {
      {"drawing", inSheet("<drawing r:id=\"rId9\">" + nested("x", 40000) + "</drawing>"), "<drawing>"},
      {"tableParts", inSheet("<tableParts>" + nested("x", 40000) + "</tableParts>"), "<tableParts>"},
      {"rowBreaks", inSheet("<rowBreaks>" + nested("brk", 30000) + "</rowBreaks>"), "<rowBreaks>"},
      {"alternate content",
       inSheet("<mc:AlternateContent xmlns:mc=\"" + mc + "\"><mc:Choice Requires=\"x14\"><controls>" +
               nested("mc:AlternateContent", 40000) + "</controls></mc:Choice></mc:AlternateContent>"),
       "<mc:AlternateContent>"},
      {"chart part",
       [&](std::map<std::string, std::string>& p) {
         std::string& chart = p["xl/charts/chart1.xml"];
         // The deep nesting goes inside the chart part, right before its closing tag.
         chart.insert(chart.rfind("</c:chartSpace>"), nested("c:extLst", 90000));
       },
       "xl/charts/chart1.xml"},
      {"drawing part",
       [&](std::map<std::string, std::string>& p) {
         std::string& d = p["xl/drawings/drawing1.xml"];
         // Inserted before the drawing's last closing tag, inside wsDr.
         d.insert(d.rfind("</"), nested("xdr:grpSp", 90000));
       },
       "xl/drawings/drawing1.xml"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT * FROM sales");
    // Each case starts from a fresh template, so one case's edit never reaches another.
    std::map<std::string, std::string> p = PartsOfTemplate();
    c.Edit(p);
    const std::string package = Zipped(p);
    // Repeated tags compress well, so the package stays under 200,000 bytes while carrying the
    // full depth.
    EXPECT_LT(package.size(), 200000u);
    f.Dir.Write("templates/deep.xlsx", package);
    TReportRunResult r;
    // Runs on a thread with the worker's stack size, so a recursive walk of this depth would
    // exhaust it as a real run would.
    OnWorkerStack([&] { r = f.Run("deep.xlsx"); });
    ASSERT_FALSE(r.OutputPath.empty());
    EXPECT_TRUE(Named(r.Warnings, c.Named)) << ::testing::PrintToString(r.Warnings);
    // Besides naming the block or part, a warning must state the 256-level limit.
    EXPECT_TRUE(Named(r.Warnings, "nest deeper than 256 levels")) << ::testing::PrintToString(r.Warnings);
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
    ExpectOpenpyxlReads(r.OutputPath);
  }
}

// Odd templates gave reports that readers refuse. Each part is carried right, or left
// out and named, and no relationship points at nothing.
TEST(TemplateParts, OddTemplatesGiveValidReports) {
  struct TCase {
    const char* What;
    std::function<std::string()> Package;
    const char* Named;  // a warning naming what is left out, or null
  };
  // Wraps an edit of the built template into a function that returns the zipped package. The
  // zero-filled picture case below uses 11u << 20 = 11,534,336 bytes, which compress to very
  // little.
  auto edited = [](const std::function<void(std::map<std::string, std::string>&)>& AEdit) {
    return [AEdit] {
      std::map<std::string, std::string> p = PartsOfTemplate();
      AEdit(p);
      return Zipped(p);
    };
  };
  const std::vector<TCase> cases = {
      {"a part named as a renamed legacy drawing would be",
       edited([](auto& p) { p["xl/drawings/vmlDrawingT1.vml"] = p["xl/drawings/vmlDrawing1.vml"]; }),
       "xl/drawings/vmlDrawingT1.vml"},
      {"relationships back to the workbook and a sheet",
       edited([](auto& p) {
         // chart1 gets relationships back to the workbook and to the data sheet. The report must
         // still have no relationship to an absent part.
         p["xl/charts/_rels/chart1.xml.rels"] =
             Rels({{"rId1", "officeDocument", "../workbook.xml"}, {"rId2", "worksheet", "../worksheets/sheet1.xml"}});
       }),
       nullptr},
      {"a chart sheet where worksheets lie",
       edited([](auto& p) {
         // The chart sheet moves to worksheets/sheet2.xml, and its relationships move with it.
         // Every mention in the content types and the workbook relationships is rewritten to the
         // new path.
         p["xl/worksheets/sheet2.xml"] = p["xl/chartsheets/sheet1.xml"];
         p["xl/worksheets/_rels/sheet2.xml.rels"] = p["xl/chartsheets/_rels/sheet1.xml.rels"];
         p.erase("xl/chartsheets/sheet1.xml");
         p.erase("xl/chartsheets/_rels/sheet1.xml.rels");
         for (const char* part : {"[Content_Types].xml", "xl/_rels/workbook.xml.rels"}) {
           std::string& t = p[part];
           t = StrUtils::ReplaceAll(t, "chartsheets/sheet1.xml", "worksheets/sheet2.xml");
         }
       }),
       nullptr},
      {"a legacy drawing named as the writer's but for letter case",
       edited([](auto& p) {
         // The same drawing under a name that differs only in letter case, with the sheet's
         // relationship renamed to match.
         p["xl/drawings/VMLDrawing1.vml"] = p["xl/drawings/vmlDrawing1.vml"];
         p.erase("xl/drawings/vmlDrawing1.vml");
         std::string& rels = p["xl/worksheets/_rels/sheet1.xml.rels"];
         rels = StrUtils::ReplaceAll(rels, "vmlDrawing1.vml", "VMLDrawing1.vml");
       }),
       nullptr},
      {"a drawing two worksheets hold",
       edited([](auto& p) {
         // A second worksheet, "Second", whose drawing is the chart sheet's drawing1.xml. It gets
         // its content type, its sheet entry and the workbook relationship rId20.
         const std::string ns = std::string("xmlns=\"") + KNsMain + "\" xmlns:r=\"" + KNsRel + "\"";
         p["xl/worksheets/sheet2.xml"] =
             Decl("<worksheet " + ns + "><sheetData/><drawing r:id=\"rId1\"/></worksheet>");
         p["xl/worksheets/_rels/sheet2.xml.rels"] = Rels({{"rId1", "drawing", "../drawings/drawing1.xml"}});
         std::string& types = p["[Content_Types].xml"];
         types.insert(types.rfind("</Types>"),
                      "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
                      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>");
         std::string& wb = p["xl/workbook.xml"];
         wb.insert(wb.find("</sheets>"), "<sheet name=\"Second\" sheetId=\"3\" r:id=\"rId20\"/>");
         std::string& wbRels = p["xl/_rels/workbook.xml.rels"];
         wbRels.insert(wbRels.rfind("</Relationships>"),
                       std::string("<Relationship Id=\"rId20\" Type=\"") + KRel +
                           "worksheet\" Target=\"worksheets/sheet2.xml\"/>");
       }),
       nullptr},
      {"a picture compressed beyond the ratio a part may have",
       edited([](auto& p) { p["xl/media/background.png"] = std::string(11u << 20, '\0'); }),
       "xl/media/background.png of sheet \"Data\" could not be carried into the report (it is compressed beyond the ratio"},
      {"a damaged picture",
       [] {
         std::map<std::string, std::string> p = PartsOfTemplate();
         std::string zip = Zipped(p);
         // A byte of the stored data flipped: the checksum no longer holds.
         const size_t at = zip.find("xl/media/background.png");
         // 40 bytes past the end of that name.
         const size_t data = at + std::string("xl/media/background.png").size() + 40;
         // XOR with 0x5A always changes the byte, so the stored checksum no longer matches the
         // data.
         zip[data] = char(zip[data] ^ 0x5A);
         return zip;
       },
       "xl/media/background.png"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT * FROM sales");
    // The package is built anew for each case.
    f.Dir.Write("templates/odd.xlsx", c.Package());
    const TReportRunResult r = f.Run("odd.xlsx");
    ASSERT_FALSE(r.OutputPath.empty()) << ::testing::PrintToString(r.Warnings);
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
    EXPECT_FALSE(out.Has("xl/Tworkbook.xml"));
    // A null Named means only the report's validity is checked.
    if (c.Named) {
      EXPECT_TRUE(Named(r.Warnings, c.Named)) << ::testing::PrintToString(r.Warnings);
    }
    // chart1 must come through in every case.
    EXPECT_TRUE(out.Has("xl/charts/chart1.xml"));
    // Only worksheets with a drawing element contain "<drawing "; the data sheet's
    // "<legacyDrawing" tags do not match. A count of one therefore means Second kept a drawing.
    if (std::string(c.What) == "a drawing two worksheets hold") {
      // The second worksheet keeps its drawing, a copy of its own.
      int drawn = 0;
      for (const std::string& name : out.Names())
        if (StrUtils::StartsWith(name, "xl/worksheets/sheet") && out.Read(name)->find("<drawing ") != std::string::npos)
          ++drawn;
      EXPECT_EQ(drawn, 1);
    }
    ExpectOpenpyxlReads(r.OutputPath);
  }
}

namespace {

// The template of every kind with a drawing on its data sheet: a picture that links to
// a cell of the workbook (a hyperlink relationship without an external mode, as real
// workbooks have it), a picture whose image is not in the package, and a chart whose
// frame links to a cell; AExtraRels are more relationships of the drawing.
std::map<std::string, std::string> WithSheetDrawing(const std::string& AExtraRels = "") {
  // Starts from the template of every kind. The edits below add a drawing to its data sheet.
  std::map<std::string, std::string> p = PartsOfTemplate();
  std::string& sheet = p["xl/worksheets/sheet1.xml"];
  // The drawing element goes right before <legacyDrawing.
  sheet.insert(sheet.find("<legacyDrawing"), "<drawing r:id=\"rId8\"/>");
  // rId8 is new in the sheet's relationships, which already use rId1 to rId7.
  std::string& sheetRels = p["xl/worksheets/_rels/sheet1.xml.rels"];
  sheetRels.insert(sheetRels.rfind("</Relationships>"),
                   std::string("<Relationship Id=\"rId8\" Type=\"") + KRel + "drawing\" Target=\"../drawings/drawing2.xml\"/>");
  // Content types for the new drawing and for chart2.
  std::string& types = p["[Content_Types].xml"];
  types.insert(types.rfind("</Types>"),
               "<Override PartName=\"/xl/drawings/drawing2.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.drawing+xml\"/><Override "
               "PartName=\"/xl/charts/chart2.xml\" "
               "ContentType=\"application/vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>");
  // chart2 is a copy of chart1 with its own name, reached only from the new drawing.
  p["xl/charts/chart2.xml"] = p["xl/charts/chart1.xml"];
  const std::string r = std::string(" xmlns:r=\"") + KNsRel + "\"";
  // A two-cell anchor from column 4, row ARow, to column 7, row ARow + 6. For example, ARow 13
  // spans rows 13 to 19.
  auto anchor = [](int ARow, const std::string& AShape) {
    return "<xdr:twoCellAnchor editAs=\"oneCell\"><xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>" +
           std::to_string(ARow) + "</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:to><xdr:col>7</xdr:col>"
           "<xdr:colOff>0</xdr:colOff><xdr:row>" + std::to_string(ARow + 6) + "</xdr:row><xdr:rowOff>0</xdr:rowOff>"
           "</xdr:to>" + AShape + "<xdr:clientData/></xdr:twoCellAnchor>";
  };
  // AEmbed names the image relationship. A non-empty ALink adds a click link through a hyperlink
  // relationship.
  auto picture = [&](int AId, const std::string& AName, const std::string& ALink, const std::string& AEmbed) {
    return "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" + std::to_string(AId) + "\" name=\"" + AName + "\">" +
           (ALink.empty() ? "" : "<a:hlinkClick" + r + " r:id=\"" + ALink + "\"/>") +
           "</xdr:cNvPr><xdr:cNvPicPr/></xdr:nvPicPr><xdr:blipFill><a:blip" + r + " r:embed=\"" + AEmbed +
           "\"/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill><xdr:spPr><a:prstGeom prst=\"rect\"><a:avLst/>"
           "</a:prstGeom></xdr:spPr></xdr:pic>";
  };
  // A graphic frame for chart2 (rId5) with a click link, rId4.
  const std::string frame =
      "<xdr:graphicFrame macro=\"\"><xdr:nvGraphicFramePr><xdr:cNvPr id=\"4\" name=\"Linked chart\"><a:hlinkClick" + r +
      " r:id=\"rId4\"/></xdr:cNvPr><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
      "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData "
      "uri=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"><c:chart "
      "xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\"" + r +
      " r:id=\"rId5\"/></a:graphicData></a:graphic></xdr:graphicFrame>";
  // Three anchors at rows 6, 13 and 20. The linked picture uses link rId1 and image rId2. The lost
  // picture uses rId3, whose image is absent. The third holds the linked chart.
  p["xl/drawings/drawing2.xml"] = Decl(
      "<xdr:wsDr xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\" "
      "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">" +
      anchor(6, picture(2, "Linked picture", "rId1", "rId2")) + anchor(13, picture(3, "Lost picture", "", "rId3")) +
      anchor(20, frame) + "</xdr:wsDr>");
  // The hyperlinks rId1 and rId4 target the places "#Data!A1" and "#Data!B2" without a TargetMode.
  // missing.png is not in the package.
  std::string rels = Rels({{"rId1", "hyperlink", "#Data!A1"},
                           {"rId2", "image", "../media/background.png"},
                           {"rId3", "image", "../media/missing.png"},
                           {"rId4", "hyperlink", "#Data!B2"},
                           {"rId5", "chart", "../charts/chart2.xml"}});
  // AExtraRels goes in before the closing tag, after the five relationships above.
  rels.insert(rels.rfind("</Relationships>"), AExtraRels);
  p["xl/drawings/_rels/drawing2.xml.rels"] = rels;
  return p;
}

// Every media and chart part of a report is named by a relationship of the report.
std::vector<std::string> UnnamedMedia(TZipReader& AZip) {
  // Every target of every relationships part, resolved against its owner, whatever its type.
  std::set<std::string> named;
  for (const std::string& part : AZip.Names()) {
    if (!StrUtils::EndsWith(part, ".rels")) continue;
    // The owner is found as in PackageFaults: "_rels/" and ".rels" are removed.
    std::string owner = part;
    owner.erase(owner.find("_rels/"), 6);
    owner.erase(owner.size() - 5);
    pugi::xml_document doc;
    const std::string data = *AZip.Read(part);
    // A part that does not parse yields no children and names nothing.
    doc.load_buffer(data.data(), data.size());
    for (pugi::xml_node r : doc.document_element().children())
      named.insert(Xlsx::ResolvePartPath(owner, r.attribute("Target").value()));
  }
  std::vector<std::string> out;
  // Media and chart parts that no relationship reaches.
  for (const std::string& part : AZip.Names())
    if ((StrUtils::StartsWith(part, "xl/media/") || StrUtils::StartsWith(part, "xl/charts/chart")) && !named.count(part))
      out.push_back(part);
  return out;
}

}  // namespace

// One relationship to a place in the workbook, or to a part that is not there, cost
// the whole drawing with its pictures and charts. Each relationship is judged alone
// now: links stay as they are, an unused one to nothing goes alone, a picture whose
// image is missing goes alone and is named, and the drawing keeps the rest. Nothing
// outside the package is read, and no odd target reaches the report.
TEST(TemplateParts, RelationshipsAreJudgedOneByOne) {
  // An image relationship with the given id and target, added to the drawing's relationships.
  auto extra = [](const std::string& AId, const std::string& ATarget) {
    return "<Relationship Id=\"" + AId + "\" Type=\"" + std::string(KRel) + "image\" Target=\"" + ATarget + "\"/>";
  };
  const std::string longTarget(70000, 'x');
  struct TCase {
    const char* What;
    std::string Rels;
  };
  // The first case is the baseline. The next ones add an unused rId9 whose target points outside
  // the package, is malformed or is very long. The last adds a second rId2 that points at a part
  // that is not there.
  const std::vector<TCase> cases = {
      {"no extra relationship", ""},
      {"a climb out of the package", extra("rId9", "../../../../etc/passwd")},
      {"an absolute path", extra("rId9", "/etc/passwd")},
      {"a file address", extra("rId9", "file:///etc/passwd")},
      {"a web address", extra("rId9", "http://127.0.0.1:9/x.png")},
      {"a drive letter", extra("rId9", "C:/Windows/win.ini")},
      {"a share", extra("rId9", "\\\\server\\share\\x.png")},
      {"an empty target", extra("rId9", "")},
      {"a target of 70,000 characters", extra("rId9", longTarget)},
      {"a second relationship of a used id", extra("rId2", "../media/nothere.png")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT * FROM sales");
    f.Dir.Write("templates/links.xlsx", Zipped(WithSheetDrawing(c.Rels)));
    const TReportRunResult r = f.Run("links.xlsx");
    ASSERT_FALSE(r.OutputPath.empty()) << ::testing::PrintToString(r.Warnings);
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
    // Every media and chart part of the report is still reached by a relationship.
    EXPECT_EQ(UnnamedMedia(out), std::vector<std::string>{});
    ASSERT_TRUE(out.Has("xl/drawings/drawing2.xml")) << ::testing::PrintToString(r.Warnings);
    const std::string drawing = *out.Read("xl/drawings/drawing2.xml");
    EXPECT_NE(drawing.find("Linked picture"), std::string::npos);
    EXPECT_NE(drawing.find("Linked chart"), std::string::npos);
    // The picture whose image is missing goes alone; the linked picture and the chart stay.
    EXPECT_EQ(drawing.find("Lost picture"), std::string::npos);
    // The links as the template has them, the image and the chart they stand beside.
    EXPECT_EQ(RelTarget(out, "xl/drawings/drawing2.xml", "rId1"), "xl/drawings/#Data!A1");
    // RelTarget resolves links like part paths, so the drawing's folder is put in front. The
    // target itself is "#Data!B2", as in the template.
    EXPECT_EQ(RelTarget(out, "xl/drawings/drawing2.xml", "rId4"), "xl/drawings/#Data!B2");
    // rId2 still leads to background.png, even in the case that adds a second rId2 pointing at
    // nothere.png.
    EXPECT_EQ(RelTarget(out, "xl/drawings/drawing2.xml", "rId2"), "xl/media/background.png");
    EXPECT_TRUE(out.Has("xl/charts/chart2.xml"));
    const std::string rels = *out.Read("xl/drawings/_rels/drawing2.xml.rels");
    EXPECT_EQ(rels.find("missing.png"), std::string::npos);
    // rId9 is gone, whatever its target was.
    EXPECT_EQ(rels.find("rId9"), std::string::npos);
    EXPECT_EQ(rels.find("nothere"), std::string::npos);
    // No entry lies under etc/, and no part holds text from the file those targets name, so
    // nothing outside the package was read into the report.
    for (const std::string& name : out.Names()) {
      EXPECT_FALSE(StrUtils::StartsWith(name, "etc/")) << name;
      EXPECT_EQ(out.Read(name)->find("root:x:0:0"), std::string::npos) << name;
    }
    // The one picture left out is named with its drawing, its sheet and what it lacks.
    EXPECT_TRUE(Named(r.Warnings, "\"Lost picture\" of xl/drawings/drawing2.xml on sheet \"Data\""))
        << ::testing::PrintToString(r.Warnings);
    EXPECT_TRUE(Named(r.Warnings, "xl/media/missing.png")) << ::testing::PrintToString(r.Warnings);
    // The drawing itself is not named as a part that was left out.
    EXPECT_FALSE(Named(r.Warnings, "part xl/drawings/drawing2.xml")) << ::testing::PrintToString(r.Warnings);
    // Each warning stays under 1,000 bytes, even in the case with the 70,000-character target.
    for (const std::string& w : r.Warnings) EXPECT_LT(w.size(), 1000u) << w.substr(0, 200);
    ExpectOpenpyxlReads(r.OutputPath);
  }
}

// Pictures that link to a place in the workbook (the relationship without an external
// mode, as these workbooks have it) were left out with their drawing. They come through,
// each with its link, and nothing is named.
TEST(TemplateParts, CorpusPicturesLinkedToACellComeThrough) {
  SKIP_WITHOUT_CORPUS();
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  // Two corpus workbooks whose pictures link to a cell.
  for (const char* name : {"hyperlink38.xlsx", "hyperlink44.xlsx"}) {
    SCOPED_TRACE(name);
    const std::string bytes = FileUtils::ReadFile(CorpusDir() + "/xlsx/" + name);
    TZipReader in = TZipReader::FromBuffer(bytes);
    const std::string sheet = FirstWorksheet(in);
    // The marker is added to the first worksheet. The rest of the workbook stays as it is.
    f.Dir.Write(std::string("templates/") + name,
                EditPart(bytes, sheet, [&](std::string s) { return WithMarkerRow(s, KMarker); }));
    const TReportRunResult r = f.Run(name);
    ASSERT_FALSE(r.OutputPath.empty());
    // No warnings at all: nothing is left out.
    EXPECT_EQ(r.Warnings, std::vector<std::string>{});
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
    ASSERT_TRUE(out.Has("xl/drawings/drawing1.xml"));
    // The drawing and its relationships come through byte for byte, the link relationships
    // included.
    EXPECT_EQ(*out.Read("xl/drawings/drawing1.xml"), *in.Read("xl/drawings/drawing1.xml"));
    EXPECT_EQ(*out.Read("xl/drawings/_rels/drawing1.xml.rels"), *in.Read("xl/drawings/_rels/drawing1.xml.rels"));
    EXPECT_TRUE(out.Has("xl/media/image1.png"));
    // The report's first worksheet still references its drawing.
    EXPECT_NE(out.Read(FirstWorksheet(out))->find("<drawing "), std::string::npos);
    ExpectOpenpyxlReads(r.OutputPath);
  }
}

// A hundred thousand relationships to pictures that are not there, each used by a
// picture of its own: the pictures go, counted in the warnings, the drawing stays.
TEST(TemplateParts, ManyMissingPicturesGoAlone) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  std::map<std::string, std::string> p = WithSheetDrawing();
  constexpr int kMissing = 100000;
  std::string rels, anchors;
  // Sizes reserved from the length of one entry, about 130 bytes per relationship and 300 per
  // anchor, so the strings do not grow step by step.
  rels.reserve(size_t(kMissing) * 130);
  anchors.reserve(size_t(kMissing) * 300);
  const std::string r = std::string(" xmlns:r=\"") + KNsRel + "\"";
  for (int i = 0; i < kMissing; ++i) {
    const std::string id = "rIdM" + std::to_string(i);
    rels += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(KRel) + "image\" Target=\"../media/gone" +
            std::to_string(i) + ".png\"/>";
    // Each picture is a one-cell anchor at column 9, row 0, with a size of 1. Its id is i + 10,
    // clear of ids 2 to 4 in the drawing, and its name is "Gone i".
    anchors += "<xdr:oneCellAnchor><xdr:from><xdr:col>9</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>0</xdr:row>"
               "<xdr:rowOff>0</xdr:rowOff></xdr:from><xdr:ext cx=\"1\" cy=\"1\"/><xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"" +
               std::to_string(i + 10) + "\" name=\"Gone " + std::to_string(i) + "\"/><xdr:cNvPicPr/></xdr:nvPicPr>"
               "<xdr:blipFill><a:blip" + r + " r:embed=\"" + id + "\"/></xdr:blipFill><xdr:spPr/></xdr:pic>"
               "<xdr:clientData/></xdr:oneCellAnchor>";
  }
  std::string& relsPart = p["xl/drawings/_rels/drawing2.xml.rels"];
  relsPart.insert(relsPart.rfind("</Relationships>"), rels);
  std::string& drawingPart = p["xl/drawings/drawing2.xml"];
  drawingPart.insert(drawingPart.rfind("</xdr:wsDr>"), anchors);
  f.Dir.Write("templates/many.xlsx", Zipped(p));
  const TReportRunResult res = f.Run("many.xlsx");
  ASSERT_FALSE(res.OutputPath.empty()) << ::testing::PrintToString(res.Warnings);
  TZipReader out = TZipReader::OpenFile(res.OutputPath);
  EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
  const std::string drawing = *out.Read("xl/drawings/drawing2.xml");
  EXPECT_NE(drawing.find("Linked picture"), std::string::npos);
  // "Gone 1" is also the start of "Gone 10", "Gone 100" and so on, so its absence covers all of
  // those.
  EXPECT_EQ(drawing.find("Gone 1"), std::string::npos);
  EXPECT_EQ(out.Read("xl/drawings/_rels/drawing2.xml.rels")->find("gone"), std::string::npos);
  // The first left-out picture is named individually.
  EXPECT_TRUE(Named(res.Warnings, "\"Gone 0\"")) << ::testing::PrintToString(res.Warnings);
  // Fewer than 60 warnings for 100,000 pictures, so most of them must be counted rather than
  // listed.
  EXPECT_LT(res.Warnings.size(), 60u);
}

// A drawing whose relationships nest too deep to carry was carried with ids that
// point at nothing, its chart lost without a word. It is left out with them now, and
// the drawing, its relationships and its chart are named.
TEST(TemplateParts, ADrawingGoesWithRelationshipsThatCannotBeCarried) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  std::map<std::string, std::string> p = WithSheetDrawing();
  std::string deep;
  // 90,000 nested elements, placed inside the drawing's relationships part.
  for (int i = 0; i < 90000; ++i) deep += "<x>";
  for (int i = 0; i < 90000; ++i) deep += "</x>";
  std::string& rels = p["xl/drawings/_rels/drawing2.xml.rels"];
  rels.insert(rels.rfind("</Relationships>"), deep);
  f.Dir.Write("templates/deeprels.xlsx", Zipped(p));
  TReportRunResult r;
  // Runs on the worker's stack size, as a real run would.
  OnWorkerStack([&] { r = f.Run("deeprels.xlsx"); });
  ASSERT_FALSE(r.OutputPath.empty()) << ::testing::PrintToString(r.Warnings);
  TZipReader out = TZipReader::OpenFile(r.OutputPath);
  EXPECT_EQ(PackageFaults(out), std::vector<std::string>{});
  EXPECT_EQ(UnnamedMedia(out), std::vector<std::string>{});
  // drawing2 and chart2 are gone, and the first worksheet no longer references a drawing.
  EXPECT_FALSE(out.Has("xl/drawings/drawing2.xml"));
  EXPECT_FALSE(out.Has("xl/charts/chart2.xml"));
  EXPECT_EQ(out.Read(FirstWorksheet(out))->find("<drawing "), std::string::npos);
  // The drawing with its sheet, its relationships part and chart2 are each named.
  for (const char* part : {"xl/drawings/drawing2.xml of sheet", "xl/drawings/_rels/drawing2.xml.rels", "xl/charts/chart2.xml"})
    EXPECT_TRUE(Named(r.Warnings, part)) << part << ::testing::PrintToString(r.Warnings);
  EXPECT_TRUE(Named(r.Warnings, "its relationships (xl/drawings/_rels/drawing2.xml.rels) could not be carried"))
      << ::testing::PrintToString(r.Warnings);
  // The chart sheet keeps its own drawing and chart.
  EXPECT_TRUE(out.Has("xl/charts/chart1.xml"));
  // The rest of the report must still be readable by openpyxl.
  ExpectOpenpyxlReads(r.OutputPath);
}

// A warning that quotes the template (an extension's uri of a million bytes, with a
// character that turns the text's direction) shows it as text, cut to a readable length.
TEST(TemplateParts, QuotedTemplateTextIsCutAndShownAsText) {
  TRunFixture f;
  f.AddDataSet("sales", "SELECT * FROM sales");
  std::map<std::string, std::string> p = PartsOfTemplate();
  std::string& sheet = p["xl/worksheets/sheet1.xml"];
  // The uri is '{', the bytes E2 80 AE (U+202E, which turns the text's direction), a million 'A's
  // and '}'.
  const std::string uri = "{\xE2\x80\xAE" + std::string(1000000, 'A') + "}";
  // The extension is inserted before </worksheet>. The x14 prefix is declared on the worksheet
  // element.
  sheet.insert(sheet.rfind("</worksheet>"), "<extLst><ext uri=\"" + uri + "\"><x14:thing/></ext></extLst>");
  f.Dir.Write("templates/quoted.xlsx", Zipped(p));
  const TReportRunResult r = f.Run("quoted.xlsx");
  ASSERT_FALSE(r.OutputPath.empty());
  ASSERT_TRUE(Named(r.Warnings, "{\\u{202E}AAAA")) << ::testing::PrintToString(r.Warnings).substr(0, 2000);
  for (const std::string& w : r.Warnings) {
    EXPECT_LT(w.size(), 1000u) << w.substr(0, 200);
    // The raw bytes of the character appear in no warning.
    EXPECT_EQ(w.find("\xE2\x80\xAE"), std::string::npos) << w.substr(0, 200);
  }
}

// Drawings, controls and legacy drawing shapes anchored near the last row were pushed
// past it without a word while cells there fail the run: they fail it the same way
// now. Numbers a legacy drawing holds beyond any sheet stay as they are, whatever
// their size (they overflowed a signed integer).
TEST(TemplateParts, AnchorsStayOnTheSheet) {
  struct TCase {
    const char* What;
    const char* From;
    const char* To;
    bool Fails;
  };
  // The first two cases move an anchor near the sheet's last row. The third puts
  // 9223372036854775807, the largest signed 64-bit value, into both rows of a legacy anchor.
  const TCase cases[] = {
      {"a button near the last row", "<x:Anchor>1, 0, 5, 0, 3, 0, 6, 0</x:Anchor>",
       "<x:Anchor>1, 0, 1048570, 0, 3, 0, 1048572, 0</x:Anchor>", true},
      {"a control near the last row", "<xdr:row>4</xdr:row><xdr:rowOff>0</xdr:rowOff></from>",
       "<xdr:row>1048574</xdr:row><xdr:rowOff>0</xdr:rowOff></from>", true},
      {"huge numbers in a legacy anchor", "<x:Anchor>1, 0, 5, 0, 3, 0, 6, 0</x:Anchor>",
       "<x:Anchor>1, 0, 9223372036854775807, 0, 3, 0, 9223372036854775807, 0</x:Anchor>", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TRunFixture f;
    f.AddDataSet("sales", "SELECT * FROM sales");
    std::map<std::string, std::string> p = PartsOfTemplate();
    bool edited = false;
    // c.From is replaced in every part that contains it. edited confirms that at least one did.
    for (auto& [name, data] : p)
      if (data.find(c.From) != std::string::npos) {
        data = StrUtils::ReplaceAll(data, c.From, c.To);
        edited = true;
      }
    ASSERT_TRUE(edited);
    f.Dir.Write("templates/edge.xlsx", Zipped(p));
    if (c.Fails) {
      // The run must throw at the fill-marker step and must not produce a report.
      try {
        f.Run("edge.xlsx");
        ADD_FAILURE() << "no failure";
      } catch (const EReportStepFailed& e) {
        EXPECT_EQ(e.Step, EReportStepFailed::rsFillMarker);
        // The fill puts in 9 rows. The button's last row, 1048572, plus 9 is 1048581, and the
        // control's row, 1048574, plus 9 is 1048583. Both go past 1048575, the last zero-based row
        // of a sheet.
        EXPECT_EQ(e.Detail, "The sheet \"Data\" cannot take 9 more rows: a sheet ends at row 1048576.");
      }
      continue;
    }
    const TReportRunResult r = f.Run("edge.xlsx");
    ASSERT_FALSE(r.OutputPath.empty());
    TZipReader out = TZipReader::OpenFile(r.OutputPath);
    // The huge numbers must appear unchanged in some legacy drawing of the report.
    bool kept = false;
    for (const std::string& name : out.Names())
      if (StrUtils::EndsWith(name, ".vml")) kept = kept || out.Read(name)->find(c.To) != std::string::npos;
    EXPECT_TRUE(kept);
    ExpectOpenpyxlReads(r.OutputPath);
  }
}
