#include "Engine/ExcelCondFmt.h"

#include <algorithm>
#include <optional>
#include <set>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Engine/XmlTagReader.h"
#include "Spreadsheet/XlsxCommon.h"

namespace {

// Escaped reference text (an attribute value when AAttr, a list of areas when AAreas)
// after the insertion; as it stands when no reference moved or the text cannot be read.
std::string ShiftRefText(std::string_view AText, bool AAttr, bool AAreas, std::string_view AOwnSheet,
                         const TRefInsertion& AIns, bool* AOffSheet) {
  std::optional<std::string> plain = XmlText::Unescape(AText);
  if (!plain) return std::string(AText);
  std::optional<std::string> shifted = AAreas ? ShiftAreaReferences(*plain, AOwnSheet, AIns, AOffSheet)
                                              : ShiftFormulaReferences(*plain, AOwnSheet, AIns);
  if (!shifted || *shifted == *plain) return std::string(AText);
  return AAttr ? XmlText::EscapeAttr(*shifted) : XmlText::EscapeText(*shifted);
}

}  // namespace

namespace ExcelCondFmt {

std::vector<std::string> FindElements(std::string_view APart, std::string_view AQName) {
  const std::string open = "<" + std::string(AQName);
  const std::string close = "</" + std::string(AQName) + ">";
  std::vector<std::string> blocks;
  size_t p = 0;
  for (;;) {
    size_t s = APart.find(open, p);
    if (s == std::string_view::npos) break;
    // "<conditionalFormattings" (another element) is no opening of ours.
    size_t after = s + open.size();
    if (after < APart.size() && APart[after] != '>' && !StrUtils::IsBlank(APart[after]) && APart[after] != '/') {
      p = after;
      continue;
    }
    TXmlTag tag = ReadXmlTag(APart, s);
    if (tag.End >= 2 && APart[tag.End - 1] == '>' && APart[tag.End - 2] == '/') {
      blocks.emplace_back(APart.substr(s, tag.End - s));
      p = tag.End;
      continue;
    }
    size_t e = APart.find(close, s);
    if (e == std::string_view::npos) break;
    e += close.size();
    blocks.emplace_back(APart.substr(s, e - s));
    p = e;
  }
  return blocks;
}

std::vector<std::string> FindBlocks(std::string_view APart) { return FindElements(APart, "conditionalFormatting"); }

std::vector<std::string> MainPrefixes(std::string_view APart) {
  std::vector<std::string> out;
  std::optional<TXmlTag> root = XmlRootTag(APart);
  if (!root) return {""};
  out.emplace_back(XmlPrefixOf(root->Name));
  for (const TXmlAttr& a : root->Attrs) {
    if (XmlPrefixOf(a.Name) != "xmlns") continue;
    std::string pre(a.Name.substr(6));
    if (APart.substr(a.ValueStart, a.ValueEnd - a.ValueStart) == Xlsx::NsMain &&
        std::find(out.begin(), out.end(), pre) == out.end())
      out.push_back(pre);
  }
  return out;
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
    TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    if (!XmlPrefixOf(t.Name).empty()) used.emplace(XmlPrefixOf(t.Name));
    for (const TXmlAttr& a : t.Attrs) {
      std::string_view pre = XmlPrefixOf(a.Name);
      if (pre == "xmlns") declared.emplace(a.Name.substr(6));
      else if (!pre.empty() && pre != "xml") used.emplace(pre);
    }
  }
  std::string decls;
  std::optional<TXmlTag> root = XmlRootTag(APart);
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
    TXmlTag first = ReadXmlTag(ABlock, 0);
    out.insert(first.NameEnd, decls);
  }
  return out;
}

std::string ShiftBlock(std::string_view ABlock, std::string_view AOwnSheet, const TRefInsertion& AIns,
                       bool* AOffSheet) {
  std::string out;
  size_t copied = 0;
  auto emit = [&](size_t AUpTo) {
    out.append(ABlock.substr(copied, AUpTo - copied));
    copied = AUpTo;
  };
  for (size_t p = ABlock.find('<'); p != std::string_view::npos; p = ABlock.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(ABlock, p);
    if (t.Name.empty() || t.Closing) continue;
    std::string_view local = t.Name.substr(XmlPrefixOf(t.Name).empty() ? 0 : XmlPrefixOf(t.Name).size() + 1);
    for (const TXmlAttr& a : t.Attrs) {
      bool sqref = a.Name == "sqref" || a.Name == "ref";
      bool cfvo = (local == "cfvo" && a.Name == "val");
      if (!sqref && !cfvo) continue;
      emit(a.ValueStart);
      std::string_view v = ABlock.substr(a.ValueStart, a.ValueEnd - a.ValueStart);
      out += ShiftRefText(v, true, sqref, AOwnSheet, AIns, AOffSheet);
      copied = a.ValueEnd;
    }
    if ((local == "formula" || local == "formula1" || local == "formula2") && t.End > 1 && ABlock[t.End - 2] != '/') {
      size_t close = ABlock.find('<', t.End);
      if (close == std::string_view::npos) break;
      emit(t.End);
      out += ShiftRefText(ABlock.substr(t.End, close - t.End), false, false, AOwnSheet, AIns, AOffSheet);
      copied = close;
      p = close - 1;
    }
  }
  emit(ABlock.size());
  return out;
}

}  // namespace ExcelCondFmt
