#include "Engine/ExcelCarryOver.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <pugixml.hpp>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Spreadsheet/XlsxWriter.h"

namespace ExcelCarryOver {

namespace {

using TTrace = std::function<void(const std::string&)>;

const char* const KRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char* const KRelPivotTable = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable";
const char* const KRelExternalLink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";

// ---------------------------------------------------------------- package reading

struct TRel {
  std::string Id, Type, Path;
  bool External = false;
};

class TPackage {
 public:
  explicit TPackage(TZipReader& AZip) : FZip(AZip) {
    pugi::xml_document doc;
    if (!Load(doc, "[Content_Types].xml")) return;
    for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
      if (Xlsx::LocalName(n) == "Override") {
        std::string_view part = Xlsx::Attr(n, "PartName");
        if (!part.empty() && part[0] == '/') part.remove_prefix(1);
        FOverrides[StrUtils::LowerCase(part)] = std::string(Xlsx::Attr(n, "ContentType"));
      } else if (Xlsx::LocalName(n) == "Default") {
        FDefaults[StrUtils::LowerCase(Xlsx::Attr(n, "Extension"))] = std::string(Xlsx::Attr(n, "ContentType"));
      }
    }
  }

  bool Has(const std::string& AName) const { return FZip.Has(AName); }

  std::optional<std::string> Read(const std::string& AName) const {
    try {
      return FZip.Read(AName);
    } catch (const std::exception&) {
      return std::nullopt;  // a part that cannot be inflated is not carried
    }
  }

  bool Load(pugi::xml_document& ADoc, const std::string& AName) const {
    std::optional<std::string> text = Read(AName);
    if (!text) return false;
    try {
      Xlsx::LoadXmlPart(ADoc, *text, AName);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // The part's content type and whether it comes from its extension's default.
  std::pair<std::string, bool> TypeOf(const std::string& AName) const {
    auto o = FOverrides.find(StrUtils::LowerCase(AName));
    if (o != FOverrides.end()) return {o->second, false};
    size_t dot = AName.rfind('.');
    auto d = dot == std::string::npos ? FDefaults.end() : FDefaults.find(StrUtils::LowerCase(AName.substr(dot + 1)));
    if (d != FDefaults.end()) return {d->second, true};
    return {"", false};
  }

  std::vector<TRel> Rels(const std::string& APart) const {
    std::vector<TRel> out;
    pugi::xml_document doc;
    if (!Load(doc, Xlsx::RelsPathOf(APart))) return out;
    for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || Xlsx::LocalName(n) != "Relationship") continue;
      TRel r;
      r.Id = Xlsx::Attr(n, "Id");
      r.Type = Xlsx::Attr(n, "Type");
      r.External = Xlsx::Attr(n, "TargetMode") == "External";
      r.Path = r.External ? std::string(Xlsx::Attr(n, "Target")) : Xlsx::ResolvePartPath(APart, Xlsx::Attr(n, "Target"));
      out.push_back(std::move(r));
    }
    return out;
  }

 private:
  TZipReader& FZip;
  std::map<std::string, std::string> FOverrides, FDefaults;
};

// The value of the attribute whose local name is ALocal under any prefix ("r:id").
std::string_view PrefixedAttr(const pugi::xml_node& ANode, std::string_view ALocal) {
  for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
    std::string_view n = a.name();
    size_t c = n.find(':');
    if (c != std::string_view::npos && n.substr(c + 1) == ALocal && n.substr(0, c) != "xmlns") return a.value();
  }
  return {};
}

// Parts the writer makes itself; a carried part never takes their place.
bool IsWriterPart(const std::string& AName) {
  static const std::set<std::string> fixed = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedStrings.xml"};
  return fixed.count(AName) || StrUtils::StartsWith(AName, "xl/worksheets/") ||
         (StrUtils::StartsWith(AName, "xl/comments") && StrUtils::EndsWith(AName, ".xml")) ||
         StrUtils::StartsWith(AName, "xl/drawings/vmlDrawing") || StrUtils::StartsWith(AName, "xl/drawings/_rels/vmlDrawing");
}

TPart::TKind KindOf(const std::string& AContentType) {
  if (AContentType == "application/vnd.openxmlformats-officedocument.drawing+xml") return TPart::pkDrawing;
  if (AContentType == "application/vnd.openxmlformats-officedocument.drawingml.chart+xml") return TPart::pkChart;
  if (AContentType == "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml") return TPart::pkTable;
  return TPart::pkOther;
}

// The part and every part it reaches through its relationships, each once.
void AddPartTree(const TPackage& APkg, TCarryOver& ACarry, std::set<std::string>& ASeen, const std::string& AStart,
                 int32_t ASheet) {
  std::deque<std::string> queue{AStart};
  while (!queue.empty()) {
    std::string path = queue.front();
    queue.pop_front();
    if (!ASeen.insert(path).second || IsWriterPart(path) || !APkg.Has(path)) continue;
    std::optional<std::string> data = APkg.Read(path);
    if (!data) continue;
    TPart part;
    part.Path = path;
    std::tie(part.ContentType, part.ByExtension) = APkg.TypeOf(path);
    if (part.ContentType.empty()) part.ContentType = "application/octet-stream";
    part.Kind = KindOf(part.ContentType);
    if (part.Kind == TPart::pkDrawing || part.Kind == TPart::pkTable) part.Sheet = ASheet;
    part.Data = std::move(*data);
    ACarry.Parts.push_back(std::move(part));
    const std::string rels = Xlsx::RelsPathOf(path);
    if (APkg.Has(rels) && ASeen.insert(rels).second)
      if (std::optional<std::string> r = APkg.Read(rels)) {
        TPart rp;
        rp.Path = rels;
        rp.Data = std::move(*r);
        ACarry.Parts.push_back(std::move(rp));
      }
    for (const TRel& r : APkg.Rels(path))
      if (!r.External) queue.push_back(r.Path);
  }
}

// A name's formula that refers to another workbook ("[1]Sheet1!A1") cannot be carried:
// external links are not.
bool RefersToExternalBook(std::string_view AText) {
  bool quoted = false;
  for (size_t i = 0; i < AText.size(); ++i) {
    if (AText[i] == '"') quoted = !quoted;
    else if (!quoted && AText[i] == '[' && i + 1 < AText.size() && AText[i + 1] >= '0' && AText[i + 1] <= '9')
      return true;
  }
  return false;
}

// Print titles are whole rows or columns and absolute by nature; written without "$"
// ('Sales'!3:3, as some writers do) other readers ignore them, so the marks are added.
std::string AbsolutePrintTitles(std::string_view AText) {
  std::string out;
  for (const std::string& piece : StrUtils::Split(AText, ',')) {
    if (!out.empty()) out += ',';
    size_t bang = piece.rfind('!');
    std::string ref = bang == std::string::npos ? piece : piece.substr(bang + 1);
    out += bang == std::string::npos ? "" : piece.substr(0, bang + 1);
    std::vector<std::string> ends = StrUtils::Split(ref, ':');
    bool whole = ends.size() == 2;
    for (const std::string& e : ends) {
      bool digits = !e.empty(), letters = !e.empty();
      for (char c : e) {
        digits = digits && c >= '0' && c <= '9';
        letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
      }
      whole = whole && (digits || letters);
    }
    out += whole ? "$" + ends[0] + ":$" + ends[1] : ref;
  }
  return out;
}

void ReadDefinedNames(const pugi::xml_node& AWorkbook, TCarryOver& ACarry, const TTrace& ATrace) {
  for (pugi::xml_node dn : Xlsx::Child(AWorkbook, "definedNames").children()) {
    if (dn.type() != pugi::node_element || Xlsx::LocalName(dn) != "definedName") continue;
    TDefinedName n;
    for (pugi::xml_attribute a = dn.first_attribute(); a; a = a.next_attribute()) {
      n.Attrs.emplace_back(a.name(), a.value());
      if (std::string_view(a.name()) == "localSheetId")
        n.LocalSheet = int32_t(StrUtils::ParseInt(a.value()).value_or(-1));
    }
    n.Text = dn.text().get();
    if (std::string_view(dn.attribute("name").value()) == "_xlnm.Print_Titles") n.Text = AbsolutePrintTitles(n.Text);
    if (RefersToExternalBook(n.Text)) {
      ATrace("defined name \"" + std::string(dn.attribute("name").value()) +
             "\" not carried over: it refers to another workbook");
      continue;
    }
    ACarry.DefinedNames.push_back(std::move(n));
  }
}

// The sheet parts in sheet order, through the workbook's relationships; a sheet
// whose relationship is missing falls back to its position ("sheetN.xml"). Without a
// workbook part the numbered parts are taken up to the first missing one.
std::vector<std::string> SheetParts(const TPackage& APkg, TCarryOver& ACarry, const TTrace& ATrace) {
  std::vector<std::string> paths;
  pugi::xml_document wb;
  if (!APkg.Load(wb, "xl/workbook.xml")) {
    for (int n = 1;; ++n) {
      std::string name = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
      if (!APkg.Has(name)) break;
      paths.push_back(name);
    }
    return paths;
  }
  std::map<std::string, TRel> rels;
  for (TRel& r : APkg.Rels("xl/workbook.xml")) {
    if (r.Type == KRelExternalLink) ATrace("external link " + r.Path + " not carried over");
    rels[r.Id] = std::move(r);
  }
  pugi::xml_node root = wb.document_element();
  for (pugi::xml_node s : Xlsx::Child(root, "sheets").children()) {
    if (s.type() != pugi::node_element || Xlsx::LocalName(s) != "sheet") continue;
    auto it = rels.find(std::string(PrefixedAttr(s, "id")));
    if (it != rels.end() && APkg.Has(it->second.Path))
      paths.push_back(it->second.Type == KRelWorksheet ? it->second.Path : std::string());  // a chart sheet: nothing
    else
      paths.push_back("xl/worksheets/sheet" + std::to_string(paths.size() + 1) + ".xml");
  }
  ReadDefinedNames(root, ACarry, ATrace);
  return paths;
}

// The r:id of every element of the qualified names in a block that stands alone.
std::vector<std::string> RelIds(const std::string& ABlock) {
  std::vector<std::string> ids;
  pugi::xml_document doc;
  if (!doc.load_string(ABlock.c_str())) return ids;
  auto walk = [&](auto&& self, const pugi::xml_node& n) -> void {
    if (std::string_view id = PrefixedAttr(n, "id"); !id.empty()) ids.emplace_back(id);
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling())
      if (c.type() == pugi::node_element) self(self, c);
  };
  walk(walk, doc.document_element());
  return ids;
}

void CaptureSheet(const TPackage& APkg, TCarryOver& ACarry, std::set<std::string>& ASeen, int32_t AIndex,
                  const std::string& APath, const std::string& ASheetName, const TTrace& ATrace) {
  std::optional<std::string> part = APkg.Read(APath);
  if (!part) return;
  const std::vector<std::string> prefixes = ExcelCondFmt::MainPrefixes(*part);
  auto find = [&](std::string_view ALocal) {
    std::vector<std::string> all;
    for (const std::string& pre : prefixes) {
      std::vector<std::string> b =
          ExcelCondFmt::FindElements(*part, pre.empty() ? std::string(ALocal) : pre + ":" + std::string(ALocal));
      all.insert(all.end(), b.begin(), b.end());
    }
    return all;
  };
  // A block standing alone, or empty (traced) when a prefix it uses is declared nowhere.
  auto alone = [&](const std::string& ABlock, const char* AWhat) {
    std::string missing;
    std::string xml = ExcelCondFmt::DeclareRootPrefixes(ABlock, *part, missing);
    if (xml.empty())
      ATrace(std::string(AWhat) + " of sheet \"" + ASheetName + "\" dropped: namespace prefix \"" + missing +
             "\" is not declared");
    return xml;
  };
  auto first = [&](std::string_view ALocal, const char* AWhat) {
    std::vector<std::string> b = find(ALocal);
    return b.empty() ? std::string() : alone(b.front(), AWhat);
  };
  for (const std::string& block : find("conditionalFormatting")) {
    std::string xml = alone(block, "conditional format");
    if (!xml.empty()) ACarry.CondFmts.push_back({ASheetName, std::move(xml)});
  }
  TSheetBlocks& blocks = ACarry.Sheets[size_t(AIndex)];
  blocks.SheetProtection = first("sheetProtection", "sheet protection");
  blocks.AutoFilter = first("autoFilter", "auto-filter");
  blocks.DataValidations = first("dataValidations", "data validation");
  blocks.RowBreaks = first("rowBreaks", "page breaks");
  blocks.ColBreaks = first("colBreaks", "page breaks");

  std::map<std::string, TRel> rels;
  for (TRel& r : APkg.Rels(APath)) {
    if (r.Type == KRelPivotTable) ATrace("pivot table of sheet \"" + ASheetName + "\" not carried over");
    rels[r.Id] = std::move(r);
  }
  auto target = [&](const std::string& AId, const char* AType) -> std::string {
    auto it = rels.find(AId);
    return it != rels.end() && !it->second.External && it->second.Type == AType && APkg.Has(it->second.Path)
               ? it->second.Path
               : std::string();
  };
  for (const std::string& d : find("drawing")) {
    for (const std::string& id : RelIds(alone(d, "drawing"))) {
      std::string path = target(id, Xlsx::RelDrawing);
      if (path.empty() || ASeen.count(path)) continue;
      blocks.Drawing = path;
      AddPartTree(APkg, ACarry, ASeen, path, AIndex);
    }
  }
  for (const std::string& t : find("tableParts"))
    for (const std::string& id : RelIds(alone(t, "tables"))) {
      std::string path = target(id, Xlsx::RelTable);
      if (path.empty() || ASeen.count(path)) continue;
      blocks.Tables.push_back(path);
      AddPartTree(APkg, ACarry, ASeen, path, AIndex);
    }
}

// ---------------------------------------------------------------- moving

// Edits a part through its document; the text is rewritten only when AEdit changed
// something, and kept as it is when it cannot be read.
template <class F>
void EditXml(std::string& AText, F AEdit) {
  pugi::xml_document doc;
  try {
    Xlsx::LoadXmlPart(doc, AText, "carried part");
  } catch (const std::exception&) {
    return;
  }
  if (!AEdit(doc)) return;
  struct TWriter : pugi::xml_writer {
    std::string Out;
    void write(const void* AData, size_t ASize) override { Out.append(static_cast<const char*>(AData), ASize); }
  } w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration);
  AText = std::move(w.Out);
}

template <class F>
void ForElements(const pugi::xml_node& ANode, F AStep) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) {
      AStep(c);
      ForElements(c, AStep);
    }
}

// Whether the text names the sheet as a reference's prefix (Sales!A1, 'My Sheet'!A1).
bool MentionsSheet(std::string_view AText, std::string_view ASheetName) {
  const std::string text = StrUtils::LowerCase(AText), name = StrUtils::LowerCase(ASheetName);
  std::string quoted = "'" + StrUtils::ReplaceAll(name, "'", "''") + "'!";
  if (text.find(quoted) != std::string::npos) return true;
  const std::string plain = name + "!";
  for (size_t p = text.find(plain); p != std::string::npos; p = text.find(plain, p + 1)) {
    char before = p ? text[p - 1] : ' ';
    const bool word = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '_' ||
                      before == '.' || before == '\'' || uint8_t(before) >= 0x80;
    if (!word) return true;
  }
  return false;
}

std::optional<uint32_t> NodeIndex(const pugi::xml_node& ANode) {
  std::optional<int64_t> v = StrUtils::ParseInt(StrUtils::TrimView(ANode.text().get()));
  if (!v || *v < 0 || *v > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(*v);
}

// Anchors at or beyond the insertion move; an object that the insertion cuts grows
// unless it is anchored to move without sizing; absolute anchors stay.
void ShiftAnchors(std::string& AData, bool ARows, uint32_t AIndex, uint32_t ACount) {
  const char* axis = ARows ? "row" : "col";
  const char* offset = ARows ? "rowOff" : "colOff";
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    auto move = [&](pugi::xml_node APos) {
      pugi::xml_node n = Xlsx::Child(APos, axis);
      if (std::optional<uint32_t> v = NodeIndex(n)) {
        n.text().set(std::to_string(uint64_t(*v) + ACount).c_str());
        changed = true;
      }
    };
    auto at = [&](pugi::xml_node APos) { return NodeIndex(Xlsx::Child(APos, axis)); };
    ForElements(doc.document_element(), [&](const pugi::xml_node& a) {
      std::string_view ln = Xlsx::LocalName(a);
      if (ln != "twoCellAnchor" && ln != "oneCellAnchor") return;
      pugi::xml_node from = Xlsx::Child(a, "from"), to = Xlsx::Child(a, "to");
      const std::optional<uint32_t> f = at(from);
      // The far corner's index; UINT64_MAX without one.
      const uint64_t t = to && at(to) ? uint64_t(*at(to)) : UINT64_MAX;
      const std::string_view editAs = Xlsx::Attr(a, "editAs");
      if (editAs == "absolute") return;
      const bool fromMoves = f && *f >= AIndex;
      if (ln == "oneCellAnchor" || editAs == "oneCell") {
        if (!fromMoves) return;
        move(from);
        if (t != UINT64_MAX) move(to);
        return;
      }
      if (fromMoves) move(from);
      // An object ending on the top edge of the first moved row ends above it.
      if (t != UINT64_MAX && (t > AIndex || (t == AIndex && StrUtils::TrimView(Xlsx::Child(to, offset).text().get()) != "0")))
        move(to);
    });
    return changed;
  });
}

// The "f" element reads a series' values or categories ("c:val/c:numRef/c:f"), not a title.
bool IsSeriesData(const pugi::xml_node& AF) {
  const std::string_view ln = Xlsx::LocalName(AF.parent().parent());
  return ln == "val" || ln == "cat" || ln == "xVal" || ln == "yVal" || ln == "bubbleSize";
}

// Series, categories and titles read their cells through "f" elements; the cached
// values beside a moved reference no longer hold and are dropped, so that readers
// take the cells. A series' values and categories are areas: one cell on an expanded
// data row grows with the row as a range ending on it does.
void ShiftChart(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns) {
  if (!MentionsSheet(AData, ASheetName)) return;
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    std::vector<pugi::xml_node> stale;
    ForElements(doc.document_element(), [&](const pugi::xml_node& n) {
      if (Xlsx::LocalName(n) != "f") return;
      std::string text = n.text().get();
      if (!MentionsSheet(text, ASheetName)) return;
      const std::optional<std::string> area =
          IsSeriesData(n) ? ShiftAreaReferences(text, ASheetName, AIns) : std::nullopt;
      std::string moved = area ? *area : MoveReferences(text, ASheetName, AIns);
      if (moved == text) return;
      pugi::xml_node(n).text().set(moved.c_str());
      changed = true;
      for (pugi::xml_node s = n.parent().first_child(); s; s = s.next_sibling()) {
        std::string_view ln = Xlsx::LocalName(s);
        if (ln == "numCache" || ln == "strCache" || ln == "multiLvlStrCache") stale.push_back(s);
      }
    });
    for (pugi::xml_node s : stale) s.parent().remove_child(s);
    return changed;
  });
}

// The table's range and those of its filter and sort.
void ShiftTable(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns) {
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    auto ref = [&](const pugi::xml_node& n) {
      pugi::xml_attribute a = n.attribute("ref");
      if (!a) return;
      std::string moved = MoveReferences(a.value(), ASheetName, AIns);
      if (moved == a.value()) return;
      a.set_value(moved.c_str());
      changed = true;
    };
    ref(doc.document_element());
    ForElements(doc.document_element(), ref);
    return changed;
  });
}

// Manual page breaks: a break before a moved row (column) moves with it.
void ShiftBreaks(std::string& ABlock, uint32_t AIndex, uint32_t ACount) {
  if (ABlock.empty()) return;
  EditXml(ABlock, [&](pugi::xml_document& doc) {
    bool changed = false;
    ForElements(doc.document_element(), [&](const pugi::xml_node& n) {
      if (Xlsx::LocalName(n) != "brk") return;
      pugi::xml_attribute id = n.attribute("id");
      std::optional<int64_t> v = StrUtils::ParseInt(id.value());
      if (!v || *v < int64_t(AIndex) || *v > int64_t(UINT32_MAX)) return;
      id.set_value(std::to_string(*v + int64_t(ACount)).c_str());
      changed = true;
    });
    return changed;
  });
}

}  // namespace

std::string MoveReferences(std::string_view AText, std::string_view AOwnSheet, const TRefInsertion& AIns) {
  // The one place where carried references move: the rule of cell formulas.
  std::optional<std::string> moved = ShiftFormulaReferences(AText, AOwnSheet, AIns);
  return moved ? *moved : std::string(AText);
}

TCarryOver Capture(const std::string& AFilePath, const std::function<std::string(int)>& ASheetName,
                   const std::function<void(const std::string&)>& ATrace) {
  TCarryOver r;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(AFilePath, ec)) return r;
  // The parts are read into memory; nothing is unpacked to disk.
  std::optional<TZipReader> zip;
  try {
    zip.emplace(TZipReader::FromFile(AFilePath));
  } catch (...) {
    return r;
  }
  try {
    TPackage pkg(*zip);
    r.MacroEnabled = pkg.Has("xl/vbaProject.bin") ||
                     pkg.TypeOf("xl/workbook.xml").first.find("macroEnabled") != std::string::npos;
    const std::vector<std::string> sheets = SheetParts(pkg, r, ATrace);
    r.Sheets.resize(sheets.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < sheets.size(); ++i)
      if (!sheets[i].empty()) CaptureSheet(pkg, r, seen, int32_t(i), sheets[i], ASheetName(int(i)), ATrace);
    if (std::optional<std::string> styles = pkg.Read("xl/styles.xml")) {
      std::string dxfs = ExcelCondFmt::FindDxfs(*styles);
      if (!dxfs.empty()) {
        std::string missing;
        r.DxfsXml = ExcelCondFmt::DeclareRootPrefixes(dxfs, *styles, missing);
        if (r.DxfsXml.empty()) {
          // The blocks point into the differential formats by index: without them
          // they would point at nothing.
          ATrace("differential formats dropped: namespace prefix \"" + missing + "\" is not declared");
          r.CondFmts.clear();
        }
      }
    }
  } catch (const std::exception& e) {
    ATrace(std::string("template parts not carried over: ") + e.what());
    TCarryOver none;
    none.MacroEnabled = r.MacroEnabled;
    return none;
  }
  return r;
}

bool WouldLeaveSheet(const TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns) {
  bool off = false;
  for (const TCondFmtInfo& cf : ACarry.CondFmts)
    if (cf.SheetName == AIns.Sheet) ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, AIns, &off);
  if (ASheet >= 0 && size_t(ASheet) < ACarry.Sheets.size()) {
    const TSheetBlocks& b = ACarry.Sheets[size_t(ASheet)];
    for (const std::string* block : {&b.AutoFilter, &b.DataValidations})
      if (!block->empty()) ExcelCondFmt::ShiftBlock(*block, AIns.Sheet, AIns, &off);
  }
  return off;
}

void Shift(TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns) {
  const std::string sheetName(AIns.Sheet);
  // Every sheet's rules: they may read the sheet the rows go into.
  for (TCondFmtInfo& cf : ACarry.CondFmts) cf.XML = ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, AIns);
  if (ASheet >= 0 && size_t(ASheet) < ACarry.Sheets.size()) {
    TSheetBlocks& b = ACarry.Sheets[size_t(ASheet)];
    for (std::string* block : {&b.AutoFilter, &b.DataValidations})
      if (!block->empty()) *block = ExcelCondFmt::ShiftBlock(*block, sheetName, AIns);
    ShiftBreaks(AIns.Rows ? b.RowBreaks : b.ColBreaks, AIns.Index, AIns.Count);
  }
  for (TDefinedName& n : ACarry.DefinedNames)
    if (n.LocalSheet == ASheet || MentionsSheet(n.Text, sheetName)) n.Text = MoveReferences(n.Text, sheetName, AIns);
  for (TPart& p : ACarry.Parts) {
    if (p.Kind == TPart::pkChart) ShiftChart(p.Data, sheetName, AIns);
    if (p.Sheet != ASheet) continue;
    if (p.Kind == TPart::pkDrawing) ShiftAnchors(p.Data, AIns.Rows, AIns.Index, AIns.Count);
    else if (p.Kind == TPart::pkTable) ShiftTable(p.Data, sheetName, AIns);
  }
}

TsXlsxSplice Splice(const TCarryOver& ACarry, const std::vector<std::string>& ASheetNames) {
  TsXlsxSplice s;
  const size_t n = ASheetNames.size();
  s.SheetCondFmt.resize(n);
  for (const TCondFmtInfo& cf : ACarry.CondFmts) {
    auto it = std::find(ASheetNames.begin(), ASheetNames.end(), cf.SheetName);
    if (it != ASheetNames.end()) s.SheetCondFmt[size_t(it - ASheetNames.begin())] += cf.XML + "\r\n";
  }
  s.DxfsXml = ACarry.DxfsXml;
  s.Sheets.resize(n);
  for (size_t i = 0; i < n && i < ACarry.Sheets.size(); ++i) {
    const TSheetBlocks& b = ACarry.Sheets[i];
    TsXlsxSheetSplice& o = s.Sheets[i];
    o.AfterSheetData = b.SheetProtection + b.AutoFilter;
    o.AfterCondFmt = b.DataValidations;
    o.AfterHeaderFooter = b.RowBreaks + b.ColBreaks;
    o.DrawingPart = b.Drawing;
    o.TableParts = b.Tables;
  }
  std::string names;
  for (const TDefinedName& dn : ACarry.DefinedNames) {
    if (dn.LocalSheet >= int32_t(n)) continue;
    names += "<definedName";
    for (const auto& [k, v] : dn.Attrs) {
      names += ' ';
      names += k;
      names += "=\"";
      XmlText::AppendAttr(names, v);
      names += '"';
    }
    names += '>';
    XmlText::AppendText(names, dn.Text);
    names += "</definedName>";
  }
  if (!names.empty()) s.DefinedNames = "<definedNames>" + names + "</definedNames>";
  for (const TPart& p : ACarry.Parts) s.Parts.push_back({p.Path, p.ContentType, p.Data, p.ByExtension});
  return s;
}

}  // namespace ExcelCarryOver
