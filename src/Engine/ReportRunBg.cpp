// The worker's part of a report run: the document path, the spreadsheet path, and the
// report written under a temporary name that only the last abort check lets through.
#include "Engine/ReportRun.h"

#include <cxxabi.h>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <typeinfo>

#include "Base/Errors.h"
#include "Core/DataSourceMgr.h"
#include "Core/Translator.h"
#include "Database/DBBase.h"
#include "Engine/DocTemplate.h"
#include "Engine/ExcelEngine.h"
#include "Engine/ExcelTemplate.h"
#include "Engine/ReportSheetFill.h"
#include "Core/FileErrorText.h"
#include "Base/StrUtils.h"
#include "Engine/TemplateMgr.h"
#include "Spreadsheet/Workbook.h"
#include "Spreadsheet/XlsxWriter.h"

namespace fs = std::filesystem;

namespace {

// Writer notices (texts cut at the cell limit, characters dropped) and what of the
// template is left out (parts, sheet extensions) beyond this many are counted, not
// listed.
constexpr size_t kMaxWarnings = 50;

// The warning that names what of the template the report left out. What it quotes of
// the template (a part name, an extension's uri, a sheet name) is shown as text and cut
// to a readable length.
std::string UnkeptText(const ExcelCarryOver::TUnkept& AUnkept) {
  using U = ExcelCarryOver::TUnkept;
  const std::string part = StrUtils::QuotedText(AUnkept.Part), sheet = StrUtils::QuotedText(AUnkept.Sheet),
                    detail = StrUtils::QuotedText(AUnkept.Detail);
  std::string why;
  switch (AUnkept.Why) {
    case U::uwNone: break;
    case U::uwDamaged: why = T("report.carryWhy.damaged"); break;
    case U::uwTooLarge: why = T("report.carryWhy.tooLarge"); break;
    case U::uwTooCompressed: why = T("report.carryWhy.tooCompressed"); break;
    case U::uwTooDeep: why = TF("report.carryWhy.tooDeep", {int64_t(ExcelCarryOver::KMaxCarriedDepth)}); break;
    case U::uwFailed: why = TF("report.carryWhy.failed", {detail}); break;
    case U::uwNeedsMissing: why = TF("report.carryWhy.needsMissing", {detail}); break;
    case U::uwRelsUnkept: why = TF("report.carryWhy.relsUnkept", {detail}); break;
    case U::uwUserUnkept: why = T("report.carryWhy.userUnkept"); break;
  }
  switch (AUnkept.Kind) {
    case U::ukSparklines: return TF("report.sheetSparklinesNotCarried", {sheet});
    case U::ukCondFmts: return TF("report.sheetNewerCondFmtsNotCarried", {sheet});
    case U::ukValidations: return TF("report.sheetNewerValidationsNotCarried", {sheet});
    case U::ukExtension: return TF("report.sheetExtensionNotCarried", {part, sheet});
    case U::ukBlock: return TF("report.sheetBlockNotCarried", {part, sheet, why});
    case U::ukElement: {
      const std::string element = StrUtils::QuotedText(AUnkept.Element);
      return AUnkept.Sheet.empty() ? TF("report.elementNotCarried", {element, part, why})
                                   : TF("report.sheetElementNotCarried", {element, part, sheet, why});
    }
    case U::ukPart: break;
  }
  if (!why.empty())
    return AUnkept.Sheet.empty() ? TF("report.partNotCarriedWhy", {part, why})
                                 : TF("report.sheetPartNotCarriedWhy", {part, sheet, why});
  return AUnkept.Sheet.empty() ? TF("report.partNotCarried", {part})
                               : TF("report.sheetPartNotCarried", {part, sheet});
}

// The writer's log line k, worded in the window's language with its sheet and cell
// where it is a mended text.
std::string WriterNoticeText(const TsWorkbook& AWorkbook, size_t k) {
  for (const TsTextNotice& n : AWorkbook.TextNotices())
    if (n.LogIndex == k)
      return n.Cut ? TF("report.textCut", {n.Sheet + "!" + n.Cell, int64_t(KMaxTextChars)})
                   : TF("report.textMended", {n.Sheet + "!" + n.Cell});
  return AWorkbook.ErrorMsgs()[k];
}

// A report being written: a new file ".~<name>.part<random><ext>" beside the final
// name, created exclusively with mode 0600, renamed into place by Commit and removed
// when the run ends without it.
class TPendingReport {
 public:
  explicit TPendingReport(const std::string& AFinal) : FFinal(AFinal) {
    fs::path p(AFinal);
    const std::string ext = p.extension().string();
    std::string pattern = (p.parent_path() / ("." + p.stem().string() + ".partXXXXXX" + ext)).string();
    int fd = ::mkstemps(pattern.data(), int(ext.size()));
    if (fd < 0) {
      FErrno = errno;
      return;
    }
    ::close(fd);
    FPath = pattern;
  }
  ~TPendingReport() {
    if (!FPath.empty()) ::unlink(FPath.c_str());
  }
  TPendingReport(const TPendingReport&) = delete;
  TPendingReport& operator=(const TPendingReport&) = delete;

  const std::string& Path() const { return FPath; }
  // Why the partial file could not be made or renamed into place.
  int Errno() const { return FErrno; }
  // False when the rename failed (the partial file is then removed).
  bool Commit() {
    if (FPath.empty()) return false;
    // A report that another program put there meanwhile is not replaced either.
    if (::renameat2(AT_FDCWD, FPath.c_str(), AT_FDCWD, FFinal.c_str(), RENAME_NOREPLACE) != 0 &&
        ((errno != EINVAL && errno != ENOSYS) || std::rename(FPath.c_str(), FFinal.c_str()) != 0)) {
      FErrno = errno;
      return false;
    }
    FPath.clear();
    return true;
  }

 private:
  std::string FFinal;
  std::string FPath;
  int FErrno = 0;
};

// The report names runs of this process hold until their end: two runs of one template
// in one second (the name's last digit) each keep a report of their own.
class TOutputName {
 public:
  TOutputName(const TPreparedReport& P, bool ASpreadsheet, const TRunEnv& AEnv) {
    const EReportStepFailed::TStep step = ASpreadsheet ? EReportStepFailed::rsSaveReport : EReportStepFailed::rsWriteDocument;
    const std::string dir = AEnv.Paths.OutputDir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A file where the folder should be is named as what it is.
    if (fs::exists(dir, ec) && !fs::is_directory(dir, ec))
      throw EReportStepFailed(step, TF("report.outputIsFile", {dir}));
    const fs::path name(ReportFileName(P.Info.FilePath, ASpreadsheet, AEnv.Now()));
    std::lock_guard lock(Lock());
    // Never over a report of an earlier run: "~sales_20260302_140509_2.xlsx" and on.
    for (int n = 1;; ++n) {
      FPath = dir + "/" + (n == 1 ? name.string()
                                  : name.stem().string() + "_" + std::to_string(n) + name.extension().string());
      if (!Held().count(FPath) && !fs::exists(fs::symlink_status(FPath, ec))) break;
    }
    Held().insert(FPath);
  }
  ~TOutputName() {
    std::lock_guard lock(Lock());
    Held().erase(FPath);
  }
  TOutputName(const TOutputName&) = delete;
  TOutputName& operator=(const TOutputName&) = delete;
  const std::string& Path() const { return FPath; }

 private:
  static std::mutex& Lock() {
    static std::mutex m;
    return m;
  }
  static std::set<std::string>& Held() {
    static std::set<std::string> held;
    return held;
  }
  std::string FPath;
};

void SendProgress(const TRunEnv& AEnv, int32_t APos) {
  if (AEnv.Progress) AEnv.Progress(APos);
}

std::string ClassName(const std::exception& e) {
  const char* raw = typeid(e).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(raw, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(raw);
}

// The message without the password of any data source the run uses: drivers redact
// their own texts, and this keeps a message built elsewhere from carrying one.
std::string WithoutPasswords(std::string AMsg, const TPreparedReport& P, TRunEnv& AEnv) {
  for (const TDataSetInfo& ds : P.DataSets) {
    TDataSourceInfo src;
    if (AEnv.DataSources.Get(ds.DataSourceID, src) && !src.Password.empty())
      AMsg = RedactSecret(std::move(AMsg), src.Password);
  }
  return AMsg;
}

// The document, which the processor writes under a temporary name and renames into
// place after its last abort check; empty when the abort came first.
std::string WriteDocumentReport(const TPreparedReport& P, const TParamDict& AParams, TRunEnv& AEnv,
                                TRunDataSets& AData, const std::string& AOut, std::vector<std::string>& AWarnings) {
  if (AEnv.Aborted()) return "";
  const std::string failed = T("report.failed") + ": ";
  TDocTemplateProcessor proc(P.Info.FilePath, AOut);
  proc.AbortFlag = AEnv.Abort;
  bool ok = false;
  try {
    ok = proc.Process(&AData.Tables, &AParams, &AData.FieldAliases, AEnv.Aliases, MakeDataSetLoader(AEnv));
  } catch (const EDBCancelled&) {
    throw;
  } catch (const EDataSetFailed& e) {
    throw e.Reframed(e.Detail, failed + e.Framing);  // a data set the document reads
  } catch (const std::exception& e) {
    throw EReportStepFailed(EReportStepFailed::rsWriteDocument, e.what(), failed);
  }
  if (AEnv.Aborted()) return "";
  if (!ok && proc.LastErrno() != 0)
    // The system's reason, naming the report's file, in the window's language.
    throw EReportStepFailed(EReportStepFailed::rsWriteDocument, FileWriteFailedText(AOut, proc.LastErrno(), ""), failed);
  if (!ok) {
    // The template's own fault (gone, no package, a damaged part) is worded; the rest
    // is the processor's reason.
    std::string why = proc.LastError();
    if (proc.LastFault()) {
      try {
        std::rethrow_exception(proc.LastFault());
      } catch (const std::exception& e) {
        why = TTemplateMgr::ReadFaultText(e, P.Info.FileName);
      }
    }
    throw EReportStepFailed(EReportStepFailed::rsWriteDocument,
                            TTemplateMgr::MissingOrFaultText(P.Info.FilePath, P.Info.FileName, why),
                            failed + "Document processing failed: ");
  }
  AWarnings.insert(AWarnings.end(), proc.Warnings().begin(), proc.Warnings().end());
  return AOut;
}

void RunDocumentPath(const TPreparedReport& P, const TParamDict& AParams, TRunEnv& AEnv, TReportRunResult& R) {
  const TOutputName name(P, false, AEnv);
  const std::string& out = name.Path();
  SendProgress(AEnv, 0);
  TRunDataSets data;
  if (!CacheDataSets(P.Markers, P.DataSets, P.DataSetMap, AParams, AEnv, data)) {
    R.Aborted = true;
    return;
  }
  R.OutputPath = WriteDocumentReport(P, AParams, AEnv, data, out, R.Warnings);
  R.Aborted = R.OutputPath.empty();
}

void RunSheetPath(const TPreparedReport& P, const TParamDict& AParams, TRunEnv& AEnv, TReportRunResult& R) {
  const std::string prefix = T("report.failed") + ": " + T("report.detailError") + "\r\n";
  const std::string& path = P.Info.FilePath;
  TReportTrace trace(AEnv);
  auto aborted = [&] {
    if (!AEnv.Aborted()) return false;
    R.Aborted = true;
    return true;
  };
  try {
    TExcelEngine engine;
    engine.AbortFlag = AEnv.Abort;
    engine.OnTrace = [&trace](const std::string& s) { trace.Line(s); };
    trace.Timed("start open workbook");
    // The steps' errors get the prefix once, in the catch at the end.
    try {
      if (!engine.SafeOpenWorkbook(path))
        throw EReportStepFailed(EReportStepFailed::rsOpenTemplate,
                                TTemplateMgr::MissingOrFaultText(path, P.Info.FileName,
                                                                 TF("template.fault.noSheets", {P.Info.FileName})),
                                "Cannot open template file: ");
    } catch (const EReportStepFailed&) {
      throw;
    } catch (const std::exception& e) {
      throw EReportStepFailed(EReportStepFailed::rsOpenTemplate,
                              TTemplateMgr::MissingOrFaultText(path, P.Info.FileName,
                                                               TTemplateMgr::ReadFaultText(e, P.Info.FileName)),
                              "OpenWorkbook: ");
    }
    trace.Timed("open workbook done");
    TReportSheetFill::ExpandCellAliases(engine, AEnv.Aliases);
    try {
      TExcelTemplateProcessor processor(&engine);
      processor.ScanMarkers();
    } catch (const std::exception& e) {
      throw EReportStepFailed(EReportStepFailed::rsReadMarkers, TTemplateMgr::ReadFaultText(e, P.Info.FileName),
                              "Processor.ScanMarkers: ");
    }
    trace.Timed("scan markers done");
    SendProgress(AEnv, 0);

    TRunDataSets data;
    const bool cached = CacheDataSets(P.Markers, P.DataSets, P.DataSetMap, AParams, AEnv, data);
    trace.Timed("cache datasets done");
    if (!cached) {
      R.Aborted = true;
      return;
    }

    // The cells' markers: those of the page headers and footers are filled with their
    // texts, after the cells.
    std::vector<TMarkerInfo> markers;
    for (const TMarkerInfo& m : P.Markers)
      if (!m.InPageText) markers.push_back(m);
    TReportSheetFill fill(engine, markers, P.DataSetMap, P.DataSets.size(), AParams, data.Tables, data.FieldAliases);
    fill.Loader = MakeDataSetLoader(AEnv);
    fill.Abort = AEnv.Abort;
    fill.Trace = [&trace](const std::string& s) { trace.Line(s); };
    fill.Progress = AEnv.Progress;
    fill.NoteParamRefs();
    for (size_t i = 0; i < markers.size(); ++i) {
      if (aborted()) return;
      trace.Timed("fill marker " + markers[i].CellRef);
      if (!fill.FillMarker(i)) {
        R.Aborted = true;
        return;
      }
    }
    SendProgress(AEnv, 100);
    if (aborted()) return;
    fill.PutInlineValues();
    fill.ReplaceValueRefs();
    for (int32_t i = 0; i < engine.GetWorksheetCount(); ++i) fill.FillPageTexts(i);
    trace.Timed("value cells done");
    R.Warnings.insert(R.Warnings.end(), fill.Warnings().begin(), fill.Warnings().end());
    if (aborted()) return;
    // The tables are done with: their memory goes before the writer needs its own.
    data.Tables.clear();

    const TOutputName name(P, true, AEnv);
    const std::string& out = name.Path();
    TPendingReport pending(out);
    const size_t notices = engine.Workbook()->ErrorMsgs().size();
    if (pending.Path().empty() || !engine.SaveWorkbook(pending.Path())) {
      if (aborted()) return;
      trace.Line("  SaveWorkbook: " + (pending.Path().empty() ? std::string("no file in the output folder")
                                                                : engine.LastError()));
      // The system's reason (a full disk, no permission), naming the report's file.
      throw EReportStepFailed(EReportStepFailed::rsSaveReport,
                              FileWriteFailedText(out, pending.Path().empty() ? pending.Errno() : engine.LastErrno(),
                                                  pending.Path().empty() ? T("report.noPartFile") : engine.LastError()));
    }
    trace.Timed("save workbook done");
    // What the report could not carry of the template is named, part by part and
    // extension by extension.
    const std::vector<ExcelCarryOver::TUnkept>& unkept = engine.Carried().Unkept;
    for (size_t k = 0; k < unkept.size(); ++k) {
      if (k == kMaxWarnings) {
        R.Warnings.push_back(TF("report.moreWarnings", {int64_t(unkept.size() - k)}));
        break;
      }
      R.Warnings.push_back(UnkeptText(unkept[k]));
    }
    const std::vector<std::string>& log = engine.Workbook()->ErrorMsgs();
    for (size_t k = notices; k < log.size(); ++k) {
      if (k - notices == kMaxWarnings) {
        R.Warnings.push_back(TF("report.moreWarnings", {int64_t(log.size() - k)}));
        break;
      }
      R.Warnings.push_back(WriterNoticeText(*engine.Workbook(), k));
    }
    if (aborted()) return;
    if (!pending.Commit())
      throw EReportStepFailed(EReportStepFailed::rsSaveReport, FileWriteFailedText(out, pending.Errno(), ""));
    R.OutputPath = out;
  } catch (const EDBCancelled&) {
    throw;  // a statement the abort cancelled: no failure to record
  } catch (const std::exception& e) {
    if (AEnv.Aborted()) throw;  // the user stopped the run: no failure to record
    const std::string msg = WithoutPasswords(e.what(), P, AEnv);
    trace.Line("FAILED: " + msg);
    trace.Close();
    WriteEngineErrLog(AEnv, ClassName(e), msg);
    if (const auto* ds = dynamic_cast<const EDataSetFailed*>(&e))
      throw ds->Reframed(WithoutPasswords(ds->Detail, P, AEnv), prefix + ds->Framing);
    if (const auto* step = dynamic_cast<const EReportStepFailed*>(&e))
      throw step->Reframed(WithoutPasswords(step->Detail, P, AEnv), prefix + step->Framing);
    throw EReportError(prefix + msg);
  }
}

}  // namespace

bool IsDocumentTemplate(std::string_view APath) {
  return TTemplateMgr::IsTextTemplate(APath) || TTemplateMgr::LowerExt(APath) == ".docx";
}

std::string ReportFileName(const std::string& ATemplatePath, bool ASpreadsheet, const TDateTimeParts& ANow) {
  fs::path p(ATemplatePath);
  // A name put into the folder by hand never reaches the report's as it is.
  return "~" + TTemplateMgr::ReportName(p.stem().string()) + "_" + DateUtils::FormatDateTime("yyyymmdd_hhnnss", ANow) +
         (ASpreadsheet ? std::string(".xlsx") : p.extension().string());
}

TReportRunResult RunPreparedReport(const TPreparedReport& APrepared, const TParamDict& AValues, TRunEnv& AEnv) {
  TReportRunResult r;
  r.NoMarkers = APrepared.NoMarkers;
  r.Warnings = APrepared.Warnings;
  if (APrepared.NoMarkers) return r;
  try {
    if (IsDocumentTemplate(APrepared.Info.FilePath)) RunDocumentPath(APrepared, AValues, AEnv, r);
    else RunSheetPath(APrepared, AValues, AEnv, r);
  } catch (const EDBCancelled&) {
    // A statement cancelled by the abort: the run ends as at any other abort check.
    r.Aborted = true;
    r.OutputPath.clear();
    return r;
  } catch (const std::exception& e) {
    if (AEnv.Aborted()) {
      r.Aborted = true;
      r.OutputPath.clear();
      return r;
    }
    if (const auto* ds = dynamic_cast<const EDataSetFailed*>(&e))
      throw ds->Reframed(WithoutPasswords(ds->Detail, APrepared, AEnv), ds->Framing);
    if (const auto* step = dynamic_cast<const EReportStepFailed*>(&e))
      throw step->Reframed(WithoutPasswords(step->Detail, APrepared, AEnv), step->Framing);
    throw EReportError(WithoutPasswords(e.what(), APrepared, AEnv));
  }
  return r;
}
