/*
 * Helpers shared by the xlsx reader and writer. They resolve package part paths and the paths of
 * their relationship parts, and they load XML parts, turning load failures into package errors.
 * They append numbers as text in the forms cells and attributes need, and they hold lookup tables
 * for fill patterns, line styles and paper sizes. The rest shift formula references and find
 * pugixml children while ignoring namespace prefixes.
 */
#include "Spreadsheet/XlsxCommon.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/StrUtils.h"
#include "Base/XmlLoad.h"
#include "Spreadsheet/FormulaRefShifter.h"

namespace Xlsx {

// A target without a leading '/' starts from the part's directory, and one with it starts from the
// root. Empty and "." segments are dropped, and ".." pops one segment. For example, part
// "xl/worksheets/sheet1.xml" with target "../drawings/d1.xml" starts as [xl, worksheets], pops to
// [xl] and returns "xl/drawings/d1.xml".
std::string ResolvePartPath(const std::string& APartPath, std::string_view ATarget) {
  std::vector<std::string> parts;
  if (!ATarget.empty() && ATarget[0] != '/') {
    size_t slash = APartPath.rfind('/');
    if (slash != std::string::npos)
      for (auto& seg : StrUtils::Split(APartPath.substr(0, slash), '/')) parts.push_back(seg);
  }
  for (auto& seg : StrUtils::Split(ATarget, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." already at the root is ignored rather than failing.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  // The result never gets a leading '/', so "/xl/workbook.xml" comes back as "xl/workbook.xml".
  for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and an empty part path gives
// "_rels/.rels".
std::string RelsPathOf(const std::string& APartPath) {
  size_t slash = APartPath.rfind('/');
  std::string dir = slash == std::string::npos ? "" : APartPath.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? APartPath : APartPath.substr(slash + 1);
  return dir + "_rels/" + name + ".rels";
}


void LoadXmlPart(pugi::xml_document& ADoc, std::string_view AText, const std::string& APartName) {
  // A malformed part and a part with a DTD both throw EPackageError, each with the part name
  // attached.
  switch (LoadXmlDocument(ADoc, AText)) {
    case TXmlLoad::xlOk:
      return;
    case TXmlLoad::xlMalformed:
      throw EPackageError(EPackageError::pfMalformedPart, "Malformed XML in workbook part " + APartName + ".", APartName);
    case TXmlLoad::xlDtd:
      RefuseDtd(APartName);
  }
}

void RefuseDtd(const std::string& APartName) {
  throw EPackageError(EPackageError::pfDtd, "Workbook part " + APartName + " carries a DTD, which is not allowed.", APartName);
}

void AppendNumber(std::string& AOut, double AValue) {
  char buf[StrUtils::KGeneralNumberMax];
  const size_t n = StrUtils::FormatGeneralNumber(AValue, buf);
  // When the formatter writes nothing, "0" is written, so the output is never left empty.
  if (n == 0)
    AOut += '0';
  else
    AOut.append(buf, n);
}

void AppendCellNumber(std::string& AOut, double AValue) {
  // Zero (including -0), NaN and infinities are all written as "0".
  if (!std::isfinite(AValue) || AValue == 0) {
    AOut += '0';
    return;
  }
  // The shortest digits that read back as the same double, in plain form for ordinary
  // magnitudes (100000, not 1E+05: readers take a plain whole number for an integer);
  // the exponent form only where the plain one would run to more than 21 digits.
  char buf[400];
  const double mag = std::fabs(AValue);
  // Plain form is used for 1e-7 <= |v| < 1e21, so 100000 stays "100000". Outside that range,
  // to_chars picks the shortest form, e.g. "1e+21", which the loop below turns into "1E+21".
  const bool plain = mag >= 1e-7 && mag < 1e21;
  char* end = (plain ? std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed)
                     : std::to_chars(buf, buf + sizeof buf, AValue))
                  .ptr;
  for (char* p = buf; p < end; ++p)
    if (*p == 'e') *p = 'E';
  AOut.append(buf, end);
}

void AppendInt(std::string& AOut, long long AValue) {
  // Twenty-four characters hold any long long, sign included.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, AValue);
  AOut.append(buf, r.ptr);
}

const std::array<const char*, 19> FillPatternNames = {
    "none",          "solid",           "darkGray",      "mediumGray",     "lightGray",
    "gray125",       "gray0625",        "darkHorizontal", "darkVertical",  "darkUp",
    "darkDown",      "lightHorizontal", "lightVertical", "lightUp",        "lightDown",
    "darkTrellis",   "lightTrellis",    "darkTrellis",   "lightGrid"};

const std::array<const char*, 7> LineStyleNames = {"thin",  "medium", "dashed", "dotted",
                                                    "thick", "double", "hair"};

const std::array<TPaperSize, 91> PaperSizes = {{
    {0, 0},           {21.59, 27.94},   {21.59, 27.94},   {27.94, 43.18},     {43.18, 27.94},
    {21.59, 35.56},   {13.97, 21.59},   {18.415, 26.67},  {297, 420},         {210, 297},
    {210, 297},       {148, 210},       {257, 364},       {182, 257},         {21.59, 33.02},
    {215, 275},       {25.4, 35.56},    {27.94, 43.18},   {21.59, 27.94},     {9.8425, 22.5425},
    {10.4775, 24.13}, {11.43, 26.3525}, {12.065, 27.94},  {12.7, 29.21},      {43.18, 55.88},
    {55.88, 86.36},   {86.36, 111.76},  {110, 220},       {162, 229},         {324, 458},
    {229, 324},       {114, 162},       {114, 229},       {250, 353},         {176, 250},
    {125, 176},       {110, 230},       {9.8425, 19.05},  {9.2075, 16.51},    {37.7825, 27.94},
    {21.59, 30.48},   {21.59, 33.02},   {250, 353},       {100, 148},         {22.86, 27.94},
    {25.4, 27.94},    {38.1, 27.94},    {220, 220},       {0, 0},             {0, 0},
    {24.13, 27.94},   {24.13, 38.1},    {29.68625, 45.72}, {235, 322},        {21.59, 27.94},
    {210, 297},       {24.13, 27.94},   {227, 356},       {305, 487},         {21.59, 32.22625},
    {210, 330},       {148, 210},       {182, 257},       {322, 445},         {174, 235},
    {201, 276},       {420, 594},       {297, 420},       {322, 445},         {200, 148},
    {105, 148},       {0, 0},           {0, 0},           {0, 0},             {0, 0},
    {27.94, 21.59},   {420, 297},       {297, 210},       {210, 148},         {364, 257},
    {257, 182},       {148, 100},       {148, 200},       {148, 105},         {0, 0},
    {0, 0},           {0, 0},           {0, 0},           {128, 182},         {182, 128},
    {30.48, 27.94},
}};

std::string AdjustFormulaColumns(std::string_view AFormula, uint32_t AFromCol, uint32_t AToCol,
                                 uint32_t AFromRow, uint32_t AToRow) {
  // Rows move only when both row arguments are set (0xFFFFFFFF means unset), while columns always
  // move. Moving from column 2 to column 5 with unset rows gives offsets (0, +3). The int64
  // subtraction keeps leftward and upward moves negative instead of wrapping.
  const bool moveRows = AFromRow != 0xFFFFFFFF && AToRow != 0xFFFFFFFF;
  return OffsetFormulaReferences(AFormula, moveRows ? int64_t(AToRow) - int64_t(AFromRow) : 0,
                                 int64_t(AToCol) - int64_t(AFromCol));
}

// Only a first child that is text or CDATA counts, so an element with no children or an element
// child yields an empty view. The view points into the document's own storage.
std::string_view NodeValue(const pugi::xml_node& ANode) {
  pugi::xml_node c = ANode.first_child();
  if (c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) return c.value();
  return {};
}

// Strips any namespace prefix: "x:sheet" gives "sheet".
std::string_view LocalName(const pugi::xml_node& ANode) {
  std::string_view n = ANode.name();
  size_t p = n.find(':');
  return p == std::string_view::npos ? n : n.substr(p + 1);
}

// Returns the first element child with that local name under any prefix, or a null (falsy) node
// when none matches.
pugi::xml_node Child(const pugi::xml_node& ANode, std::string_view ALocalName) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == ALocalName) return c;
  return {};
}

}  // namespace Xlsx
