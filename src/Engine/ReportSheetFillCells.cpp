// What the spreadsheet path fills after the markers (the deferred values of markers
// inside other text, the value-reference cells) and the aliases of the cells before.
#include "Engine/ReportSheetFill.h"

#include <exception>
#include <optional>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/ExpressionEval.h"
#include "Core/FieldValueTyping.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/MarkerKeywords.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "Spreadsheet/ExcelValueTyping.h"
#include "Spreadsheet/SpreadUtils.h"
#include "Spreadsheet/Worksheet.h"

using StrUtils::IntToStr;
using StrUtils::Trim;

namespace {

// One pass over the text: every "{%" ... first "%}" that AValueOf answers is replaced
// by its answer; what is put in is never read again.
std::string ReplaceMarkerTexts(const std::string& AText,
                               const std::function<std::optional<std::string>(const std::string&)>& AValueOf) {
  std::string out;
  size_t last = 0, from = 0;
  for (size_t b; (b = AText.find("{%", from)) != std::string::npos;) {
    size_t e = AText.find("%}", b + 2);
    if (e == std::string::npos) break;
    std::optional<std::string> v = AValueOf(AText.substr(b, e + 2 - b));
    if (!v) {
      from = b + 2;
      continue;
    }
    out.append(AText, last, b - last).append(*v);
    last = from = e + 2;
  }
  out.append(AText, last, std::string::npos);
  return out;
}

std::string CellRefOf(uint32_t ARow, uint32_t ACol) { return GetColString(ACol) + IntToStr(int64_t(ARow) + 1); }

}  // namespace

void TReportSheetFill::ForEachPlace(const TLaterCell& ACell,
                                    const std::function<void(size_t, uint32_t, uint32_t)>& AVisit) const {
  const TSheetLayout& layout = FEngine.Layout();
  const auto [row, col] = layout.Cell(ACell.Sheet, uint32_t(ACell.Row), uint32_t(ACell.Col));
  AVisit(0, row, col);
  std::optional<size_t> block = RowBlockAt(ACell.Sheet, ACell.Row);
  if (!block) return;
  // The rows the block made, band after band; the cell's row within each band.
  const uint32_t height = FBlocks[*block].Height, offset = uint32_t(ACell.Row - FBlocks[*block].Index);
  size_t k = 0;
  for (const TSheetLayout::TSpan& s : layout.Made(int64_t(*block)))
    for (uint32_t q = 0; q < s.Count; ++q, ++k)
      if (k % height == offset) AVisit(k / height + 1, s.First + q, col);
}

void TReportSheetFill::RepeatLaterCells() {
  for (const auto& [key, cell] : FLater) {
    if (cell.Records) continue;
    std::optional<size_t> block = RowBlockAt(cell.Sheet, cell.Row);
    if (!block || FEngine.Layout().MadeCount(int64_t(*block)) == 0) continue;
    TsWorksheet* ws = FEngine.GetWorksheetByIndex(cell.Sheet);
    if (!ws) continue;
    FEngine.SetActiveWorksheet(ws);
    std::string text;
    uint32_t source = 0;
    ForEachPlace(cell, [&](size_t k, uint32_t ARow, uint32_t ACol) {
      if (k == 0) {
        text = FEngine.GetCellText(ARow, ACol);
        source = ARow;
        return;
      }
      // A grid of the row writes this column, or something else stands there already.
      if (text.empty() || InGrid(*block, ACol) || (ws->FindCell(ARow, ACol) && !FEngine.GetCellText(ARow, ACol).empty()))
        return;
      FEngine.SetCellValue(ARow, ACol, text);
      // With its format, as the rows' grids keep theirs, where no style copy gave it.
      if (FBlocks[*block].Unstyled) FEngine.CopyCellFormats(source, ARow, 1, ACol, ACol);
    });
  }
}

void TReportSheetFill::PutInlineValues() {
  WriteLateGrids();
  if (Aborted()) return;
  RepeatLaterCells();
  for (const auto& entry : FLater) {
    if (!entry.second.Deferred) continue;
    TsWorksheet* ws = FEngine.GetWorksheetByIndex(entry.second.Sheet);
    if (!ws) continue;
    FEngine.SetActiveWorksheet(ws);
    ForEachPlace(entry.second, [&](size_t k, uint32_t ARow, uint32_t ACol) { PutInlineValue(entry, k, ARow, ACol); });
  }
}

void TReportSheetFill::PutInlineValue(const std::pair<const std::string, TLaterCell>& AEntry, size_t AK, uint32_t row,
                                      uint32_t col) {
  {
    const std::string key = AK == 0 ? AEntry.first : AEntry.first + "+" + IntToStr(int64_t(AK));
    const int32_t sheet = AEntry.second.Sheet;
    try {
      const std::string cellText = FEngine.GetCellText(row, col);
      // A made row that no marker of the cell reached holds none of its markers.
      if (AK > 0 && cellText.find("{%") == std::string::npos) return;
      // The cell's markers that read the record of each band, this band's value.
      auto rows = FRowValues.find(AEntry.first);
      auto rowValues = [&](const TMarkerInfo& AFound) -> const TRowValues* {
        if (rows == FRowValues.end()) return nullptr;
        auto it = rows->second.find(InlineKey(sheet, AFound));
        return it == rows->second.end() ? nullptr : &it->second;
      };
      // A marker that is the cell's whole text and stands for a number of its set puts
      // that number in, every digit kept.
      if (std::optional<TMarkerInfo> sole = SoleMarker(cellText)) {
        if (const TRowValues* own = rowValues(*sole)) {
          if (AK < own->Numbers.size() && own->Numbers[AK]) {
            FEngine.SetCellTyped(row, col, *own->Numbers[AK], own->Values[AK]);
            return;
          }
        } else if (auto number = FInlineNumbers.find(InlineKey(sheet, *sole)); number != FInlineNumbers.end()) {
          FEngine.SetCellTyped(row, col, number->second, FInlineValues[InlineKey(sheet, *sole)]);
          return;
        }
      }
      // Every marker of the cell that has a deferred value on this sheet, found by its
      // parsed extent, whatever its spacing and keywords.
      bool given = true;  // every marker had a value
      auto deferred = [&](const TMarkerInfo& AFound) -> std::optional<std::string> {
        if (const TRowValues* own = rowValues(AFound)) {
          std::string v = AK < own->Values.size() ? own->Values[AK] : own->EmptyText;
          given = given && !v.empty();
          return v;
        }
        auto it = FInlineValues.find(InlineKey(sheet, AFound));
        if (it == FInlineValues.end()) return std::nullopt;
        given = given && !it->second.empty();
        return it->second;
      };
      std::string text = TMarkerParser::ReplaceCellMarkers(cellText, deferred);
      if (text.size() >= 2 && text[0] == '\'' && text[1] == '=') text.erase(0, 1);
      if (text.size() >= 2 && text[0] == '=') {
        // Every variable stands for its own name: the text is a calculation, not a lookup.
        TVarLookupImpl names(nullptr);
        TExpressionEvaluator eval;
        eval.OnVarLookup = names.AsFunc();
        std::string result = eval.Evaluate(std::string_view(text).substr(1));
        if (std::optional<double> n = ReadComputedNumber(result)) FEngine.SetCellNumber(row, col, *n);
        else FEngine.SetCellValue(row, col, result.empty() ? text : result);
      } else if (SoleMarker(cellText)) {
        FEngine.SetCellValue(row, col, text);
      } else {
        FEngine.SetCellComposed(row, col, text, given);
      }
    } catch (const EDBCancelled&) {
      throw;
    } catch (const EDataSetFailed&) {
      throw;
    } catch (const std::exception& e) {
      throw FillFailed(FEngine.GetCellText(row, col), Place(sheet, CellRefOf(row, col)), e,
                       "InlineReplace [" + key + "]: ");
    }
  }
}

std::string TReportSheetFill::PlainParamValue(const TMarkerInfo& M) const {
  auto p = FParams.find(M.DataSetName);
  std::string v = p == FParams.end() ? std::string() : p->second;
  if (v.empty()) v = EmptyKeywordText(M.EmptyType);
  return v;
}

void TReportSheetFill::ReplaceValueRefs() {
  for (const auto& entry : FLater) {
    if (!entry.second.ValueRef) continue;
    TsWorksheet* ws = FEngine.GetWorksheetByIndex(entry.second.Sheet);
    if (!ws) continue;
    FEngine.SetActiveWorksheet(ws);
    ForEachPlace(entry.second, [&](size_t k, uint32_t ARow, uint32_t ACol) { ReplaceValueRef(entry, k, ARow, ACol); });
  }
}

void TReportSheetFill::ReplaceValueRef(const std::pair<const std::string, TLaterCell>& AEntry, size_t AK, uint32_t row,
                                       uint32_t col) {
  {
    const std::string key = AK == 0 ? AEntry.first : AEntry.first + "+" + IntToStr(int64_t(AK));
    const int32_t sheet = AEntry.second.Sheet;
    try {
      auto plain = FPlainRefs.find(AEntry.first);
      const std::string cellText = FEngine.GetCellText(row, col);
      // A made row that no marker of the cell reached holds none of its references.
      if (AK > 0 && cellText.find("{%") == std::string::npos) return;
      // A chain that is the cell's whole text and reads a number of its set puts that
      // number in, every digit kept, as a marker does.
      std::optional<TTypedValue> number;
      auto valueOf = [&](const std::string& AMarker) -> std::optional<std::string> {
        if (AMarker.size() > 4 && AMarker[2] == '=') {
          const std::string expr = Trim(std::string_view(AMarker).substr(3, AMarker.size() - 5));
          size_t dot = expr.find('.');
          const std::string name = dot == std::string::npos ? std::string() : Trim(std::string_view(expr).substr(0, dot));
          if (!name.empty() && FTables.count(name)) {
            if (std::optional<std::string> v = RowRefValue(AEntry.second, AK, AMarker, expr, name,
                                                           Trim(cellText) == AMarker, number))
              return v;
            std::vector<std::string> unknown;
            TChainHooks hooks = Hooks(name);
            hooks.Unknown = &unknown;
            std::optional<TChainResult> r = EvaluateEmbeddedChain(AMarker, hooks);
            if (!r) return std::string();
            // A step the chain cannot take is left out and named; the rest gives the value.
            if (!unknown.empty()) WarnUnknown(AMarker, Place(sheet, CellRefOf(row, col)), unknown);
            if (r->DividedByZero) Warn(TF("report.markerDivByZero", {AMarker, Place(sheet, CellRefOf(row, col))}));
            if (r->Number && Trim(cellText) == AMarker) number = TTypedValue::Number(*r->Number);
            if (r->ValueCell && Trim(cellText) == AMarker)
              number = TypedFieldValue(r->WorkingSet, r->ValueCell->first, r->ValueCell->second);
            return std::move(r->Value);
          }
          return TMarkerParser::ResolveValueExpression(expr, &FParams);
        }
        if (plain == FPlainRefs.end()) return std::nullopt;
        std::vector<TMarkerInfo> found = TMarkerParser::ParseCellText(AMarker);
        if (found.empty() || !plain->second.count(found[0].DataSetName)) return std::nullopt;
        return PlainParamValue(found[0]);
      };
      bool given = true;  // every reference had a value
      std::string text = ReplaceMarkerTexts(cellText, [&](const std::string& AMarker) {
        std::optional<std::string> v = valueOf(AMarker);
        given = given && !(v && v->empty());
        return v;
      });
      // A reference inside other text, or beside others, makes a composed text.
      const std::string_view trimmed = StrUtils::TrimView(cellText);
      const bool whole = trimmed.starts_with("{%") && trimmed.ends_with("%}") &&
                         trimmed.find("{%", 2) == std::string_view::npos;
      if (number) FEngine.SetCellTyped(row, col, *number, text);
      else if (whole) FEngine.SetCellValue(row, col, text);
      else FEngine.SetCellComposed(row, col, text, given);
    } catch (const EDBCancelled&) {
      throw;
    } catch (const EDataSetFailed&) {
      throw;
    } catch (const std::exception& e) {
      throw FillFailed(FEngine.GetCellText(row, col), Place(sheet, CellRefOf(row, col)), e,
                       "ReplaceValueRefs [" + key + "]: ");
    }
  }
}

std::optional<std::string> TReportSheetFill::RowRefValue(const TLaterCell& ACell, size_t AK, const std::string& AMarker,
                                                         const std::string& AExpr, const std::string& ABase, bool AWhole,
                                                         std::optional<TTypedValue>& ANumber) {
  const std::vector<size_t>* records = RowRecords(ACell.Sheet, ACell.Row, AExpr, ABase);
  if (!records) return std::nullopt;
  auto known = FRowRefs.find(AMarker);
  if (known == FRowRefs.end()) {
    // Evaluated once for all bands: every record of the set, in its order.
    std::optional<TChainResult> r = EvaluateEmbeddedChain(AMarker, Hooks(ABase));
    if (!r) return std::nullopt;
    known = FRowRefs.emplace(AMarker, std::move(*r)).first;
  }
  const TChainResult& r = known->second;
  const TDataSetView& work = r.WorkingSet;
  // A value of its own (a count), or a step to name: read as outside the rows.
  if (r.IsScalar || !r.Notes.empty() || !work.IsWhole()) return std::nullopt;
  if (AK >= records->size() || (*records)[AK] >= work.RecordCount() || work.FieldCount() == 0) return std::string();
  const size_t rec = (*records)[AK];
  std::string v = work.StringAt(rec, 0);
  if (AWhole && !v.empty()) ANumber = TypedFieldValue(work, rec, 0);
  return v;
}

void TReportSheetFill::NoteParamRefs() {
  for (int32_t i = 0; i < FEngine.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = FEngine.GetWorksheetByIndex(i);
    if (!ws) continue;
    TsCells& cells = ws->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      const TCell* cell = cells.GetData(p);
      if (!cell || cell->ContentType != cctUTF8String) continue;
      const std::string text = ws->ReadAsUTF8Text(cell);
      if (text.find("${") == std::string::npos) continue;
      // A reference inside a marker is that marker's argument, not the cell's text.
      std::string outside =
          TMarkerParser::ReplaceCellMarkers(text, [](const TMarkerInfo&) { return std::optional<std::string>(""); });
      for (const TValueRefPair& ref : TMarkerParser::FindValueRefs(outside))
        outside = StrUtils::ReplaceAll(outside, ref.first, "");
      for (const TValueRefPair& ref : TMarkerParser::FindParamRefs(outside))
        Warn(TF("report.paramRefInCell", {Place(i, CellRefOf(cell->Row, cell->Col)),
                                          ref.first, "{%=" + ref.second + "%}"}));
    }
  }
}

void TReportSheetFill::ExpandCellAliases(TExcelEngine& AEngine, const TMarkerAliasMgr* AAliases) {
  if (!AAliases || AAliases->Count() == 0) return;
  for (int32_t i = 0; i < AEngine.GetWorksheetCount(); ++i) {
    TsWorksheet* ws = AEngine.GetWorksheetByIndex(i);
    if (!ws) continue;
    TsCells& cells = ws->Cells();
    for (TsRowColPos p = cells.First(); p.Valid(); p = cells.Next(p)) {
      TCell* cell = const_cast<TCell*>(cells.GetData(p));
      if (!cell || cell->ContentType != cctUTF8String) continue;
      const std::string text = ws->ReadAsUTF8Text(cell);
      if (text.find('&') == std::string::npos) continue;
      std::string expanded = AAliases->ExpandText(text);
      if (expanded != text) ws->WriteUTF8Text(cell, expanded);
    }
  }
}
