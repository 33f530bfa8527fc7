#pragma once
// Every exception type of the program, and how each layer reports a failure.
//
// A type of its own exists only where some caller acts on it (a retry, a fallback, a
// reworded message); every other failure of a layer is that layer's type. Messages are
// fixed English texts; a client's, a file's or the system's own text follows a fixed
// prefix, and no message holds a password or a whole connection text. Only a form (or
// the report run's outermost framing) translates, and never the technical message.
//
// One convention per layer:
// - Base, Database, Spreadsheet, Core and Engine raise. They catch only to retry (a
//   driver's second attempt), to degrade where the behaviour says so (a marker becomes
//   text, a colour that cannot be read becomes black, a settings file that cannot be
//   read counts as missing) or to add their own fixed prefix and raise again. The one
//   status answer is LoadXmlDocument's (XmlLoad.h), which each reader turns into its
//   own EPackageError naming the part.
// - Three operations answer with a boolean because their callers rely on it, and keep
//   the reason in LastError(); underneath they raise like the rest, and the boolean is
//   the wrapper's catch:
//   TSQLiteConnection::Connect: false is "no connection" to the data-source manager,
//     so a run skips the data set where a raise would fail the run. The reason is the
//     message of the next query's EDBNotRun, which the connection test reports.
//   TExcelEngine::SaveWorkbook and TDocTemplateProcessor::Process: false becomes the
//     report run's "report.failed" text with LastError() (or "SaveWorkbook failed: ").
// - Managers answer an unknown id or name with false or an empty value, never a raise.
// - Update answers with a boolean and an error text (fixed, or the answer's own), which
//   its dialogs show; nothing is raised to the UI (a check that fails while offline is
//   no program error).
// - Forms catch and show: RunInBG shows a worker's message in the error dialog, an input
//   error gets a plain message box, the application's handler shows the rest.
// Standard exceptions keep their meaning and pass unchanged: std::bad_alloc, and
// std::system_error for a thread that cannot be started.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

// ---- Database: drivers, client libraries, result tables.

// A driver failure: a refused connect, a missing client library, a result that cannot
// be read or copied.
struct EDBError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure that left the database untouched: not connected, the statement could not be
// prepared or sent, or it was refused before it ran. Only these are tried a second time
// (RunWithRetry, DBBase.h: one reconnect, then the second failure is raised).
struct EDBNotRun : EDBError {
  using EDBError::EDBError;
};

// A statement the server rejected, or one that ran and gave no rows: raised at once,
// never sent again. A catalogue query refused so lists nothing.
struct EDBStatementError : EDBError {
  using EDBError::EDBError;
};

// A connect or statement that was cancelled (TDBConnectionBase::Cancel), because the
// work it belonged to was aborted. No failure: it is never retried, never turned into
// empty text, and every layer lets it through unchanged up to the background task,
// which shows nothing for it. Deliberately no EDBError, so that nothing that handles a
// database failure takes it for one.
struct EDBCancelled : std::runtime_error {
  EDBCancelled() : std::runtime_error("The database work was cancelled.") {}
};

// ---- Base: files and packages.

// A file or folder that cannot be opened, read, written or created; the message names
// the path and the system's reason. Callers that can go on without the file (settings,
// caches, diagnostic logs) catch this type and nothing else.
struct EFileError : std::runtime_error {
  using std::runtime_error::runtime_error;
  // A failure the system gave a reason for: the file and the errno, so that a form can
  // say why in the window's language (FileErrorText).
  EFileError(const std::string& AMessage, std::string APath, int AErrno)
      : std::runtime_error(AMessage), Path(std::move(APath)), Errno(AErrno) {}
  std::string Path;
  int Errno = 0;  // 0: no system reason known
};

// A package, or a part inside it, that is not what it should be: not a zip file,
// damaged, too large, an unsafe or duplicate entry name, a part missing, malformed XML
// or a DTD; also a package that cannot be put together. The package layer speaks of
// workbooks; the backup import and the document processor reword it for their files.
// The fault and the part say what went wrong, so that the window can word it
// (TTemplateMgr::ReadFaultText); pfOther is a message of its own. An entry that cannot
// be inflated (a wrong checksum, cut short, encrypted) is pfDamagedEntry, one that
// inflates beyond the ratio the limits allow pfTooCompressed, each with its name.
struct EPackageError : std::runtime_error {
  enum TFault { pfOther, pfNotPackage, pfTooLarge, pfBadEntryName, pfWriteFailed, pfMalformedPart, pfDtd, pfNoMainPart,
                pfDamagedEntry, pfTooCompressed };
  using std::runtime_error::runtime_error;
  EPackageError(TFault AFault, const std::string& AMessage, std::string APart = "")
      : std::runtime_error(AMessage), Fault(AFault), Part(std::move(APart)) {}
  TFault Fault = pfOther;
  std::string Part;  // the part that is malformed, carries a DTD or is missing
  std::string Sheet;  // the workbook's sheet that the part is, when a reader knows it
};

// ---- Spreadsheet: the workbook model, the XLSX reader and writer, number formats, the
// formula scanner, parser and postfix form.
// A fill that would pass a sheet's last row or column says so with its sheet and count,
// for the window to word (FillFaultText).
struct ESpreadsheetError : std::runtime_error {
  // srTooLarge: a workbook that would unfold past the reader's limits (Sheet: the
  // sheet being read, when one was).
  enum TReason { srOther, srPastLastRow, srPastLastColumn, srTooLarge };
  using std::runtime_error::runtime_error;
  ESpreadsheetError(TReason AReason, const std::string& AMessage, std::string ASheet, uint64_t ACount)
      : std::runtime_error(AMessage), Reason(AReason), Sheet(std::move(ASheet)), Count(ACount) {}
  TReason Reason = srOther;
  std::string Sheet;
  uint64_t Count = 0;  // the rows or columns that would not fit
};

// ---- Core.

// The configuration stores: the configuration database, the legacy files it migrates
// and the language files.
struct EConfigError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The marker language refused a value: a field read as a number that is none, a field
// selected twice, a LISTTEXT field that the set lacks, a parameter value not allowed
// where it stands, a parameter defined twice. Bad marker text itself never raises.
// The reason and what it is about (the value, the field, the pattern) let the window
// word it (FillFaultText); mrOther is a text of its own.
struct EMarkerError : std::runtime_error {
  enum TReason { mrOther, mrNotNumber, mrBinaryNotNumber, mrDuplicateField, mrBadPattern, mrFieldNotFound };
  using std::runtime_error::runtime_error;
  EMarkerError(TReason AReason, const std::string& AMessage, std::string AHolder = "")
      : std::runtime_error(AMessage), Reason(AReason), Holder(std::move(AHolder)) {}
  TReason Reason = mrOther;
  std::string Holder;
};

// ---- Engine: the template library.

// A file refused as a template: an empty package, a legacy .xls workbook, or not the
// package its extension names; or a name that is not UTF-8 text, holds a character a
// name may not hold, is blank or too long. The template library words it in the
// window's language by its reason (TTemplateMgr::FaultText); what() is the fixed
// English text, naming the file. A refused character is named by its code and the
// name is not repeated: the character may be what makes it mislead.
struct ETemplateRefused : std::runtime_error {
  enum TReason {
    trEmpty, trLegacyWorkbook, trNotWorkbook, trNotDocument, trNameNotText, trNameCharacter, trNameBlank, trNameTooLong,
    trNameReadsAs, trUnreadable
  };
  ETemplateRefused(TReason AReason, const std::string& AFileName, const std::string& AHolder = "")
      : std::runtime_error(Text(AReason, AFileName, AHolder)), Reason(AReason), FileName(AFileName), Holder(AHolder) {}
  TReason Reason;
  std::string FileName;  // the file refused
  // trNameNotText: the first byte that is no UTF-8 ("0xFF"); trNameCharacter: the
  // character (U+202E, or "/" in quotes); trNameTooLong: the name's length in bytes;
  // trNameReadsAs: the file of the folder that the name reads the same as;
  // trUnreadable: the reader's reason, worded.
  std::string Holder;

 private:
  static std::string Text(TReason AReason, const std::string& AFile, const std::string& AHolder) {
    const std::string file = "\"" + AFile + "\"";
    switch (AReason) {
      case trEmpty: return file + " is no template: the file is empty.";
      case trLegacyWorkbook: return file + " is a legacy .xls workbook, which is not read: save it as .xlsx.";
      case trNotWorkbook: return file + " is no workbook: it is not an .xlsx package.";
      case trNotDocument: return file + " is no Word document: it is not a .docx package.";
      case trNameNotText: return "The template name is not UTF-8 text: the byte " + AHolder + " is not allowed.";
      case trNameCharacter:
        return "The template name holds " + AHolder +
               ", which is not allowed: no control, line separator, text direction, folder separator or "
               "noncharacters.";
      case trNameBlank: return file + " has no name: it is blank or invisible characters only.";
      case trNameTooLong: return "The template name is " + AHolder + " bytes long, more than a name may have.";
      case trNameReadsAs: return file + " reads the same as \"" + AHolder + "\", a template of another name.";
      case trUnreadable: return AHolder;
    }
    return file + " is no template.";
  }
};

// ---- Engine: the report engines and the report run. The run's message is the text the
// user sees (translated framing, then the technical cause).
struct EReportError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A data set that could not be read for a report run or a data preview: its name, at
// which step, and the database's (or the file's) own message. The window words it in
// its language from these fields; what() is the fixed English text, behind the framing
// that the layer that raised it puts in front.
struct EDataSetFailed : EReportError {
  // dcConnection: no connection to its data source; dcStatement: the database answered
  // the data set's SQL with an error of its own; dcOther: what came of the result;
  // dcNoDataSource: the data set names no data source, or one that is gone.
  enum TCause { dcConnection, dcStatement, dcOther, dcNoDataSource };
  EDataSetFailed(std::string ADataSet, TCause ACause, std::string ADetail, std::string AFraming = "")
      : EReportError(AFraming + "Dataset [" + ADataSet + "]: " + ADetail),
        DataSet(std::move(ADataSet)),
        Cause(ACause),
        Detail(std::move(ADetail)),
        Framing(std::move(AFraming)) {}
  // The same failure with another detail and framing, everything else kept.
  EDataSetFailed Reframed(std::string ADetail, std::string AFraming) const {
    EDataSetFailed r(DataSet, Cause, std::move(ADetail), std::move(AFraming));
    r.Template = Template;
    r.Preview = Preview;
    return r;
  }
  std::string DataSet;
  TCause Cause;
  std::string Detail;
  std::string Framing;
  // The template of the run (its file name); empty for a preview.
  std::string Template;
  // A data preview of the data-set editor, not a report run.
  bool Preview = false;
};

// A report run that failed at one of its steps outside the data sets: the template
// could not be opened or its markers read, a marker could not be filled, the report
// could not be saved or the document written. As EDataSetFailed: the window words it
// from the step and the detail (already in the window's language where the cause is
// known); what() is the framing and the detail.
struct EReportStepFailed : EReportError {
  enum TStep { rsOpenTemplate, rsReadMarkers, rsFillMarker, rsSaveReport, rsWriteDocument };
  EReportStepFailed(TStep AStep, std::string ADetail, std::string AFraming = "")
      : EReportError(AFraming + ADetail), Step(AStep), Detail(std::move(ADetail)), Framing(std::move(AFraming)) {}
  // The same failure with another detail and framing, everything else kept.
  EReportStepFailed Reframed(std::string ADetail, std::string AFraming) const {
    EReportStepFailed r(Step, std::move(ADetail), std::move(AFraming));
    r.Template = Template;
    r.Marker = Marker;
    r.Cell = Cell;
    return r;
  }
  TStep Step;
  std::string Detail;
  std::string Framing;
  // The template's file name, when known.
  std::string Template;
  // rsFillMarker: the marker and its cell ("Sheet!A1").
  std::string Marker, Cell;
};
