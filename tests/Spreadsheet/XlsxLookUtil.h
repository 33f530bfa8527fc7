#pragma once
// What each cell of a package's sheet looks like, read from the parts themselves (not
// through our reader): its font, fill and border records, number format, alignment and
// named style as the styles part writes them, its rich text runs, and its hyperlink. A
// template and the report made from it compare cell by cell, whoever renumbered the
// records.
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

namespace XlsxLook {

inline std::string_view Local(const pugi::xml_node& ANode) {
  std::string_view n = ANode.name();
  const size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

inline pugi::xml_node Child(const pugi::xml_node& ANode, std::string_view ALocal) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == ALocal) return c;
  return {};
}

inline std::vector<pugi::xml_node> Children(const pugi::xml_node& ANode, std::string_view ALocal) {
  std::vector<pugi::xml_node> r;
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && Local(c) == ALocal) r.push_back(c);
  return r;
}

// An element as text without prefixes or namespace declarations, however it was spelt.
inline std::string Canon(const pugi::xml_node& ANode) {
  if (!ANode) return "";
  pugi::xml_document doc;
  pugi::xml_node copy = doc.append_copy(ANode);
  std::vector<pugi::xml_node> todo{copy};
  while (!todo.empty()) {
    pugi::xml_node n = todo.back();
    todo.pop_back();
    if (n.type() != pugi::node_element) continue;
    n.set_name(std::string(Local(n)).c_str());
    for (pugi::xml_attribute a = n.first_attribute(); a;) {
      pugi::xml_attribute next = a.next_attribute();
      if (std::string_view(a.name()) == "xmlns" || StrUtils::StartsWith(a.name(), "xmlns:")) n.remove_attribute(a);
      a = next;
    }
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) todo.push_back(c);
  }
  struct TOut : pugi::xml_writer {
    std::string Text;
    void write(const void* AData, size_t ASize) override { Text.append(static_cast<const char*>(AData), ASize); }
  } out;
  copy.print(out, "", pugi::format_raw);
  return out.Text;
}

inline bool Off(const pugi::xml_node& AXf, const char* AAttr) {
  const std::string_view v = AXf.attribute(AAttr).value();
  return v == "0" || v == "false";
}

class TPackageLooks {
 public:
  explicit TPackageLooks(const std::string& AFile) : FZip(TZipReader::OpenFile(AFile)) {
    Load(FStyles, "xl/styles.xml");
    Load(FStrings, "xl/sharedStrings.xml");
    Load(FWorkbook, "xl/workbook.xml");
    pugi::xml_document rels;
    Load(rels, "xl/_rels/workbook.xml.rels");
    std::map<std::string, std::string> targets;
    for (pugi::xml_node r : Children(rels.document_element(), "Relationship"))
      targets[r.attribute("Id").value()] = Xlsx::ResolvePartPath("xl/workbook.xml", r.attribute("Target").value());
    for (pugi::xml_node s : Children(Child(FWorkbook.document_element(), "sheets"), "sheet"))
      FSheets.push_back(targets[s.attribute("r:id").value()]);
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
    for (pugi::xml_node si : Children(FStrings.document_element(), "si")) FSharedStrings.push_back(si);
  }

  int SheetCount() const { return int(FSheets.size()); }

  // Cell reference ("B3") to its look, for every cell of sheet ASheet (0-based) that
  // has a format, a rich text or a hyperlink.
  std::map<std::string, std::string> Looks(int ASheet) {
    std::map<std::string, std::string> r;
    if (ASheet < 0 || ASheet >= SheetCount()) return r;
    pugi::xml_document sheet;
    Load(sheet, FSheets[size_t(ASheet)]);
    pugi::xml_node root = sheet.document_element();
    for (pugi::xml_node row : Children(Child(root, "sheetData"), "row"))
      for (pugi::xml_node c : Children(row, "c")) {
        std::string look = XfLook(c.attribute("s").as_int(0), false);
        const std::string_view t = c.attribute("t").value();
        pugi::xml_node text = t == "inlineStr" ? Child(c, "is") : pugi::xml_node();
        if (t == "s") {
          const int k = std::atoi(Child(c, "v").text().get());
          if (k >= 0 && size_t(k) < FSharedStrings.size()) text = FSharedStrings[size_t(k)];
        }
        look += " runs=" + Runs(text);
        r[c.attribute("r").value()] = look;
      }
    std::map<std::string, std::string> linkRels;
    pugi::xml_document sheetRels;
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
    if (text) ADoc.load_buffer(text->data(), text->size(), pugi::parse_default | pugi::parse_ws_pcdata);
  }

  template <class T>
  static std::string At(const std::vector<pugi::xml_node>& AList, T AIndex) {
    return AIndex >= 0 && size_t(AIndex) < AList.size() ? Canon(AList[size_t(AIndex)]) : "";
  }

  // A fill that draws nothing, and a border without a line, however written.
  static std::string FillText(std::string ACanon) {
    if (ACanon.find("patternType") == std::string::npos || ACanon.find("patternType=\"none\"") != std::string::npos)
      return ACanon.find("gradientFill") == std::string::npos ? "none" : ACanon;
    return ACanon;
  }
  static std::string BorderText(std::string ACanon) {
    return ACanon.find("style=") == std::string::npos ? "none" : ACanon;
  }

  std::string NumFormatText(const std::string& AId) const {
    auto it = FNumFormats.find(AId);
    const std::string code = it != FNumFormats.end() ? it->second : "";
    if (code.empty() || StrUtils::SameText(code, "General")) return AId.empty() || AId == "0" ? "General" : "#" + AId;
    return code;
  }

  // What a cell's format (or a named style's) shows: the parts it applies.
  std::string XfLook(int AIndex, bool AStyle) const {
    const std::vector<pugi::xml_node>& list = AStyle ? FStyleXfs : FCellXfs;
    if (AIndex < 0 || size_t(AIndex) >= list.size()) return "";
    const pugi::xml_node xf = list[size_t(AIndex)];
    auto on = [&](const char* AAttr) { return AStyle || !Off(xf, AAttr); };
    std::string s;
    s += "nf=" + (on("applyNumberFormat") ? NumFormatText(xf.attribute("numFmtId").value()) : "General");
    s += " font=" + (on("applyFont") ? At(FFonts, xf.attribute("fontId").as_int(0)) : At(FFonts, 0));
    s += " fill=" + (on("applyFill") ? FillText(At(FFills, xf.attribute("fillId").as_int(0))) : "none");
    s += " border=" + (on("applyBorder") ? BorderText(At(FBorders, xf.attribute("borderId").as_int(0))) : "none");
    const bool aligned = AStyle || (!xf.attribute("applyAlignment").empty() && !Off(xf, "applyAlignment"));
    s += " align=" + (aligned ? Canon(Child(xf, "alignment")) : "");
    if (!AStyle) {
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

// The cells whose looks differ between two packages' sheets, one "B3: A | B" a line
// (cells only one of them has count, unless that one's look is the plain default).
inline std::string CompareLooks(const std::string& AFileA, const std::string& AFileB, int ASheet) {
  TPackageLooks a(AFileA), b(AFileB);
  std::map<std::string, std::string> la = a.Looks(ASheet), lb = b.Looks(ASheet);
  std::string out;
  std::vector<std::string> refs;
  for (const auto& [ref, look] : la) refs.push_back(ref);
  for (const auto& [ref, look] : lb)
    if (!la.count(ref)) refs.push_back(ref);
  for (const std::string& ref : refs) {
    const std::string x = la.count(ref) ? la[ref] : "", y = lb.count(ref) ? lb[ref] : "";
    if (x.empty() || y.empty()) continue;  // a cell left out as blank without a format of its own
    if (x != y) out += ref + ": " + x + " | " + y + "\n";
  }
  return out;
}

}  // namespace XlsxLook
