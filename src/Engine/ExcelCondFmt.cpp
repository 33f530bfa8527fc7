/*
 * Captures a template's conditional formatting as raw text and moves it on insertions. Capture
 * reads the sheet parts from the package in memory, cuts out each block with FindBlocks and makes
 * it stand alone with DeclareRootPrefixes, then treats the styles part's dxfs element the same
 * way. ShiftBlock rewrites a stored block after an insertion. It passes the sqref, cfvo val and
 * formula text through the formula reference shifter and copies every other byte as it is.
 */
#include "Engine/ExcelCondFmt.h"

#include <filesystem>
#include <optional>
#include <set>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Base/ZipPackage.h"
#include "Engine/XmlTagReader.h"
#include "Spreadsheet/FormulaRefShifter.h"

namespace {

// Escaped reference text (an attribute value when AAttr) after the insertion; as it
// stands when no reference moved or the text cannot be read.
std::string ShiftRefText(std::string_view AText, bool AAttr, std::string_view ASheetName, bool ARows,
                         uint32_t AIndex, uint32_t ACount) {
  std::optional<std::string> plain = XmlText::Unescape(AText);
  if (!plain) return std::string(AText);
  std::optional<std::string> shifted = ShiftFormulaReferences(*plain, ASheetName, ARows, AIndex, ACount);
  // Returning the original text when nothing moved keeps its own escaping rather than re-escaping
  // it.
  if (!shifted || *shifted == *plain) return std::string(AText);
  return AAttr ? XmlText::EscapeAttr(*shifted) : XmlText::EscapeText(*shifted);
}

// A sqref is a space-separated list of ranges. Each range is shifted alone and every space is
// copied, so "A1:B2  D5" keeps both ranges and its double space.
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
    // The opening counts only when followed by '>', a blank, '/' or the end of the text.
    if (after < APart.size() && APart[after] != '>' && !StrUtils::IsBlank(APart[after]) && APart[after] != '/') {
      p = after;
      continue;
    }
    // The block ends at the first closing tag after its opening.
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
  // 7 is the length of "</dxfs>", so the closing tag is part of the result.
  return std::string(AStyles.substr(s, e + 7 - s));
}

std::string DeclareRootPrefixes(std::string_view ABlock, std::string_view APart, std::string& AMissing) {
  AMissing.clear();
  // used collects the prefixes of element and attribute names, and declared collects those the
  // block declares itself through xmlns:p; "xml" never needs a declaration.
  std::set<std::string, std::less<>> used, declared;
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    if (!XmlPrefixOf(t.Name).empty()) used.emplace(XmlPrefixOf(t.Name));
    for (const TXmlAttr& a : t.Attrs) {
      std::string_view pre = XmlPrefixOf(a.Name);
      // substr(6) drops the "xmlns:" in front of the declared prefix.
      if (pre == "xmlns") declared.emplace(a.Name.substr(6));
      else if (!pre.empty() && pre != "xml") used.emplace(pre);
    }
  }
  std::string decls;
  std::optional<TXmlTag> root = XmlRootTag(APart);
  // The set is sorted, so when several prefixes are undeclared AMissing names the first in that
  // order.
  for (const std::string& pre : used) {
    if (declared.count(pre)) continue;
    std::string want = "xmlns:" + pre;
    bool found = false;
    if (root)
      for (const TXmlAttr& a : root->Attrs)
        if (a.Name == want) {
          // The value is copied raw from the part, with its escaping as written there.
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
    TXmlTag first = ReadXmlTag(ABlock, 0);
    // NameEnd is just past the element name, so the declarations go before its attributes: "<x:a
    // r="1">" becomes "<x:a xmlns:x="..." r="1">".
    out.insert(first.NameEnd, decls);
  }
  return out;
}

std::string ShiftBlock(std::string_view ABlock, std::string_view ASheetName, bool ARows, uint32_t AIndex,
                       uint32_t ACount) {
  std::string out;
  size_t copied = 0;
  // emit copies the untouched text from copied up to a position. Since it only moves forward, the
  // edits must come in text order.
  auto emit = [&](size_t AUpTo) {
    out.append(ABlock.substr(copied, AUpTo - copied));
    copied = AUpTo;
  };
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    std::string_view local = t.Name.substr(XmlPrefixOf(t.Name).empty() ? 0 : XmlPrefixOf(t.Name).size() + 1);
    for (const TXmlAttr& a : t.Attrs) {
      // Elements are compared by local name, so a prefixed conditionalFormatting or cfvo counts
      // too; attribute names are compared whole.
      bool sqref = (local == "conditionalFormatting" && a.Name == "sqref");
      bool cfvo = (local == "cfvo" && a.Name == "val");
      if (!sqref && !cfvo) continue;
      emit(a.ValueStart);
      std::string_view v = ABlock.substr(a.ValueStart, a.ValueEnd - a.ValueStart);
      out += sqref ? ShiftSqref(v, ASheetName, ARows, AIndex, ACount)
                   : ShiftRefText(v, true, ASheetName, ARows, AIndex, ACount);
      copied = a.ValueEnd;
    }
    // ABlock[t.End - 2] is the character before '>', which is '/' for an empty <formula/>.
    // Otherwise the formula text runs from the end of the start tag to the next '<'. Setting p to
    // close - 1 makes the loop resume at that '<'.
    if (local == "formula" && t.End > 0 && ABlock[t.End - 2] != '/') {
      size_t close = ABlock.find('<', t.End);
      // With no '<' after the formula the scan stops, and the final emit copies the rest
      // unchanged.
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

TCapture Capture(const std::string& AFilePath, const std::function<std::string(int)>& ASheetName,
                 const std::function<void(const std::string&)>& ATrace) {
  TCapture r;
  std::error_code ec;
  // A path that is not a regular file, or a package that cannot be opened, gives an empty capture.
  if (!std::filesystem::is_regular_file(AFilePath, ec)) return r;
  // The parts are read into memory; nothing is unpacked to disk.
  std::optional<TZipReader> zip;
  try {
    zip.emplace(TZipReader::FromFile(AFilePath));
  } catch (...) {
    return r;
  }
  // Sheet parts are numbered from 1 while ASheetName takes 0-based indexes, hence n - 1.
  for (int n = 1;; ++n) {
    const std::string name = "xl/worksheets/sheet" + std::to_string(n) + ".xml";
    std::optional<std::string> part;
    try {
      part = zip->Read(name);
    } catch (...) {
      // A part that cannot be inflated is skipped; the next may still be read.
      if (!zip->Has(name)) break;
      continue;
    }
    if (!part) break;
    const std::string sheetName = ASheetName(n - 1);
    for (const std::string& block : FindBlocks(*part)) {
      std::string missing;
      std::string xml = DeclareRootPrefixes(block, *part, missing);
      // An empty result can only mean a missing prefix, since a found block always holds at least
      // its own tags.
      if (xml.empty()) {
        ATrace("conditional format of sheet \"" + sheetName + "\" dropped: namespace prefix \"" + missing +
               "\" is not declared");
        continue;
      }
      r.CondFmts.push_back({sheetName, std::move(xml)});
    }
  }
  // A styles part that cannot be read is ignored: the blocks captured so far are kept and DxfsXml
  // stays empty.
  try {
    if (std::optional<std::string> styles = zip->Read("xl/styles.xml")) {
      std::string dxfs = FindDxfs(*styles);
      if (!dxfs.empty()) {
        std::string missing;
        r.DxfsXml = DeclareRootPrefixes(dxfs, *styles, missing);
        if (r.DxfsXml.empty()) {
          // The blocks point into the differential formats by index: without them
          // they would point at nothing.
          ATrace("differential formats dropped: namespace prefix \"" + missing + "\" is not declared");
          r.CondFmts.clear();
        }
      }
    }
  } catch (...) {
  }
  return r;
}

}  // namespace ExcelCondFmt
