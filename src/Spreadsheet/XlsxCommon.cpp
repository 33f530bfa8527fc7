#include "Spreadsheet/XlsxCommon.h"

#include <charconv>
#include <cstring>
#include <new>

#include "Base/StrUtils.h"

namespace Xlsx {

namespace {

bool IsInvalidOrNonChar(std::string_view s, size_t i, size_t n) {
  // U+FFFE and U+FFFF are not allowed in XML 1.0.
  return n == 3 && (unsigned char)s[i] == 0xEF && (unsigned char)s[i + 1] == 0xBF &&
         ((unsigned char)s[i + 2] == 0xBE || (unsigned char)s[i + 2] == 0xBF);
}

size_t Utf8SeqLen(std::string_view s, size_t i) {
  unsigned char c = (unsigned char)s[i];
  size_t n;
  uint32_t cp;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = (unsigned char)s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}

}  // namespace

void LoadXmlPart(pugi::xml_document& ADoc, std::string_view AText, const std::string& APartName) {
  const unsigned opts = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration |
                        pugi::parse_doctype;
  pugi::xml_parse_result res = ADoc.load_buffer(AText.data(), AText.size(), opts, pugi::encoding_auto);
  // Running out of memory is no fault of the part's XML.
  if (res.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!res) throw EXmlPartError("Malformed XML in workbook part " + APartName + ".");
  for (pugi::xml_node n = ADoc.first_child(); n; n = n.next_sibling())
    if (n.type() == pugi::node_doctype) RefuseDtd(APartName);
}

void RefuseDtd(const std::string& APartName) {
  throw EXmlPartError("Workbook part " + APartName + " carries a DTD, which is not allowed.");
}

namespace {

int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "_xHHHH_" at position i: the code unit, or -1.
int XEscapeAt(std::string_view s, size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int h = HexVal(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

void AppendUtf8(std::string& AOut, uint32_t cp) {
  if (cp < 0x80) {
    AOut += char(cp);
  } else if (cp < 0x800) {
    AOut += char(0xC0 | (cp >> 6));
    AOut += char(0x80 | (cp & 0x3F));
  } else {
    AOut += char(0xE0 | (cp >> 12));
    AOut += char(0x80 | ((cp >> 6) & 0x3F));
    AOut += char(0x80 | (cp & 0x3F));
  }
}

bool AppendEscapedImpl(std::string& AOut, std::string_view AText, bool AXString);

}  // namespace

bool AppendEscaped(std::string& AOut, std::string_view AText) { return AppendEscapedImpl(AOut, AText, false); }
bool AppendEscapedXString(std::string& AOut, std::string_view AText) { return AppendEscapedImpl(AOut, AText, true); }

std::string DecodeXString(std::string_view AText) {
  if (AText.find("_x") == std::string_view::npos) return std::string(AText);
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    int v = XEscapeAt(AText, i);
    // Surrogate halves cannot stand alone in UTF-8; they stay as written.
    if (v >= 0 && !(v >= 0xD800 && v <= 0xDFFF)) {
      AppendUtf8(out, uint32_t(v));
      i += 7;
    } else {
      out += AText[i++];
    }
  }
  return out;
}

namespace {

bool AppendEscapedImpl(std::string& AOut, std::string_view AText, bool AXString) {
  bool replaced = false;
  for (size_t i = 0; i < AText.size();) {
    unsigned char c = (unsigned char)AText[i];
    if (c < 0x80) {
      if (AXString && c == '_' && XEscapeAt(AText, i) >= 0) {
        AOut += "_x005F_";
        ++i;
        continue;
      }
      if (AXString && c < 32 && c != 9 && c != 10 && c != 13) {
        static const char* hex = "0123456789ABCDEF";
        AOut += "_x00";
        AOut += hex[c >> 4];
        AOut += hex[c & 15];
        AOut += '_';
        ++i;
        continue;
      }
      switch (c) {
        case '&': AOut += "&amp;"; break;
        case '<': AOut += "&lt;"; break;
        case '>': AOut += "&gt;"; break;
        case '"': AOut += "&quot;"; break;
        case '\'': AOut += "&apos;"; break;
        case '%': AOut += "&#37;"; break;
        default:
          if (c < 32 && c != 9 && c != 10 && c != 13) {
            // XML cannot carry these bytes at all; always replaced.
            AOut += "\xE2\x8E\x95";
            replaced = true;
          } else {
            AOut += char(c);
          }
      }
      ++i;
      continue;
    }
    size_t n = Utf8SeqLen(AText, i);
    if (n == 0) {
      AOut += "\xEF\xBF\xBD";
      replaced = true;
      ++i;
    } else if (IsInvalidOrNonChar(AText, i, n) && AXString) {
      AOut += (unsigned char)AText[i + 2] == 0xBE ? "_xFFFE_" : "_xFFFF_";
      i += n;
    } else if (IsInvalidOrNonChar(AText, i, n)) {
      AOut += "\xE2\x8E\x95";
      replaced = true;
      i += n;
    } else {
      AOut.append(AText.substr(i, n));
      i += n;
    }
  }
  return replaced;
}

}  // namespace

std::string Escaped(std::string_view AText) {
  std::string s;
  s.reserve(AText.size() + 8);
  AppendEscaped(s, AText);
  return s;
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
