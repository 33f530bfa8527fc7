#include "Spreadsheet/XlsxCommon.h"

#include <charconv>

#include "Base/StrUtils.h"

namespace Xlsx {

void LoadXmlPart(pugi::xml_document& ADoc, std::string_view AText, const std::string& APartName) {
  const unsigned opts = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                        pugi::parse_doctype;
  pugi::xml_parse_result res = ADoc.load_buffer(AText.data(), AText.size(), opts, pugi::encoding_auto);
  if (!res) throw EXmlPartError("Malformed XML in workbook part " + APartName + ".");
  for (pugi::xml_node n = ADoc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype)
      throw EXmlPartError("Workbook part " + APartName + " carries a DTD, which is not allowed.");
}

void AppendNumber(std::string& AOut, double AValue) {
  std::string s = StrUtils::FormatGeneralNumber(AValue);
  AOut += s.empty() ? "0" : s;
}

void AppendInt(std::string& AOut, long long AValue) {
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

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) { return IsAsciiLetter(c) || IsDigit(c) || c == '_'; }

void AppendColLetters(std::string& AOut, int64_t ACol) {
  char buf[8];
  int n = 0;
  uint64_t c = uint64_t(ACol) + 1;
  while (c > 0 && n < 8) {
    buf[n++] = char('A' + (c - 1) % 26);
    c = (c - 1) / 26;
  }
  while (n > 0) AOut += buf[--n];
}

}  // namespace

std::string AdjustFormulaColumns(std::string_view F, uint32_t AFromCol, uint32_t AToCol,
                                 uint32_t AFromRow, uint32_t AToRow) {
  const int64_t dCol = int64_t(AToCol) - int64_t(AFromCol);
  const bool moveRows = AFromRow != 0xFFFFFFFF && AToRow != 0xFFFFFFFF;
  const int64_t dRow = moveRows ? int64_t(AToRow) - int64_t(AFromRow) : 0;
  std::string out;
  out.reserve(F.size() + 8);
  size_t i = 0;
  while (i < F.size()) {
    char c = F[i];
    if (c == '"' || c == '\'') {
      size_t end = F.find(c, i + 1);
      end = end == std::string_view::npos ? F.size() : end + 1;
      out.append(F.substr(i, end - i));
      i = end;
      if (c == '\'' && i < F.size() && F[i] == '!') out += F[i++];
      continue;
    }
    if (IsWordChar(c)) {
      size_t j = i;
      while (j < F.size() && IsWordChar(F[j])) ++j;
      if (j < F.size() && F[j] == '!') {  // a sheet name
        out.append(F.substr(i, j + 1 - i));
        i = j + 1;
        continue;
      }
    }
    // A letter right after a digit, letter, "_" or "." is inside a number (1.5E3) or
    // a longer name, never the start of a reference.
    bool inWord = i > 0 && (IsWordChar(F[i - 1]) || F[i - 1] == '.');
    if ((c == '$' || IsAsciiLetter(c)) && !inWord) {
      size_t j = i;
      bool absCol = false, absRow = false;
      if (F[j] == '$') {
        absCol = true;
        ++j;
      }
      size_t ls = j;
      while (j < F.size() && IsAsciiLetter(F[j])) ++j;
      size_t le = j;
      if (j < F.size() && F[j] == '$') {
        absRow = true;
        ++j;
      }
      size_t ds = j;
      while (j < F.size() && IsDigit(F[j])) ++j;
      size_t de = j;
      bool match = le > ls && le - ls <= 3 && de > ds && de - ds <= 7 && (j >= F.size() || F[j] != '(') &&
                   (j >= F.size() || !IsWordChar(F[j]));
      if (match) {
        int64_t col = 0;
        for (size_t k = ls; k < le; ++k) col = col * 26 + (StrUtils::AsciiUpper(F[k]) - 'A' + 1);
        col -= 1;
        int64_t row = 0;
        for (size_t k = ds; k < de; ++k) row = row * 10 + (F[k] - '0');
        if (!absCol) col += dCol;
        if (!absRow) row += dRow;
        if (col < 0) col = 0;
        if (row < 1) row = 1;
        if (absCol) out += '$';
        AppendColLetters(out, col);
        if (absRow) out += '$';
        AppendInt(out, row);
        i = j;
        continue;
      }
      if (absCol) out += '$';
      for (size_t k = ls; k < le; ++k) out += StrUtils::AsciiUpper(F[k]);
      i = le > ls ? le : ls;
      if (i == ls && absCol) continue;  // a lone "$"
      // Keep the rest of a word (digits, "_") together with its letters.
      while (i < F.size() && IsWordChar(F[i])) out += F[i++];
      continue;
    }
    if (IsWordChar(c)) {
      while (i < F.size() && IsWordChar(F[i])) out += F[i++];
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

std::string_view NodeValue(const pugi::xml_node& ANode) {
  pugi::xml_node c = ANode.first_child();
  if (c && (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata)) return c.value();
  return {};
}

std::string_view LocalName(const pugi::xml_node& ANode) {
  std::string_view n = ANode.name();
  size_t p = n.find(':');
  return p == std::string_view::npos ? n : n.substr(p + 1);
}

pugi::xml_node Child(const pugi::xml_node& ANode, std::string_view ALocalName) {
  for (pugi::xml_node c = ANode.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && LocalName(c) == ALocalName) return c;
  return {};
}

}  // namespace Xlsx
