#include "Spreadsheet/XlsxReader.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Base/ZipPackage.h"

using Xlsx::Attr;
using Xlsx::Child;
using Xlsx::HasAttr;
using Xlsx::LocalName;
using Xlsx::NodeValue;
using Xlsx::RelsPathOf;
using Xlsx::ResolvePartPath;

namespace {

const char* const KDefective = "Defective internal structure of xlsx file.";
const char* const KBadAddress = "Invalid cell address in workbook file.";
const char* const KBadNumber = "Invalid number in workbook file.";
const char* const KRelWorksheet = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
const char* const KOutOfMemory = "Workbook is too large: there is not enough memory to read it.";
// Log lines kept per read; a hostile file must not grow the log without bound.
constexpr size_t KMaxLogLines = 200;
// A part streamed in pieces is inflated in steps of the piece size, but not less.
constexpr size_t KInflateMinStep = size_t(64) << 10;

// What the things a read makes take, as the budget counts them: a cell's record and
// its place in the sheet's order; a sheet with its first blocks; a shared string's
// place besides its text; a text of its own (a cell's, a string shown in cells) with
// the record that holds it; a small record or list entry (a relationship, a format).
constexpr uint64_t KCellBytes = sizeof(TCell) + sizeof(TCell*);
constexpr uint64_t KSheetBytes = sizeof(TsWorksheet) + 2048;
constexpr uint64_t KSharedStringBytes = 2 * sizeof(uint64_t);
constexpr uint64_t KRecordBytes = 64;
uint64_t TextBytes(uint64_t ALength) { return 64 + ALength; }

// What the document of an XML text takes while it is parsed: the text and the
// parser's copy of it, a node per element and per run of text between tags, and an
// attribute record per "=" (an upper bound: "=" inside text counts too).
uint64_t ParsedBytes(std::string_view AText) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t n = AText.size();
  uint64_t nodes = 1, attrs = 0;
  // Counted in runs of a fixed length into byte-wide sums (a byte adds one at most),
  // which the compiler keeps in vector registers: sums of 64 bits per byte cost more
  // than the parse of a sheet's rows.
  constexpr size_t KRun = 240;
  auto count = [p](size_t i, uint8_t& ANodes, uint8_t& AAttrs) {
    const uint8_t c = p[i], d = p[i + 1];
    const uint8_t open = c == '<', close = c == '>', slash = d == '/', lt = d == '<';
    ANodes += uint8_t((open & ~slash) | (close & ~lt)) & 1;
    AAttrs += uint8_t(c == '=');
  };
  size_t i = 0;
  for (; i + KRun < n; i += KRun) {
    uint8_t runNodes = 0, runAttrs = 0;
    for (size_t k = 0; k < KRun; ++k) count(i + k, runNodes, runAttrs);
    nodes += runNodes;
    attrs += runAttrs;
  }
  uint8_t runNodes = 0, runAttrs = 0;
  for (; i + 1 < n; ++i) count(i, runNodes, runAttrs);
  nodes += runNodes;
  attrs += runAttrs;
  return 2 * uint64_t(n) + nodes * 64 + attrs * 40;
}

std::optional<double> Num(std::string_view s) { return StrUtils::ParseNumber(s); }

std::optional<int64_t> Int(std::string_view s) {
  auto v = StrUtils::ParseInt(StrUtils::TrimView(s));
  if (v) return v;
  // Some writers put integral attributes as "2.0".
  auto d = StrUtils::ParseNumber(s);
  if (d && std::fabs(*d) < 9e15 && *d == std::floor(*d)) return int64_t(*d);
  return std::nullopt;
}

double NumOrThrow(std::string_view s) {
  auto v = Num(s);
  if (!v) throw ESpreadsheetError(KBadNumber);
  return *v;
}

bool IsOne(const pugi::xml_node& n, const char* a) { return Attr(n, a) == "1" || Attr(n, a) == "true"; }

// Whether an element's local name is ALocal: the unprefixed name, as nearly every
// file writes it, is checked first without measuring the name.
bool IsElement(const pugi::xml_node& ANode, std::string_view ALocal) {
  if (ANode.type() != pugi::node_element) return false;
  const char* n = ANode.name();
  size_t i = 0;
  while (i < ALocal.size() && n[i] == ALocal[i]) ++i;
  if (i == ALocal.size() && n[i] == '\0') return true;
  return LocalName(ANode) == ALocal;
}

// Iterates the element children of a node with the local name (prefix ignored).
template <class F>
void ForChildren(const pugi::xml_node& ANode, std::string_view AName, F AFunc) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == AName) AFunc(c);
}

std::string LfToCrLf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out += '\r';
    out += s[i];
  }
  return out;
}

// The texts of the "t" children of a node, joined (for "si", "is" and runs).
void AppendTexts(std::string& AOut, const pugi::xml_node& ANode) {
  ForChildren(ANode, "t", [&](const pugi::xml_node& t) { AOut += t.text().get(); });
}

// A rich text: the "t" child, or the run texts joined.
std::string RichText(const pugi::xml_node& ANode) {
  std::string s;
  if (pugi::xml_node t = Child(ANode, "t")) {
    s = t.text().get();
  } else {
    ForChildren(ANode, "r", [&](const pugi::xml_node& r) { AppendTexts(s, r); });
  }
  return s;
}

// A pugixml writer into a string.
struct TTextOut : pugi::xml_writer {
  std::string Text;
  void write(const void* AData, size_t ASize) override { Text.append(static_cast<const char*>(AData), ASize); }
};

// The element as text that stands alone in a part whose default namespace is the main
// one: each other namespace it uses (a prefix of its elements or attributes, or a
// default of its own) declared on it as its ancestors (the styles part's root) declare it.
std::string StandAlone(const pugi::xml_node& ANode) {
  pugi::xml_document doc;
  pugi::xml_node copy = doc.append_copy(ANode);
  std::set<std::string> used;
  auto note = [&used](std::string_view AName, bool AElement) {
    const size_t colon = AName.find(':');
    if (colon == std::string_view::npos && !AElement) return;  // an unprefixed attribute has no namespace
    const std::string prefix(colon == std::string_view::npos ? std::string_view() : AName.substr(0, colon));
    if (prefix != "xml" && prefix != "xmlns") used.insert(prefix);
  };
  std::vector<pugi::xml_node> todo{copy};
  while (!todo.empty()) {
    pugi::xml_node n = todo.back();
    todo.pop_back();
    if (n.type() != pugi::node_element) continue;
    note(n.name(), true);
    for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) note(a.name(), false);
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) todo.push_back(c);
  }
  for (const std::string& prefix : used) {
    const std::string decl = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
    if (copy.attribute(decl.c_str())) continue;
    for (pugi::xml_node up = ANode.parent(); up; up = up.parent())
      if (pugi::xml_attribute a = up.attribute(decl.c_str())) {
        if (!prefix.empty() || std::string_view(a.value()) != Xlsx::NsMain)
          copy.append_attribute(decl.c_str()).set_value(a.value());
        break;
      }
  }
  TTextOut out;
  copy.print(out, "", pugi::format_raw);
  return out.Text;
}

// The runs of a rich text ("si" or "is") as a shared string takes them back: the
// element's children, their element names without prefix (the main namespace, the
// default of the part they go into), characters XML cannot hold left out. Empty for a
// text that is plain however it is cut: only runs with properties and phonetic texts
// make it rich.
std::string RichRuns(const pugi::xml_node& ANode) {
  bool rich = false;
  for (pugi::xml_node c = ANode.first_child(); c && !rich; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    const std::string_view n = LocalName(c);
    rich = n == "rPh" || n == "phoneticPr" || (n == "r" && Child(c, "rPr"));
  }
  if (!rich) return {};
  pugi::xml_document doc;
  pugi::xml_node holder = doc.append_child("holder");
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element) holder.append_copy(c);
  std::vector<pugi::xml_node> todo(holder.begin(), holder.end());
  while (!todo.empty()) {
    pugi::xml_node n = todo.back();
    todo.pop_back();
    if (n.type() != pugi::node_element) continue;
    n.set_name(std::string(LocalName(n)).c_str());
    for (pugi::xml_attribute a = n.first_attribute(); a;) {
      pugi::xml_attribute next = a.next_attribute();
      const std::string_view name = a.name();
      if (name == "xmlns" || StrUtils::StartsWith(name, "xmlns:")) n.remove_attribute(a);
      a = next;
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) todo.push_back(c);
  }
  TTextOut out;
  for (pugi::xml_node c = holder.first_child(); c; c = c.next_sibling())
    c.print(out, "", pugi::format_raw | pugi::format_skip_control_chars);
  return StrUtils::IsValidUtf8(out.Text) ? std::move(out.Text) : std::string();
}

TsErrorValue ErrorFromText(std::string_view s, bool& AKnown) {
  static const std::pair<const char*, TsErrorValue> kErrors[] = {
      {"#NULL!", errEmptyIntersection}, {"#DIV/0!", errDivideByZero}, {"#VALUE!", errWrongType},
      {"#REF!", errIllegalRef},         {"#NAME?", errWrongName},     {"#NUM!", errOverflow},
      {"#N/A", errArgError}};
  for (const auto& [t, e] : kErrors)
    if (s == t) {
      AKnown = true;
      return e;
    }
  AKnown = false;
  return errOK;
}

// Finds where a part may be cut: the start and the end of its first element named
// AContainer (any name when empty) at depth AContainerDepth (0 for the root), and the
// ends of that element's children named AItem ("sheetData" of a sheet and its rows,
// the root of the shared strings and its strings). Markup inside comments, CDATA
// sections, processing instructions and quoted attribute values is only text and is
// skipped. The part's bytes come in one buffer that grows at its end; the caller may
// drop a prefix it has handed on (Drop).
class TPartCutScanner {
 public:
  enum TEvent { evMore, evContainerStart, evContainerEnd, evItemEnd };
  struct THit {
    TEvent Event = evMore;
    size_t Begin = 0, End = 0;  // the tag's "<" and the byte after its ">"
    bool SelfClosing = false;
  };

  TPartCutScanner(const std::string& APartName, std::string_view AContainer, int AContainerDepth,
                  std::string_view AItem)
      : FPartName(APartName), FContainer(AContainer), FItem(AItem), FContainerDepth(AContainerDepth) {}

  // The next event at or after where the last call stopped; evMore when the buffer
  // ends first (the same buffer, grown, goes on from there).
  THit Next(std::string_view B) {
    for (;;) {
      switch (FState) {
        case stText: {
          // Texts between tags are mostly short: a plain loop beats a call per text.
          const char* p = B.data() + FPos;
          const char* end = B.data() + B.size();
          while (p < end && *p != '<') ++p;
          if (p == end) {
            FPos = B.size();
            return {};
          }
          FStart = size_t(p - B.data());
          FState = stOpen;
          break;
        }
        case stOpen: {
          std::string_view rest = B.substr(FStart);
          if (rest.size() < 2) return {};
          if (rest[1] == '?') {
            Enter(stPI, FStart + 2);
          } else if (rest[1] != '!') {
            FQuote = 0;
            Enter(stTag, FStart + 1);
          } else if (rest.size() < 4) {
            return {};
          } else if (rest.substr(0, 4) == "<!--") {
            Enter(stComment, FStart + 4);
          } else if (rest.size() < 9) {
            return {};
          } else if (rest.substr(0, 9) == "<![CDATA[") {
            Enter(stCData, FStart + 9);
          } else if (rest.substr(0, 9) == "<!DOCTYPE") {
            Xlsx::RefuseDtd(FPartName);
          } else {
            Enter(stDecl, FStart + 2);
          }
          break;
        }
        case stComment:
          if (!Skip(B, "-->")) return {};
          break;
        case stCData:
          if (!Skip(B, "]]>")) return {};
          break;
        case stPI:
          if (!Skip(B, "?>")) return {};
          break;
        case stDecl:
          if (!Skip(B, ">")) return {};
          break;
        case stTag: {
          size_t gt = TagEnd(B);
          if (gt == std::string_view::npos) return {};
          FState = stText;
          FPos = gt + 1;
          THit hit = Tag(B, gt);
          if (hit.Event != evMore) return hit;
          break;
        }
      }
    }
  }

  void Drop(size_t ACount) {
    FPos -= ACount;
    FStart = FStart >= ACount ? FStart - ACount : 0;
  }

 private:
  enum TState { stText, stOpen, stTag, stComment, stCData, stPI, stDecl };

  void Enter(TState AState, size_t APos) {
    FState = AState;
    FPos = APos;
  }

  // Past the closing text of a comment, CDATA section and the like; false when the
  // buffer ends first (the search then goes on where it could still begin).
  bool Skip(std::string_view B, std::string_view AClose) {
    size_t at = B.find(AClose, FPos);
    if (at == std::string_view::npos) {
      FPos = std::max(FPos, B.size() >= AClose.size() ? B.size() - AClose.size() + 1 : size_t(0));
      return false;
    }
    FPos = at + AClose.size();
    FState = stText;
    return true;
  }

  // The ">" that ends the tag at FStart, outside quoted attribute values; npos when
  // the buffer ends first.
  size_t TagEnd(std::string_view B) {
    const char* data = B.data();
    size_t i = FPos, n = B.size();
    char quote = FQuote;
    for (; i < n; ++i) {
      char c = data[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        FQuote = 0;
        return i;
      } else if (c == '"' || c == '\'') {
        quote = c;
      }
    }
    FPos = n;
    FQuote = quote;
    return std::string_view::npos;
  }

  // A whole tag from FStart to AGt: its depth, and whether it is one of the places
  // the caller wants.
  THit Tag(std::string_view B, size_t AGt) {
    bool end = B[FStart + 1] == '/';
    bool self = !end && B[AGt - 1] == '/';
    // The local name, looked at only for tags at the depths that matter (most tags of
    // a sheet are its cells' and values').
    auto name = [&] {
      size_t n = FStart + 1 + (end ? 1 : 0), e = n, colon = n;
      for (; e < AGt && B[e] != ' ' && B[e] != '/' && B[e] != '>' && !StrUtils::IsBlank(B[e]); ++e)
        if (B[e] == ':' && colon == n) colon = e + 1;
      return B.substr(colon, e - colon);
    };
    THit hit{evMore, FStart, AGt + 1, self};
    if (end) {
      --FDepth;
      if (FInContainer && FDepth == FContainerDepth + 1 && name() == FItem) {
        hit.Event = evItemEnd;
      } else if (FInContainer && FDepth == FContainerDepth && name() == FSeenName) {
        FInContainer = false;
        hit.Event = evContainerEnd;
      }
      return hit;
    }
    if (!FSeenContainer && FDepth == FContainerDepth && (FContainer.empty() || name() == FContainer)) {
      FSeenContainer = true;
      FSeenName = std::string(name());
      FInContainer = !self;
      hit.Event = evContainerStart;
    } else if (self && FInContainer && FDepth == FContainerDepth + 1 && name() == FItem) {
      hit.Event = evItemEnd;
    }
    if (!self) ++FDepth;
    return hit;
  }

  std::string FPartName;
  std::string_view FContainer, FItem;
  int64_t FContainerDepth;
  std::string FSeenName;  // the container's local name as met
  TState FState = stText;
  size_t FPos = 0;    // where scanning goes on
  size_t FStart = 0;  // the "<" of the construct being scanned
  char FQuote = 0;    // inside a quoted attribute value: its quote
  int64_t FDepth = 0;
  bool FSeenContainer = false, FInContainer = false;
};

}  // namespace

void RegisterXlsxFormat() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterSpreadFormat([](TsWorkbook* wb) { return std::make_unique<TsSpreadOOXMLReader>(wb); },
                         [](TsWorkbook* wb) { return std::make_unique<TsSpreadOOXMLWriter>(wb); }, sfOOXML);
  });
}

namespace {
// Start-up registration of this unit.
const bool KRegistered = (RegisterXlsxFormat(), true);
}  // namespace

TsSpreadOOXMLReader::TsSpreadOOXMLReader(TsWorkbook* AWorkbook) : TsCustomSpreadReader(AWorkbook) {
  AddBuiltinNumFormats();
}

TsSpreadOOXMLReader::~TsSpreadOOXMLReader() = default;

void TsSpreadOOXMLReader::AddBuiltinNumFormats() {
  std::vector<std::string> codes;
  AddBuiltinBiffFormats(codes, FWorkbook->FormatSettings, 163);
  for (size_t i = 0; i < codes.size(); ++i) FNumFormatCodes[int64_t(i)] = codes[i];
  FFirstNumFormatIndexInFile = 164;
}

void TsSpreadOOXMLReader::ReadFromStream(const std::string&) {
  throw ESpreadsheetError(
      "[TsSpreadOOXMLReader.ReadFromStream] Method not implemented. Use \"ReadFromFile\" instead.");
}

void TsSpreadOOXMLReader::ReadFromFile(const std::string& AFileName) {
  // Parts are inflated from the file where they lie: the package is not held whole
  // beside the cells made from it.
  Guarded([&] { return TZipReader::OpenFile(AFileName, ZipLimits()); });
}

void TsSpreadOOXMLReader::ReadFromBuffer(std::string AData) {
  Guarded([&] { return TZipReader::FromBuffer(std::move(AData), ZipLimits()); });
}

TZipLimits TsSpreadOOXMLReader::ZipLimits() const {
  // The budget decides how much XML a package may hold; the package layer keeps
  // its own checks on names and compression ratios.
  return PackageLimits(FWorkbook->ReadBudget.MaxXmlBytes);
}

void TsSpreadOOXMLReader::Guarded(const std::function<TZipReader()>& AOpen) {
  try {
    TZipReader zip = AOpen();
    const TsReadBudget& b = FWorkbook->ReadBudget;
    const uint64_t size = zip.PackageSize();
    const uint64_t scaled = b.MemoryPerPackageByte && size > UINT64_MAX / b.MemoryPerPackageByte
                                ? UINT64_MAX
                                : size * b.MemoryPerPackageByte;
    FMemoryBudget = std::max(b.MinMemoryBytes, scaled);
    ReadPackage(zip);
    if (FWorkbook->OnPackageRead) FWorkbook->OnPackageRead(zip);
  } catch (const std::bad_alloc&) {
    // What was read so far goes, so that there is room to report the failure.
    FWorksheet = nullptr;
    FWorkbook->RemoveAllWorksheets();
    FSharedText = std::string();
    FSharedEnds = {};
    FSharedCells = {};
    FSharedFormulaBaseList.clear();
    FHyperlinkList = {};
    throw ESpreadsheetError(KOutOfMemory);
  }
}

void TsSpreadOOXMLReader::TakeXml(TZipReader& AZip, const std::string& AName) {
  std::optional<uint64_t> size = AZip.EntrySize(AName);
  if (!size) return;
  FXmlBytes += *size;
  if (FXmlBytes > FWorkbook->ReadBudget.MaxXmlBytes)
    throw ESpreadsheetError(ESpreadsheetError::srTooLarge,
                            "Workbook is too large: its parts inflate to more than " +
                                std::to_string(FWorkbook->ReadBudget.MaxXmlBytes >> 20) + " MiB of XML.",
                            "", 0);
}

void TsSpreadOOXMLReader::Spend(uint64_t ABytes, const char* AWhat) {
  FMemorySpent += ABytes;
  CheckMemory(AWhat);
}

void TsSpreadOOXMLReader::CheckMemory(const std::string& AWhat) const {
  const uint64_t cells = FCellsInEarlierSheets + (FWorksheet ? FWorksheet->GetCellCount() : 0);
  if (FMemorySpent + FParseBytes + cells * KCellBytes > FMemoryBudget)
    throw ESpreadsheetError(ESpreadsheetError::srTooLarge,
                            "Workbook is too large: reading its " + AWhat + " would take more than " +
                                std::to_string(std::max<uint64_t>(FMemoryBudget >> 20, 1)) + " MiB of memory.",
                            "", 0);
}

void TsSpreadOOXMLReader::CheckCellBudget() {
  if (FCellsInEarlierSheets + FWorksheet->GetCellCount() > FWorkbook->ReadBudget.MaxCells)
    throw ESpreadsheetError(ESpreadsheetError::srTooLarge,
                            "Workbook is too large: it holds more than " +
                                std::to_string(FWorkbook->ReadBudget.MaxCells) + " cells.",
                            "", 0);
  CheckMemory("cells");
}

void TsSpreadOOXMLReader::TParsed::Load(std::string_view AText, const std::string& APartName) {
  Reset();
  FBytes = ParsedBytes(AText);
  FReader.FParseBytes += FBytes;
  FReader.CheckMemory("part " + APartName);
  Xlsx::LoadXmlPart(FDoc, AText, APartName);
}

void TsSpreadOOXMLReader::TParsed::Reset() {
  FDoc.reset();
  FReader.FParseBytes -= FBytes;
  FBytes = 0;
}

void TsSpreadOOXMLReader::Log(const std::string& AMsg) {
  if (FLogCount++ < KMaxLogLines) FWorkbook->AddErrorMsg(AMsg);
}

void TsSpreadOOXMLReader::ReadPackage(TZipReader& AZip) {
  auto load = [&](TParsed& doc, const std::string& name) {
    TakeXml(AZip, name);
    std::optional<std::string> text = AZip.Read(name);
    if (!text) return false;
    doc.Load(*text, name);
    return true;
  };
  {
    TParsed doc(*this);
    if (load(doc, "xl/theme/theme1.xml")) ReadThemeElements(Child(doc.Root(), "themeElements"));
  }
  ReadSharedStringsPart(AZip);
  TParsed wbDoc(*this);
  if (!load(wbDoc, "xl/workbook.xml")) throw ESpreadsheetError(KDefective);
  pugi::xml_node wbRoot = wbDoc.Root();
  ReadDateMode(Child(wbRoot, "workbookPr"));
  // Sheet parts by relationship; a sheet whose relationship is missing falls back to
  // its position ("sheetN.xml"), and a chart sheet becomes an empty sheet.
  std::map<std::string, std::pair<std::string, std::string>> wbRels;  // id -> (type, path)
  {
    TParsed doc(*this);
    if (load(doc, "xl/_rels/workbook.xml.rels"))
      ForChildren(doc.Root(), "Relationship", [&](const pugi::xml_node& r) {
        auto& rel = wbRels[std::string(Attr(r, "Id"))];
        rel = {std::string(Attr(r, "Type")), ResolvePartPath("xl/workbook.xml", Attr(r, "Target"))};
        Spend(KRecordBytes + rel.first.size() + rel.second.size(), "workbook relationships");
      });
  }
  struct TSheetEntry {
    std::string Name, Path;
    bool Worksheet = true;
  };
  std::vector<TSheetEntry> sheets;
  ForChildren(Child(wbRoot, "sheets"), "sheet", [&](const pugi::xml_node& s) {
    TSheetEntry e;
    e.Name = std::string(Attr(s, "name"));
    auto it = wbRels.find(std::string(Attr(s, "r:id")));
    if (it != wbRels.end() && AZip.Has(it->second.second)) {
      e.Path = it->second.second;
      e.Worksheet = it->second.first == KRelWorksheet;
    } else {
      e.Path = "xl/worksheets/sheet" + std::to_string(sheets.size() + 1) + ".xml";
    }
    // What the sheet will cost once made, taken now: a list of sheets is small in a
    // package, the sheets it names are not.
    Spend(KSheetBytes + e.Name.size() + e.Path.size(), "sheets");
    sheets.push_back(std::move(e));
  });
  wbDoc.Reset();
  // One part read for many sheets would multiply what a small package makes.
  {
    std::set<std::string> parts;
    for (const TSheetEntry& e : sheets)
      if (e.Worksheet && !parts.insert(e.Path).second)
        throw ESpreadsheetError("Two sheets of the workbook name the same part " + e.Path + ".");
  }
  {
    TParsed doc(*this);
    if (load(doc, "xl/styles.xml")) {
      pugi::xml_node root = doc.Root();
      ReadPalette(Child(root, "colors"));
      ReadFonts(Child(root, "fonts"));
      ReadFills(Child(root, "fills"));
      ReadBorders(Child(root, "borders"));
      ReadNumFormats(Child(root, "numFmts"));
      ReadCellStyleXfs(Child(root, "cellStyleXfs"));
      ReadCellXfs(Child(root, "cellXfs"));
      ReadCellStyles(Child(root, "cellStyles"));
    }
  }
  FXfInfo.assign(size_t(FCellFormatList.Count()), TXfInfo{});
  for (const TSheetEntry& entry : sheets) {
    if (FWorksheet) FCellsInEarlierSheets += FWorksheet->GetCellCount();
    FWorksheet = FWorkbook->AddWorksheet(entry.Name, true);
    FSharedFormulaBaseList.clear();
    FHyperlinkList.clear();
    FSheetPath = entry.Path;
    if (!entry.Worksheet) continue;
    try {
      ReadSheetPart(AZip, entry.Path);
    } catch (EPackageError& e) {
      // The sheet by its name: its part's name says little to the user.
      if (e.Sheet.empty()) e.Sheet = entry.Name;
      throw;
    } catch (ESpreadsheetError& e) {
      if (e.Reason == ESpreadsheetError::srTooLarge && e.Sheet.empty()) e.Sheet = entry.Name;
      throw;
    }

    std::string commentsName;
    TParsed rels(*this);
    std::string relsPath = RelsPathOf(entry.Path);
    if (load(rels, relsPath)) {
      pugi::xml_node first = Child(rels.Root(), "Relationship");
      commentsName = FindCommentsFileName(first);
      ReadHyperlinkRels(first);
      KeepTables(AZip, first);
    } else if (sheets.size() == 1) {
      commentsName = "xl/comments1.xml";
    }
    rels.Reset();
    if (!commentsName.empty()) {
      TParsed cdoc(*this);
      if (load(cdoc, commentsName)) ReadComments(Child(cdoc.Root(), "commentList"));
      CheckCellBudget();
    }
    ApplyHyperlinks();
  }
  FWorksheet = nullptr;
}

// ---------------------------------------------------------------------------
// Theme, shared strings, workbook settings

void TsSpreadOOXMLReader::ReadThemeElements(const pugi::xml_node& ANode) {
  ForChildren(ANode, "clrScheme", [&](const pugi::xml_node& scheme) {
    FThemeColors.clear();
    for (pugi::xml_node c = scheme.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      pugi::xml_node v = c.first_child();
      while (v && v.type() != pugi::node_element) v = v.next_sibling();
      std::string_view ln = LocalName(c);
      // dk1 and lt1 usually name a system colour whose last value is lastClr; one
      // given as an RGB colour carries val instead and must not shift the others.
      std::string_view val = (ln == "dk1" || ln == "lt1") && HasAttr(v, "lastClr") ? Attr(v, "lastClr") : Attr(v, "val");
      if (val.empty()) continue;
      try {
        FThemeColors.push_back(HTMLColorStrToColor("#" + std::string(val)));
      } catch (const ESpreadsheetError&) {
        FThemeColors.push_back(scBlack);
      }
    }
  });
}

void TsSpreadOOXMLReader::ReadSharedStringsPart(TZipReader& AZip) {
  const std::string name = "xl/sharedStrings.xml";
  if (!AZip.Has(name)) return;
  // Read in pieces as the part inflates: a document of all its strings would take
  // many times what the strings take.
  std::string rest = StreamPart(AZip, name, "", 0, "si", [&](std::string_view APiece) {
    std::string text;
    text.reserve(APiece.size() + 12);
    text += "<sst>";
    text += APiece;
    text += "</sst>";
    TParsed doc(*this);
    doc.Load(text, name);
    ReadSharedStrings(doc.Root());
  });
  // What is left (the declaration and the emptied root) must still be sound XML.
  TParsed doc(*this);
  doc.Load(rest, name);
}

void TsSpreadOOXMLReader::ReadSharedStrings(const pugi::xml_node& ANode) {
  ForChildren(ANode, "si", [&](const pugi::xml_node& si) {
    std::string text = XmlText::DecodeXString(RichText(si));
    Spend(KSharedStringBytes + text.size(), "shared strings");
    FSharedText += text;
    FSharedEnds.push_back(FSharedText.size());
    FSharedCells.emplace_back();
    if (std::string runs = RichRuns(si); !runs.empty() && !text.empty()) {
      Spend(KRecordBytes + runs.size(), "shared strings");
      FSharedRuns.emplace(FSharedEnds.size() - 1, std::move(runs));
    }
  });
}

const TsCellText& TsSpreadOOXMLReader::SharedString(size_t AIndex) {
  TsCellText& t = FSharedCells[AIndex];
  const uint64_t from = AIndex ? FSharedEnds[AIndex - 1] : 0, to = FSharedEnds[AIndex];
  if (t.empty() && to > from) {
    Spend(TextBytes(to - from), "shared strings");
    const std::string_view text = std::string_view(FSharedText).substr(size_t(from), size_t(to - from));
    auto runs = FSharedRuns.find(AIndex);
    t = runs != FSharedRuns.end() ? TsCellText::WithRuns(text, runs->second) : TsCellText(text);
  }
  return t;
}

void TsSpreadOOXMLReader::ReadDateMode(const pugi::xml_node& ANode) {
  if (Attr(ANode, "date1904") == "1" || Attr(ANode, "date1904") == "true") FDateMode = dm1904;
  FWorkbook->Date1904 = FDateMode == dm1904;
  if (Attr(ANode, "hideZeros") == "1") FWorkbook->HideZeros = true;
}

// ---------------------------------------------------------------------------
// Styles

TsColor TsSpreadOOXMLReader::ReadColor(const pugi::xml_node& ANode) const {
  if (!ANode) return scBlack;
  if (Attr(ANode, "auto") == "1") return LocalName(ANode) == "fgColor" ? scBlack : scTransparent;
  if (HasAttr(ANode, "rgb")) {
    try {
      return HTMLColorStrToColor("#" + std::string(Attr(ANode, "rgb")));
    } catch (const ESpreadsheetError&) {
      return scBlack;  // a malformed colour is not worth failing the read
    }
  }
  if (HasAttr(ANode, "indexed")) {
    auto n = Int(Attr(ANode, "indexed"));
    if (n && *n >= 0 && *n <= 63 && *n < FPalette.Count()) return FPalette.GetColor(int32_t(*n));
    if (n && *n == 65) return scWhite;
    if (n && (*n == 67 || *n == 78)) return 0x808080;
    return scBlack;
  }
  if (HasAttr(ANode, "theme")) {
    auto n = Int(Attr(ANode, "theme"));
    if (!n || *n < 0 || *n >= int64_t(FThemeColors.size())) return scBlack;
    int64_t i = *n;
    if (i == 0) i = 1;
    else if (i == 1) i = 0;
    else if (i == 2) i = 3;
    else if (i == 3) i = 2;
    if (size_t(i) >= FThemeColors.size()) return scBlack;
    TsColor c = FThemeColors[size_t(i)];
    if (auto t = Num(Attr(ANode, "tint"))) c = TintedColor(c, *t);
    return c;
  }
  return scBlack;
}

void TsSpreadOOXMLReader::ReadPalette(const pugi::xml_node& ANode) {
  FPalette.Clear();
  FPalette.AddBuiltinColors();
  FPalette.AddExcelColors();
  int32_t n = 0;
  ForChildren(ANode, "indexedColors", [&](const pugi::xml_node& ic) {
    ForChildren(ic, "rgbColor", [&](const pugi::xml_node& rc) {
      if (Attr(rc, "rgb").empty()) return;
      TsColor c = ReadColor(rc);
      if (n < FPalette.Count()) FPalette.SetColor(n, c);
      else FPalette.AddColor(c);
      ++n;
    });
  });
}

void TsSpreadOOXMLReader::ReadFonts(const pugi::xml_node& ANode) {
  const TsFont* def = FWorkbook->GetDefaultFont();
  for (pugi::xml_node f = ANode.first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element) continue;
    auto font = def ? std::make_unique<TsFont>(*def) : std::make_unique<TsFont>("Arial", 10.0f, TsFontStyles{}, scBlack);
    for (pugi::xml_node c = f.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      std::string_view n = LocalName(c);
      std::string_view val = Attr(c, "val");
      if (n == "name") {
        if (!val.empty()) font->FontName = std::string(val);
      } else if (n == "sz") {
        if (auto v = Num(val); v && *v > 0 && *v < 10000) font->Size = float(*v);
      } else if (n == "b" || n == "i" || n == "u" || n == "strike") {
        // Off only for "false" and "0"; u val="none" means no underline either.
        if (val == "false" || val == "0" || val == "none") continue;
        font->Style.Include(n == "b" ? fssBold : n == "i" ? fssItalic : n == "u" ? fssUnderline : fssStrikeOut);
      } else if (n == "color") {
        font->Color = ReadColor(c);
      }
    }
    font->Xml = StandAlone(f);
    // Font 0 is the workbook's default font: unstyled cells show in it, and row
    // heights count its lines.
    if (FFontList.empty()) {
      FWorkbook->SetDefaultFont(font->FontName, font->Size);
      FWorkbook->SetDefaultFontRecord(font->Xml);
    }
    Spend(KRecordBytes + sizeof(TsFont) + font->FontName.size() + 2 * font->Xml.size(), "fonts");
    FFontList.push_back(std::move(font));
  }
}

void TsSpreadOOXMLReader::ReadFills(const pugi::xml_node& ANode) {
  for (pugi::xml_node f = ANode.first_child(); f; f = f.next_sibling()) {
    if (f.type() != pugi::node_element) continue;
    pugi::xml_node pf = Child(f, "patternFill");
    if (!pf) {
      // A gradient fill: kept as "no fill" so later fills keep their ids.
      Spend(sizeof(TFillListData), "fills");
      FFillList.push_back(TFillListData{"none", scWhite, scBlack, {}});
      continue;
    }
    TFillListData d;
    d.PatternType = std::string(Attr(pf, "patternType"));
    pugi::xml_node fg = Child(pf, "fgColor"), bg = Child(pf, "bgColor");
    d.FgColor = fg ? ReadColor(fg) : scWhite;
    d.BgColor = bg ? ReadColor(bg) : scBlack;
    d.Xml = StandAlone(f);
    Spend(sizeof(TFillListData) + d.PatternType.size() + 2 * d.Xml.size(), "fills");
    FFillList.push_back(std::move(d));
  }
}

void TsSpreadOOXMLReader::ReadBorders(const pugi::xml_node& ANode) {
  auto lineStyle = [](std::string_view s) {
    for (size_t i = 0; i < Xlsx::LineStyleNames.size(); ++i)
      if (s == Xlsx::LineStyleNames[i]) return TsLineStyle(i);
    return lsThin;
  };
  ForChildren(ANode, "border", [&](const pugi::xml_node& b) {
    TBorderListData d;
    if (IsOne(b, "diagonalUp")) d.Borders.Include(cbDiagUp);
    if (IsOne(b, "diagonalDown")) d.Borders.Include(cbDiagDown);
    for (pugi::xml_node s = b.first_child(); s; s = s.next_sibling()) {
      if (s.type() != pugi::node_element || !HasAttr(s, "style")) continue;
      std::string_view n = LocalName(s);
      TsCellBorderStyle st{lineStyle(Attr(s, "style")), ReadColor(Child(s, "color"))};
      if (n == "left" || n == "start") {
        d.BorderStyles[cbWest] = st;
        d.Borders.Include(cbWest);
      } else if (n == "right" || n == "end") {
        d.BorderStyles[cbEast] = st;
        d.Borders.Include(cbEast);
      } else if (n == "top") {
        d.BorderStyles[cbNorth] = st;
        d.Borders.Include(cbNorth);
      } else if (n == "bottom") {
        d.BorderStyles[cbSouth] = st;
        d.Borders.Include(cbSouth);
      } else if (n == "diagonal") {
        d.BorderStyles[cbDiagUp] = st;
        d.BorderStyles[cbDiagDown] = st;
      }
    }
    if (!d.Borders.Empty()) d.Xml = StandAlone(b);
    Spend(sizeof(TBorderListData) + 2 * d.Xml.size(), "borders");
    FBorderList.push_back(std::move(d));
  });
}

void TsSpreadOOXMLReader::ReadNumFormats(const pugi::xml_node& ANode) {
  ForChildren(ANode, "numFmt", [&](const pugi::xml_node& n) {
    auto id = Int(Attr(n, "numFmtId"));
    if (!id || *id < 0 || *id > 0x7FFFFFFF) {
      Log("Invalid number format id in styles.");
      return;
    }
    std::string& code = FNumFormatCodes[*id];
    code = std::string(Attr(n, "formatCode"));
    // The entry, and the parsed form the workbook keeps of a code that cells use.
    Spend(4 * KRecordBytes + 2 * code.size(), "number formats");
  });
}

TsCellFormat TsSpreadOOXMLReader::ReadXf(const pugi::xml_node& AXf, bool AStyle) {
  // A style's record holds each part it names; which of them apply is said by its
  // apply attributes, kept as they are.
  auto on = [AStyle](const pugi::xml_node& xf, const char* a) {
    return AStyle || (Attr(xf, a) != "0" && Attr(xf, a) != "false");
  };
  const pugi::xml_node& xf = AXf;
  TsCellFormat fmt;
  if (HasAttr(xf, "numFmtId") && on(xf, "applyNumberFormat")) {
    auto id = Int(Attr(xf, "numFmtId"));
    auto it = id ? FNumFormatCodes.find(*id) : FNumFormatCodes.end();
    if (it == FNumFormatCodes.end()) {
      Log("Invalid number format id in styles.");
    } else if (!StrUtils::SameText(it->second, "General") &&
               !(it->second.empty() && *id == 0)) {
      // A built-in id without a code in our table is kept as that id.
      int idx = FWorkbook->NumFormatList().AddFormat(it->second, int32_t(*id));
      const TsNumFormatParams* p = FWorkbook->GetNumberFormat(idx);
      fmt.NumberFormatIndex = idx;
      fmt.NumberFormat = (p && !p->Sections.empty()) ? p->Sections[0].NumFormat : nfGeneral;
      fmt.NumberFormatStr = it->second;
      fmt.UsedFormattingFields.Include(uffNumberFormat);
    }
  }
  if (HasAttr(xf, "fontId") && on(xf, "applyFont")) {
    auto id = Int(Attr(xf, "fontId"));
    if (id && *id >= 0 && *id < int64_t(FFontList.size())) {
      // The file's font as it is, its record too: two records of one look stay two.
      const TsFont& f = *FFontList[size_t(*id)];
      int fi = FWorkbook->FindFont(f);
      if (fi < 0) fi = FWorkbook->AddFont(std::make_unique<TsFont>(f));
      fmt.FontIndex = fi;
      if (fi > 0) fmt.UsedFormattingFields.Include(uffFont);
    } else {
      Log("Invalid font id in styles.");
    }
  }
  if (HasAttr(xf, "fillId") && on(xf, "applyFill")) {
    auto id = Int(Attr(xf, "fillId"));
    if (id && *id >= 0 && *id < int64_t(FFillList.size())) {
      const TFillListData& d = FFillList[size_t(*id)];
      if (d.PatternType != "none") {
        fmt.Background.FgColor = d.FgColor;
        fmt.Background.BgColor = d.BgColor;
        for (size_t i = 0; i < Xlsx::FillPatternNames.size(); ++i)
          if (i != size_t(fsThickHatchDiag) && StrUtils::SameText(d.PatternType, Xlsx::FillPatternNames[i])) {
            fmt.Background.Style = TsFillStyle(i);
            fmt.Background.Xml = d.Xml;
            fmt.UsedFormattingFields.Include(uffBackground);
            break;
          }
      }
    } else {
      Log("Invalid fill id in styles.");
    }
  }
  if (HasAttr(xf, "borderId") && on(xf, "applyBorder")) {
    auto id = Int(Attr(xf, "borderId"));
    if (id && *id >= 0 && *id < int64_t(FBorderList.size())) {
      fmt.Border = FBorderList[size_t(*id)].Borders;
      fmt.BorderStyles = FBorderList[size_t(*id)].BorderStyles;
      fmt.BorderXml = FBorderList[size_t(*id)].Xml;
    } else {
      Log("Invalid border id in styles.");
    }
  }
  if (pugi::xml_node ext = Child(xf, "extLst")) fmt.ExtLst = StandAlone(ext);
  if (AStyle || (HasAttr(xf, "applyAlignment") && on(xf, "applyAlignment"))) {
    ForChildren(xf, "alignment", [&](const pugi::xml_node& a) {
      std::string_view h = Attr(a, "horizontal"), v = Attr(a, "vertical"), r = Attr(a, "textRotation");
      if (h == "left") fmt.HorAlignment = haLeft;
      else if (h == "center") fmt.HorAlignment = haCenter;
      else if (h == "right") fmt.HorAlignment = haRight;
      if (v == "top") fmt.VertAlignment = vaTop;
      else if (v == "center") fmt.VertAlignment = vaCenter;
      else if (v == "bottom") fmt.VertAlignment = vaBottom;
      if (IsOne(a, "wrapText")) fmt.UsedFormattingFields.Include(uffWordWrap);
      if (IsOne(a, "shrinkToFit")) fmt.UsedFormattingFields.Include(uffShrinkToFit);
      if (r == "90") fmt.TextRotation = rt90DegreeCounterClockwiseRotation;
      else if (r == "180") fmt.TextRotation = rt90DegreeClockwiseRotation;
      else if (r == "255") fmt.TextRotation = rtStacked;
      else fmt.TextRotation = trHorizontal;
      // What the fields above do not hold (any other angle, indent, justified or
      // distributed text, reading order) goes back as the file has it.
      fmt.AlignmentXml = StandAlone(a);
    });
  }
  if (!AStyle) {
    auto style = Int(Attr(xf, "xfId"));
    if (style && *style > 0 && *style < int64_t(FWorkbook->StyleFormats.size())) fmt.StyleIndex = int32_t(*style);
  }
  if (fmt.FontIndex > 0) fmt.UsedFormattingFields.Include(uffFont);
  if (!fmt.Border.Empty()) fmt.UsedFormattingFields.Include(uffBorder);
  if (fmt.HorAlignment != haDefault) fmt.UsedFormattingFields.Include(uffHorAlign);
  if (fmt.VertAlignment != vaDefault) fmt.UsedFormattingFields.Include(uffVertAlign);
  if (fmt.TextRotation != trHorizontal) fmt.UsedFormattingFields.Include(uffTextRotation);
  return fmt;
}

void TsSpreadOOXMLReader::ReadCellXfs(const pugi::xml_node& ANode) {
  ForChildren(ANode, "xf", [&](const pugi::xml_node& xf) {
    TsCellFormat fmt = ReadXf(xf, false);
    fmt.ID = FCellFormatList.Count();
    Spend(KRecordBytes + sizeof(TsCellFormat) + sizeof(TXfInfo) + 2 * fmt.AlignmentXml.size(), "cell formats");
    FCellFormatList.Add(fmt);
  });
}

void TsSpreadOOXMLReader::ReadCellStyleXfs(const pugi::xml_node& ANode) {
  ForChildren(ANode, "xf", [&](const pugi::xml_node& xf) {
    TsStyleFormat style;
    style.Format = ReadXf(xf, true);
    for (pugi::xml_attribute a = xf.first_attribute(); a; a = a.next_attribute())
      if (StrUtils::StartsWith(a.name(), "apply")) {
        style.ApplyAttrs += ' ';
        style.ApplyAttrs += a.name();
        style.ApplyAttrs += "=\"";
        XmlText::AppendAttr(style.ApplyAttrs, a.value());
        style.ApplyAttrs += '"';
      }
    Spend(KRecordBytes + sizeof(TsStyleFormat) + style.ApplyAttrs.size() + style.Format.AlignmentXml.size(),
          "cell styles");
    FWorkbook->StyleFormats.push_back(std::move(style));
  });
}

void TsSpreadOOXMLReader::ReadCellStyles(const pugi::xml_node& ANode) {
  // The styles' names refer to their records by position; a name of a record the file
  // does not hold would make the report one that asks to be repaired.
  if (!ANode || FWorkbook->StyleFormats.empty()) return;
  bool sound = true;
  ForChildren(ANode, "cellStyle", [&](const pugi::xml_node& c) {
    auto id = Int(Attr(c, "xfId"));
    sound = sound && id && *id >= 0 && *id < int64_t(FWorkbook->StyleFormats.size());
  });
  if (!sound) {
    Log("Invalid cell style in styles.");
    return;
  }
  FWorkbook->CellStylesXml = StandAlone(ANode);
  Spend(2 * FWorkbook->CellStylesXml.size(), "cell styles");
}

const TsSpreadOOXMLReader::TXfInfo& TsSpreadOOXMLReader::XfInfo(int64_t AIndex) {
  if (AIndex < 0 || AIndex >= int64_t(FXfInfo.size())) return FDefaultXf;
  TXfInfo& info = FXfInfo[size_t(AIndex)];
  if (info.WorkbookIndex < 0) {
    const TsCellFormat& f = *FCellFormatList.Items(int(AIndex));
    const int before = FWorkbook->GetNumCellFormats();
    info.WorkbookIndex = FWorkbook->AddCellFormat(f);
    if (FWorkbook->GetNumCellFormats() > before) Spend(KRecordBytes + sizeof(TsCellFormat), "cell formats");
    if (f.UsedFormattingFields.Has(uffNumberFormat)) {
      const TsNumFormatParams* p = FWorkbook->GetNumberFormat(f.NumberFormatIndex);
      // Only a format that shows a date makes the value a date: a time of day or a
      // duration ([h]:mm) is a plain number, written back as it was read, whatever the
      // date system's serials do with days.
      info.IsDate = IsDateTimeFormat(p) && p->Sections[0].Kind.Has(nfkDate) && !IsTimeIntervalFormat(p);
    }
  }
  return info;
}

void TsSpreadOOXMLReader::ApplyCellFormatting(PCell ACell, const TXfInfo& AXf) {
  if (AXf.WorkbookIndex >= 0) ACell->FormatIndex = AXf.WorkbookIndex;
}

// ---------------------------------------------------------------------------
// Sheet settings

void TsSpreadOOXMLReader::ReadSheetPr(const pugi::xml_node& ANode) {
  if (!ANode) return;
  if (Attr(ANode, "hideZeros") == "1") FWorksheet->HideZeros = true;
  if (pugi::xml_node p = Child(ANode, "pageSetUpPr"); p && IsOne(p, "fitToPage"))
    FWorksheet->PageLayout.Options.Include(poFitPages);
}

void TsSpreadOOXMLReader::ReadSheetViews(const pugi::xml_node& ANode) {
  ForChildren(ANode, "sheetView", [&](const pugi::xml_node& v) {
    if (Attr(v, "showGridLines") == "0" || Attr(v, "showGridLines") == "false")
      FWorksheet->Options.Exclude(soShowGridLines);
    if (Attr(v, "showRowColHeaders") == "0" || Attr(v, "showRowColHeaders") == "false")
      FWorksheet->Options.Exclude(soShowHeaders);
    if (Attr(v, "showZeros") == "0" || Attr(v, "showZeros") == "false") FWorksheet->HideZeros = true;
    ForChildren(v, "pane", [&](const pugi::xml_node& p) {
      if (Attr(p, "state") != "frozen") return;
      FWorksheet->Options.Include(soHasFrozenPanes);
      auto clampPane = [](std::optional<double> d, int64_t max) {
        return int32_t(d && *d > 0 ? std::min<double>(std::floor(*d), double(max)) : 0);
      };
      if (HasAttr(p, "xSplit")) FWorksheet->LeftPaneWidth = clampPane(Num(Attr(p, "xSplit")), 16383);
      if (HasAttr(p, "ySplit")) FWorksheet->TopPaneHeight = clampPane(Num(Attr(p, "ySplit")), 1048575);
    });
  });
}

void TsSpreadOOXMLReader::ReadSheetFormatPr(const pugi::xml_node& ANode) {
  // A sheet without a default column width keeps having none.
  FWorksheet->HasDefaultColWidth = false;
  if (!ANode) return;
  if (auto w = Num(Attr(ANode, "defaultColWidth")); w && *w >= 0 && *w < 1e6) {
    FWorksheet->DefaultColWidth = float(*w);
    FWorksheet->HasDefaultColWidth = true;
  }
  if (auto h = Num(Attr(ANode, "defaultRowHeight")); h && *h < 1e6) {
    double lines = *h / FWorkbook->GetDefaultFontSize();
    if (lines > 0.2) FWorksheet->DefaultRowHeight = float(lines - 0.2);
  }
}

void TsSpreadOOXMLReader::ReadCols(const pugi::xml_node& ANode) {
  // Records are kept as runs. Where records overlap (the format forbids it, hostile
  // files do it) the later one wins over the columns it names; they are resolved
  // from the last record back, each taking only the columns no later record took,
  // so that reading stays linear however the spans overlap.
  std::vector<TCol> records;
  ForChildren(ANode, "col", [&](const pugi::xml_node& c) {
    int64_t mn = Int(Attr(c, "min")).value_or(1);
    int64_t mx = HasAttr(c, "max") ? Int(Attr(c, "max")).value_or(mn) : mn;
    mn = std::max<int64_t>(mn, 1);
    mx = std::min<int64_t>(mx, 16384);
    if (mn > mx) return;
    auto w = Num(Attr(c, "width"));
    // Every record keeps its own width: columns that share a width are not folded
    // into a default.
    bool width = IsOne(c, "customWidth") && w && *w >= 0 && *w < 1e6;
    bool hidden = IsOne(c, "hidden");
    // The column's style: the format of cells not written yet in it.
    int32_t style = 0;
    if (auto s = Int(Attr(c, "style")); s && *s > 0 && *s < int64_t(FXfInfo.size()))
      style = XfInfo(*s).WorkbookIndex;
    if (!width && !hidden && style <= 0) return;
    TCol run;
    run.Col = uint32_t(mn - 1);
    run.LastCol = uint32_t(mx - 1);
    // Without a width of its own a hidden column keeps the default one; a styled
    // column keeps none (0), so that it is written back without a width.
    const bool validW = w && *w >= 0 && *w < 1e6;
    run.Width = validW ? float(*w) : hidden ? FWorksheet->DefaultColWidth : 0.0f;
    run.Hidden = hidden;
    run.Style = style;
    records.push_back(run);
  });
  if (records.empty()) return;
  std::map<uint32_t, uint32_t> untaken{{0u, 16383u}};  // first -> last column
  std::vector<TCol> runs;
  for (auto rec = records.rbegin(); rec != records.rend(); ++rec) {
    auto it = untaken.upper_bound(rec->Col);
    if (it != untaken.begin() && std::prev(it)->second >= rec->Col) --it;
    while (it != untaken.end() && it->first <= rec->LastCol) {
      uint32_t first = it->first, last = it->second;
      TCol piece = *rec;
      piece.Col = std::max(first, rec->Col);
      piece.LastCol = std::min(last, rec->LastCol);
      runs.push_back(piece);
      it = untaken.erase(it);
      if (first < piece.Col) untaken.emplace(first, piece.Col - 1);
      if (piece.LastCol < last) {
        untaken.emplace(piece.LastCol + 1, last);
        break;
      }
    }
  }
  std::sort(runs.begin(), runs.end(), [](const TCol& a, const TCol& b) { return a.Col < b.Col; });
  for (const TCol& r : runs) FWorksheet->Cols().Append(r);
}

// ---------------------------------------------------------------------------
// Rows and cells

std::string TsSpreadOOXMLReader::StreamPart(TZipReader& AZip, const std::string& APath, std::string_view AContainer,
                                            int AContainerDepth, std::string_view AItem,
                                            const std::function<void(std::string_view)>& AOnPiece) {
  TakeXml(AZip, APath);
  std::unique_ptr<TZipEntryStream> in = AZip.OpenEntry(APath);
  if (!in) throw ESpreadsheetError(KDefective);
  // Neither the whole part nor a document of all its items is ever held: the items
  // go on in pieces as they are inflated, and the rest of the part is kept.
  std::string buf, rest, containerTag;
  const std::string emptied = "<" + std::string(AContainer.empty() ? std::string_view("root") : AContainer) + "/>";
  TPartCutScanner scanner(APath, AContainer, AContainerDepth, AItem);
  uint64_t left = in->Size();
  bool eof = false, inItems = false, done = false;
  auto inflateMore = [&] {
    // No more than the entry still holds: a buffer of a whole step for every small
    // part would be filled and touched for nothing. A step of about a piece keeps
    // what is left over after a piece, and moved to the buffer's start, small.
    const size_t want = size_t(std::clamp<uint64_t>(left, 1, std::max(FPieceSize, KInflateMinStep)));
    size_t n = buf.size();
    buf.resize(n + want);
    size_t got = in->Read(buf.data() + n, want);
    buf.resize(n + got);
    left -= std::min<uint64_t>(left, got);
    eof = got == 0;
  };
  auto handOn = [&](size_t AItemsEnd, size_t ADrop) {
    AOnPiece(std::string_view(buf).substr(0, AItemsEnd));
    buf.erase(0, ADrop);
    scanner.Drop(ADrop);
  };
  while (!done) {
    TPartCutScanner::THit hit = scanner.Next(buf);
    switch (hit.Event) {
      case TPartCutScanner::evMore:
        if (eof) done = true;
        else inflateMore();
        break;
      case TPartCutScanner::evContainerStart:
        rest.append(buf, 0, hit.Begin);
        if (hit.SelfClosing) rest += emptied;
        else containerTag.assign(buf, hit.Begin, hit.End - hit.Begin);
        buf.erase(0, hit.End);
        scanner.Drop(hit.End);
        inItems = !hit.SelfClosing;
        done = !inItems;
        break;
      case TPartCutScanner::evItemEnd:
        if (hit.End >= FPieceSize) handOn(hit.End, hit.End);
        break;
      case TPartCutScanner::evContainerEnd:
        handOn(hit.Begin, hit.End);
        rest += emptied;
        inItems = false;
        done = true;
        break;
    }
  }
  // A part whose items or whose element never end is not well-formed: the last items
  // go to the parser, and the rest keeps the element's start tag without its end, so
  // that one of them says so.
  if (inItems) {
    handOn(buf.size(), buf.size());
    rest += containerTag;
  }
  while (!eof) inflateMore();
  rest += buf;
  return rest;
}

void TsSpreadOOXMLReader::ReadSheetPart(TZipReader& AZip, const std::string& APath) {
  FNextRow = 0;
  FHiddenDefaultRows.clear();
  // The rows are parsed in pieces of at least FPieceSize bytes, each ending at a
  // row's end; the rest of the part (everything but the rows) as one document
  // afterwards.
  std::string rest = StreamPart(AZip, APath, "sheetData", 1, "row", [&](std::string_view ARows) { ReadRowsPiece(ARows); });
  TParsed doc(*this);
  doc.Load(rest, APath);
  rest = std::string();
  pugi::xml_node root = doc.Root();
  ReadSheetPr(Child(root, "sheetPr"));
  ReadSheetViews(Child(root, "sheetViews"));
  ReadSheetFormatPr(Child(root, "sheetFormatPr"));
  for (uint32_t r : FHiddenDefaultRows) FWorksheet->WriteRowHeight(r, FWorksheet->DefaultRowHeight);
  FHiddenDefaultRows.clear();
  ReadCols(Child(root, "cols"));
  FixCols(*FWorksheet);
  FixRows(*FWorksheet);
  ReadMergedCells(Child(root, "mergeCells"));
  ReadHyperlinks(Child(root, "hyperlinks"));
  ReadPrintOptions(Child(root, "printOptions"));
  ReadPageMargins(Child(root, "pageMargins"));
  ReadPageSetup(Child(root, "pageSetup"));
  ReadHeaderFooter(Child(root, "headerFooter"));
}

void TsSpreadOOXMLReader::ReadRowsPiece(std::string_view ARows) {
  std::string text;
  text.reserve(ARows.size() + 24);
  text += "<sheetData>";
  text += ARows;
  text += "</sheetData>";
  TParsed doc(*this);
  doc.Load(text, FSheetPath);
  ReadRows(doc.Root());
}

void TsSpreadOOXMLReader::ReadRows(const pugi::xml_node& ASheetData) {
  // Rows without "r" follow the row before, also across pieces.
  int64_t& nextRow = FNextRow;
  for (pugi::xml_node row = ASheetData.first_child(); row; row = row.next_sibling()) {
    if (!IsElement(row, "row")) continue;
    int64_t r = nextRow;
    if (HasAttr(row, "r")) {
      auto v = Int(Attr(row, "r"));
      if (!v || *v < 1 || *v > 1048576) throw ESpreadsheetError(KBadAddress);
      r = *v - 1;
    }
    if (r > 1048575) throw ESpreadsheetError(KBadAddress);
    ReadRowHeight(row, uint32_t(r));
    int64_t nextCol = 0;
    for (pugi::xml_node c = row.first_child(); c; c = c.next_sibling()) {
      if (!IsElement(c, "c")) continue;
      // The cell's attributes in one pass (they are looked up per cell of a sheet).
      TCellAttrs attrs;
      for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
        const char* n = a.name();
        if (n[0] && !n[1]) {
          if (n[0] == 'r') attrs.R = a;
          else if (n[0] == 's') attrs.S = a;
          else if (n[0] == 't') attrs.T = a;
        } else if (n[0] == 'v' && n[1] == 'm' && !n[2]) {
          attrs.VM = a;
        }
      }
      uint32_t cr = uint32_t(r), cc = uint32_t(nextCol);
      if (attrs.R) {
        if (!ParseCellString(attrs.R.value(), cr, cc) || cr > 1048575 || cc > 16383) throw ESpreadsheetError(KBadAddress);
      } else if (nextCol > 16383) {
        throw ESpreadsheetError(KBadAddress);
      }
      ReadCell(c, attrs, cr, cc);
      nextCol = int64_t(cc) + 1;
    }
    CheckCellBudget();
    nextRow = r + 1;
  }
}

void TsSpreadOOXMLReader::ReadRowHeight(const pugi::xml_node& ARow, uint32_t ARowIndex) {
  const bool hidden = IsOne(ARow, "hidden");
  auto ht = Num(Attr(ARow, "ht"));
  const bool custom = IsOne(ARow, "customHeight") && ht && *ht >= 0 && *ht <= 1e5;
  if (custom || hidden) Spend(KRecordBytes, "rows");
  if (custom) {
    double lines = *ht / FWorkbook->GetDefaultFontSize() - 0.2;
    FWorksheet->WriteRowHeight(ARowIndex, float(lines > 0 ? lines : 0));
  } else if (hidden) {
    // The sheet's default height is read after the rows; it is given then.
    FHiddenDefaultRows.push_back(ARowIndex);
  }
  if (hidden) FWorksheet->GetRow(ARowIndex)->Hidden = true;
}

// A rich value (a picture in the cell) stands behind the error value: its index into
// the workbook's value metadata goes with the cell.
void TsSpreadOOXMLReader::ReadValueMeta(PCell ACell, const pugi::xml_attribute& AVM) {
  if (!AVM) return;
  auto v = Int(AVM.value());
  if (v && *v > 0 && *v <= int64_t(UINT32_MAX)) SetValueMeta(ACell, uint32_t(*v));
}

void TsSpreadOOXMLReader::ReadCell(const pugi::xml_node& ANode, const TCellAttrs& AAttrs, uint32_t ARow,
                                   uint32_t ACol) {
  TsWorksheet& sheet = *FWorksheet;
  PCell cell = sheet.GetCell(ARow, ACol);
  const TXfInfo* xf = &FDefaultXf;
  if (AAttrs.S) {
    auto s = Int(AAttrs.S.value());
    if (s && *s >= 0 && *s < int64_t(FXfInfo.size())) {
      xf = &XfInfo(*s);
      ApplyCellFormatting(cell, *xf);
    } else if (!(s && *s == 0)) {
      Log("Invalid style index in cell " + GetCellString(ARow, ACol) + ".");
    }
  }
  std::string_view value;
  bool hasValue = false;
  pugi::xml_node inlineNode, fNode;
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling()) {
    if (IsElement(c, "v")) {
      value = c.text().get();
      hasValue = true;
    } else if (IsElement(c, "is")) {
      inlineNode = c;
    } else if (IsElement(c, "f")) {
      fNode = c;
    }
  }
  bool hasFormula = false;
  if (fNode && FWorkbook->Options.Has(boReadFormulas)) {
    std::string_view ft = Attr(fNode, "t");
    std::string_view text = fNode.text().get();
    if (ft == "shared") {
      auto si = Int(Attr(fNode, "si"));
      if (HasAttr(fNode, "ref") || !text.empty()) {
        if (!text.empty()) {
          sheet.WriteFormula(cell, std::string(text));
          hasFormula = true;
        }
        if (si && HasAttr(fNode, "ref")) FSharedFormulaBaseList[*si] = cell;
      } else {
        auto it = si ? FSharedFormulaBaseList.find(*si) : FSharedFormulaBaseList.end();
        if (it != FSharedFormulaBaseList.end() && HasFormula(it->second)) {
          PCell m = it->second;
          sheet.WriteFormula(cell, Xlsx::AdjustFormulaColumns(m->FormulaValue.str(), m->Col, ACol, m->Row, ARow));
          hasFormula = true;
        } else {
          Log("Shared formula without master in cell " + GetCellString(ARow, ACol) + ".");
        }
      }
    } else if (!text.empty()) {
      sheet.WriteFormula(cell, std::string(text));
      hasFormula = true;
      if (ft == "array" && HasAttr(fNode, "ref")) cell->FormulaValue.SetArrayRef(Attr(fNode, "ref"));
    }
  }
  std::string_view t = AAttrs.T.value();
  if (hasFormula) {
    Spend(TextBytes(cell->FormulaValue.size() + cell->FormulaValue.ArrayRef().size()), "cells");
    // The cached result stays beside the formula, typed as it was.
    if (t.empty() || t == "n") {
      if (hasValue && !value.empty()) {
        double x = NumOrThrow(value);
        if (xf->IsDate) {
          cell->DateTimeValue = XlsxSerialToDateTime(x, FDateMode);
          cell->FormulaResultType = cctDateTime;
        } else {
          cell->NumberValue = x;
          cell->FormulaResultType = cctNumber;
        }
      }
    } else if (t == "s") {
      auto i = Int(value);
      if (i && *i >= 0 && *i < int64_t(FSharedEnds.size())) {
        cell->UTF8StringValue = SharedString(size_t(*i));
        cell->FormulaResultType = cctUTF8String;
      }
    } else if (t == "str" || t == "inlineStr") {
      cell->UTF8StringValue = t == "str" ? XmlText::DecodeXString(value)
                              : inlineNode ? XmlText::DecodeXString(RichText(inlineNode))
                                           : std::string();
      cell->FormulaResultType = cctUTF8String;
      Spend(TextBytes(cell->UTF8StringValue.size()), "cells");
    } else if (t == "b") {
      cell->BoolValue = value == "1";
      cell->FormulaResultType = cctBool;
    } else if (t == "e") {
      bool known;
      TsErrorValue e = ErrorFromText(value, known);
      if (known) {
        cell->ErrorValue = e;
        cell->FormulaResultType = cctError;
        ReadValueMeta(cell, AAttrs.VM);
      }
    }
    return;
  }
  if (t.empty() || t == "n") {
    if (!hasValue || value.empty()) {
      if (!inlineNode) sheet.WriteBlank(cell);
      return;
    }
    double x = NumOrThrow(value);
    if (xf->IsDate) sheet.WriteDateTime(cell, XlsxSerialToDateTime(x, FDateMode));
    else sheet.WriteNumber(cell, x);
  } else if (t == "s") {
    auto i = Int(value);
    if (!i || *i < 0 || *i >= int64_t(FSharedEnds.size())) {
      Log("Invalid shared string index in cell " + GetCellString(ARow, ACol) + ".");
      sheet.WriteBlank(cell);
      return;
    }
    sheet.WriteUTF8Text(cell, SharedString(size_t(*i)));
  } else if (t == "str" || t == "inlineStr") {
    std::string text = t == "str" ? XmlText::DecodeXString(value)
                       : inlineNode ? XmlText::DecodeXString(RichText(inlineNode))
                                    : std::string();
    const std::string runs = t == "inlineStr" && inlineNode ? RichRuns(inlineNode) : std::string();
    Spend(TextBytes(text.size() + runs.size()), "cells");
    sheet.WriteUTF8Text(cell, TsCellText::WithRuns(text, runs));
  } else if (t == "b") {
    sheet.WriteBoolValue(cell, value == "1" || value == "true");
  } else if (t == "e") {
    bool known;
    TsErrorValue e = ErrorFromText(value, known);
    if (!known) throw ESpreadsheetError("Unknown error type.");
    sheet.WriteErrorValue(cell, e);
    ReadValueMeta(cell, AAttrs.VM);
  } else {
    throw ESpreadsheetError("Unknown data type.");
  }
}

// ---------------------------------------------------------------------------
// Merges, hyperlinks, comments, print settings

void TsSpreadOOXMLReader::ReadMergedCells(const pugi::xml_node& ANode) {
  ForChildren(ANode, "mergeCell", [&](const pugi::xml_node& m) {
    uint32_t r1, c1, r2, c2;
    std::string_view ref = Attr(m, "ref");
    if (!ParseCellRangeString(ref, r1, c1, r2, c2) || r1 > 1048575 || r2 > 1048575 || c1 > 16383 || c2 > 16383) {
      Log("Invalid merged range " + std::string(ref.substr(0, 40)) + ".");
      return;
    }
    Spend(KRecordBytes, "merged ranges");
    FWorksheet->MergeStoredCells(r1, c1, r2, c2);
  });
}

void TsSpreadOOXMLReader::ReadHyperlinks(const pugi::xml_node& ANode) {
  ForChildren(ANode, "hyperlink", [&](const pugi::xml_node& h) {
    THyperlinkListData d;
    d.CellRef = std::string(Attr(h, "ref"));
    d.ID = std::string(Attr(h, "r:id"));
    d.TextMark = std::string(Attr(h, "location"));
    d.Display = std::string(Attr(h, "display"));
    d.Tooltip = std::string(Attr(h, "tooltip"));
    Spend(sizeof(THyperlinkListData) + d.CellRef.size() + d.ID.size() + d.TextMark.size() + d.Display.size() +
              d.Tooltip.size(),
          "hyperlinks");
    FHyperlinkList.push_back(std::move(d));
  });
}

void TsSpreadOOXMLReader::ReadHyperlinkRels(const pugi::xml_node& AFirst) {
  for (pugi::xml_node r = AFirst; r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r) != "Relationship") continue;
    if (Attr(r, "Type") != Xlsx::RelHyperlink) continue;
    std::string_view id = Attr(r, "Id");
    // Several links may name one relationship: each takes its target.
    for (THyperlinkListData& d : FHyperlinkList) {
      if (d.ID != id) continue;
      if (!Attr(r, "Target").empty()) d.Target = std::string(Attr(r, "Target"));
      if (Attr(r, "TargetMode") != "External") {
        d.Target.clear();
        d.TextMark.clear();
      }
    }
  }
}

void TsSpreadOOXMLReader::ApplyHyperlinks() {
  for (const THyperlinkListData& d : FHyperlinkList) {
    std::string target;
    if (d.Target.empty()) target = "#" + d.TextMark;
    else if (!d.TextMark.empty()) target = d.Target + "#" + d.TextMark;
    else target = d.Target;
    if (target == "#") continue;
    uint32_t r1, c1, r2, c2;
    if (d.CellRef.find(':') != std::string::npos) {
      if (!ParseCellRangeString(d.CellRef, r1, c1, r2, c2)) continue;
      if (r1 > r2) std::swap(r1, r2);
      if (c1 > c2) std::swap(c1, c2);
    } else {
      if (!ParseCellString(d.CellRef, r1, c1)) continue;
      r2 = r1;
      c2 = c1;
    }
    if (r2 > 1048575 || c2 > 16383) continue;
    // The first cell of a range gets the link, created when the file holds none
    // there; of the rest only the cells the file holds, so that a link over a huge
    // range makes no cells.
    const uint64_t linkBytes = KRecordBytes + TextBytes(target.size()) + TextBytes(d.Tooltip.size());
    Spend(linkBytes, "hyperlinks");
    FWorksheet->AttachHyperlink(FWorksheet->GetCell(r1, c1), target, d.Tooltip, true);
    for (PCell c : FWorksheet->Cells().GetRangeEnumerator(r1, c1, r2, c2))
      if (c->Row != r1 || c->Col != c1) {
        Spend(linkBytes, "hyperlinks");
        FWorksheet->AttachHyperlink(c, target, d.Tooltip, true);
      }
    CheckCellBudget();
  }
  FHyperlinkList.clear();
}

void TsSpreadOOXMLReader::KeepTables(TZipReader& AZip, const pugi::xml_node& AFirst) {
  for (pugi::xml_node r = AFirst; r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r) != "Relationship") continue;
    if (Attr(r, "Type") != Xlsx::RelTable || Attr(r, "TargetMode") == "External") continue;
    const std::string path = ResolvePartPath(FSheetPath, Attr(r, "Target"));
    // A table fed by a query needs parts of its own, which are not kept.
    if (!AZip.Has(path) || AZip.Has(RelsPathOf(path))) continue;
    TakeXml(AZip, path);
    std::optional<std::string> text = AZip.Read(path);
    if (!text) continue;
    Spend(KRecordBytes + path.size() + text->size(), "tables");
    FWorksheet->KeptTables().push_back({path, std::move(*text)});
  }
}

std::string TsSpreadOOXMLReader::FindCommentsFileName(const pugi::xml_node& AFirst) {
  for (pugi::xml_node r = AFirst; r; r = r.next_sibling()) {
    if (r.type() != pugi::node_element || LocalName(r) != "Relationship") continue;
    if (Attr(r, "Type") == Xlsx::RelComments) return ResolvePartPath(FSheetPath, Attr(r, "Target"));
  }
  return {};
}

void TsSpreadOOXMLReader::ReadComments(const pugi::xml_node& ANode) {
  ForChildren(ANode, "comment", [&](const pugi::xml_node& cm) {
    std::string_view ref = Attr(cm, "ref");
    if (ref.empty()) return;
    std::string text;
    ForChildren(cm, "text", [&](const pugi::xml_node& t) {
      // Runs, and a plain "t" directly in the text (written by many programs).
      for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        if (LocalName(c) == "t") text += c.text().get();
        else if (LocalName(c) == "r") AppendTexts(text, c);
      }
    });
    uint32_t r, c;
    if (text.empty() || !ParseCellString(ref, r, c) || r > 1048575 || c > 16383) return;
    std::string comment = LfToCrLf(XmlText::DecodeXString(text));
    Spend(KRecordBytes + TextBytes(comment.size()), "comments");
    FWorksheet->WriteComment(r, c, comment);
  });
}

void TsSpreadOOXMLReader::ReadPrintOptions(const pugi::xml_node& ANode) {
  if (!ANode) return;
  TsPrintOptions& o = FWorksheet->PageLayout.Options;
  if (IsOne(ANode, "headings")) o.Include(poPrintHeaders);
  if (IsOne(ANode, "gridLines")) o.Include(poPrintGridLines);
  if (IsOne(ANode, "horizontalCentered")) o.Include(poHorCentered);
  if (IsOne(ANode, "verticalCentered")) o.Include(poVertCentered);
}

void TsSpreadOOXMLReader::ReadPageMargins(const pugi::xml_node& ANode) {
  if (!ANode) return;
  TsPageLayout& pl = FWorksheet->PageLayout;
  auto margin = [&](const char* a, double& out) {
    if (auto v = Num(Attr(ANode, a)); v && std::fabs(*v) < 1e6) out = *v * 25.4;
  };
  margin("left", pl.LeftMargin);
  margin("right", pl.RightMargin);
  margin("top", pl.TopMargin);
  margin("bottom", pl.BottomMargin);
  margin("header", pl.HeaderMargin);
  margin("footer", pl.FooterMargin);
}

void TsSpreadOOXMLReader::ReadPageSetup(const pugi::xml_node& ANode) {
  if (!ANode) return;
  TsPageLayout& pl = FWorksheet->PageLayout;
  auto i32 = [&](const char* a) -> std::optional<int32_t> {
    auto v = Int(Attr(ANode, a));
    if (!v || *v < -0x7FFFFFFF || *v > 0x7FFFFFFF) return std::nullopt;
    return int32_t(*v);
  };
  if (auto p = i32("paperSize"); p && *p >= 0 && *p <= 90) {
    pl.PageWidth = Xlsx::PaperSizes[size_t(*p)].Width;
    pl.PageHeight = Xlsx::PaperSizes[size_t(*p)].Height;
  }
  if (Attr(ANode, "orientation") == "portrait") pl.Orientation = spoPortrait;
  else if (Attr(ANode, "orientation") == "landscape") pl.Orientation = spoLandscape;
  if (auto v = i32("scale")) pl.ScalingFactor = *v;
  if (auto v = i32("fitToHeight")) {
    pl.FitHeightToPages = *v;
    pl.Options.Include(poFitPages);
  }
  if (auto v = i32("fitToWidth")) {
    pl.FitWidthToPages = *v;
    pl.Options.Include(poFitPages);
  }
  if (IsOne(ANode, "useFirstPageNumber")) pl.Options.Include(poUseStartPageNumber);
  if (auto v = i32("firstPageNumber")) pl.StartPageNumber = *v;
  if (Attr(ANode, "pageOrder") == "overThenDown") pl.Options.Include(poPrintPagesByRows);
  if (IsOne(ANode, "blackAndWhite")) pl.Options.Include(poMonochrome);
  if (IsOne(ANode, "draft")) pl.Options.Include(poDraftQuality);
}

void TsSpreadOOXMLReader::ReadHeaderFooter(const pugi::xml_node& ANode) {
  if (!ANode) return;
  TsPageLayout& pl = FWorksheet->PageLayout;
  if (IsOne(ANode, "differentOddEven")) pl.Options.Include(poDifferentOddEven);
  if (IsOne(ANode, "differentFirst")) pl.Options.Include(poDifferentFirst);
  const char* heads[3] = {"firstHeader", "oddHeader", "evenHeader"};
  const char* foots[3] = {"firstFooter", "oddFooter", "evenFooter"};
  for (int i = 0; i < 3; ++i) {
    if (pugi::xml_node h = Child(ANode, heads[i])) pl.Headers[size_t(i)] = LfToCrLf(h.text().get());
    if (pugi::xml_node f = Child(ANode, foots[i])) pl.Footers[size_t(i)] = LfToCrLf(f.text().get());
  }
}
