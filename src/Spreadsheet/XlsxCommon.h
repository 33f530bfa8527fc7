#pragma once
// Pieces the .xlsx reader and writer share: loading a part with the project's
// pugixml settings, numbers as the parts carry them, the name tables of fills and
// lines, the paper sizes and the spread of shared formulas. Text in the parts is
// escaped and read back by Base/XmlText.
#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>
#include "Base/Errors.h"

namespace Xlsx {

// Namespaces and relationship types written and compared.
inline constexpr const char* NsMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr const char* NsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* NsPkgRel = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* RelHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* RelComments =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments";
inline constexpr const char* RelDrawing = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";
inline constexpr const char* RelTable = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/table";
inline constexpr const char* XmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>";

// A relationship target as a package path: relative to the folder of the part that
// holds the relationship ("../comments1.xml" from "xl/worksheets/sheet1.xml" gives
// "xl/comments1.xml"); an absolute target counts from the package root.
std::string ResolvePartPath(const std::string& APartPath, std::string_view ATarget);
// The relationships part of a part: "xl/worksheets/_rels/sheet1.xml.rels".
std::string RelsPathOf(const std::string& APartPath);

// Parses AText into ADoc (whitespace-only text kept, declaration kept). A DTD is
// refused, since nothing in a workbook needs one and entities are an attack path.
void LoadXmlPart(pugi::xml_document& ADoc, std::string_view AText, const std::string& APartName);
// Raises the error for a part that carries a DTD.
[[noreturn]] void RefuseDtd(const std::string& APartName);

// Numbers as the parts carry them: at most 15 significant digits, "." separator.
void AppendNumber(std::string& AOut, double AValue);
// A cell's number: the shortest digits that read back as the same double, so a value
// keeps every digit it has (123456789.12345678), in plain form from 1E-7 up to 1E+21
// (100000, 0.0001) and with an exponent beyond (1.7976931348623157E+308); "0" for a
// value that is no finite number.
void AppendCellNumber(std::string& AOut, double AValue);
void AppendInt(std::string& AOut, long long AValue);

// Fill pattern names by TsFillStyle order; the 18th (thick hatch) has none in the
// schema and is written as "darkTrellis", its nearest pattern.
extern const std::array<const char*, 19> FillPatternNames;
// Line style names by TsLineStyle order.
extern const std::array<const char*, 7> LineStyleNames;

// Paper sizes by the file's code 0..90 (width, height).
struct TPaperSize {
  double Width, Height;
};
extern const std::array<TPaperSize, 91> PaperSizes;

// Moves a shared formula from its master cell to a dependent cell: relative parts
// of references move by the distance between the cells, as a copied formula's do
// (OffsetFormulaReferences); a row of 0xFFFFFFFF on either side moves no rows.
std::string AdjustFormulaColumns(std::string_view AFormula, uint32_t AFromCol, uint32_t AToCol,
                                 uint32_t AFromRow, uint32_t AToRow);

// The attribute value, or "" (names compared exactly, prefix included).
inline std::string_view Attr(const pugi::xml_node& ANode, const char* AName) {
  return ANode.attribute(AName).value();
}
inline bool HasAttr(const pugi::xml_node& ANode, const char* AName) {
  return !ANode.attribute(AName).empty();
}
// The text of the node's first child when that is text (or CDATA), else "".
std::string_view NodeValue(const pugi::xml_node& ANode);
// The child element whose name matches ignoring a namespace prefix ("x:row" = "row").
pugi::xml_node Child(const pugi::xml_node& ANode, std::string_view ALocalName);
std::string_view LocalName(const pugi::xml_node& ANode);

}  // namespace Xlsx
