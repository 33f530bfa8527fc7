/*
 * Edits one marker alias in a modal dialog and previews its target against live data. Execute*
 * fill the fields, then Run snapshots them and shows the dialog; btnOKClick validates and saves
 * through the alias manager, and only a successful save closes it as accepted. btnPreviewClick
 * plans the preview on the UI thread, asks for parameters if needed, then runs it on a worker
 * behind a floating progress panel. The worker, the completion and FPreview share one
 * TPreviewTask, and FPreviewHandle identifies the current run so the completion of an older one is
 * ignored.
 */
#include "Forms/MarkerAliasEditForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "Base/StrUtils.h"
#include "Core/AliasPreview.h"
#include "Core/BackgroundTask.h"
#include "Core/DataSourceMgr.h"
#include "Core/FileErrorText.h"
#include "Core/MarkerAliasMgr.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/ParamInputForm.h"
#include "Forms/ProgressPanel.h"

// One preview: its plan, dictionary and result, shared by the worker and the
// completion; Aborted is set on the UI thread only.
struct TfrmMarkerAliasEdit::TPreviewTask {
  TAliasPreviewPlan Plan;
  TParamDict Dict;
  TPreviewEnv Env;
  std::string Result;
  // Set by the worker as its last step, so it stays false if RunAliasPreview throws or the run
  // never gets that far.
  bool Finished = false;  // the worker got to its end (no error)
  bool Aborted = false;
};

namespace {

// A fixed-font memo with both scroll bars always shown; the target memo does not wrap, and the
// result memo wraps at the widget's width.
QPlainTextEdit* Memo(QWidget* AParent, const char* AName, bool AWrap) {
  auto* m = new QPlainTextEdit(AParent);
  m->setObjectName(AName);
  m->setFont(FixedFont());
  m->setLineWrapMode(AWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return m;
}

std::string Trimmed(const QString& AText) { return StrUtils::Trim(StdStr(AText)); }

}  // namespace

TfrmMarkerAliasEdit::TfrmMarkerAliasEdit(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmMarkerAliasEdit");
  setWindowTitle("Mark Alias");
  resize(720, 560);
  setMinimumSize(560, 400);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setFixedHeight(168);
  lblAlias = new QLabel(pnlTop);
  lblAlias->setObjectName("lblAlias");
  edtAlias = new QLineEdit(pnlTop);
  edtAlias->setObjectName("edtAlias");
  lblTarget = new QLabel(pnlTop);
  lblTarget->setObjectName("lblTarget");
  mmoTarget = Memo(pnlTop, "mmoTarget", false);
  // The target memo is multi-line, so Tab moves focus out of it instead of inserting a tab.
  mmoTarget->setTabChangesFocus(true);
  auto* top = new QVBoxLayout(pnlTop);
  top->setContentsMargins(12, 8, 12, 4);
  top->setSpacing(4);
  top->addWidget(lblAlias);
  top->addWidget(edtAlias);
  top->addWidget(lblTarget);
  top->addWidget(mmoTarget, 1);

  pnlPreview = new QWidget(this);
  pnlPreview->setObjectName("pnlPreview");
  lblResult = new QLabel(pnlPreview);
  lblResult->setObjectName("lblResult");
  mmoResult = Memo(pnlPreview, "mmoResult", true);
  mmoResult->setReadOnly(true);
  auto* preview = new QVBoxLayout(pnlPreview);
  preview->setContentsMargins(12, 4, 12, 4);
  preview->setSpacing(4);
  preview->addWidget(lblResult);
  preview->addWidget(mmoResult, 1);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setFixedHeight(48);
  btnPreview = new QPushButton("Preview (&D)", pnlBottom);
  btnPreview->setObjectName("btnPreview");
  btnPreview->setAutoDefault(false);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName("btnOK");
  // Only OK is a default button; Preview and Cancel have auto-default off, so Enter in the alias
  // field means OK.
  btnOK->setDefault(true);
  btnCancel = new QPushButton(pnlBottom);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  for (QPushButton* b : {btnPreview, btnOK, btnCancel}) b->setMinimumSize(88, 28);
  auto* bottom = new QHBoxLayout(pnlBottom);
  bottom->setContentsMargins(12, 10, 12, 10);
  bottom->addWidget(btnPreview);
  bottom->addStretch(1);
  bottom->addWidget(btnOK);
  bottom->addWidget(btnCancel);
  connect(btnPreview, &QPushButton::clicked, this, &TfrmMarkerAliasEdit::btnPreviewClick);
  connect(btnOK, &QPushButton::clicked, this, &TfrmMarkerAliasEdit::btnOKClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(0, 0, 0, 0);
  main->setSpacing(0);
  main->addWidget(pnlTop);
  // The top and bottom panels have fixed heights, so the result memo gets all the height gained by
  // resizing.
  main->addWidget(pnlPreview, 1);
  main->addWidget(pnlBottom);

  // Not in the layout: it floats over the form, centred.
  pnlProgress = new TProgressPanel(this, TProgressPanel::kPageWidth);
  pnlProgress->SetTitle(QString::fromUtf8("正在预览..."));
  pnlProgress->OnAbort = [this] { btnAbortProgressClick(); };

  // The alias and target fields are what Remember snapshots and MayDiscard compares against.
  FTypedWork.Watch({edtAlias, mmoTarget});

  if (TTranslator* tr = GetTranslator()) tr->Register(this, [this] { TranslateUI(); });
  TranslateUI();
}

TfrmMarkerAliasEdit::~TfrmMarkerAliasEdit() {
  // Unregisters so the translator no longer calls TranslateUI on a freed dialog.
  if (TTranslator* tr = GetTranslator()) tr->Unregister(this);
}

void TfrmMarkerAliasEdit::TranslateUI() {
  lblAlias->setText(QStr(T("aliasEdit.alias")));
  lblTarget->setText(QStr(T("aliasEdit.target")));
  lblResult->setText(QStr(T("aliasEdit.result")));
  btnPreview->setText(QStr(T("aliasEdit.preview")));
  btnOK->setText(QStr(T("common.ok")));
  btnCancel->setText(QStr(T("common.cancel")));
  pnlProgress->btnAbortProgress->setText(QStr(T("common.abort")));
}

void TfrmMarkerAliasEdit::SetPreviewManagers(TMarkerAliasMgr* AAliasMgr, TDataSetMgr* ADsMgr,
                                             TDataSourceMgr* ADsrcMgr) {
  FAliasMgr = AAliasMgr;
  FDataSetMgr = ADsMgr;
  FDataSourceMgr = ADsrcMgr;
}

bool TfrmMarkerAliasEdit::ExecuteAdd(QWidget* AOwner, TMarkerAliasMgr* AMgr) {
  return ExecuteAddWithValues(AOwner, AMgr, "", "");
}

bool TfrmMarkerAliasEdit::ExecuteAddWithValues(QWidget* AOwner, TMarkerAliasMgr* AMgr, const std::string& AAlias,
                                               const std::string& ATarget) {
  // The manager passed here replaces the one given to SetPreviewManagers, for saving and for
  // expanding aliases in the preview.
  FAliasMgr = AMgr;
  FEditing = false;
  FEditAlias.clear();
  edtAlias->setReadOnly(false);
  edtAlias->setText(QStr(AAlias));
  mmoTarget->setPlainText(QStr(ATarget));
  edtAlias->setFocus();
  return Run(AOwner, "aliasEdit.addTitle");
}

bool TfrmMarkerAliasEdit::ExecuteEdit(QWidget* AOwner, TMarkerAliasMgr* AMgr, const std::string& AAlias) {
  FAliasMgr = AMgr;
  FEditing = true;
  FEditAlias = AAlias;
  edtAlias->setReadOnly(true);
  edtAlias->setText(QStr(AAlias));
  // With no manager the target starts empty.
  mmoTarget->setPlainText(QStr(AMgr ? AMgr->GetTarget(AAlias) : std::string()));
  mmoTarget->setFocus();
  return Run(AOwner, "aliasEdit.editTitle");
}

bool TfrmMarkerAliasEdit::Run(QWidget* AOwner, const std::string& ATitleKey) {
  mmoResult->clear();
  // Must come after Execute* has filled the fields, so an unchanged form counts as nothing typed
  // and Cancel closes without asking.
  FTypedWork.Remember();
  setWindowTitle(QStr(T(ATitleKey)));
  CenterOver(this, DialogOwner(AOwner));
  // The only accept() in this dialog follows a successful save, so true means the alias was
  // stored.
  return exec() == QDialog::Accepted;
}

void TfrmMarkerAliasEdit::btnOKClick() {
  const std::string alias = Trimmed(edtAlias->text());
  const std::string target = Trimmed(mmoTarget->toPlainText());
  if (!TMarkerAliasMgr::IsValidAliasName(alias)) {
    ShowMessage(T("aliasEdit.invalidAlias"), this);
    edtAlias->setFocus();
    return;
  }
  if (target.empty()) {
    ShowMessage(T("aliasEdit.targetRequired"), this);
    mmoTarget->setFocus();
    return;
  }
  bool saved = false;
  std::string why;
  try {
    if (!FEditing) {
      // Only when adding: an existing name is refused here, before Add is called.
      if (FAliasMgr && FAliasMgr->Contains(alias)) {
        ShowMessage(T("aliasEdit.duplicateAlias"), this);
        edtAlias->setFocus();
        return;
      }
      saved = FAliasMgr && FAliasMgr->Add(alias, target);
    } else {
      // The alias field is read-only while editing, so this check only catches a name whose
      // trimmed text no longer matches, compared without regard to case.
      if (!StrUtils::SameText(alias, FEditAlias)) {
        ShowMessage(T("aliasEdit.invalidAlias"), this);
        edtAlias->setFocus();
        return;
      }
      saved = FAliasMgr && FAliasMgr->Update(alias, target);
    }
  } catch (const EFileError& e) {
    saved = false;  // the manager has undone the change
    // Which file and the system's reason, in the window's language.
    if (e.Errno != 0) why = "\n" + FileErrorText(e);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved) {
    ShowMessage(T("aliasEdit.saveFailed") + why, this);
    return;
  }
  accept();
}

void TfrmMarkerAliasEdit::btnPreviewClick() {
  // The preview needs both the data-set and data-source managers; the alias manager may be null.
  if (!FDataSetMgr || !FDataSourceMgr) {
    ShowMessage(T("aliasEdit.previewUnavailable"), this);
    return;
  }
  mmoResult->clear();
  const std::string target = Trimmed(mmoTarget->toPlainText());
  if (target.empty()) {
    ShowMessage(T("aliasEdit.targetRequired"), this);
    mmoTarget->setFocus();
    return;
  }
  auto task = std::make_shared<TPreviewTask>();
  task->Env.DataSets = FDataSetMgr;
  task->Env.DataSources = FDataSourceMgr;
  task->Env.Aliases = FAliasMgr;
  // The plan is made on the UI thread, so a missing or unknown data set is reported at once and no
  // worker starts.
  task->Plan = PlanAliasPreview(target, task->Env);
  switch (task->Plan.Kind) {
    case TAliasPreviewKind::apNoDataSet:
      ShowMessage(T("aliasEdit.previewNoDataset"), this);
      return;
    case TAliasPreviewKind::apDataSetNotFound:
      ShowMessage(TF("aliasEdit.previewDatasetNotFound", {task->Plan.Chain.DataSetName}), this);
      return;
    default:
      break;
  }
  if (!task->Plan.Params.empty()) {
    // Cancelling the parameter dialog abandons the preview before anything runs.
    TfrmParamInput dlg(this, task->Plan.Params, "param.previewHint");
    if (dlg.exec() != QDialog::Accepted) return;
    task->Dict = dlg.GetParamValues();
  }
  // The completion holds only a weak pointer to the form, so it does nothing if the dialog has
  // been destroyed; the task itself stays alive through the shared pointers.
  QPointer<TfrmMarkerAliasEdit> form(this);
  FPreview = task;
  // Replacing the handle makes any earlier run's completion fail the handle check in
  // DoPreviewDone.
  FPreviewHandle = RunInBG(
      this, nullptr,
      [task](TBackgroundHandle& AHandle) {
        // Each run works on its own copy of the environment, with Abort pointing at this run's
        // handle, so aborting one run does not reach another.
        TPreviewEnv env = task->Env;
        env.Abort = &AHandle.Aborted;
        task->Result = RunAliasPreview(task->Plan, task->Dict, env);
        task->Finished = true;
      },
      [form, task](const std::shared_ptr<TBackgroundHandle>& AHandle) {
        if (form) form->DoPreviewDone(AHandle, *task);
      },
      true);
  pnlProgress->SetTitle(QStr(T("aliasEdit.previewing")));
  pnlProgress->ShowPanel();
}

void TfrmMarkerAliasEdit::DoPreviewDone(const std::shared_ptr<TBackgroundHandle>& AHandle,
                                        const TPreviewTask& ATask) {
  // An aborted run keeps its handle until it ends, so its completion still gets past this check
  // and hides the panel.
  if (AHandle != FPreviewHandle) return;  // a preview abandoned for a newer one
  pnlProgress->HidePanel();
  FPreviewHandle.reset();
  FPreview.reset();
  // An aborted or failed run leaves the result memo empty, as btnPreviewClick cleared it.
  if (ATask.Aborted || !ATask.Finished) return;
  // A table's records are joined by CR LF; the memo takes plain line feeds.
  mmoResult->setPlainText(QStr(StrUtils::ReplaceAll(ATask.Result, "\r\n", "\n")));
}

void TfrmMarkerAliasEdit::btnAbortProgressClick() {
  // Marks the task so that DoPreviewDone discards whatever result arrives.
  if (FPreview) FPreview->Aborted = true;
  if (FPreviewHandle) FPreviewHandle->Abort();
  // Also invalidates the data-source manager's connections.
  if (FDataSourceMgr) FDataSourceMgr->InvalidateConnections();
  // The handle is not cleared here; DoPreviewDone clears it when the worker ends.
  pnlProgress->HidePanel();
}

void TfrmMarkerAliasEdit::reject() {
  // When the fields have changed and the answer is to keep editing, the dialog stays open.
  if (!FTypedWork.MayDiscard(this)) return;
  QDialog::reject();
}

void TfrmMarkerAliasEdit::done(int AResult) {
  // Covers OK, Cancel and closing, so no preview keeps running once the dialog has closed.
  if (FPreviewHandle) btnAbortProgressClick();
  QDialog::done(AResult);
}
