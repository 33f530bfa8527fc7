/*
 * Turns exceptions into the text shown to the user. UserErrorText tries the error types that carry
 * fields, in a fixed order: template refusals, data-set failures and report steps are worded from
 * translation keys, file and database errors go through their own text helpers, and any other
 * error gives what(). The exception_ptr overload rethrows the error to reach the same dispatch.
 */
#include "Forms/ErrorText.h"

#include "Base/Errors.h"
#include "Core/DBErrorText.h"
#include "Core/FileErrorText.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

// The template library words its own refusals (the backup import shows them too).
std::string TemplateFaultText(const ETemplateRefused& AError) { return TTemplateMgr::FaultText(AError); }

std::string DataSetFailedText(const EDataSetFailed& AError) {
  std::string head;
  // The heading is the preview form (with or without a data-set name), the template-plus-data-set
  // form, or the data-set-alone form; for example, Template "a.xlsx" with DataSet "Orders" and no
  // preview uses run.dataSetFailed with both names.
  if (AError.Preview)
    head = AError.DataSet.empty() ? T("run.previewFailedUnnamed") : TF("run.previewFailed", {AError.DataSet});
  else if (!AError.Template.empty())
    head = TF("run.dataSetFailed", {AError.Template, AError.DataSet});
  else
    head = TF("run.dataSetFailedAlone", {AError.DataSet});
  // Any cause not named here falls back to run.cause.other.
  const char* cause = AError.Cause == EDataSetFailed::dcConnection     ? "run.cause.connection"
                      : AError.Cause == EDataSetFailed::dcStatement    ? "run.cause.statement"
                      : AError.Cause == EDataSetFailed::dcNoDataSource ? "run.cause.noDataSource"
                                                                       : "run.cause.other";
  // The detail line is added only when Detail is non-empty, and it is reworded through
  // DBErrorText.
  return head + "\n\n" + T(cause) + (AError.Detail.empty() ? "" : "\n" + DBErrorText(AError.Detail));
}

std::string ReportStepFailedText(const EReportStepFailed& AError) {
  const std::string& file = AError.Template;
  // The step, then what went wrong; a failed save's detail already says it.
  const std::string why = "\n\n" + T("run.cause.other") + "\n" + AError.Detail;
  switch (AError.Step) {
    case EReportStepFailed::rsOpenTemplate: return TF("run.step.openTemplate", {file}) + why;
    case EReportStepFailed::rsReadMarkers: return TF("run.step.readMarkers", {file}) + why;
    case EReportStepFailed::rsFillMarker: return TF("run.step.fillMarker", {file, AError.Marker, AError.Cell}) + why;
    // The save step appends the detail on its own line, without the generic cause line.
    case EReportStepFailed::rsSaveReport: return TF("run.step.saveReport", {file}) + "\n" + AError.Detail;
    case EReportStepFailed::rsWriteDocument: return TF("run.step.writeDocument", {file}) + why;
  }
  // Reached only when Step holds a value outside the listed cases.
  return AError.what();
}

std::string UserErrorText(const std::exception& AError) {
  // The first cast that matches decides the wording.
  if (const auto* refused = dynamic_cast<const ETemplateRefused*>(&AError)) return TemplateFaultText(*refused);
  if (const auto* dataSet = dynamic_cast<const EDataSetFailed*>(&AError)) return DataSetFailedText(*dataSet);
  if (const auto* step = dynamic_cast<const EReportStepFailed*>(&AError)) return ReportStepFailedText(*step);
  if (const auto* file = dynamic_cast<const EFileError*>(&AError)) return FileErrorText(*file);
  if (dynamic_cast<const EDBError*>(&AError)) return DBErrorText(AError.what());
  return AError.what();
}

std::string UserErrorText(const std::exception_ptr& AError, const std::string& AMessage) {
  if (!AError) return AMessage;
  try {
    std::rethrow_exception(AError);
  } catch (const std::exception& e) {
    return UserErrorText(e);
  } catch (...) {
  }
  return AMessage;
}
