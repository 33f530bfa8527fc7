/*
 * Edits one data set's name, data source and SQL in a resizable dialog, with previews run on a
 * background worker. Execute fills the controls and runs the dialog, then writes the fields back
 * only on OK, after btnOKClick has checked them. Each preview builds a shared TPreviewTask and
 * asks for SQL parameters; StartPreview then runs it behind the progress panel. DoPreviewDone
 * shows the resolved SQL or the grid only for the current, unaborted, finished task. The grid
 * shown is kept in FPreviewGrid, which btnExportClick writes as Excel, while the SQL preview is
 * exported as text. Every way of closing first aborts a running preview.
 */
#include "Forms/DataSetEditForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <exception>

#include "Base/Errors.h"
#include "Base/StrUtils.h"
#include "Core/BackgroundTask.h"
#include "Core/DataSetMgr.h"
#include "Core/DataSourceMgr.h"
#include "Core/MarkerParser.h"
#include "Core/NameProblem.h"
#include "Core/PreviewEval.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/ListViewHelpers.h"
#include "Forms/MessageDialog.h"
#include "Forms/ParamInputForm.h"
#include "Forms/PathDialog.h"
#include "Forms/ProgressPanel.h"
#include "Forms/QtTranslations.h"
#include "Forms/RecentFolder.h"

// One preview: what its worker reads and what it leaves, shared by the worker and the
// completion; Aborted is set on the UI thread only.
struct TfrmDataSetEdit::TPreviewTask {
  bool DataPreview = false;
  std::string Name;  // the data set's name as entered, for a failure's message
  std::string SQL;
  // Holds no value when the SQL needs no parameter dictionary, and an empty dictionary when it
  // needs one but names no parameter (see AskParams).
  std::optional<TParamDict> Dict;
  // -1 means no data source, as SelectedDataSourceID gives for the (none) entry.
  int32_t DataSourceID = -1;
  TPreviewEnv Env;
  std::string ResolvedSQL;  // SQL preview
  TTextGrid Grid;           // data preview
  bool Finished = false;    // the worker got to its end (no error)
  bool Aborted = false;
};

namespace {

constexpr int kDesignedWidth = 680;
constexpr int kDesignedHeight = 500;
// The cap passed to GridAutoFit for the preview's columns.
constexpr int kPreviewColumnMax = 300;
// The key under which RecentFolder remembers where exports went.
const char* const kDataSetExportFolder = "DataSetExport";  // one long text cannot push the other columns away

// The data preview on the worker; a database's error names the data set and the step
// (connecting, or its SQL), which the error dialog words in the window's language.
template <class TTask>
TTextGrid ReadPreviewOf(const TTask& ATask, const TParamDict* ADict, const TPreviewEnv& AEnv) {
  // Each failure becomes an EDataSetFailed marked as a preview's, carrying the data set's name.
  auto failed = [&ATask](EDataSetFailed::TCause ACause, const std::string& ADetail) {
    EDataSetFailed e(ATask.Name, ACause, ADetail);
    e.Preview = true;
    return e;
  };
  try {
    // A missing manager, or a Connect that returns false, counts as a connection failure with no
    // detail.
    if (!AEnv.DataSources || !AEnv.DataSources->Connect(ATask.DataSourceID))
      throw failed(EDataSetFailed::dcConnection, "");
  } catch (const EDBCancelled&) {
    // Cancellation passes through unchanged, so an abort is not reported as a failed connection.
    throw;
  } catch (const EDBError& e) {
    throw failed(EDataSetFailed::dcConnection, e.what());
  }
  try {
    // Any database error after connecting is put down to the statement.
    return ReadPreviewData(ATask.DataSourceID, ATask.SQL, ADict, AEnv);
  } catch (const EDBCancelled&) {
    throw;
  } catch (const EDBError& e) {
    throw failed(EDataSetFailed::dcStatement, e.what());
  }
}

}  // namespace

TfrmDataSetEdit::TfrmDataSetEdit(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmDataSetEdit");
  QFont f("Segoe UI");
  f.setPixelSize(12);
  setFont(f);
  resize(kDesignedWidth, kDesignedHeight);
  // The designed size is also the minimum, so LayoutControls never works below it.
  setMinimumSize(kDesignedWidth, kDesignedHeight);
  setSizeGripEnabled(true);

  lblName = new QLabel(this);
  lblName->setObjectName("lblName");
  lblName->setGeometry(16, 16, 80, 18);
  edtName = new QLineEdit(this);
  edtName->setObjectName("edtName");
  edtName->setGeometry(100, 12, 560, 24);
  lblDataSource = new QLabel(this);
  lblDataSource->setObjectName("lblDataSource");
  lblDataSource->setGeometry(16, 52, 80, 18);
  cmbDataSource = new QComboBox(this);
  cmbDataSource->setObjectName("cmbDataSource");
  cmbDataSource->setGeometry(100, 48, 560, 24);
  lblSQL = new QLabel("SQL:", this);
  lblSQL->setObjectName("lblSQL");
  lblSQL->setGeometry(16, 88, 80, 18);
  mmoSQL = new QPlainTextEdit(this);
  mmoSQL->setObjectName("mmoSQL");
  mmoSQL->setGeometry(16, 108, 648, 140);
  mmoSQL->setFont(FixedFont());
  mmoSQL->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoSQL->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoSQL->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

  // Without auto-default, focusing a preview button does not take Enter away from OK.
  auto button = [this](const char* AName, int ALeft) {
    auto* b = new QPushButton(this);
    b->setObjectName(AName);
    b->setGeometry(ALeft, 256, 100, 28);
    b->setAutoDefault(false);
    return b;
  };
  btnSQLPreview = button("btnSQLPreview", 16);
  btnDataPreview = button("btnDataPreview", 124);
  btnExport = button("btnExport", 232);
  connect(btnSQLPreview, &QPushButton::clicked, this, &TfrmDataSetEdit::btnSQLPreviewClick);
  connect(btnDataPreview, &QPushButton::clicked, this, &TfrmDataSetEdit::btnDataPreviewClick);
  connect(btnExport, &QPushButton::clicked, this, &TfrmDataSetEdit::btnExportClick);

  mmoSQLPreview = new QPlainTextEdit(this);
  mmoSQLPreview->setObjectName("mmoSQLPreview");
  mmoSQLPreview->setGeometry(16, 292, 648, 160);
  mmoSQLPreview->setReadOnly(true);
  mmoSQLPreview->setFont(FixedFont());
  mmoSQLPreview->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoSQLPreview->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoSQLPreview->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Shares the SQL preview's place; the code shows one of the two at a time.
  grdPreview = new QTableWidget(this);
  grdPreview->setObjectName("grdPreview");
  grdPreview->setGeometry(16, 292, 648, 160);
  grdPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grdPreview->verticalHeader()->setVisible(false);
  grdPreview->verticalHeader()->setDefaultSectionSize(20);
  grdPreview->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grdPreview->setShowGrid(true);
  grdPreview->hide();

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setGeometry(0, 460, 680, 40);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName("btnOK");
  btnOK->setGeometry(480, 1, 80, 28);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(pnlBottom);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setGeometry(576, 1, 80, 28);
  btnCancel->setAutoDefault(false);
  connect(btnOK, &QPushButton::clicked, this, &TfrmDataSetEdit::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &TfrmDataSetEdit::reject);
  // Under the preview, beside OK and Cancel.
  lblPreviewNote = new QLabel(pnlBottom);
  lblPreviewNote->setObjectName("lblPreviewNote");
  lblPreviewNote->setTextFormat(Qt::PlainText);
  lblPreviewNote->hide();

  pnlProgress = new TProgressPanel(this, TProgressPanel::kPageWidth);
  pnlProgress->OnAbort = [this] { btnAbortProgressClick(); };

  // FTypedWork watches these three controls; Execute calls Remember after loading them, and reject
  // lets MayDiscard decide whether to close.
  FTypedWork.Watch({edtName, cmbDataSource, mmoSQL});

  // Re-translates on a language change; the destructor unregisters.
  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();
}

void TfrmDataSetEdit::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  LayoutControls();
}

void TfrmDataSetEdit::LayoutControls() {
  const int w = std::max(width(), kDesignedWidth);
  const int extra = std::max(height(), kDesignedHeight) - kDesignedHeight;
  // Of the height beyond the design, two fifths go to the SQL and the rest to the preview.
  const int sqlHeight = 140 + extra * 2 / 5;
  // At a height of 600, extra is 100: the SQL gets 180 and the preview 160 + 60 = 220. The preview
  // takes the integer remainder, so the two parts always add up to extra.
  const int previewHeight = 160 + (extra - extra * 2 / 5);
  edtName->setGeometry(100, 12, w - 120, 24);
  cmbDataSource->setGeometry(100, 48, w - 120, 24);
  mmoSQL->setGeometry(16, 108, w - 32, sqlHeight);
  const int buttonTop = 108 + sqlHeight + 8;
  // Each button as wide as its caption needs, at least as designed.
  const QFontMetrics fm(btnSQLPreview->font());
  int left = 16;
  for (QPushButton* b : {btnSQLPreview, btnDataPreview, btnExport}) {
    const int bw = std::max(100, fm.horizontalAdvance(b->text()) + 20);
    b->setGeometry(left, buttonTop, bw, 28);
    left += bw + 8;
  }
  // The 28-pixel buttons plus an 8-pixel gap.
  const int previewTop = buttonTop + 36;
  mmoSQLPreview->setGeometry(16, previewTop, w - 32, previewHeight);
  grdPreview->setGeometry(16, previewTop, w - 32, previewHeight);
  pnlBottom->setGeometry(0, height() - 40, width(), 40);
  // OK sits 200 and Cancel 104 from the right edge: 480 and 576 at the designed 680.
  btnOK->move(pnlBottom->width() - 200, 1);
  btnCancel->move(pnlBottom->width() - 104, 1);
  // The note fills the bottom panel up to 8 pixels left of OK.
  lblPreviewNote->setGeometry(16, 6, pnlBottom->width() - 200 - 16 - 8, 18);
}

TfrmDataSetEdit::~TfrmDataSetEdit() {
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmDataSetEdit::TranslateUI() {
  setWindowTitle(AppCaption());
  lblName->setText(QStr(T("dsetedit.name")));
  lblDataSource->setText(QStr(T("dsetedit.datasource")));
  btnSQLPreview->setText(QStr(T("dsetedit.sqlpreview") + "(&S)"));
  btnDataPreview->setText(QStr(T("dsetedit.datapreview") + "(&D)"));
  btnExport->setText(QStr(T("dsetedit.export")));
  btnOK->setText(QStr(T("common.ok")));
  btnCancel->setText(QStr(T("common.cancel")));
  pnlProgress->btnAbortProgress->setText(QStr(T("common.abort")));
  LayoutControls();
}

bool TfrmDataSetEdit::Execute(TDataSetInfo& Info, TDataSetMgr* ADsMgr, TDataSourceMgr* ADsrcMgr) {
  FDataSetMgr = ADsMgr;
  FDataSourceMgr = ADsrcMgr;
  // The ID and stored name let btnOKClick skip its name checks when a stored name is unchanged.
  FEditID = Info.ID;
  FStoredName = Info.Name;
  cmbDataSource->clear();
  // The first entry stands for no data source and carries -1.
  cmbDataSource->addItem(QStr("(" + T("dsetedit.none") + ")"), -1);
  if (ADsrcMgr)
    for (const TDataSourceInfo& ds : ADsrcMgr->GetAll())
      cmbDataSource->addItem(QStr(ds.Name + " (" + ds.DBType + ")"), ds.ID);
  edtName->setText(QStr(Info.Name));
  const int index = cmbDataSource->findData(Info.DataSourceID);
  // An ID not in the list falls back to the (none) entry.
  cmbDataSource->setCurrentIndex(index >= 0 ? index : 0);
  mmoSQL->setPlainText(QStr(Info.QuerySQL));
  // A new record starts without the last record's previews.
  ClearGrid();
  mmoSQLPreview->clear();
  grdPreview->hide();
  mmoSQLPreview->show();
  // The baseline is taken after loading, so the loaded values do not count as typed.
  FTypedWork.Remember();
  edtName->setFocus();
  CenterOver(this, DialogOwner(parentWidget()));
  if (exec() != QDialog::Accepted) return false;
  Info.Name = TrimmedStdStr(edtName->text());
  Info.DataSourceID = SelectedDataSourceID();
  Info.QuerySQL = StdStr(mmoSQL->toPlainText());
  return true;
}

// Index 0 is the (none) entry, so it and an empty box (index -1) both give -1.
int32_t TfrmDataSetEdit::SelectedDataSourceID() const {
  return cmbDataSource->currentIndex() > 0 ? cmbDataSource->currentData().toInt() : -1;
}

// Checks run in order, and each stops at its failure with a message and focus on the field: empty
// name, NameProblem against the other data sets' names, a name taken by another data set, then
// empty SQL.
void TfrmDataSetEdit::btnOKClick() {
  const std::string name = TrimmedStdStr(edtName->text());
  if (name.empty()) {
    ShowMessage(T("dsetedit.nameRequired"), this);
    edtName->setFocus();
    return;
  }
  // Only a changed name is checked: a record stored before a rule keeps its name.
  const bool renamed = FEditID <= 0 || name != FStoredName;
  if (FDataSetMgr && renamed) {
    std::vector<std::string> others;
    // The record being edited is left out, so its own name is no conflict.
    for (const TDataSetInfo& ds : FDataSetMgr->GetAll())
      if (ds.ID != FEditID) others.push_back(ds.Name);
    if (const std::string problem = NameProblem(name, others); !problem.empty()) {
      ShowMessage(problem, this);
      edtName->setFocus();
      return;
    }
  }
  // Markers find a data set by its exact name: a second one of that name would be
  // ambiguous.
  if (FDataSetMgr && renamed && FDataSetMgr->NameTakenBy(name, FEditID) != 0) {
    ShowMessage(TF("dsetedit.nameTaken", {name}), this);
    edtName->setFocus();
    return;
  }
  if (TrimmedStdStr(mmoSQL->toPlainText()).empty()) {
    ShowMessage(T("dsetedit.sqlRequired"), this);
    mmoSQL->setFocus();
    return;
  }
  accept();
}

// Returns false only when the user cancels the parameter form. ADict ends with no value when the
// SQL needs no dictionary, empty when ExtractSQLParamNames finds no names, and otherwise with the
// values entered.
bool TfrmDataSetEdit::AskParams(const std::string& ASQL, std::optional<TParamDict>& ADict) {
  ADict.reset();
  if (!NeedsParamDict(ASQL)) return true;
  const std::vector<TParamDef> params = TMarkerParser::ExtractSQLParamNames(ASQL);
  if (params.empty()) {
    ADict.emplace();
    return true;
  }
  TfrmParamInput dlg(this, params, "param.previewHint");
  if (dlg.exec() != QDialog::Accepted) return false;
  ADict = dlg.GetParamValues();
  return true;
}

void TfrmDataSetEdit::btnSQLPreviewClick() {
  auto task = std::make_shared<TPreviewTask>();
  task->SQL = TrimmedStdStr(mmoSQL->toPlainText());
  // Blank SQL returns silently; the data source is checked before any parameter is asked for.
  if (task->SQL.empty()) return;
  if (cmbDataSource->currentIndex() <= 0) {
    ShowMessage(T("dsetedit.selectDatasource"), this);
    return;
  }
  if (!AskParams(task->SQL, task->Dict)) return;
  task->DataSourceID = SelectedDataSourceID();
  StartPreview(std::move(task), T("dsetedit.previewSQL"));
}

void TfrmDataSetEdit::btnDataPreviewClick() {
  // Cleared before any check, so an early return still leaves the grid empty.
  ClearGrid();
  auto task = std::make_shared<TPreviewTask>();
  task->DataPreview = true;
  // Only the data preview carries the name, for its failure message.
  task->Name = TrimmedStdStr(edtName->text());
  task->SQL = TrimmedStdStr(mmoSQL->toPlainText());
  if (task->SQL.empty()) return;
  if (!AskParams(task->SQL, task->Dict)) return;
  if (cmbDataSource->currentIndex() <= 0) {
    ShowMessage(T("dsetedit.selectDatasource"), this);
    return;
  }
  task->DataSourceID = SelectedDataSourceID();
  StartPreview(std::move(task), T("dsetedit.previewData"));
}

void TfrmDataSetEdit::StartPreview(std::shared_ptr<TPreviewTask> ATask, const std::string& ATitle) {
  ATask->Env.DataSets = FDataSetMgr;
  ATask->Env.DataSources = FDataSourceMgr;
  QPointer<TfrmDataSetEdit> form(this);
  // Set before the worker starts, so btnAbortProgressClick can flag this task.
  FPreview = ATask;
  FPreviewHandle = RunInBG(
      this, nullptr,
      [task = ATask](TBackgroundHandle& AHandle) {
        TPreviewEnv env = task->Env;
        // The worker's own copy of the environment carries the handle's abort flag into the
        // preview calls.
        env.Abort = &AHandle.Aborted;
        const TParamDict* dict = task->Dict ? &*task->Dict : nullptr;
        if (task->DataPreview)
          task->Grid = ReadPreviewOf(*task, dict, env);
        else
          task->ResolvedSQL = PreviewSQLText(task->SQL, dict, task->DataSourceID, env);
        // Reached only when neither call threw; otherwise DoPreviewDone shows nothing.
        task->Finished = true;
      },
      [form, task = ATask](const std::shared_ptr<TBackgroundHandle>& AHandle) {
        // The QPointer is null once the form is destroyed, and the result is then dropped.
        if (form) form->DoPreviewDone(AHandle, *task);
      },
      true);
  pnlProgress->SetTitle(QStr(ATitle));
  pnlProgress->ShowPanel();
}

void TfrmDataSetEdit::DoPreviewDone(const std::shared_ptr<TBackgroundHandle>& AHandle, const TPreviewTask& ATask) {
  if (AHandle != FPreviewHandle) return;  // a preview abandoned for a newer one
  pnlProgress->HidePanel();
  FPreviewHandle.reset();
  FPreview.reset();
  // Aborted, or failed (the error has been shown): nothing to show.
  if (ATask.Aborted || !ATask.Finished) return;
  if (!ATask.DataPreview) {
    mmoSQLPreview->setPlainText(QStr(ATask.ResolvedSQL));
    grdPreview->hide();
    lblPreviewNote->hide();
    mmoSQLPreview->show();
  } else if (!ATask.Grid.Header.empty()) {
    ShowGrid(ATask.Grid);
  }
}

void TfrmDataSetEdit::ClearGrid() {
  // Resets the kept copy together with the widget, so the two stay in step.
  FPreviewGrid = TTextGrid{};
  grdPreview->clear();
  grdPreview->setColumnCount(0);
  grdPreview->setRowCount(0);
  lblPreviewNote->hide();
}

void TfrmDataSetEdit::ShowGrid(const TTextGrid& AGrid) {
  // Kept for export, which writes this copy rather than reading the widget.
  FPreviewGrid = AGrid;
  grdPreview->clear();
  grdPreview->setColumnCount(int(AGrid.Header.size()));
  grdPreview->setRowCount(int(AGrid.Rows.size()));
  QStringList header;
  for (const std::string& h : AGrid.Header) header << QStr(h);
  grdPreview->setHorizontalHeaderLabels(header);
  // A row shorter than the header leaves its last cells empty.
  for (size_t r = 0; r < AGrid.Rows.size(); ++r)
    for (size_t c = 0; c < AGrid.Rows[r].size(); ++c)
      grdPreview->setItem(int(r), int(c), new QTableWidgetItem(QStr(AGrid.Rows[r][c])));
  GridAutoFit(grdPreview, kPreviewColumnMax);
  // The note carries the row count but shows only when MoreRows says the query had more.
  lblPreviewNote->setText(QStr(TF("dsetedit.firstRows", {int64_t(AGrid.Rows.size())})));
  lblPreviewNote->setVisible(AGrid.MoreRows);
  mmoSQLPreview->hide();
  grdPreview->show();
}

void TfrmDataSetEdit::btnAbortProgressClick() {
  if (FPreview) FPreview->Aborted = true;
  // The handle is kept, so the abandoned worker's completion still matches it in DoPreviewDone.
  // That method then clears it and, seeing Aborted, shows nothing.
  if (FPreviewHandle) FPreviewHandle->Abort();
  // The abandoned worker keeps the connection it holds; the next preview opens a new one.
  if (FDataSourceMgr) FDataSourceMgr->InvalidateConnections();
  pnlProgress->HidePanel();
}

void TfrmDataSetEdit::reject() {
  // Esc, the window's close button and Cancel all come here; when MayDiscard refuses, the dialog
  // stays open.
  if (!FTypedWork.MayDiscard(this)) return;
  QDialog::reject();
}

void TfrmDataSetEdit::done(int AResult) {
  // Accept and reject both end here, so a running preview is aborted, as its Abort button would
  // do, before the dialog closes.
  if (FPreviewHandle) btnAbortProgressClick();
  QDialog::done(AResult);
}

std::string TfrmDataSetEdit::AskSaveFile(const std::string& ATitle, const QString& AFilter, const QString& ASuffix) {
  // Where the last export went, named after the data set (a name fit for a file).
  QFileDialog dlg(this, QStr(ATitle), QStr(RecentFolder(kDataSetExportFolder)));
  dlg.setObjectName("dlgSave");
  // Qt's own dialog: the same on every desktop, and one a test can fill in.
  UseQtDialogInWindowLanguage(dlg);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  // The filters arrive joined by ";;" and are split back into a list.
  dlg.setNameFilters(AFilter.split(";;"));
  dlg.setDefaultSuffix(ASuffix);
  // As a report is named after its template.
  const std::string name = TTemplateMgr::ReportName(TrimmedStdStr(edtName->text()));
  // A blank report name leaves the file box empty; otherwise the suffix is appended to it.
  if (!StrUtils::Trim(name).empty()) dlg.selectFile(QStr(name) + "." + ASuffix);
  // Cancel, or no chosen file, gives an empty path, which btnExportClick takes as nothing to do.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return "";
  const std::string file = StdStr(dlg.selectedFiles().first());
  // The folder is remembered only for a chosen file.
  RememberRecentFolder(kDataSetExportFolder, file);
  return file;
}

void TfrmDataSetEdit::btnExportClick() {
  std::string path;
  std::string summary;
  try {
    // The visible preview decides the export: the SQL text as .txt, or the grid as .xlsx only when
    // it has columns; with neither, nothing happens.
    if (mmoSQLPreview->isVisibleTo(this)) {
      path = AskSaveFile(T("dsetedit.exportSQL"),
                         FileFilter("filter.textFiles", "*.txt") + ";;" + FileFilter("filter.allFiles", "*.*"), "txt");
      if (path.empty()) return;
      ExportTextFile(path, StdStr(mmoSQLPreview->toPlainText()));
      summary = T("export.sqlDone");
    } else if (grdPreview->isVisibleTo(this) && grdPreview->columnCount() > 0) {
      path = AskSaveFile(T("dsetedit.exportExcel"),
                         FileFilter("filter.excelFiles", "*.xlsx") + ";;" + FileFilter("filter.allFiles", "*.*"), "xlsx");
      if (path.empty()) return;
      // Writes FPreviewGrid, the copy ShowGrid kept.
      ExportGridToExcel(path, FPreviewGrid);
      // The preview's rows, not the query's: say so when the query has more.
      summary = TF(FPreviewGrid.MoreRows ? "export.gridDoneMore" : "export.gridDone",
                   {int64_t(FPreviewGrid.Rows.size()), int64_t(FPreviewGrid.Header.size())});
    } else {
      return;
    }
  } catch (const std::exception& e) {
    // As the application's error handler shows it.
    TfrmError::ShowError(e.what(), this);
    return;
  }
  // The summary shows only when the file exists afterwards.
  if (!QFileInfo::exists(QStr(path))) return;
  ShowWrittenFile(summary, path, this);
}
