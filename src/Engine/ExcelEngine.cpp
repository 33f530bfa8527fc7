#include "Engine/ExcelEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

#include "Base/DateUtils.h"
#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/RowColInsertion.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/Worksheet.h"
#include "Spreadsheet/XlsxReader.h"
#include "Spreadsheet/XlsxWriter.h"
#include "Base/ZipPackage.h"

namespace {

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- temporary copy

// A random GUID in its usual text form without braces (upper-case hex).
std::string NewGuidText() {
  std::random_device rd;
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t v = rd();
    std::memcpy(&b[i], &v, 4);
  }
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

bool CopyFd(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Copies ASource to a new "xlsx_" file of the system temporary folder, created
// exclusively with mode 0600; empty text when no copy could be made.
std::string MakeTempCopy(const std::string& ASource) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  int in = open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "";
  std::string result;
  for (int attempt = 0; attempt < 8 && result.empty(); ++attempt) {
    std::string path = (dir / ("xlsx_" + NewGuidText() + ".xlsx")).string();
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    bool ok = CopyFd(in, out);
    if (close(out) != 0) ok = false;
    if (ok) result = path;
    else unlink(path.c_str());
    break;
  }
  close(in);
  return result;
}

void RemoveFile(const std::string& APath) {
  if (!APath.empty()) unlink(APath.c_str());
}

// ---------------------------------------------------------------- typed values

// The language-neutral decimal syntax: leading blanks, sign, digits with "." and an
// exponent, nothing after. A mantissa of more than 15 significant digits (an ID-card
// or account number) is no number here: a double would lose its last digits.
std::optional<double> ReadDecimal(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && StrUtils::IsBlank(v[i])) ++i;
  v.remove_prefix(i);
  if (v.empty() || StrUtils::IsBlank(v.back())) return std::nullopt;
  std::optional<double> d = StrUtils::ParseNumber(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  size_t p = (v[0] == '+' || v[0] == '-') ? 1 : 0;
  std::string digits;
  bool inFraction = false;
  size_t intDigits = 0;
  for (; p < v.size() && v[p] != 'e' && v[p] != 'E'; ++p) {
    if (v[p] == '.') {
      inFraction = true;
      continue;
    }
    if (digits.empty() && v[p] == '0' && !inFraction) continue;  // leading zeros of the integer part
    digits += v[p];
    if (!inFraction) ++intDigits;
  }
  // Leading zeros of a fraction below 1 and trailing zeros of the fraction carry no digit.
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return d;
  if (intDigits == 0) digits.erase(0, first);
  while (digits.size() > intDigits && digits.back() == '0') digits.pop_back();
  if (digits.size() > 15) return std::nullopt;
  return d;
}

std::optional<int> ReadSmallInt(std::string_view s, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (!IsDigitChar(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Days from 30 December 1899 of a proleptic Gregorian date.
double DaysFromCivil(int y, int m, int d) { return double(DateUtils::DaysFromCivil(y, m, d) + 25569); }

// A date (and optional time) in the short date format and separators of the
// settings: the order of day, month and year follows the format's letters.
std::optional<double> ReadDateTime(std::string_view v, const TFormatSettings& fs) {
  std::string_view t = StrUtils::TrimView(v);
  if (t.empty() || fs.DateSeparator.empty()) return std::nullopt;
  std::string order;
  for (char c : fs.ShortDateFormat) {
    char u = StrUtils::AsciiLower(c);
    if ((u == 'y' || u == 'm' || u == 'd') && order.find(u) == std::string::npos) order += u;
  }
  if (order.size() != 3) return std::nullopt;
  std::string_view datePart = t, timePart;
  size_t sp = t.find(' ');
  if (sp != std::string_view::npos) {
    datePart = t.substr(0, sp);
    timePart = StrUtils::TrimView(t.substr(sp + 1));
  }
  std::vector<std::string> parts = StrUtils::Split(datePart, fs.DateSeparator[0]);
  if (fs.DateSeparator.size() != 1 || parts.size() != 3) return std::nullopt;
  int y = -1, m = -1, d = -1;
  for (size_t k = 0; k < 3; ++k) {
    std::optional<int> n = ReadSmallInt(parts[k], order[k] == 'y' ? 4 : 2);
    if (!n) return std::nullopt;
    if (order[k] == 'y') y = parts[k].size() <= 2 ? *n + (*n < 50 ? 2000 : 1900) : *n;
    else if (order[k] == 'm') m = *n;
    else d = *n;
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > DateUtils::DaysInMonth(y, m)) return std::nullopt;
  double result = DaysFromCivil(y, m, d);
  if (timePart.empty()) return result;
  // h:mm[:ss] with an optional AM/PM designator.
  int pm = -1;
  for (const std::string* des : {&fs.TimeAMString, &fs.TimePMString}) {
    if (!des->empty() && timePart.size() > des->size() &&
        StrUtils::SameText(timePart.substr(timePart.size() - des->size()), *des)) {
      pm = des == &fs.TimePMString;
      timePart = StrUtils::TrimView(timePart.substr(0, timePart.size() - des->size()));
      break;
    }
  }
  if (fs.TimeSeparator.size() != 1) return std::nullopt;
  std::vector<std::string> tp = StrUtils::Split(timePart, fs.TimeSeparator[0]);
  if (tp.size() < 2 || tp.size() > 3) return std::nullopt;
  std::optional<int> h = ReadSmallInt(tp[0], 2), mi = ReadSmallInt(tp[1], 2);
  std::optional<int> s = tp.size() == 3 ? ReadSmallInt(tp[2], 2) : std::optional<int>(0);
  if (!h || !mi || !s || *mi > 59 || *s > 59) return std::nullopt;
  int hour = *h;
  if (pm >= 0) {
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (pm ? 12 : 0);
  } else if (hour > 23) {
    return std::nullopt;
  }
  return result + (hour * 3600 + *mi * 60 + *s) / 86400.0;
}

// ---------------------------------------------------------------- XML helpers

struct TXmlAttr {
  std::string_view Name;
  size_t ValueStart = 0, ValueEnd = 0;  // positions of the value within the text
};

struct TXmlTag {
  size_t Start = 0, End = 0;  // "<" .. past ">"
  std::string_view Name;
  size_t NameEnd = 0;
  bool Closing = false;
  std::vector<TXmlAttr> Attrs;
};

// The tag starting at the "<" at APos (elements only: comments, declarations and
// processing instructions come back with an empty name).
TXmlTag ReadTag(std::string_view s, size_t APos) {
  TXmlTag t;
  t.Start = APos;
  size_t i = APos + 1;
  if (i < s.size() && (s[i] == '!' || s[i] == '?')) {
    size_t e = s.find('>', i);
    t.End = e == std::string_view::npos ? s.size() : e + 1;
    return t;
  }
  if (i < s.size() && s[i] == '/') {
    t.Closing = true;
    ++i;
  }
  size_t ns = i;
  while (i < s.size() && !StrUtils::IsBlank(s[i]) && s[i] != '>' && s[i] != '/') ++i;
  t.Name = s.substr(ns, i - ns);
  t.NameEnd = i;
  for (;;) {
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>' || s[i] == '/') {
      size_t e = s.find('>', i);
      t.End = e == std::string_view::npos ? s.size() : e + 1;
      return t;
    }
    size_t an = i;
    while (i < s.size() && s[i] != '=' && !StrUtils::IsBlank(s[i]) && s[i] != '>') ++i;
    TXmlAttr a;
    a.Name = s.substr(an, i - an);
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && StrUtils::IsBlank(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) break;
    char q = s[i];
    size_t ve = s.find(q, i + 1);
    if (ve == std::string_view::npos) break;
    a.ValueStart = i + 1;
    a.ValueEnd = ve;
    t.Attrs.push_back(a);
    i = ve + 1;
  }
  t.End = s.size();
  return t;
}

std::string_view PrefixOf(std::string_view AName) {
  size_t c = AName.find(':');
  return c == std::string_view::npos ? std::string_view() : AName.substr(0, c);
}

// The first element start tag of a part (its root).
std::optional<TXmlTag> RootTag(std::string_view APart) {
  for (size_t p = APart.find('<'); p != std::string_view::npos; p = APart.find('<', p + 1)) {
    TXmlTag t = ReadTag(APart, p);
    if (!t.Name.empty() && !t.Closing) return t;
    p = t.End ? t.End - 1 : p;
  }
  return std::nullopt;
}

// Escaped reference text (an attribute value when AAttr) after the insertion; as it
// stands when no reference moved or the text cannot be read.
std::string ShiftRefText(std::string_view AText, bool AAttr, std::string_view ASheetName, bool ARows,
                         uint32_t AIndex, uint32_t ACount) {
  std::optional<std::string> plain = XmlText::Unescape(AText);
  if (!plain) return std::string(AText);
  std::optional<std::string> shifted = ShiftFormulaReferences(*plain, ASheetName, ARows, AIndex, ACount);
  if (!shifted || *shifted == *plain) return std::string(AText);
  return AAttr ? XmlText::EscapeAttr(*shifted) : XmlText::EscapeText(*shifted);
}

std::string ShiftSqref(std::string_view AValue, std::string_view ASheetName, bool ARows, uint32_t AIndex,
                       uint32_t ACount) {
  std::string out;
  size_t i = 0;
  while (i < AValue.size()) {
    if (AValue[i] == ' ') {
      out += AValue[i++];
      continue;
    }
    size_t e = AValue.find(' ', i);
    if (e == std::string_view::npos) e = AValue.size();
    out += ShiftRefText(AValue.substr(i, e - i), true, ASheetName, ARows, AIndex, ACount);
    i = e;
  }
  return out;
}

}  // namespace

// ==================================================================== blocks

namespace ExcelCondFmt {

std::vector<std::string> FindBlocks(std::string_view APart) {
  static constexpr std::string_view kOpen = "<conditionalFormatting";
  static constexpr std::string_view kClose = "</conditionalFormatting>";
  std::vector<std::string> blocks;
  size_t p = 0;
  for (;;) {
    size_t s = APart.find(kOpen, p);
    if (s == std::string_view::npos) break;
    // "<conditionalFormattings" (another element) is no opening of ours.
    size_t after = s + kOpen.size();
    if (after < APart.size() && APart[after] != '>' && !StrUtils::IsBlank(APart[after]) && APart[after] != '/') {
      p = after;
      continue;
    }
    size_t e = APart.find(kClose, s);
    if (e == std::string_view::npos) break;
    e += kClose.size();
    blocks.emplace_back(APart.substr(s, e - s));
    p = e;
  }
  return blocks;
}

std::string FindDxfs(std::string_view AStyles) {
  size_t s = AStyles.find("<dxfs");
  if (s == std::string_view::npos) return "";
  size_t e = AStyles.find("</dxfs>", s);
  if (e == std::string_view::npos) return "";
  return std::string(AStyles.substr(s, e + 7 - s));
}

std::string DeclareRootPrefixes(std::string_view ABlock, std::string_view APart, std::string& AMissing) {
  AMissing.clear();
  std::set<std::string, std::less<>> used, declared;
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    if (!PrefixOf(t.Name).empty()) used.emplace(PrefixOf(t.Name));
    for (const TXmlAttr& a : t.Attrs) {
      std::string_view pre = PrefixOf(a.Name);
      if (pre == "xmlns") declared.emplace(a.Name.substr(6));
      else if (!pre.empty() && pre != "xml") used.emplace(pre);
    }
  }
  std::string decls;
  std::optional<TXmlTag> root = RootTag(APart);
  for (const std::string& pre : used) {
    if (declared.count(pre)) continue;
    std::string want = "xmlns:" + pre;
    bool found = false;
    if (root)
      for (const TXmlAttr& a : root->Attrs)
        if (a.Name == want) {
          decls += " " + want + "=\"" + std::string(APart.substr(a.ValueStart, a.ValueEnd - a.ValueStart)) + "\"";
          found = true;
          break;
        }
    if (!found) {
      AMissing = pre;
      return "";
    }
  }
  std::string out(ABlock);
  if (!decls.empty()) {
    // On the block's own first element, where it is in scope for the whole block
    // whatever the written root declares.
    TXmlTag first = ReadTag(ABlock, 0);
    out.insert(first.NameEnd, decls);
  }
  return out;
}

std::string ShiftBlock(std::string_view ABlock, std::string_view ASheetName, bool ARows, uint32_t AIndex,
                       uint32_t ACount) {
  std::string out;
  size_t copied = 0;
  auto emit = [&](size_t AUpTo) {
    out.append(ABlock.substr(copied, AUpTo - copied));
    copied = AUpTo;
  };
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    std::string_view local = t.Name.substr(PrefixOf(t.Name).empty() ? 0 : PrefixOf(t.Name).size() + 1);
    for (const TXmlAttr& a : t.Attrs) {
      bool sqref = (local == "conditionalFormatting" && a.Name == "sqref");
      bool cfvo = (local == "cfvo" && a.Name == "val");
      if (!sqref && !cfvo) continue;
      emit(a.ValueStart);
      std::string_view v = ABlock.substr(a.ValueStart, a.ValueEnd - a.ValueStart);
      out += sqref ? ShiftSqref(v, ASheetName, ARows, AIndex, ACount)
                   : ShiftRefText(v, true, ASheetName, ARows, AIndex, ACount);
      copied = a.ValueEnd;
    }
    if (local == "formula" && t.End > 0 && ABlock[t.End - 2] != '/') {
      size_t close = ABlock.find('<', t.End);
      if (close == std::string_view::npos) break;
      emit(t.End);
      out += ShiftRefText(ABlock.substr(t.End, close - t.End), false, ASheetName, ARows, AIndex, ACount);
      copied = close;
      p = close - 1;
    }
  }
  emit(ABlock.size());
  return out;
}

}  // namespace ExcelCondFmt

// ==================================================================== engine

TExcelEngine::TExcelEngine() = default;

TExcelEngine::~TExcelEngine() { CloseWorkbook(); }

void TExcelEngine::Trace(const std::string& AMsg) const {
  if (OnTrace) OnTrace(AMsg);
}

bool TExcelEngine::OpenWorkbook(const std::string& FilePath) {
  CloseWorkbook();
  RegisterXlsxFormat();
  auto wb = std::make_unique<TsWorkbook>();
  wb->Options.Include(boReadFormulas);
  wb->ReadFromFile(FilePath);
  if (wb->GetWorksheetCount() == 0) return false;
  FWorkbook = std::move(wb);
  FFileName = FilePath;
  ReadCondFmts(FilePath);
  return true;
}

bool TExcelEngine::SafeOpenWorkbook(const std::string& FilePath) {
  // Closed first, so that the copy of a workbook opened before is deleted too.
  CloseWorkbook();
  std::string path = FilePath, copy;
  bool plainAscii = true;
  for (unsigned char c : FilePath)
    if (c >= 128) plainAscii = false;
  if (!plainAscii) {
    copy = MakeTempCopy(FilePath);
    if (!copy.empty()) path = copy;
  }
  bool ok;
  try {
    ok = OpenWorkbook(path);
  } catch (...) {
    RemoveFile(copy);
    throw;
  }
  if (!ok) RemoveFile(copy);
  else FTempFilePath = copy;
  return ok;
}

bool TExcelEngine::SaveWorkbook(const std::string& FilePath) {
  FLastError.clear();
  if (!FWorkbook) {
    FLastError = "no workbook is open";
    return false;
  }
  std::string path = FilePath.empty() ? FFileName : FilePath;
  if (path.empty()) {
    FLastError = "no file name";
    return false;
  }
  // An aborted run writes nothing.
  if (Aborted()) {
    FLastError = "aborted";
    return false;
  }
  try {
    TsXlsxSplice splice;
    splice.SheetCondFmt.resize(size_t(FWorkbook->GetWorksheetCount()));
    for (const TCondFmtInfo& cf : FCondFmts) {
      for (int i = 0; i < FWorkbook->GetWorksheetCount(); ++i)
        if (FWorkbook->GetWorksheetByIndex(i)->Name() == cf.SheetName) {
          splice.SheetCondFmt[size_t(i)] += cf.XML + "\r\n";
          break;
        }
    }
    splice.DxfsXml = FDxfsXml;
    WriteXlsxFile(*FWorkbook, path, splice);
  } catch (const std::exception& e) {
    FLastError = e.what();
    return false;
  } catch (...) {
    FLastError = "unknown error";
    return false;
  }
  FFileName = path;
  return true;
}

void TExcelEngine::CloseWorkbook() {
  FCondFmts.clear();
  FDxfsXml.clear();
  FWorkbook.reset();
  FWorksheet = nullptr;
  FFileName.clear();
  RemoveFile(FTempFilePath);
  FTempFilePath.clear();
}

TsWorksheet* TExcelEngine::GetWorksheet() const {
  if (FWorksheet) return FWorksheet;
  if (!FWorkbook) return nullptr;
  return FWorkbook->GetWorksheetByIndex(0);
}

int32_t TExcelEngine::GetWorksheetCount() const { return FWorkbook ? FWorkbook->GetWorksheetCount() : 0; }

TsWorksheet* TExcelEngine::GetWorksheetByIndex(int32_t Index) const {
  if (!FWorkbook || Index < 0 || Index >= FWorkbook->GetWorksheetCount()) return nullptr;
  return FWorkbook->GetWorksheetByIndex(Index);
}

std::string TExcelEngine::GetCellValue(uint32_t Row, uint32_t Col) {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->ReadAsUTF8Text(Row, Col) : std::string();
}

void TExcelEngine::SetCellValue(uint32_t Row, uint32_t Col, const std::string& Value) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  PCell cell = ws->FindCell(Row, Col);
  if (cell && HasFormula(cell)) return;
  if (Value.empty()) {
    if (!cell) cell = ws->GetCell(Row, Col);
    if (cell->ContentType == cctUTF8String) ws->WriteUTF8Text(cell, "");
    else cell->UTF8StringValue.clear();
    return;
  }
  if (std::optional<double> d = ReadDecimal(Value)) {
    ws->WriteNumber(Row, Col, *d);
  } else if (std::optional<double> dt = ReadDateTime(Value, FWorkbook->FormatSettings)) {
    ws->WriteDateTime(Row, Col, *dt);
  } else {
    ws->WriteUTF8Text(Row, Col, Value);
  }
}

void TExcelEngine::InsertRowsOrCols(bool ARows, int64_t AStart, int64_t ACount) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws || ACount <= 0 || AStart < 0 || AStart > int64_t(UINT32_MAX)) return;
  const uint32_t index = uint32_t(AStart);
  for (int64_t left = ACount; left > 0;) {
    if (Aborted()) return;
    const uint32_t n = uint32_t(std::min(left, InsertChunk));
    if (ARows) ::InsertRows(*ws, index, n);
    else ::InsertCols(*ws, index, n);
    ShiftCondFmts(ARows, index, n);
    left -= n;
  }
}

void TExcelEngine::InsertRows(int64_t StartRow, int64_t Count) { InsertRowsOrCols(true, StartRow, Count); }

void TExcelEngine::InsertColumns(int64_t StartCol, int64_t Count) { InsertRowsOrCols(false, StartCol, Count); }

void TExcelEngine::ShiftCondFmts(bool ARows, uint32_t AIndex, uint32_t ACount) {
  TsWorksheet* ws = GetWorksheet();
  for (TCondFmtInfo& cf : FCondFmts)
    if (cf.SheetName == ws->Name()) cf.XML = ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, ARows, AIndex, ACount);
}

void TExcelEngine::CopyStyle(bool ARows, uint32_t ASource, uint32_t ADest) {
  TsWorksheet* ws = GetWorksheet();
  if (!ws) return;
  if (ARows) ws->WriteRowHeight(ADest, ws->GetRowHeight(ASource));
  else ws->WriteColWidth(ADest, ws->GetColWidth(ASource));
  // Along the row: every used column; along the column: every used row.
  const uint32_t last = ARows ? ws->GetLastColIndex() : ws->GetLastRowIndex();
  if (last == UNASSIGNED_ROW_COL_INDEX) return;
  const int64_t delta = int64_t(ADest) - int64_t(ASource);
  for (uint32_t k = 0; k <= last; ++k) {
    if (Aborted()) return;
    const uint32_t srcRow = ARows ? ASource : k, srcCol = ARows ? k : ASource;
    const uint32_t dstRow = ARows ? ADest : k, dstCol = ARows ? k : ADest;
    PCell src = ws->FindCell(srcRow, srcCol);
    if (!src) continue;
    ws->CopyFormat(src, dstRow, dstCol);
    if (HasFormula(src)) {
      std::string f = OffsetFormula(src->FormulaValue.str(), ARows ? delta : 0, ARows ? 0 : delta);
      if (!f.empty() && f[0] == '=') f.erase(0, 1);
      if (!f.empty()) ws->WriteFormula(ws->GetCell(dstRow, dstCol), f);
    }
  }
}

void TExcelEngine::CopyRowStyle(uint32_t SourceRow, uint32_t DestRow) { CopyStyle(true, SourceRow, DestRow); }

void TExcelEngine::CopyColumnStyle(uint32_t SourceCol, uint32_t DestCol) { CopyStyle(false, SourceCol, DestCol); }

float TExcelEngine::GetRowHeight(uint32_t Row) const {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->GetRowHeight(Row) : 0.0f;
}

void TExcelEngine::WriteRowHeight(uint32_t Row, float AHeight) {
  if (TsWorksheet* ws = GetWorksheet()) ws->WriteRowHeight(Row, AHeight);
}

float TExcelEngine::GetColWidth(uint32_t Col) const {
  TsWorksheet* ws = GetWorksheet();
  return ws ? ws->GetColWidth(Col) : 0.0f;
}

void TExcelEngine::WriteColWidth(uint32_t Col, float AWidth) {
  if (TsWorksheet* ws = GetWorksheet()) ws->WriteColWidth(Col, AWidth);
}

std::string TExcelEngine::OffsetFormula(std::string_view Formula, int64_t RowDelta, int64_t ColDelta) {
  return OffsetFormulaReferences(Formula, RowDelta, ColDelta);
}

void TExcelEngine::ReadCondFmts(const std::string& AFilePath) {
  FCondFmts.clear();
  FDxfsXml.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(AFilePath, ec)) return;
  // The parts are read into memory; nothing is unpacked to disk.
  std::optional<TZipReader> zip;
  try {
    zip.emplace(TZipReader::FromFile(AFilePath));
  } catch (...) {
    return;
  }
  for (int n = 1;; ++n) {
    std::optional<std::string> part;
    try {
      part = zip->Read("xl/worksheets/sheet" + std::to_string(n) + ".xml");
    } catch (...) {
      // A part that cannot be inflated is skipped; the next may still be read.
      if (!zip->Has("xl/worksheets/sheet" + std::to_string(n) + ".xml")) break;
      continue;
    }
    if (!part) break;
    TsWorksheet* ws = FWorkbook ? GetWorksheetByIndex(n - 1) : nullptr;
    std::string sheetName = ws ? ws->Name() : std::string();
    for (const std::string& block : ExcelCondFmt::FindBlocks(*part)) {
      std::string missing;
      std::string xml = ExcelCondFmt::DeclareRootPrefixes(block, *part, missing);
      if (xml.empty()) {
        Trace("conditional format of sheet \"" + sheetName + "\" dropped: namespace prefix \"" + missing +
              "\" is not declared");
        continue;
      }
      FCondFmts.push_back({sheetName, std::move(xml)});
    }
  }
  try {
    if (std::optional<std::string> styles = zip->Read("xl/styles.xml")) {
      std::string dxfs = ExcelCondFmt::FindDxfs(*styles);
      if (!dxfs.empty()) {
        std::string missing;
        FDxfsXml = ExcelCondFmt::DeclareRootPrefixes(dxfs, *styles, missing);
        if (FDxfsXml.empty()) {
          // The blocks point into the differential formats by index: without them
          // they would point at nothing.
          Trace("differential formats dropped: namespace prefix \"" + missing + "\" is not declared");
          FCondFmts.clear();
        }
      }
    }
  } catch (...) {
  }
}
