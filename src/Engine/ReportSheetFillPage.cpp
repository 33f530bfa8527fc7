// The markers of a sheet's page headers and footers: one value each, through the same
// chain evaluation as the cells.
#include "Engine/ReportSheetFill.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Base/Errors.h"
#include "Base/FormatText.h"
#include "Base/StrUtils.h"
#include "Core/ChainNoteText.h"
#include "Core/MarkerParser.h"
#include "Core/Translator.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ReportRun.h"
#include "Spreadsheet/Worksheet.h"

namespace {

// A header holds one value: an expanding keyword has nothing to expand, so the chain is
// read without it; the empty-value keyword still says what an empty value shows.
std::string PageChainBody(const TMarkerInfo& M) {
  return M.EmptyType.empty() ? M.DataSetName : M.DataSetName + " " + M.EmptyType;
}

}  // namespace

std::string TReportSheetFill::PageTextValue(const TMarkerInfo& M, const std::string& AWritten,
                                            const std::string& APlace) {
  const std::string marker = "{% " + PageChainBody(M) + " %}";
  if (M.IsValueRef && AWritten.size() > 4) {
    // As a value-reference cell: a chain of a cached set, else an expression over the
    // parameters.
    const std::string expr = StrUtils::Trim(std::string_view(AWritten).substr(3, AWritten.size() - 5));
    const size_t dot = expr.find('.');
    const std::string name =
        dot == std::string::npos ? std::string() : StrUtils::Trim(std::string_view(expr).substr(0, dot));
    if (name.empty() || !FTables.count(name)) return TMarkerParser::ResolveValueExpression(expr, &FParams);
    std::vector<std::string> unknown;
    TChainHooks hooks = Hooks(name);
    hooks.Unknown = &unknown;
    std::optional<TChainResult> r = EvaluateEmbeddedChain(AWritten, hooks);
    if (!r) return "";
    if (!unknown.empty()) WarnUnknown(AWritten, APlace, unknown);
    return std::move(r->Value);
  }
  const bool hasDot = M.DataSetName.find('.') != std::string::npos;
  if (!hasDot && !FDataSetMap.count(M.DataSetName)) {
    // A plain name: the parameter of that name, as a value-reference cell takes it.
    return PlainParamValue(M);
  }
  const std::string base = BaseDataSetName(M);
  if (!Mapped(base)) {
    Warn(TF("report.markerNotFilled", {marker, APlace}));
    return "";
  }
  auto cached = FTables.find(base);
  if (cached == FTables.end()) NotRead(base);
  try {
    TChainHooks hooks = Hooks(base);
    std::vector<std::string> unknown;
    hooks.Unknown = &unknown;
    TChainResult r = EvaluateChain(cached->second.get(), PageChainBody(M), TChainEvaluator::ceSpreadsheet, hooks);
    for (const std::string& w : ChainNoteTexts(r, marker, APlace)) Warn(w);
    const std::string& empty = r.EmptyText;
    std::string value;
    const size_t records = r.WorkingSet.RecordCount();
    // A field step without a keyword names the first record's value, as in a cell; a
    // keyword that asks for rows or columns, or a bare set, asks for several records.
    const bool many = records > 1 && (!M.ExpandType.empty() || (!r.IsScalar && r.Settings.FieldStep.empty()));
    if (many || (!r.IsScalar && r.Settings.FieldStep.empty() && r.WorkingSet.FieldCount() > 1))
      Warn(TF("report.markerPageRecords", {"{% " + M.DataSetName + (M.ExpandType.empty() ? "" : " " + M.ExpandType) +
                                               (M.EmptyType.empty() ? "" : " " + M.EmptyType) + " %}",
                                           APlace, int64_t(records)}));
    else if (r.IsScalar || !r.Settings.FieldStep.empty() || (records == 1 && r.WorkingSet.FieldCount() == 1))
      value = r.Value;
    return value.empty() ? empty : value;
  } catch (const EDBCancelled&) {
    throw;
  } catch (const EDataSetFailed&) {
    throw;
  } catch (const std::exception& e) {
    throw FillFailed(marker, APlace, e, "Fill page header [" + APlace + "] failed: ");
  }
}

void TReportSheetFill::FillPageTexts(int32_t ASheet) {
  TsWorksheet* ws = FEngine.GetWorksheetByIndex(ASheet);
  if (!ws) return;
  const std::string place = T("report.pageHeaderFooter") + " " + ws->Name();
  TsPageLayout& pl = ws->PageLayout;
  for (auto* texts : {&pl.Headers, &pl.Footers})
    for (std::string& text : *texts) {
      if (text.find("{%") == std::string::npos) continue;
      std::string out;
      size_t at = 0;
      for (const TCellMarker& c : TMarkerParser::FindCellMarkers(text)) {
        out.append(text, at, c.Pos - at);
        // A '&' of the value is doubled: alone it would start a header code.
        out += StrUtils::ReplaceAll(PageTextValue(c.Info, text.substr(c.Pos, c.Len), place), "&", "&&");
        at = c.Pos + c.Len;
      }
      out.append(text, at, std::string::npos);
      text = std::move(out);
    }
}
