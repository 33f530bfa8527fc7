#include "Engine/ExcelCarryOver.h"

#include <algorithm>
#include <deque>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <pugixml.hpp>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Engine/ExcelCarryOverXml.h"
#include "Engine/ExcelCondFmt.h"
#include "Engine/XmlTagReader.h"

// The capture: what the template's package holds beside the cells, read into memory.
namespace ExcelCarryOver {

namespace {

using TTrace = std::function<void(const std::string&)>;

const char* const KRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char* const KRelPivotTable = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/pivotTable";
const char* const KRelExternalLink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/externalLink";

// ---------------------------------------------------------------- package reading

struct TPkgRel {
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
  // Whether a name is taken in the package, by ASCII case as readers compare names.
  bool HasFolded(const std::string& AName) const {
    if (FFolded.empty())
      for (const std::string& n : FZip.Names()) FFolded.insert(StrUtils::LowerCase(n));
    return FFolded.count(StrUtils::LowerCase(AName)) != 0;
  }
  const std::vector<std::string>& Names() const { return FZip.Names(); }

  // The part, or nothing with AWhy (when given) saying why it cannot be had.
  std::optional<std::string> Read(const std::string& AName, TUnkept::TWhy* AWhy = nullptr) const {
    try {
      return FZip.Read(AName);
    } catch (const EPackageError& e) {
      if (AWhy)
        *AWhy = e.Fault == EPackageError::pfTooLarge        ? TUnkept::uwTooLarge
                : e.Fault == EPackageError::pfTooCompressed ? TUnkept::uwTooCompressed
                                                            : TUnkept::uwDamaged;
    } catch (const std::exception&) {
      if (AWhy) *AWhy = TUnkept::uwDamaged;
    }
    return std::nullopt;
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

  std::vector<TPkgRel> Rels(const std::string& APart) const {
    std::vector<TPkgRel> out;
    pugi::xml_document doc;
    if (!Load(doc, Xlsx::RelsPathOf(APart))) return out;
    for (pugi::xml_node n = doc.document_element().first_child(); n; n = n.next_sibling()) {
      if (n.type() != pugi::node_element || Xlsx::LocalName(n) != "Relationship") continue;
      TPkgRel r;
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
  mutable std::set<std::string> FFolded;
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

// Parts the writer makes itself; a carried part never takes their place, nor a name
// that differs from theirs by letter case only (readers take the two for one).
bool IsWriterPart(const std::string& AName) {
  static const std::set<std::string> fixed = {"[content_types].xml", "_rels/.rels", "xl/workbook.xml",
                                              "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/sharedstrings.xml"};
  const std::string name = StrUtils::LowerCase(AName);
  // The writer's legacy drawings are "vmlDrawing" and a number.
  auto numbered = [&](std::string_view AStem) {
    return StrUtils::StartsWith(name, AStem) && name.size() > AStem.size() && name[AStem.size()] >= '0' &&
           name[AStem.size()] <= '9';
  };
  return fixed.count(name) || StrUtils::StartsWith(name, "xl/worksheets/") ||
         (StrUtils::StartsWith(name, "xl/comments") && StrUtils::EndsWith(name, ".xml")) ||
         numbered("xl/drawings/vmldrawing") || numbered("xl/drawings/_rels/vmldrawing");
}

// A legacy drawing named as the writer names its own ("vmlDrawing1.vml").
bool IsWriterLegacyDrawing(const std::string& AName) {
  return IsWriterPart(AName) && StrUtils::StartsWith(StrUtils::LowerCase(AName), "xl/drawings/vmldrawing");
}

// Parts read as XML: what a reader of the report parses.
bool IsXmlName(const std::string& AName) {
  const std::string name = StrUtils::LowerCase(AName);
  return StrUtils::EndsWith(name, ".xml") || StrUtils::EndsWith(name, ".rels") || StrUtils::EndsWith(name, ".vml");
}

// What the capture keeps track of beside the carry-over: the parts met (carried or
// not), those carried by their template names, the names they are stored under
// (lower case), the names given to renamed parts, the parts the writer makes anew
// from the model, the sheet that refers to a part left out and why a part could not
// be read (and, where it says more, what it names).
struct TFault {
  TUnkept::TWhy Why = TUnkept::uwNone;
  std::string Detail;
};

struct TCaptureState {
  std::set<std::string> Seen;
  std::set<std::string> Carried;
  std::set<std::string> Stored;
  std::map<std::string, std::string> StoredFrom;  // stored name to the template's
  std::map<std::string, std::string> Renamed;
  std::set<std::string> Rewritten;
  std::map<std::string, std::string> UnkeptSheet;
  std::map<std::string, TFault> Failed;
  std::vector<TUnkept> Extensions;  // the sheets' extensions, none of which is carried
  std::vector<TUnkept> Blocks;      // blocks left out for a reason of their own
  std::vector<TUnkept> Elements;    // elements of carried parts left out alone
};

// A name for a part beside those of the template and of the parts carried: AStem, a
// number from 1 and ASuffix ("xl/drawings/drawing" 3 ".xml").
std::string FreeName(const TPackage& APkg, const TCaptureState& AState, const std::string& AStem,
                     const std::string& ASuffix) {
  for (int n = 1;; ++n) {
    const std::string name = AStem + std::to_string(n) + ASuffix;
    if (!APkg.HasFolded(name) && !AState.Stored.count(StrUtils::LowerCase(name)) && !IsWriterPart(name)) return name;
  }
}

// A carried legacy drawing's name beside the ones the writer makes ("vmlDrawing1.vml"
// becomes "vmlDrawingT1.vml", or "vmlDrawingTT1.vml" when that is taken); other names
// stay. One part keeps the one name it got.
std::string LegacyDrawingName(const TPackage& APkg, TCaptureState& AState, const std::string& APath) {
  if (!IsWriterLegacyDrawing(APath)) return APath;
  auto known = AState.Renamed.find(APath);
  if (known != AState.Renamed.end()) return known->second;
  const size_t slash = APath.rfind('/');
  const std::string dir = APath.substr(0, slash + 1), file = APath.substr(slash + 1);
  const std::string stem = file.substr(0, 10);  // "vmlDrawing" as the template spells it
  std::string marks = "T", name;
  for (;; marks += "T") {
    name = dir + stem + marks + file.substr(10);
    if (!APkg.HasFolded(name) && !AState.Stored.count(StrUtils::LowerCase(name))) break;
  }
  AState.Renamed.emplace(APath, name);
  return name;
}

// The package paths that the relationships of APart's relationships part ARels name
// (those within the package), read tag by tag: the part may nest too deep to parse.
std::vector<std::string> RelTargets(std::string_view ARels, const std::string& APart) {
  std::vector<std::string> out;
  for (size_t p = ARels.find('<'); p != std::string_view::npos; p = ARels.find('<', p + 1)) {
    const TXmlTag t = ReadXmlTag(ARels, p);
    if (t.End > p) p = t.End - 1;
    if (t.Closing || t.Name != "Relationship") continue;
    std::string_view target, mode;
    for (const TXmlAttr& a : t.Attrs) {
      const std::string_view v = ARels.substr(a.ValueStart, a.ValueEnd - a.ValueStart);
      if (a.Name == "Target") target = v;
      else if (a.Name == "TargetMode") mode = v;
    }
    if (mode != "External" && !target.empty()) out.push_back(Xlsx::ResolvePartPath(APart, target));
  }
  return out;
}

TPart::TKind KindOf(const std::string& AContentType) {
  if (AContentType == "application/vnd.openxmlformats-officedocument.drawing+xml") return TPart::pkDrawing;
  if (AContentType == "application/vnd.openxmlformats-officedocument.drawingml.chart+xml") return TPart::pkChart;
  if (AContentType == "application/vnd.openxmlformats-officedocument.spreadsheetml.table+xml") return TPart::pkTable;
  return TPart::pkOther;
}

// The part and every part it reaches through its relationships, each once. The first
// part is stored as AStoreAs when that is given (its relationships part follows it;
// its targets, relative to its folder, stay right) and, with AKind, kept as that kind;
// ACopy takes it (and its relationships) again under that name though it was met
// before. A part that cannot be read, or nests too deep, is not carried and its reason
// kept. True when the first part is carried.
bool AddPartTree(const TPackage& APkg, TCarryOver& ACarry, TCaptureState& AState, const std::string& AStart,
                 int32_t ASheet, const std::string& ASheetName = "", const std::string& AStoreAs = "",
                 TPart::TKind AKind = TPart::pkOther, bool ACopy = false) {
  // Each part to take and the name it is stored as.
  std::deque<std::pair<std::string, std::string>> queue{{AStart, AStoreAs.empty() ? AStart : AStoreAs}};
  bool first = true, startCarried = false;
  // The part's text, or nothing with its reason noted.
  auto take = [&](const std::string& APath) {
    TUnkept::TWhy why = TUnkept::uwNone;
    std::optional<std::string> data = APkg.Read(APath, &why);
    if (data && IsXmlName(APath) && NestsDeeperThan(*data, KMaxCarriedDepth)) {
      data.reset();
      why = TUnkept::uwTooDeep;
    }
    if (!data) AState.Failed.emplace(APath, TFault{why, ""});
    return data;
  };
  while (!queue.empty()) {
    // Named copies, not a structured binding: the relationship edit below captures them.
    const std::string path = queue.front().first, storeAs = queue.front().second;
    queue.pop_front();
    const bool start = first;
    first = false;
    const bool copy = start && ACopy;
    if (!AState.Seen.insert(path).second && !copy) {
      if (start) startCarried = AState.Carried.count(path) != 0;
      continue;
    }
    if (IsWriterPart(storeAs) || !APkg.Has(path)) continue;
    std::optional<std::string> data = take(path);
    if (!data) continue;
    // Its relationships first: a part whose relationships cannot be carried is left
    // out with them (its ids would point at nothing), and so is what only they reach.
    const std::string rels = Xlsx::RelsPathOf(path);
    std::optional<std::string> relsData;
    if (APkg.Has(rels) && (AState.Seen.insert(rels).second || copy)) {
      relsData = take(rels);
      if (!relsData) {
        AState.Failed.emplace(path, TFault{TUnkept::uwRelsUnkept, rels});
        if (std::optional<std::string> raw = APkg.Read(rels))
          for (const std::string& to : RelTargets(*raw, path))
            if (APkg.Has(to)) AState.Failed.emplace(to, TFault{TUnkept::uwUserUnkept, path});
        continue;
      }
    }
    TPart part;
    part.Path = storeAs;
    std::tie(part.ContentType, part.ByExtension) = APkg.TypeOf(path);
    if (part.ContentType.empty()) part.ContentType = "application/octet-stream";
    part.Kind = start && AKind != TPart::pkOther ? AKind : KindOf(part.ContentType);
    if (part.Kind != TPart::pkOther && part.Kind != TPart::pkChart) part.Sheet = ASheet;
    part.SheetName = ASheetName;
    part.Data = std::move(*data);
    ACarry.Parts.push_back(std::move(part));
    AState.Carried.insert(path);
    AState.Stored.insert(StrUtils::LowerCase(storeAs));
    AState.StoredFrom[storeAs] = path;
    if (start) startCarried = true;
    if (std::optional<std::string>& r = relsData; r) {
        TPart rp;
        rp.Path = Xlsx::RelsPathOf(storeAs);
        // A target named as the writer names its own legacy drawings (a chart sheet's
        // "vmlDrawing1.vml") is stored beside them under a name of its own.
        EditXml(*r, [&](pugi::xml_document& doc) {
          bool changed = false;
          for (pugi::xml_node n : doc.document_element().children()) {
            if (n.type() != pugi::node_element || Xlsx::Attr(n, "TargetMode") == "External") continue;
            const std::string target(Xlsx::Attr(n, "Target"));
            const std::string to = Xlsx::ResolvePartPath(path, target);
            if (!IsWriterLegacyDrawing(to) || (AState.Seen.count(to) && !AState.Renamed.count(to))) continue;
            const std::string renamed = LegacyDrawingName(APkg, AState, to);
            const size_t slash = target.rfind('/');
            const std::string file = renamed.substr(renamed.rfind('/') + 1);
            n.attribute("Target").set_value((slash == std::string::npos ? file : target.substr(0, slash + 1) + file).c_str());
            queue.emplace_back(to, renamed);
            changed = true;
          }
          return changed;
        });
        rp.Data = std::move(*r);
        ACarry.Parts.push_back(std::move(rp));
        AState.Carried.insert(rels);
        AState.Stored.insert(StrUtils::LowerCase(Xlsx::RelsPathOf(storeAs)));
        AState.StoredFrom[Xlsx::RelsPathOf(storeAs)] = rels;
      }
    for (const TPkgRel& r : APkg.Rels(path))
      // A hyperlink names a place or an address, not a part to carry.
      if (!r.External && !IsWriterPart(r.Path) && !StrUtils::EndsWith(r.Type, "/hyperlink"))
        queue.emplace_back(r.Path, r.Path);
  }
  return startCarried;
}

// The last segment of a relationship type: "drawing" of ".../relationships/drawing".
std::string_view RelKind(std::string_view AType) {
  size_t slash = AType.rfind('/');
  return slash == std::string_view::npos ? AType : AType.substr(slash + 1);
}

// Whether a legacy drawing holds shapes other than notes (buttons, check boxes, ...):
// then it is carried, notes and all, in place of the one the writer makes.
bool HoldsControls(std::string_view AVml) {
  for (size_t p = AVml.find("ObjectType=\""); p != std::string_view::npos; p = AVml.find("ObjectType=\"", p + 1)) {
    std::string_view rest = AVml.substr(p + 12);
    if (rest.substr(0, 5) != "Note\"") return true;
  }
  return false;
}

// The children of a sheet part's root in the main namespace (under any of the
// prefixes AMain), by local name, and its alternate-content blocks (under AMc), each
// start to end tag. One pass over the part: the sheet data, which holds none of them,
// is passed over in one search for its end.
struct TRootChildren {
  std::map<std::string, std::vector<std::string_view>, std::less<>> ByName;
  std::vector<std::string_view> Alternate;
  std::vector<std::string_view> Of(std::string_view ALocal) const {
    auto it = ByName.find(ALocal);
    return it == ByName.end() ? std::vector<std::string_view>() : it->second;
  }
};

TRootChildren RootChildren(std::string_view APart, const std::vector<std::string>& AMain, const std::string& AMc) {
  TRootChildren out;
  std::optional<TXmlTag> root = XmlRootTag(APart);
  if (!root || (root->End >= 2 && APart[root->End - 2] == '/')) return out;
  size_t depth = 0, start = std::string_view::npos;
  std::string key;  // the child being read: its local name, or empty for alternate content
  bool alternate = false;
  auto record = [&](std::string_view ABlock) {
    if (alternate) out.Alternate.push_back(ABlock);
    else out.ByName[key].push_back(ABlock);
  };
  for (size_t p = APart.find('<', root->End); p != std::string_view::npos; p = APart.find('<', p)) {
    const TXmlTag t = ReadXmlTag(APart, p);
    const size_t next = t.End > p ? t.End : p + 1;
    if (t.Name.empty()) {
      p = next;
      continue;
    }
    if (t.Closing) {
      if (depth == 0) break;  // the root ends
      if (--depth == 0 && start != std::string_view::npos) {
        record(APart.substr(start, next - start));
        start = std::string_view::npos;
      }
      p = next;
      continue;
    }
    const bool empty = t.End >= 2 && APart[t.End - 2] == '/';
    if (depth == 0) {
      const std::string_view pre = XmlPrefixOf(t.Name);
      const std::string_view local = t.Name.substr(pre.empty() ? 0 : pre.size() + 1);
      const bool main = std::find(AMain.begin(), AMain.end(), pre) != AMain.end();
      alternate = pre == AMc && local == "AlternateContent";
      if (main && local == "sheetData" && !empty) {
        const std::string close = "</" + std::string(t.Name) + ">";
        const void* at = ::memmem(APart.data() + next, APart.size() - next, close.data(), close.size());
        if (!at) break;
        p = size_t(static_cast<const char*>(at) - APart.data()) + close.size();
        continue;
      }
      if (main || alternate) {
        key = std::string(local);
        if (empty) record(APart.substr(p, next - p));
        else start = p;
      }
    }
    if (!empty) ++depth;
    p = next;
  }
  return out;
}

// The r:id (an "id" attribute under a prefix) of every element of a block.
std::vector<std::string> RelIds(std::string_view ABlock) {
  std::vector<std::string> ids;
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    const TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    for (const TXmlAttr& a : t.Attrs) {
      const std::string_view pre = XmlPrefixOf(a.Name);
      if (!pre.empty() && pre != "xmlns" && a.Name.substr(pre.size() + 1) == "id")
        ids.emplace_back(ABlock.substr(a.ValueStart, a.ValueEnd - a.ValueStart));
    }
    if (t.End > p) p = t.End - 1;
  }
  return ids;
}

// The block with every relationship id (an "id" attribute under a prefix) renamed by
// AIds; false when it names one that AIds lacks.
bool RenameRelIds(std::string& ABlock, const std::map<std::string, std::string>& AIds) {
  std::string out;
  size_t copied = 0;
  for (size_t p = ABlock.find('<'); p != std::string::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    for (const TXmlAttr& a : t.Attrs) {
      const std::string_view pre = XmlPrefixOf(a.Name);
      if (pre.empty() || pre == "xmlns" || a.Name.substr(pre.size() + 1) != "id") continue;
      auto it = AIds.find(ABlock.substr(a.ValueStart, a.ValueEnd - a.ValueStart));
      if (it == AIds.end()) return false;
      out.append(ABlock, copied, a.ValueStart - copied);
      out += it->second;
      copied = a.ValueEnd;
    }
  }
  out.append(ABlock, copied, std::string::npos);
  ABlock = std::move(out);
  return true;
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

// The parts a relationship reaches that are not carried, each under ASheet.
void NoteUnkept(const TPackage& APkg, TCaptureState& AState, const std::string& AStart, const std::string& ASheet) {
  std::deque<std::string> queue{AStart};
  std::set<std::string> visited;
  while (!queue.empty()) {
    std::string path = queue.front();
    queue.pop_front();
    if (!visited.insert(path).second || AState.Carried.count(path) || !APkg.Has(path)) continue;
    AState.UnkeptSheet.emplace(path, ASheet);
    for (const TPkgRel& r : APkg.Rels(path))
      if (!r.External) queue.push_back(r.Path);
  }
}

// A sheet of the workbook part: its part, and whether it is a chart sheet.
struct TSheetPart {
  std::string Path;
  bool Chart = false;
};

// The sheet parts in sheet order, through the workbook's relationships; a sheet
// whose relationship is missing falls back to its position ("sheetN.xml"). Without a
// workbook part the numbered parts are taken up to the first missing one.
std::vector<TSheetPart> SheetParts(const TPackage& APkg, TCarryOver& ACarry, const TTrace& ATrace) {
  std::vector<TSheetPart> paths;
  pugi::xml_document wb;
  if (!APkg.Load(wb, "xl/workbook.xml")) {
    for (int n = 1;; ++n) {
      std::string name = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
      if (!APkg.Has(name)) break;
      paths.push_back({name, false});
    }
    return paths;
  }
  std::map<std::string, TPkgRel> rels;
  for (TPkgRel& r : APkg.Rels("xl/workbook.xml")) {
    if (r.Type == KRelExternalLink) ATrace("external link " + r.Path + " not carried over");
    rels[r.Id] = std::move(r);
  }
  pugi::xml_node root = wb.document_element();
  for (pugi::xml_node s : Xlsx::Child(root, "sheets").children()) {
    if (s.type() != pugi::node_element || Xlsx::LocalName(s) != "sheet") continue;
    auto it = rels.find(std::string(PrefixedAttr(s, "id")));
    if (it != rels.end() && APkg.Has(it->second.Path))
      paths.push_back({it->second.Path, it->second.Type != KRelWorksheet});
    else
      paths.push_back({"xl/worksheets/sheet" + std::to_string(paths.size() + 1) + ".xml", false});
  }
  ReadDefinedNames(root, ACarry, ATrace);
  return paths;
}

// The prefix under which a part's root binds the namespace ANs, or empty.
std::string RootPrefixOf(std::string_view APart, std::string_view ANs) {
  std::optional<TXmlTag> root = XmlRootTag(APart);
  if (!root) return "";
  for (const TXmlAttr& a : root->Attrs)
    if (XmlPrefixOf(a.Name) == "xmlns" && APart.substr(a.ValueStart, a.ValueEnd - a.ValueStart) == ANs)
      return std::string(a.Name.substr(6));
  return "";
}

// The extensions of a sheet part's own extension list (a child of the root; the lists
// inside a rule or a filter go with what holds them), each that holds anything once,
// by its uri (or, without one, the name of its first element) and its kind.
std::vector<std::pair<std::string, TUnkept::TKind>> SheetExtensions(std::string_view APart,
                                                                    const std::vector<std::string>& AMain) {
  std::vector<std::pair<std::string, TUnkept::TKind>> out;
  std::optional<TXmlTag> root = XmlRootTag(APart);
  if (!root || (root->End >= 2 && APart[root->End - 2] == '/')) return out;
  auto isMain = [&](std::string_view AName, std::string_view ALocal) {
    const std::string_view pre = XmlPrefixOf(AName);
    return AName.substr(pre.empty() ? 0 : pre.size() + 1) == ALocal &&
           std::find(AMain.begin(), AMain.end(), pre) != AMain.end();
  };
  // The list follows the sheet data, a child of the root too: the cells need no reading.
  size_t from = root->End;
  for (const std::string& pre : AMain) {
    const std::string close = "</" + (pre.empty() ? pre : pre + ":") + "sheetData>";
    if (size_t at = APart.rfind(close); at != std::string_view::npos && at > from) from = at + close.size();
  }
  auto kindOf = [](std::string_view AUri) {
    if (StrUtils::SameText(AUri, "{05C60535-1F16-4fd2-B633-F4F36F0B64E0}")) return TUnkept::ukSparklines;
    if (StrUtils::SameText(AUri, "{78C0D931-6437-407d-A8EE-F0AAD7539E65}")) return TUnkept::ukCondFmts;
    if (StrUtils::SameText(AUri, "{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}")) return TUnkept::ukValidations;
    return TUnkept::ukExtension;
  };
  int depth = 0;  // below the root
  bool inList = false;
  std::string uri;
  bool pending = false;  // an extension open whose content is not yet seen
  for (size_t p = APart.find('<', from); p != std::string_view::npos; p = APart.find('<', p + 1)) {
    const TXmlTag t = ReadXmlTag(APart, p);
    p = t.End ? t.End - 1 : p;
    if (t.Name.empty()) continue;
    if (t.Closing) {
      if (depth == 0) break;  // the root ends
      if (--depth == 0 && inList) break;
      if (depth == 1) pending = false;
      continue;
    }
    const bool empty = t.End >= 2 && APart[t.End - 2] == '/';
    if (depth == 0 && isMain(t.Name, "extLst")) inList = !empty;
    else if (inList && depth == 1 && isMain(t.Name, "ext")) {
      uri.clear();
      for (const TXmlAttr& a : t.Attrs)
        if (a.Name == "uri") uri = APart.substr(a.ValueStart, a.ValueEnd - a.ValueStart);
      pending = !empty;
    } else if (inList && depth == 2 && pending) {
      // Its first element: the extension holds something.
      pending = false;
      std::pair<std::string, TUnkept::TKind> e{uri.empty() ? std::string(t.Name) : uri, kindOf(uri)};
      if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    }
    if (!empty) ++depth;
  }
  return out;
}

void CaptureSheet(const TPackage& APkg, TCarryOver& ACarry, TCaptureState& AState, int32_t AIndex,
                  const std::string& APath, const std::string& ASheetName, const TTrace& ATrace) {
  if (!APkg.Has(APath)) return;
  TUnkept::TWhy why = TUnkept::uwNone;
  std::optional<std::string> part = APkg.Read(APath, &why);
  AState.Rewritten.insert(APath);
  AState.Rewritten.insert(Xlsx::RelsPathOf(APath));
  if (!part) {
    // The cells were read, but the part is not to be had a second time: what it names
    // is left out, and why is said.
    AState.Blocks.push_back({"worksheet", ASheetName, TUnkept::ukBlock, why, ""});
    return;
  }
  const std::vector<std::string> prefixes = ExcelCondFmt::MainPrefixes(*part);
  // Form controls stand in an alternate-content block (their properties need a newer
  // reader), or bare.
  const std::string mc = RootPrefixOf(*part, "http://schemas.openxmlformats.org/markup-compatibility/2006");
  const TRootChildren children = RootChildren(*part, prefixes, mc.empty() ? "mc" : mc);
  // A block standing alone, or empty (traced, and named when too deep) when a prefix it
  // uses is declared nowhere or it nests deeper than a reader of the report goes.
  auto alone = [&](std::string_view ABlock, const char* AWhat) {
    if (NestsDeeperThan(ABlock, KMaxCarriedDepth)) {
      ATrace(std::string(AWhat) + " of sheet \"" + ASheetName + "\" dropped: it nests too deep");
      const TXmlTag t = ReadXmlTag(ABlock, 0);
      AState.Blocks.push_back({std::string(t.Name), ASheetName, TUnkept::ukBlock, TUnkept::uwTooDeep, ""});
      return std::string();
    }
    std::string missing;
    std::string xml = ExcelCondFmt::DeclareRootPrefixes(ABlock, *part, missing);
    if (xml.empty())
      ATrace(std::string(AWhat) + " of sheet \"" + ASheetName + "\" dropped: namespace prefix \"" + missing +
             "\" is not declared");
    return xml;
  };
  auto first = [&](std::string_view ALocal, const char* AWhat) {
    const std::vector<std::string_view> b = children.Of(ALocal);
    return b.empty() ? std::string() : alone(b.front(), AWhat);
  };
  for (std::string_view block : children.Of("conditionalFormatting")) {
    std::string xml = alone(block, "conditional format");
    if (!xml.empty()) ACarry.CondFmts.push_back({ASheetName, std::move(xml)});
  }
  TSheetBlocks& blocks = ACarry.Sheets[size_t(AIndex)];
  blocks.SheetProtection = first("sheetProtection", "sheet protection");
  blocks.AutoFilter = first("autoFilter", "auto-filter");
  blocks.DataValidations = first("dataValidations", "data validation");
  blocks.RowBreaks = first("rowBreaks", "page breaks");
  blocks.ColBreaks = first("colBreaks", "page breaks");

  std::map<std::string, TPkgRel> rels;
  for (TPkgRel& r : APkg.Rels(APath)) {
    if (r.Type == KRelPivotTable) ATrace("pivot table of sheet \"" + ASheetName + "\" not carried over");
    rels[r.Id] = std::move(r);
  }
  std::set<std::string> used;  // the relationship ids that the carried blocks take
  auto target = [&](const std::string& AId, const char* AType) -> std::string {
    auto it = rels.find(AId);
    return it != rels.end() && !it->second.External && it->second.Type == AType && APkg.Has(it->second.Path)
               ? it->second.Path
               : std::string();
  };
  for (std::string_view d : children.Of("drawing")) {
    for (const std::string& id : RelIds(alone(d, "drawing"))) {
      std::string path = target(id, Xlsx::RelDrawing);
      if (path.empty()) continue;
      used.insert(id);
      // A drawing another sheet holds too gets a copy of its own: its anchors move
      // with this sheet's rows.
      const bool shared = AState.Carried.count(path) != 0;
      const std::string storeAs = shared ? FreeName(APkg, AState, "xl/drawings/drawing", ".xml") : "";
      if (AddPartTree(APkg, ACarry, AState, path, AIndex, ASheetName, storeAs, TPart::pkDrawing, shared))
        blocks.Drawing = shared ? storeAs : path;
    }
  }
  for (std::string_view t : children.Of("tableParts"))
    for (const std::string& id : RelIds(alone(t, "tables"))) {
      std::string path = target(id, Xlsx::RelTable);
      if (path.empty() || AState.Seen.count(path)) continue;
      used.insert(id);
      if (AddPartTree(APkg, ACarry, AState, path, AIndex, ASheetName)) blocks.Tables.push_back(path);
    }

  // The blocks below name their parts by ids of the sheet's relationships, which the
  // writer numbers afresh: they get ids of their own beside the writer's.
  int next = 1;
  auto carryRel = [&](const std::string& AId, std::string_view AKind, TPart::TKind APartKind,
                      bool ARename) -> std::string {
    auto it = rels.find(AId);
    if (it == rels.end() || it->second.External || !APkg.Has(it->second.Path) ||
        (!AKind.empty() && RelKind(it->second.Type) != AKind))
      return "";
    used.insert(AId);
    const std::string path = ARename ? LegacyDrawingName(APkg, AState, it->second.Path) : it->second.Path;
    // Of a control's parts only its properties hold cell references.
    const TPart::TKind kind =
        APartKind == TPart::pkControl && RelKind(it->second.Type) != "ctrlProp" ? TPart::pkOther : APartKind;
    // A part that cannot be carried takes its block with it: no relationship dangles.
    if (!AddPartTree(APkg, ACarry, AState, it->second.Path, AIndex, ASheetName, path, kind)) return "";
    const std::string id = "rIdC" + std::to_string(next++);
    blocks.Rels.push_back({id, it->second.Type, path});
    return id;
  };
  // The block with its ids those of carried parts, or empty when one cannot be.
  auto carryBlock = [&](const std::string& ABlock, std::string_view AKind, TPart::TKind APartKind, bool ARename) {
    std::map<std::string, std::string> ids;
    const size_t rels0 = blocks.Rels.size();
    for (const std::string& id : RelIds(ABlock)) {
      if (ids.count(id)) continue;
      std::string to = carryRel(id, AKind, APartKind, ARename);
      if (to.empty()) {
        blocks.Rels.resize(rels0);
        return std::string();
      }
      ids[id] = to;
    }
    std::string out = ABlock;
    if (RenameRelIds(out, ids)) return out;
    blocks.Rels.resize(rels0);
    return std::string();
  };
  for (std::string_view d : children.Of("legacyDrawing")) {
    for (const std::string& id : RelIds(alone(d, "legacy drawing"))) {
      std::string path = target(id, "http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing");
      if (path.empty()) continue;
      std::optional<std::string> vml = APkg.Read(path);
      if (vml && HoldsControls(*vml)) {
        blocks.LegacyDrawingRel = carryRel(id, "vmlDrawing", TPart::pkLegacyDrawing, true);
      } else {
        // Notes alone: the writer makes them from the sheet's comments.
        used.insert(id);
        AState.Rewritten.insert(path);
        AState.Rewritten.insert(Xlsx::RelsPathOf(path));
      }
    }
    break;
  }
  if (std::string hf = first("legacyDrawingHF", "header and footer pictures"); !hf.empty())
    blocks.LegacyDrawingHF = carryBlock(hf, "vmlDrawing", TPart::pkOther, true);
  if (std::string pic = first("picture", "background picture"); !pic.empty())
    blocks.Picture = carryBlock(pic, "image", TPart::pkOther, false);
  for (std::string_view ac : children.Alternate) {
    if (ac.find("controls>") == std::string_view::npos && ac.find("controls ") == std::string_view::npos) continue;
    std::string xml = alone(ac, "form controls");
    if (!xml.empty()) blocks.Controls += carryBlock(xml, "", TPart::pkControl, false);
  }
  if (blocks.Controls.empty())
    if (std::string c = first("controls", "form controls"); !c.empty())
      blocks.Controls = carryBlock(c, "", TPart::pkControl, false);
  for (std::string_view ps : children.Of("pageSetup")) {
    for (const std::string& id : RelIds(alone(ps, "page setup")))
      blocks.PageSetupRel = carryRel(id, "printerSettings", TPart::pkOther, false);
    break;
  }

  // None of the sheet's extensions is read or written: each is named.
  for (auto& [uri, kind] : SheetExtensions(*part, prefixes)) {
    ATrace("sheet extension " + uri + " of sheet \"" + ASheetName + "\" not carried over");
    AState.Extensions.push_back({std::move(uri), ASheetName, kind});
  }

  // What the writer makes from the model, and what the report leaves out.
  for (const auto& [id, r] : rels) {
    if (r.External) continue;
    if (used.count(id)) {
      // Taken by a block, but not carried (it cannot be read): named with its sheet.
      if (!AState.Carried.count(r.Path) && !AState.Rewritten.count(r.Path)) NoteUnkept(APkg, AState, r.Path, ASheetName);
      continue;
    }
    const std::string_view kind = RelKind(r.Type);
    if (kind == "hyperlink") continue;
    if (kind == "comments") {
      AState.Rewritten.insert(r.Path);
      continue;
    }
    ATrace("part " + r.Path + " of sheet \"" + ASheetName + "\" not carried over");
    NoteUnkept(APkg, AState, r.Path, ASheetName);
  }
}

// The kinds of workbook relationships whose parts stand on their own, named by no
// element of the workbook part: the theme, value metadata, rich values (pictures in
// cells), feature property bags (checkboxes), custom XML, connections and people.
bool CarriedWorkbookKind(std::string_view AKind) {
  static const std::set<std::string, std::less<>> kinds = {
      "theme", "sheetMetadata", "rdRichValue", "rdRichValueStructure", "rdRichValueTypes", "richValueRel",
      "rdRichValueWebImage", "rdSupportingPropertyBag", "rdSupportingPropertyBagStructure", "rdArray",
      "FeaturePropertyBag", "customXml", "connections", "person"};
  return kinds.count(AKind) != 0;
}

// The parts of the workbook's and the package's own relationships: the sheets are
// done, the styles and shared strings the writer makes, the calculation chain (a cache
// of the formula cells) goes and is rebuilt by the reader; what stands on its own is
// carried, the rest is named.
void CaptureBookParts(const TPackage& APkg, TCarryOver& ACarry, TCaptureState& AState, const TTrace& ATrace) {
  for (const TPkgRel& r : APkg.Rels("xl/workbook.xml")) {
    if (r.External) continue;
    const std::string_view kind = RelKind(r.Type);
    if (kind == "worksheet" || kind == "chartsheet") continue;
    if (kind == "styles" || kind == "sharedStrings" || kind == "calcChain") {
      AState.Rewritten.insert(r.Path);
      continue;
    }
    if (CarriedWorkbookKind(kind) && APkg.Has(r.Path)) {
      const bool fresh = !AState.Seen.count(r.Path);
      if (AddPartTree(APkg, ACarry, AState, r.Path, -1) && fresh) ACarry.WorkbookRels.push_back({"", r.Type, r.Path});
      continue;
    }
    if (r.Type != KRelExternalLink) ATrace("part " + r.Path + " of the workbook not carried over");
    NoteUnkept(APkg, AState, r.Path, "");
  }
  for (const TPkgRel& r : APkg.Rels("")) {
    if (r.External || RelKind(r.Type) == "officeDocument" || !APkg.Has(r.Path)) continue;
    const bool fresh = !AState.Seen.count(r.Path);
    if (AddPartTree(APkg, ACarry, AState, r.Path, -1) && fresh) ACarry.PackageRels.push_back({"", r.Type, r.Path});
  }
}

// Whether an attribute names a relationship of its part by id: r:id, r:embed, r:link,
// o:relid and the like, under any prefix.
bool NamesRelationship(const pugi::xml_attribute& AAttr) {
  const std::string_view n = AAttr.name();
  const size_t c = n.find(':');
  if (c == std::string_view::npos || n.substr(0, c) == "xmlns") return false;
  const std::string_view local = n.substr(c + 1);
  return local == "id" || local == "embed" || local == "link" || local == "pict" || local == "relid" ||
         local == "dm" || local == "lo" || local == "qs" || local == "cs";
}

// What of a carried part can go alone when AUser, an element of it, names a part that
// is not there: a drawing's anchor (a picture, shape or frame with its place), a chart's
// link to its data, its user shapes or a picture fill. None in any other part, which
// then goes whole.
pugi::xml_node DroppableUser(const TPart& AOwner, const pugi::xml_node& AUser) {
  if (AOwner.Kind == TPart::pkDrawing) {
    // The child of the part's root element that holds it.
    const pugi::xml_node document = AUser.root();
    for (pugi::xml_node n = AUser; n; n = n.parent())
      if (n.parent() && n.parent().parent() == document) return n;
  } else if (AOwner.Kind == TPart::pkChart) {
    for (pugi::xml_node n = AUser; n && n.type() == pugi::node_element; n = n.parent()) {
      const std::string_view l = Xlsx::LocalName(n);
      if (l == "externalData" || l == "userShapes" || l == "blipFill") return n;
    }
  }
  return {};
}

// The name an element of a drawing goes by ("Picture 2"), or its tag.
std::string ElementName(const pugi::xml_node& AElement) {
  std::string name;
  ForElements(AElement, [&](const pugi::xml_node& n) {
    if (name.empty() && Xlsx::LocalName(n) == "cNvPr") name = n.attribute("name").value();
  });
  return name.empty() ? "<" + std::string(AElement.name()) + ">" : name;
}

// No relationship of a carried part points at nothing in the report, which readers
// refuse; each is judged on its own. A hyperlink names a place or an address and stays
// as it is. One to a part the writer makes (the workbook, a sheet, the styles) is
// removed, unless the writer makes that part under that name; so is a second one of an
// id. One to a part that is not there goes alone when nothing of its part uses it, and
// with the elements that use it where those can go alone (a picture whose image is
// missing), each named; otherwise the part goes, and what needs that part in turn (up
// to the sheet's block or the workbook's relationship). Last, a part that nothing
// carried names any more (a chart of a drawing left out) goes too.
void DropDanglingRels(TCarryOver& ACarry, TCaptureState& AState, const TTrace& ATrace) {
  const std::set<std::string> made = {"xl/workbook.xml", "xl/styles.xml"};
  auto templateName = [&](const std::string& AStored) {
    auto from = AState.StoredFrom.find(AStored);
    return from == AState.StoredFrom.end() ? AStored : from->second;
  };
  for (;;) {
    std::map<std::string, size_t> at;  // stored name to position
    for (size_t i = 0; i < ACarry.Parts.size(); ++i) at.emplace(ACarry.Parts[i].Path, i);
    std::set<std::string> gone;  // stored names of parts left out in this round
    for (TPart& p : ACarry.Parts) {
      const size_t slash = p.Path.rfind("_rels/");
      if (slash == std::string::npos || !StrUtils::EndsWith(p.Path, ".rels")) continue;
      const std::string owner = p.Path.substr(0, slash) + p.Path.substr(slash + 6, p.Path.size() - slash - 6 - 5);
      const auto own = at.find(owner);
      EditXml(p.Data, [&](pugi::xml_document& doc) {
        pugi::xml_node root = doc.document_element();
        auto target = [&](const pugi::xml_node& n) { return Xlsx::ResolvePartPath(owner, Xlsx::Attr(n, "Target")); };
        auto sound = [&](const pugi::xml_node& n) {
          return Xlsx::Attr(n, "TargetMode") == "External" || StrUtils::EndsWith(Xlsx::Attr(n, "Type"), "/hyperlink") ||
                 at.count(target(n)) || made.count(target(n));
        };
        std::set<std::string, std::less<>> soundIds, ids;
        for (pugi::xml_node n : root.children())
          if (n.type() == pugi::node_element && sound(n)) soundIds.emplace(Xlsx::Attr(n, "Id"));
        std::set<pugi::xml_node> cut;
        std::map<std::string, std::string> missing;  // id to the part it names
        for (pugi::xml_node n : root.children()) {
          if (n.type() != pugi::node_element) continue;
          const std::string id(Xlsx::Attr(n, "Id"));
          const bool ok = sound(n);
          // Readers take one relationship of an id, or refuse both: the first sound one stays.
          if (ids.count(id) || (!ok && soundIds.count(id))) {
            ATrace("relationship " + id + " of " + owner + " not carried over: another of that id is");
            cut.insert(n);
            continue;
          }
          ids.insert(id);
          if (ok) continue;
          const std::string to = target(n);
          if (IsWriterPart(to)) {
            ATrace("relationship of " + owner + " to " + to + " not carried over: the report makes that part anew");
            cut.insert(n);
          } else {
            missing.emplace(id, to);
          }
        }
        if (!missing.empty() && own != at.end()) {
          TPart& o = ACarry.Parts[own->second];
          bool whole = !IsXmlName(owner), parsed = false;
          std::string needed;  // the missing part that makes the whole part go
          std::vector<TUnkept> dropped;
          if (!whole)
            EditXml(o.Data, [&](pugi::xml_document& odoc) {
              parsed = true;
              std::vector<std::pair<pugi::xml_node, std::string>> users;  // element, the part it names
              ForElements(odoc, [&](const pugi::xml_node& n) {
                for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
                  if (NamesRelationship(a))
                    if (auto m = missing.find(a.value()); m != missing.end()) users.emplace_back(n, m->second);
              });
              std::set<pugi::xml_node> drop;
              std::vector<std::pair<pugi::xml_node, std::string>> order;
              for (const auto& [user, to] : users) {
                const pugi::xml_node d = DroppableUser(o, user);
                if (!d) {
                  whole = true;
                  needed = to;
                  return false;
                }
                if (drop.insert(d).second) order.emplace_back(d, to);
              }
              for (const auto& [d, to] : order) {
                dropped.push_back({templateName(owner), o.SheetName, TUnkept::ukElement, TUnkept::uwNeedsMissing, to,
                                   ElementName(d)});
                d.parent().remove_child(d);
              }
              return !order.empty();
            });
          if (whole || !parsed) {
            if (needed.empty()) needed = missing.begin()->second;
            ATrace("part " + owner + " not carried over: it uses " + needed + ", which the report does not hold");
            AState.Failed[templateName(owner)] = TFault{TUnkept::uwNeedsMissing, needed};
            gone.insert(owner);
            gone.insert(p.Path);
            return false;
          }
          for (const TUnkept& u : dropped)
            ATrace("element \"" + u.Element + "\" of " + owner + " not carried over: it uses " + u.Detail +
                   ", which the report does not hold");
          AState.Elements.insert(AState.Elements.end(), dropped.begin(), dropped.end());
          // What no element uses any more, or never did, goes alone.
          for (pugi::xml_node n : root.children())
            if (n.type() == pugi::node_element && missing.count(std::string(Xlsx::Attr(n, "Id"))) && !sound(n))
              cut.insert(n);
        }
        for (pugi::xml_node n : cut) root.remove_child(n);
        return !cut.empty();
      });
    }
    if (gone.empty()) {
      // Parts that nothing carried names any more: what only a part left out used.
      std::set<std::string> named;
      for (const TPart& p : ACarry.Parts) {
        const size_t slash = p.Path.rfind("_rels/");
        if (slash == std::string::npos || !StrUtils::EndsWith(p.Path, ".rels")) continue;
        const std::string owner = p.Path.substr(0, slash) + p.Path.substr(slash + 6, p.Path.size() - slash - 6 - 5);
        if (!at.count(owner)) continue;
        for (const std::string& to : RelTargets(p.Data, owner)) named.insert(to);
      }
      for (const std::vector<TRel>* rels : {&ACarry.WorkbookRels, &ACarry.PackageRels})
        for (const TRel& r : *rels) named.insert(r.Path);
      for (const TSheetBlocks& b : ACarry.Sheets) {
        named.insert(b.Drawing);
        named.insert(b.ChartSheet);
        named.insert(b.Tables.begin(), b.Tables.end());
        for (const TRel& r : b.Rels) named.insert(r.Path);
      }
      for (const TPart& p : ACarry.Parts) {
        const size_t slash = p.Path.rfind("_rels/");
        const bool rels = slash != std::string::npos && StrUtils::EndsWith(p.Path, ".rels");
        const std::string owner =
            rels ? p.Path.substr(0, slash) + p.Path.substr(slash + 6, p.Path.size() - slash - 6 - 5) : "";
        if (rels ? at.count(owner) != 0 : named.count(p.Path) != 0) continue;
        if (!rels) {
          ATrace("part " + p.Path + " not carried over: nothing carried uses it");
          AState.Failed.emplace(templateName(p.Path), TFault{TUnkept::uwUserUnkept, ""});
        }
        gone.insert(p.Path);
      }
      if (gone.empty()) break;
    }
    for (const std::string& g : gone) AState.Carried.erase(templateName(g));
    ACarry.Parts.erase(std::remove_if(ACarry.Parts.begin(), ACarry.Parts.end(),
                                      [&](const TPart& p) { return gone.count(p.Path) != 0; }),
                       ACarry.Parts.end());
  }
  // What names a part no longer held goes with it.
  std::set<std::string> held;
  for (const TPart& p : ACarry.Parts) held.insert(p.Path);
  auto drop = [&](std::vector<TRel>& ARels) {
    ARels.erase(std::remove_if(ARels.begin(), ARels.end(), [&](const TRel& r) { return !held.count(r.Path); }),
                ARels.end());
  };
  drop(ACarry.WorkbookRels);
  drop(ACarry.PackageRels);
  for (TSheetBlocks& b : ACarry.Sheets) {
    if (!b.Drawing.empty() && !held.count(b.Drawing)) b.Drawing.clear();
    if (!b.ChartSheet.empty() && !held.count(b.ChartSheet)) b.ChartSheet.clear();
    b.Tables.erase(std::remove_if(b.Tables.begin(), b.Tables.end(), [&](const std::string& t) { return !held.count(t); }),
                   b.Tables.end());
    for (const TRel& r : b.Rels) {
      if (held.count(r.Path)) continue;
      const std::string quoted = "\"" + r.Id + "\"";
      for (std::string* block : {&b.LegacyDrawingHF, &b.Picture, &b.Controls})
        if (block->find(quoted) != std::string::npos) block->clear();
      if (b.LegacyDrawingRel == r.Id) b.LegacyDrawingRel.clear();
      if (b.PageSetupRel == r.Id) b.PageSetupRel.clear();
    }
    drop(b.Rels);
  }
}

}  // namespace

TCarryOver Capture(TZipReader& AZip, const std::function<std::string(int)>& ASheetName,
                   const std::function<void(const std::string&)>& ATrace) {
  TCarryOver r;
  TCaptureState state;
  try {
    TPackage pkg(AZip);
    r.MacroEnabled = pkg.Has("xl/vbaProject.bin") ||
                     pkg.TypeOf("xl/workbook.xml").first.find("macroEnabled") != std::string::npos;
    const std::vector<TSheetPart> sheets = SheetParts(pkg, r, ATrace);
    r.Sheets.resize(sheets.size());
    for (const char* fixed : {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                              "xl/styles.xml", "xl/sharedStrings.xml"})
      state.Rewritten.insert(fixed);
    for (size_t i = 0; i < sheets.size(); ++i) {
      const std::string name = ASheetName(int(i));
      if (!sheets[i].Chart) {
        CaptureSheet(pkg, r, state, int32_t(i), sheets[i].Path, name, ATrace);
      } else if (!state.Seen.count(sheets[i].Path)) {
        // A chart sheet stored where the writer puts its worksheets moves beside the
        // other chart sheets; its relationships' targets keep their folder depth.
        const std::string storeAs =
            IsWriterPart(sheets[i].Path) ? FreeName(pkg, state, "xl/chartsheets/sheet", ".xml") : "";
        if (AddPartTree(pkg, r, state, sheets[i].Path, int32_t(i), name, storeAs))
          r.Sheets[i].ChartSheet = storeAs.empty() ? sheets[i].Path : storeAs;
      }
    }
    CaptureBookParts(pkg, r, state, ATrace);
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
    DropDanglingRels(r, state, ATrace);
    // Whatever no relationship carried, and the writer does not make, is named, with
    // the reason when it could not be read.
    for (const std::string& name : pkg.Names()) {
      if (name.empty() || name.back() == '/' || state.Carried.count(name) || state.Rewritten.count(name)) continue;
      auto it = state.UnkeptSheet.find(name);
      TUnkept u{name, it == state.UnkeptSheet.end() ? std::string() : it->second};
      if (auto f = state.Failed.find(name); f != state.Failed.end()) {
        u.Why = f->second.Why;
        u.Detail = f->second.Detail;
      }
      r.Unkept.push_back(std::move(u));
    }
    r.Unkept.insert(r.Unkept.end(), state.Blocks.begin(), state.Blocks.end());
    r.Unkept.insert(r.Unkept.end(), state.Elements.begin(), state.Elements.end());
    r.Unkept.insert(r.Unkept.end(), state.Extensions.begin(), state.Extensions.end());
  } catch (const std::exception& e) {
    // Nothing is carried then, and every part beside the cells is named with the reason.
    ATrace(std::string("template parts not carried over: ") + e.what());
    TCarryOver none;
    none.MacroEnabled = r.MacroEnabled;
    for (const std::string& name : AZip.Names())
      if (!name.empty() && name.back() != '/' && !IsWriterPart(name))
        none.Unkept.push_back({name, "", TUnkept::ukPart, TUnkept::uwFailed, e.what()});
    none.Unkept.insert(none.Unkept.end(), state.Extensions.begin(), state.Extensions.end());
    return none;
  }
  return r;
}

}  // namespace ExcelCarryOver
