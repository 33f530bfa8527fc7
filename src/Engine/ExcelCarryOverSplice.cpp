/*
 * Turns the captured carry-over into the writer's splice arguments. Conditional-formatting blocks
 * are matched to sheets by name, while the carried per-sheet blocks are matched by position, so
 * ACarry.Sheets must follow the order of ASheetNames. Each sheet's blocks are grouped by the place
 * in the sheet part where the writer puts them. The defined names are rebuilt as one escaped
 * definedNames element, and parts and relationships are copied field by field.
 */
#include "Engine/ExcelCarryOver.h"

#include <algorithm>

#include "Base/XmlText.h"
#include "Spreadsheet/XlsxWriter.h"

// The splice: the carried blocks and parts as the writer's arguments.
namespace ExcelCarryOver {

TsXlsxSplice Splice(const TCarryOver& ACarry, const std::vector<std::string>& ASheetNames) {
  TsXlsxSplice s;
  const size_t n = ASheetNames.size();
  s.SheetCondFmt.resize(n);
  for (const TCondFmtInfo& cf : ACarry.CondFmts) {
    auto it = std::find(ASheetNames.begin(), ASheetNames.end(), cf.SheetName);
    // A block naming no written sheet is dropped, and with two equal names it goes to the first.
    // The blocks of one sheet are joined, each followed by CRLF.
    if (it != ASheetNames.end()) s.SheetCondFmt[size_t(it - ASheetNames.begin())] += cf.XML + "\r\n";
  }
  s.DxfsXml = ACarry.DxfsXml;
  s.Sheets.resize(n);
  for (size_t i = 0; i < n && i < ACarry.Sheets.size(); ++i) {
    const TSheetBlocks& b = ACarry.Sheets[i];
    TsXlsxSheetSplice& o = s.Sheets[i];
    o.AfterSheetData = b.SheetProtection + b.AutoFilter;
    o.AfterCondFmt = b.DataValidations;
    o.AfterHeaderFooter = b.RowBreaks + b.ColBreaks;
    o.DrawingPart = b.Drawing;
    o.TableParts = b.Tables;
    o.LegacyDrawingRel = b.LegacyDrawingRel;
    o.AfterLegacyDrawing = b.LegacyDrawingHF + b.Picture + b.Controls;
    o.PageSetupRel = b.PageSetupRel;
    for (const TRel& r : b.Rels) o.Rels.push_back({r.Id, r.Type, r.Path});
    o.ChartSheetPart = b.ChartSheet;
  }
  std::string names;
  for (const TDefinedName& dn : ACarry.DefinedNames) {
    // A name local to a sheet index at or past the sheet count is dropped; lower indexes, negative
    // ones included, are kept.
    if (dn.LocalSheet >= int32_t(n)) continue;
    names += "<definedName";
    for (const auto& [k, v] : dn.Attrs) {
      names += ' ';
      names += k;
      names += "=\"";
      XmlText::AppendAttr(names, v);
      names += '"';
    }
    names += '>';
    XmlText::AppendText(names, dn.Text);
    names += "</definedName>";
  }
  if (!names.empty()) s.DefinedNames = "<definedNames>" + names + "</definedNames>";
  for (const TPart& p : ACarry.Parts) s.Parts.push_back({p.Path, p.ContentType, p.Data, p.ByExtension});
  for (const TRel& r : ACarry.WorkbookRels) s.WorkbookRels.push_back({r.Id, r.Type, r.Path});
  for (const TRel& r : ACarry.PackageRels) s.PackageRels.push_back({r.Id, r.Type, r.Path});
  return s;
}

}  // namespace ExcelCarryOver
