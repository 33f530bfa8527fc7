#include "Engine/ExcelCarryOver.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include <pugixml.hpp>

#include "Base/StrUtils.h"
#include "Base/XmlText.h"
#include "Spreadsheet/FormulaRefShifter.h"
#include "Spreadsheet/XlsxCommon.h"
#include "Engine/ExcelCarryOverXml.h"
#include "Engine/XmlTagReader.h"

// The moves: the carried blocks and parts after an insertion of rows or columns.
namespace ExcelCarryOver {

namespace {

// Whether the text names the sheet as a reference's prefix (Sales!A1, 'My Sheet'!A1).
bool MentionsSheet(std::string_view AText, std::string_view ASheetName) {
  const std::string text = StrUtils::LowerCase(AText), name = StrUtils::LowerCase(ASheetName);
  std::string quoted = "'" + StrUtils::ReplaceAll(name, "'", "''") + "'!";
  if (text.find(quoted) != std::string::npos) return true;
  const std::string plain = name + "!";
  for (size_t p = text.find(plain); p != std::string::npos; p = text.find(plain, p + 1)) {
    char before = p ? text[p - 1] : ' ';
    const bool word = (before >= 'a' && before <= 'z') || (before >= '0' && before <= '9') || before == '_' ||
                      before == '.' || before == '\'' || uint8_t(before) >= 0x80;
    if (!word) return true;
  }
  return false;
}

std::optional<uint32_t> NodeIndex(const pugi::xml_node& ANode) {
  std::optional<int64_t> v = StrUtils::ParseInt(StrUtils::TrimView(ANode.text().get()));
  if (!v || *v < 0 || *v > int64_t(UINT32_MAX)) return std::nullopt;
  return uint32_t(*v);
}

// The rows (columns) of a sheet: an anchor moved to this index or beyond is off it.
uint64_t SheetEnd(bool ARows) { return ARows ? SheetRowCount : SheetColCount; }

// Anchors at or beyond the insertion move; an object that the insertion cuts grows
// unless it is anchored to move without sizing; absolute anchors stay. With AOffSheet
// nothing changes: it is set when an anchor would move off the sheet.
void ShiftAnchors(std::string& AData, bool ARows, uint32_t AIndex, uint32_t ACount, bool* AOffSheet = nullptr) {
  const char* axis = ARows ? "row" : "col";
  const char* offset = ARows ? "rowOff" : "colOff";
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    auto move = [&](pugi::xml_node APos) {
      pugi::xml_node n = Xlsx::Child(APos, axis);
      if (std::optional<uint32_t> v = NodeIndex(n)) {
        if (AOffSheet) {
          if (uint64_t(*v) + ACount >= SheetEnd(ARows)) *AOffSheet = true;
          return;
        }
        n.text().set(std::to_string(uint64_t(*v) + ACount).c_str());
        changed = true;
      }
    };
    auto at = [&](pugi::xml_node APos) { return NodeIndex(Xlsx::Child(APos, axis)); };
    ForElements(doc.document_element(), [&](const pugi::xml_node& a) {
      std::string_view ln = Xlsx::LocalName(a);
      if (ln != "twoCellAnchor" && ln != "oneCellAnchor" && ln != "anchor") return;
      pugi::xml_node from = Xlsx::Child(a, "from"), to = Xlsx::Child(a, "to");
      const std::optional<uint32_t> f = at(from);
      // The far corner's index; UINT64_MAX without one.
      const uint64_t t = to && at(to) ? uint64_t(*at(to)) : UINT64_MAX;
      std::string_view editAs = Xlsx::Attr(a, "editAs");
      // A control's anchor says whether it moves and sizes with the cells.
      if (ln == "anchor")
        editAs = Xlsx::Attr(a, "moveWithCells") != "1"   ? "absolute"
                 : Xlsx::Attr(a, "sizeWithCells") != "1" ? "oneCell"
                                                          : "twoCell";
      if (editAs == "absolute") return;
      const bool fromMoves = f && *f >= AIndex;
      if (ln == "oneCellAnchor" || editAs == "oneCell") {
        if (!fromMoves) return;
        move(from);
        if (t != UINT64_MAX) move(to);
        return;
      }
      if (fromMoves) move(from);
      // An object ending on the top edge of the first moved row ends above it.
      if (t != UINT64_MAX && (t > AIndex || (t == AIndex && StrUtils::TrimView(Xlsx::Child(to, offset).text().get()) != "0")))
        move(to);
    });
    return changed;
  });
}

// The "f" element reads a series' values or categories ("c:val/c:numRef/c:f"), not a title.
bool IsSeriesData(const pugi::xml_node& AF) {
  const std::string_view ln = Xlsx::LocalName(AF.parent().parent());
  return ln == "val" || ln == "cat" || ln == "xVal" || ln == "yVal" || ln == "bubbleSize";
}

// Series, categories and titles read their cells through "f" elements; the cached
// values beside a moved reference no longer hold and are dropped, so that readers
// take the cells. A series' values and categories are areas: one cell on an expanded
// data row grows with the row as a range ending on it does.
void ShiftChart(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns) {
  if (!MentionsSheet(AData, ASheetName)) return;
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    std::vector<pugi::xml_node> stale;
    ForElements(doc.document_element(), [&](const pugi::xml_node& n) {
      if (Xlsx::LocalName(n) != "f") return;
      std::string text = n.text().get();
      if (!MentionsSheet(text, ASheetName)) return;
      const std::optional<std::string> area =
          IsSeriesData(n) ? ShiftAreaReferences(text, ASheetName, AIns) : std::nullopt;
      std::string moved = area ? *area : MoveReferences(text, ASheetName, AIns);
      if (moved == text) return;
      pugi::xml_node(n).text().set(moved.c_str());
      changed = true;
      for (pugi::xml_node s = n.parent().first_child(); s; s = s.next_sibling()) {
        std::string_view ln = Xlsx::LocalName(s);
        if (ln == "numCache" || ln == "strCache" || ln == "multiLvlStrCache") stale.push_back(s);
      }
    });
    for (pugi::xml_node s : stale) s.parent().remove_child(s);
    return changed;
  });
}

// The table's range and those of its filter and sort.
void ShiftTable(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns) {
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    auto ref = [&](const pugi::xml_node& n) {
      pugi::xml_attribute a = n.attribute("ref");
      if (!a) return;
      std::string moved = MoveReferences(a.value(), ASheetName, AIns);
      if (moved == a.value()) return;
      a.set_value(moved.c_str());
      changed = true;
    };
    ref(doc.document_element());
    ForElements(doc.document_element(), ref);
    return changed;
  });
}

// A legacy drawing after an insertion. Each shape's anchor (left column and offset,
// top row and offset, right column and offset, bottom row and offset) moves as a
// drawing's does, unless the shape does not move with cells (MoveWithCells: it stays;
// SizeWithCells: it keeps its size); a note follows its cell (Row, Column) whatever it
// says. The cells that controls link to (FmlaLink, FmlaRange) move as formulas do.
// AOwnSheet: the insertion is on the drawing's own sheet. The text stays as it is
// around what changes: legacy drawings need not be well-formed XML. Numbers beyond the
// sheet stay as they are. With AOffSheet nothing changes: it is set when an anchor or
// a note's cell would move off the sheet.
void ShiftLegacyDrawing(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns, bool AOwnSheet,
                        bool* AOffSheet = nullptr) {
  const int64_t end = int64_t(SheetEnd(AIns.Rows));
  auto past = [&](int64_t AMoved) {
    if (AOffSheet && AMoved >= end) *AOffSheet = true;
  };
  struct TEdit {
    size_t From, To;
    std::string Text;
  };
  std::vector<TEdit> edits;
  auto textAfter = [&](const TXmlTag& ATag) {
    size_t end = AData.find('<', ATag.End);
    return std::pair<size_t, size_t>{ATag.End, end == std::string::npos ? AData.size() : end};
  };
  auto local = [](std::string_view AName) {
    size_t c = AName.find(':');
    return c == std::string_view::npos ? AName : AName.substr(c + 1);
  };
  bool inData = false, note = false, noMove = false, noSize = false;
  // Text ranges of the shape's elements; npos for none.
  using TRange = std::pair<size_t, size_t>;
  const TRange none{std::string::npos, std::string::npos};
  TRange anchor = none, row = none, col = none;
  std::vector<std::pair<size_t, size_t>> links;
  auto finish = [&] {
    auto number = [&](TRange ARange) {
      return StrUtils::ParseInt(StrUtils::TrimView(std::string_view(AData).substr(ARange.first, ARange.second - ARange.first)));
    };
    bool cellMoves = false;
    if (AOwnSheet) {
      if (const TRange at = AIns.Rows ? row : col; at != none) {
        std::optional<int64_t> v = number(at);
        if (v && *v >= int64_t(AIns.Index) && *v < end) {
          past(*v + int64_t(AIns.Count));
          edits.push_back({at.first, at.second, std::to_string(*v + int64_t(AIns.Count))});
          cellMoves = true;
        }
      }
    }
    if (AOwnSheet && anchor != none) {
      std::vector<std::string> parts = StrUtils::Split(
          std::string_view(AData).substr(anchor.first, anchor.second - anchor.first), ',');
      std::vector<int64_t> v;
      for (const std::string& p : parts)
        if (std::optional<int64_t> n = StrUtils::ParseInt(StrUtils::TrimView(p))) v.push_back(*n);
      const bool onSheet = v.size() == 8 && std::all_of(v.begin(), v.end(), [](int64_t n) {
        return n >= 0 && n <= int64_t(INT32_MAX);
      }) && v[AIns.Rows ? 2 : 0] < end && v[AIns.Rows ? 6 : 4] < end;
      if (onSheet) {
        const size_t lo = AIns.Rows ? 2 : 0, hi = AIns.Rows ? 6 : 4;
        const int64_t index = AIns.Index, count = AIns.Count;
        bool changed = false;
        if (note ? cellMoves : !noMove) {
          if (v[lo] >= index || (note && cellMoves)) {
            v[lo] += count;
            v[hi] += count;
            past(v[hi]);
            changed = true;
          } else if (!note && !noSize && (v[hi] > index || (v[hi] == index && v[hi + 1] != 0))) {
            v[hi] += count;
            past(v[hi]);
            changed = true;
          }
        }
        if (changed) {
          std::string text;
          for (size_t k = 0; k < 8; ++k) text += (k ? ", " : "") + std::to_string(v[k]);
          edits.push_back({anchor.first, anchor.second, text});
        }
      }
    }
    for (const auto& [from, to] : links) {
      const std::optional<std::string> text0 = XmlText::Unescape(std::string_view(AData).substr(from, to - from));
      if (!text0) continue;
      const std::string& ref = *text0;
      const std::string moved = MoveReferences(ref, ASheetName, AIns);
      if (moved == ref) continue;
      std::string text;
      XmlText::AppendText(text, moved);
      edits.push_back({from, to, text});
    }
  };
  for (size_t p = AData.find('<'); p != std::string::npos; p = AData.find('<', p + 1)) {
    TXmlTag t = ReadXmlTag(AData, p);
    if (t.Name.empty()) continue;
    const std::string_view ln = local(t.Name);
    if (ln == "ClientData") {
      if (t.Closing) {
        if (inData) finish();
        inData = false;
        continue;
      }
      inData = true;
      note = noMove = noSize = false;
      anchor = row = col = none;
      links.clear();
      for (const TXmlAttr& a : t.Attrs)
        if (a.Name == "ObjectType") note = std::string_view(AData).substr(a.ValueStart, a.ValueEnd - a.ValueStart) == "Note";
      continue;
    }
    if (!inData || t.Closing) continue;
    if (ln == "MoveWithCells") noMove = true;
    else if (ln == "SizeWithCells") noSize = true;
    else if (ln == "Anchor") anchor = textAfter(t);
    else if (ln == "Row") row = textAfter(t);
    else if (ln == "Column") col = textAfter(t);
    else if (ln == "FmlaLink" || ln == "FmlaRange") links.push_back(textAfter(t));
  }
  if (AOffSheet) return;
  std::sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.From > b.From; });
  for (const TEdit& e : edits) AData.replace(e.From, e.To - e.From, e.Text);
}

// A control's properties: the cells it links to and the range it lists.
void ShiftControl(std::string& AData, const std::string& ASheetName, const TRefInsertion& AIns) {
  EditXml(AData, [&](pugi::xml_document& doc) {
    bool changed = false;
    auto refs = [&](const pugi::xml_node& n) {
      for (const char* name : {"fmlaLink", "fmlaRange", "fmlaTxbx", "fmlaGroup"}) {
        pugi::xml_attribute a = n.attribute(name);
        if (!a) continue;
        std::string moved = MoveReferences(a.value(), ASheetName, AIns);
        if (moved == a.value()) continue;
        a.set_value(moved.c_str());
        changed = true;
      }
    };
    refs(doc.document_element());
    ForElements(doc.document_element(), refs);
    return changed;
  });
}

// Manual page breaks: a break before a moved row (column) moves with it.
void ShiftBreaks(std::string& ABlock, uint32_t AIndex, uint32_t ACount) {
  if (ABlock.empty()) return;
  EditXml(ABlock, [&](pugi::xml_document& doc) {
    bool changed = false;
    ForElements(doc.document_element(), [&](const pugi::xml_node& n) {
      if (Xlsx::LocalName(n) != "brk") return;
      pugi::xml_attribute id = n.attribute("id");
      std::optional<int64_t> v = StrUtils::ParseInt(id.value());
      if (!v || *v < int64_t(AIndex) || *v > int64_t(UINT32_MAX)) return;
      id.set_value(std::to_string(*v + int64_t(ACount)).c_str());
      changed = true;
    });
    return changed;
  });
}

}  // namespace

std::string MoveReferences(std::string_view AText, std::string_view AOwnSheet, const TRefInsertion& AIns) {
  // The one place where carried references move: the rule of cell formulas.
  std::optional<std::string> moved = ShiftFormulaReferences(AText, AOwnSheet, AIns);
  return moved ? *moved : std::string(AText);
}

bool WouldLeaveSheet(const TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns) {
  bool off = false;
  for (const TCondFmtInfo& cf : ACarry.CondFmts)
    if (cf.SheetName == AIns.Sheet) ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, AIns, &off);
  if (ASheet >= 0 && size_t(ASheet) < ACarry.Sheets.size()) {
    const TSheetBlocks& b = ACarry.Sheets[size_t(ASheet)];
    for (const std::string* block : {&b.AutoFilter, &b.DataValidations})
      if (!block->empty()) ExcelCondFmt::ShiftBlock(*block, AIns.Sheet, AIns, &off);
    // The anchors of what is drawn on the sheet leave it as cells would: the same refusal.
    if (!off && !b.Controls.empty()) {
      std::string controls = b.Controls;
      ShiftAnchors(controls, AIns.Rows, AIns.Index, AIns.Count, &off);
    }
  }
  for (const TPart& p : ACarry.Parts) {
    if (off) break;
    if (p.Sheet != ASheet) continue;
    std::string data = p.Data;  // the dry runs change nothing, but take a text they may edit
    if (p.Kind == TPart::pkDrawing) ShiftAnchors(data, AIns.Rows, AIns.Index, AIns.Count, &off);
    else if (p.Kind == TPart::pkLegacyDrawing) ShiftLegacyDrawing(data, p.SheetName, AIns, true, &off);
  }
  return off;
}

void Shift(TCarryOver& ACarry, int32_t ASheet, const TRefInsertion& AIns) {
  const std::string sheetName(AIns.Sheet);
  // Every sheet's rules: they may read the sheet the rows go into.
  for (TCondFmtInfo& cf : ACarry.CondFmts) cf.XML = ExcelCondFmt::ShiftBlock(cf.XML, cf.SheetName, AIns);
  if (ASheet >= 0 && size_t(ASheet) < ACarry.Sheets.size()) {
    TSheetBlocks& b = ACarry.Sheets[size_t(ASheet)];
    for (std::string* block : {&b.AutoFilter, &b.DataValidations})
      if (!block->empty()) *block = ExcelCondFmt::ShiftBlock(*block, sheetName, AIns);
    ShiftBreaks(AIns.Rows ? b.RowBreaks : b.ColBreaks, AIns.Index, AIns.Count);
    if (!b.Controls.empty()) ShiftAnchors(b.Controls, AIns.Rows, AIns.Index, AIns.Count);
  }
  for (TDefinedName& n : ACarry.DefinedNames)
    if (n.LocalSheet == ASheet || MentionsSheet(n.Text, sheetName)) n.Text = MoveReferences(n.Text, sheetName, AIns);
  for (TPart& p : ACarry.Parts) {
    if (p.Kind == TPart::pkChart) ShiftChart(p.Data, sheetName, AIns);
    if (p.Kind == TPart::pkControl) ShiftControl(p.Data, p.SheetName, AIns);
    if (p.Kind == TPart::pkLegacyDrawing) ShiftLegacyDrawing(p.Data, p.SheetName, AIns, p.Sheet == ASheet);
    if (p.Sheet != ASheet) continue;
    if (p.Kind == TPart::pkDrawing) ShiftAnchors(p.Data, AIns.Rows, AIns.Index, AIns.Count);
    else if (p.Kind == TPart::pkTable) ShiftTable(p.Data, sheetName, AIns);
  }
}

}  // namespace ExcelCarryOver
