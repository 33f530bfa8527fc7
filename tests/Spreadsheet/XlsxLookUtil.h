/*
 * Reads the styles, shared strings, workbook and each sheet of a package straight from the zip and
 * turns every cell into one comparable text. The text is built from canonical copies of the font,
 * fill and border records, the number format code, the alignment and the named style, so two
 * packages that number their records differently still agree. TPackageLooks loads the shared parts
 * once in its constructor, and Looks then reads one sheet on demand. LookPackage, KLookStyles and
 * LookRows build a template that covers each kind of look, and CompareLooks diffs two packages
 * sheet by sheet.
 */
#pragma once
// What each cell of a package's sheet looks like, read from the parts themselves (not
// through our reader): its font, fill and border records, number format, alignment and
// named style as the styles part writes them, its rich text runs, and its hyperlink. A
// template and the report made from it compare cell by cell, whoever renumbered the
// records.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "Base/StrUtils.h"
#include "Base/ZipPackage.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/XlsxCommon.h"
#include "XlsxTestUtil.h"

namespace XlsxLook {

// Strips a namespace prefix from the element name, so "x:font" and "font" both give "font"; a name
// without a colon comes back unchanged.
inline std::string_view Local(const pugi::xml_node& ANode) {
  std::string_view n = ANode.name();
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Matches by local name, so prefixed and unprefixed spellings are found alike; returns a null node
// when nothing matches or when ANode is itself null.
inline pugi::xml_node Child(const pugi::xml_node& ANode, std::string_view ALocal) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == ALocal) return c;
  return {};
}

// Keeps document order and skips text, comment and other non-element nodes; a null ANode yields an
// empty list.
inline std::vector<pugi::xml_node> Children(const pugi::xml_node& ANode, std::string_view ALocal) {
  std::vector<pugi::xml_node> r;
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == ALocal) r.push_back(c);
  return r;
}

// An element as text without prefixes or namespace declarations, however it was spelt.
inline std::string Canon(const pugi::xml_node& ANode) {
  // A null node canonicalises to "", so missing records and absent alignments compare equal to one
  // another.
  if (!ANode) return "";
  pugi::xml_document doc;
  // Works on a copy inside a local document so the source tree is never renamed or stripped.
  pugi::xml_node copy = doc.append_copy(ANode);
  std::vector<pugi::xml_node> todo{copy};
  while (!todo.empty()) {
    pugi::xml_node n = todo.back();
    todo.pop_back();
    // Only elements are renamed; text nodes are left as they are, whitespace-only text included,
    // because parts are loaded with parse_ws_pcdata.
    if (n.type() != pugi::node_element) continue;
    n.set_name(std::string(Local(n)).c_str());
    // The next attribute is taken before removing the current one, since removal would otherwise
    // break the walk. Only xmlns and xmlns:* declarations go; other attribute names keep any
    // prefix they have.
    for (pugi::xml_attribute a = n.first_attribute(); a;) {
      pugi::xml_attribute next = a.next_attribute();
      if (std::string_view(a.name()) == "xmlns" || StrUtils::StartsWith(a.name(), "xmlns:")) n.remove_attribute(a);
      a = next;
    }
    // Children are pushed onto a stack, so the whole subtree is visited without recursion.
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) todo.push_back(c);
  }
  // Collects pugixml's output into a string; format_raw adds no indentation or newlines, so the
  // text depends only on names, attributes and content.
  struct TOut : pugi::xml_writer {
    std::string Text;
    void write(const void* AData, size_t ASize) override { Text.append(static_cast<const char*>(AData), ASize); }
  } out;
  copy.print(out, "", pugi::format_raw);
  return out.Text;
}

// Only an explicit "0" or "false" turns a flag off; a missing attribute reads as on.
inline bool Off(const pugi::xml_node& AXf, const char* AAttr) {
  const std::string_view v = AXf.attribute(AAttr).value();
  return v == "0" || v == "false";
}

// Holds node handles into FStyles and FStrings, so those documents must live as long as the
// vectors that point into them; declaring them as members of the same object does this.
class TPackageLooks {
 public:
  // A part missing from the zip leaves its document empty, and every later lookup on it then finds
  // nothing rather than failing.
  explicit TPackageLooks(const std::string& AFile) : FZip(TZipReader::OpenFile(AFile)) {
    Load(FStyles, "xl/styles.xml");
    Load(FStrings, "xl/sharedStrings.xml");
    Load(FWorkbook, "xl/workbook.xml");
    pugi::xml_document rels;
    Load(rels, "xl/_rels/workbook.xml.rels");
    std::map<std::string, std::string> targets;
    // Relationship targets are resolved relative to xl/workbook.xml, so "worksheets/sheet1.xml"
    // becomes the path the zip is read by.
    for (pugi::xml_node r : Children(rels.document_element(), "Relationship"))
      targets[r.attribute("Id").value()] = Xlsx::ResolvePartPath("xl/workbook.xml", r.attribute("Target").value());
    // Sheets keep workbook order. A sheet whose r:id has no relationship gets an empty path
    // through the map's default entry, and then reads as an empty sheet.
    for (pugi::xml_node s : Children(Child(FWorkbook.document_element(), "sheets"), "sheet"))
      FSheets.push_back(targets[s.attribute("r:id").value()]);
    // numFmts and cellStyles are keyed by their id text, exactly as written, for lookup from xf
    // attributes.
    pugi::xml_node root = FStyles.document_element();
    for (pugi::xml_node n : Children(Child(root, "numFmts"), "numFmt"))
      FNumFormats[n.attribute("numFmtId").value()] = n.attribute("formatCode").value();
    for (pugi::xml_node s : Children(Child(root, "cellStyles"), "cellStyle"))
      FStyleNames[s.attribute("xfId").value()] = s.attribute("name").value();
    FFonts = Children(Child(root, "fonts"), "font");
    FFills = Children(Child(root, "fills"), "fill");
    FBorders = Children(Child(root, "borders"), "border");
    FStyleXfs = Children(Child(root, "cellStyleXfs"), "xf");
    FCellXfs = Children(Child(root, "cellXfs"), "xf");
    // Each si is kept whole so that Runs can tell a plain string from a rich one.
    for (pugi::xml_node si : Children(FStrings.document_element(), "si")) FSharedStrings.push_back(si);
  }

  int SheetCount() const { return int(FSheets.size()); }

  // Cell reference ("B3") to its look, for every cell of sheet ASheet (0-based) that
  // has a format, a rich text or a hyperlink.
  std::map<std::string, std::string> Looks(int ASheet) {
    std::map<std::string, std::string> r;
    // An out-of-range sheet index gives an empty map rather than an error.
    if (ASheet < 0 || ASheet >= SheetCount()) return r;
    pugi::xml_document sheet;
    Load(sheet, FSheets[size_t(ASheet)]);
    pugi::xml_node root = sheet.document_element();
    for (pugi::xml_node row : Children(Child(root, "sheetData"), "row"))
      for (pugi::xml_node c : Children(row, "c")) {
        // A cell without s uses cellXfs record 0. Every c element gets an entry keyed by its r
        // attribute, even when it has no format.
        std::string look = XfLook(c.attribute("s").as_int(0), false);
        const std::string_view t = c.attribute("t").value();
        pugi::xml_node text = t == "inlineStr" ? Child(c, "is") : pugi::xml_node();
        // A shared index is parsed with atoi; an index outside the table leaves text null, so such
        // a cell reports no runs.
        if (t == "s") {
          const int k = std::atoi(Child(c, "v").text().get());
          if (k >= 0 && size_t(k) < FSharedStrings.size()) text = FSharedStrings[size_t(k)];
        }
        // Plain text adds " runs=" with nothing after it, so only rich text changes the
        // comparison.
        look += " runs=" + Runs(text);
        r[c.attribute("r").value()] = look;
      }
    std::map<std::string, std::string> linkRels;
    pugi::xml_document sheetRels;
    // Hyperlink ids are resolved through the sheet's own relationships part; if that part is
    // missing, an r:id resolves to an empty target.
    Load(sheetRels, Xlsx::RelsPathOf(FSheets[size_t(ASheet)]));
    for (pugi::xml_node rel : Children(sheetRels.document_element(), "Relationship"))
      linkRels[rel.attribute("Id").value()] = rel.attribute("Target").value();
    for (pugi::xml_node h : Children(Child(root, "hyperlinks"), "hyperlink")) {
      std::string link = " link=";
      if (const char* id = h.attribute("r:id").value(); *id) link += linkRels[id];
      link += std::string("#") + h.attribute("location").value() + " tip=" + h.attribute("tooltip").value();
      r[h.attribute("ref").value()] += link;
    }
    return r;
  }

 private:
  void Load(pugi::xml_document& ADoc, const std::string& APart) {
    std::optional<std::string> text = FZip.Read(APart);
    // parse_ws_pcdata keeps whitespace-only text, so a run like "<t> </t>" survives into Canon.
    if (text) ADoc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_ws_pcdata);
  }

  template <class T>
  static std::string At(const std::vector<pugi::xml_node>& AList, T AIndex) {
    // Negative or too-large indices give "", which FillText and BorderText then report as "none".
    return AIndex >= 0 && size_t(AIndex) < AList.size() ? Canon(AList[size_t(AIndex)]) : "";
  }

  // A fill that draws nothing, and a border without a line, however written.
  static std::string FillText(std::string ACanon) {
    // A fill without a patternType, or with patternType none, counts as no fill unless it holds a
    // gradient. Both "<fill />" and "<fill><patternFill patternType=\"none\" /></fill>" become
    // "none".
    if (ACanon.find("patternType") == std::string::npos || ACanon.find("patternType=\"none\"") != std::string::npos)
      return ACanon.find("gradientFill") == std::string::npos ? "none" : ACanon;
    return ACanon;
  }
  static std::string BorderText(std::string ACanon) {
    // A border with no side carrying a style attribute draws nothing. The empty-sides record
    // "<border><left />...</border>" thus becomes "none", whatever child elements it spells out.
    return ACanon.find("style=") == std::string::npos ? "none" : ACanon;
  }

  std::string NumFormatText(const std::string& AId) const {
    auto it = FNumFormats.find(AId);
    const std::string code = it != FNumFormats.end() ? it->second : "";
    // Id "164" in KLookStyles gives "0.000". A built-in id such as "14", having no custom code,
    // gives "#14". An empty id, or "0", gives "General", as does a custom code that SameText
    // matches to General when its id is 0.
    if (code.empty() || StrUtils::SameText(code, "General")) return AId.empty() || AId == "0" ? "General" : "#" + AId;
    return code;
  }

  // What a cell's format (or a named style's) shows: the parts it applies.
  std::string XfLook(int AIndex, bool AStyle) const {
    const std::vector<pugi::xml_node>& list = AStyle ? FStyleXfs : FCellXfs;
    if (AIndex < 0 || size_t(AIndex) >= list.size()) return "";
    const pugi::xml_node xf = list[size_t(AIndex)];
    // A named style's record applies every part regardless of its flags; a cell's record applies a
    // part unless its flag is explicitly off.
    auto on = [&](const char* AAttr) { return AStyle || !Off(xf, AAttr); };
    std::string s;
    // When a part is not applied, the text is what the cell shows instead: General, font record 0,
    // and no fill or border.
    s += "nf=" + (on("applyNumberFormat") ? NumFormatText(xf.attribute("numFmtId").value()) : "General");
    s += " font=" + (on("applyFont") ? At(FFonts, xf.attribute("fontId").as_int(0)) : At(FFonts, 0));
    s += " fill=" + (on("applyFill") ? FillText(At(FFills, xf.attribute("fillId").as_int(0))) : "none");
    s += " border=" + (on("applyBorder") ? BorderText(At(FBorders, xf.attribute("borderId").as_int(0))) : "none");
    // Alignment, unlike the other parts, counts only when applyAlignment is present and not off; a
    // missing flag means no alignment.
    const bool aligned = AStyle || (!xf.attribute("applyAlignment").empty() && !Off(xf, "applyAlignment"));
    s += " align=" + (aligned ? Canon(Child(xf, "alignment")) : "");
    if (!AStyle) {
      // An empty xfId is looked up as "0" and atoi("") also gives 0. Cell record 5 of KLookStyles
      // has xfId 1, so its text ends with the second cellStyle's name and "{nf=0.000 font=<font 4>
      // fill=none border=none align=}". The recursion stops there because AStyle is true.
      const std::string id = xf.attribute("xfId").value();
      auto name = FStyleNames.find(id.empty() ? "0" : id);
      s += " style=" + (name != FStyleNames.end() ? name->second : "") + "{" +
           XfLook(std::atoi(id.c_str()), true) + "}";
    }
    return s;
  }

  // The runs of a rich text; "" for a plain one (a single run without properties).
  static std::string Runs(const pugi::xml_node& AText) {
    if (!AText) return "";
    bool rich = false;
    std::string s;
    for (pugi::xml_node c = AText.first_child(); c; c = c.next_sibling()) {
      if (c.type() != pugi::node_element) continue;
      // Text counts as rich if any run carries rPr or any phonetic element appears; several runs
      // without properties still count as plain. KLookRuns is rich because its first run has rPr.
      rich = rich || Local(c) == "rPh" || Local(c) == "phoneticPr" || (Local(c) == "r" && Child(c, "rPr"));
      s += Canon(c);
    }
    return rich ? s : "";
  }

  TZipReader FZip;
  pugi::xml_document FStyles, FStrings, FWorkbook;
  std::vector<std::string> FSheets;
  std::map<std::string, std::string> FNumFormats, FStyleNames;
  std::vector<pugi::xml_node> FFonts, FFills, FBorders, FStyleXfs, FCellXfs, FSharedStrings;
};

// The styles of a template holding every kind of look.
inline const char* const KLookStyles =
    "<?xml version=\"1.0\"?><styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.000\"/></numFmts>"
    "<fonts count=\"6\">"
    "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/><scheme val=\"minor\"/></font>"
    "<font><b/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"Calibri\"/></font>"
    "<font><sz val=\"11\"/><color theme=\"4\" tint=\"0.39997558519241921\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FF00B050\"/><name val=\"Calibri\"/></font>"
    "<font><u/><sz val=\"11\"/><color indexed=\"12\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"4\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill patternType=\"gray125\"/></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor theme=\"4\" tint=\"0.39997558519241921\"/>"
    "<bgColor indexed=\"64\"/></patternFill></fill>"
    "<fill><patternFill patternType=\"lightGray\"><fgColor auto=\"1\"/><bgColor theme=\"0\" tint=\"-0.1\"/></patternFill></fill>"
    "</fills>"
    "<borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
    "<border><left style=\"thin\"><color theme=\"5\" tint=\"-0.249977111117893\"/></left>"
    "<right style=\"medium\"><color auto=\"1\"/></right><top/><bottom style=\"thin\"><color indexed=\"64\"/></bottom>"
    "<diagonal/></border></borders>"
    "<cellStyleXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\" applyFont=\"1\"/></cellStyleXfs>"
    "<cellXfs count=\"8\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"3\" fillId=\"2\" borderId=\"1\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\" "
    "applyBorder=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
    "<alignment vertical=\"center\" textRotation=\"45\" indent=\"2\" shrinkToFit=\"1\"/></xf>"
    "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyAlignment=\"1\">"
    "<alignment horizontal=\"distributed\" textRotation=\"255\"/></xf>"
    "<xf numFmtId=\"164\" fontId=\"4\" fillId=\"0\" borderId=\"0\" xfId=\"1\" applyNumberFormat=\"1\" applyFont=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"5\" fillId=\"3\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\"/>"
    "<xf numFmtId=\"0\" fontId=\"2\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
    "<cellStyles count=\"2\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
    "<cellStyle name=\"\xE6\x88\x91\xE7\x9A\x84\xE6\xA0\xB7\xE5\xBC\x8F\" xfId=\"1\"/></cellStyles>"
    "<dxfs count=\"1\"><dxf><font><color theme=\"4\" tint=\"0.39997558519241921\"/></font><fill><patternFill>"
    "<bgColor theme=\"5\" tint=\"-0.249977111117893\"/></patternFill></fill></dxf></dxfs></styleSheet>";

// 红粗 bold red, then 普通 plain.
inline const char* const KLookRuns =
    "<r><rPr><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><rFont val=\"Calibri\"/></rPr><t>\xE7\xBA\xA2\xE7\xB2\x97</t></r>"
    "<r><t>\xE6\x99\xAE\xE9\x80\x9A</t></r>";

// The shared strings of the look template: "plain", then a rich text.
inline std::string LookStrings() {
  // Index 0 is the plain "plain" and index 1 the rich KLookRuns; LookRows refers to both indices.
  return std::string("<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                     "<si><t>plain</t></si><si>") +
         KLookRuns + "</si></sst>";
}

// Six rows of looks from row AFirst (1-based) on, in column A: a bold font alone, a
// theme font with tint, fill and border, a 45-degree rotation with indent and shrink,
// vertical distributed text, the named style, an indexed font on an automatic pattern;
// beside them a shared and an inline rich text, and in B of the second row the text of
// a link (LookPackage gives it one).
inline std::string LookRows(int AFirst) {
  // Row numbers start at AFirst, so LookRows(1) and LookRows(10) give the same looks at shifted
  // references, which suits CompareLooks with an AWhere that shifts rows.
  auto ref = [AFirst](const char* ACol, int AOffset) { return std::string(ACol) + std::to_string(AFirst + AOffset); };
  auto row = [AFirst](int AOffset) { return "<row r=\"" + std::to_string(AFirst + AOffset) + "\">"; };
  // Row offsets 0 to 5 carry cell formats 1 to 6 in column A. Offset 0 also holds the shared rich
  // string in B and an inline rich text in C. Offset 2 puts format 7, the red bold font, in B.
  return row(0) + "<c r=\"" + ref("A", 0) + "\" s=\"1\" t=\"inlineStr\"><is><t>Total</t></is></c><c r=\"" + ref("B", 0) +
         "\" t=\"s\"><v>1</v></c><c r=\"" + ref("C", 0) + "\" t=\"inlineStr\"><is>" + KLookRuns + "</is></c></row>" + row(1) +
         "<c r=\"" + ref("A", 1) + "\" s=\"2\" t=\"s\"><v>0</v></c><c r=\"" + ref("B", 1) +
         "\" t=\"inlineStr\"><is><t>\xE8\xAF\xA6\xE6\x83\x85</t></is></c></row>" + row(2) + "<c r=\"" + ref("A", 2) +
         "\" s=\"3\" t=\"s\"><v>0</v></c><c r=\"" + ref("B", 2) + "\" s=\"7\" t=\"s\"><v>0</v></c></row>" + row(3) +
         "<c r=\"" + ref("A", 3) + "\" s=\"4\" t=\"s\"><v>0</v></c></row>" + row(4) + "<c r=\"" + ref("A", 4) +
         "\" s=\"5\"><v>1.5</v></c></row>" + row(5) + "<c r=\"" + ref("A", 5) + "\" s=\"6\" t=\"s\"><v>0</v></c></row>";
}

// A package of one sheet (with the look template's styles and strings) holding ARows;
// each cell of ALinks (space-separated references) links to https://example.com/order
// with the tooltip "order".
// ACondFmt: blocks put before the links (conditional formats).
inline std::string LookPackage(const std::string& ARows, const std::string& ALinks, const std::string& ACondFmt = "") {
  std::string links;
  // Split can yield empty pieces from repeated spaces, and these are skipped. Every link shares
  // rId1, the sheet's single external relationship.
  for (const std::string& ref : StrUtils::Split(ALinks, ' '))
    if (!ref.empty()) links += "<hyperlink ref=\"" + ref + "\" r:id=\"rId1\" tooltip=\"order\"/>";
  // The content-type prefix is shared by the workbook, worksheet, styles and shared-strings
  // overrides below.
  const std::string ct = "application/vnd.openxmlformats-officedocument.spreadsheetml.";
  return XlsxTest::Package(
      {{"[Content_Types].xml",
        "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" + ct + "sheet.main+xml\"/>"
        "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"" + ct + "worksheet+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + ct + "styles+xml\"/>"
        "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"" + ct + "sharedStrings+xml\"/></Types>"},
       {"_rels/.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
       {"xl/styles.xml", KLookStyles},
       {"xl/sharedStrings.xml", LookStrings()},
       {"xl/worksheets/sheet1.xml", XlsxTest::Sheet(ARows, "", ACondFmt + (links.empty() ? "" : "<hyperlinks>" + links + "</hyperlinks>"))},
       {"xl/_rels/workbook.xml.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
        "Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
        "2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
       {"xl/worksheets/_rels/sheet1.xml.rels",
        "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/"
        "2006/relationships\"><Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/"
        "officeDocument/2006/relationships/hyperlink\" Target=\"https://example.com/order\" "
        "TargetMode=\"External\"/></Relationships>"}});
}

// The cells whose looks differ between two packages' sheets, one "B3: A | B" a line.
// AWhere gives the reference in B of a cell of A (empty: not compared); a cell only
// one of them holds (a blank left out) is not compared.
inline std::string CompareLooks(const std::string& AFileA, const std::string& AFileB, int ASheet,
                                const std::function<std::string(uint32_t, uint32_t)>& AWhere = {}) {
  // Each side opens its own zip and reads only the one sheet compared.
  TPackageLooks a(AFileA), b(AFileB);
  std::map<std::string, std::string> la = a.Looks(ASheet), lb = b.Looks(ASheet);
  std::string out;
  // Map order is by reference text, so "A10" is reported before "A2".
  for (const auto& [ref, look] : la) {
    std::string there = ref;
    uint32_t row = 0, col = 0;
    // When ParseCellString fails, for example on a range key such as "A1:CV80", the reference is
    // looked up in B unchanged.
    if (AWhere && ParseCellString(ref, row, col)) there = AWhere(row, col);
    // A cell of A that maps to no reference, or whose counterpart B lacks, is skipped rather than
    // reported as a difference.
    if (there.empty() || look.empty() || !lb.count(there)) continue;
    // One line per difference, as "A3: <look in A> | A4: <look in B>" followed by a newline, so an
    // empty result means every compared cell matched.
    if (look != lb[there]) out += ref + ": " + look + " | " + there + ": " + lb[there] + "\n";
  }
  return out;
}

}  // namespace XlsxLook
