#include "Forms/BackupCommands.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <exception>
#include <memory>

#include "Base/FileUtils.h"
#include "Base/Errors.h"
#include "Core/BackgroundTask.h"
#include "Core/FileErrorText.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/PathDialog.h"
#include "Forms/ProgressPanel.h"
#include "Forms/QtTranslations.h"
#include "Forms/RecentFolder.h"
#include "Forms/TransferSelectForm.h"

namespace {

// The folders the two dialogs were last used in, each its own.
const char* const kBackupImportFolder = "BackupImport";
const char* const kBackupExportFolder = "BackupExport";

class TDialogTransferUI : public ITransferUI {
 public:
  // AExport: a selection with nothing ticked is refused with a sentence, so that an
  // archive is never written (or an old one replaced) with nothing in it.
  explicit TDialogTransferUI(QWidget* AForm, bool AExport = false) : FForm(AForm), FExport(AExport) {}
  bool SelectItems(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) override {
    if (!ShowTransferSelect(ATitle, AGroups)) return false;
    if (!FExport || AnythingTicked(AGroups)) return true;
    ShowMessage(T("backup.exportNothingTicked"));
    return false;
  }
  // The buttons say what each answer does; Cancel (and Esc) stops the whole import.
  TOverwriteAnswer ConfirmOverwrite(const std::string& ATitle, const std::string& AMessage) override {
    switch (ShowChoiceDialog(ATitle, AMessage, T("transfer.overwriteYes"), T("transfer.overwriteNo"),
                             T("common.cancel"))) {
      case TfrmConfirmDialog::caYes: return oaReplace;
      case TfrmConfirmDialog::caNo: return oaKeepMine;
      case TfrmConfirmDialog::caCancel: break;
    }
    return oaCancel;
  }
  bool RunStep(TTransferStep AStep, const TStepWork& AWork) override {
    if (FQuitting) return false;
    const bool done = RunBackupStep(FForm, AStep, AWork, FQuitting);
    FStopped = FStopped || (!done && !FQuitting);
    return done;
  }
  // The program quit during a step: nothing more is shown.
  bool Quitting() const { return FQuitting; }
  // The user pressed Abort during a step.
  bool Stopped() const { return FStopped; }

 private:
  static bool AnythingTicked(const std::vector<TTransferGroup>& AGroups) {
    for (const TTransferGroup& g : AGroups)
      if (std::find(g.Selected.begin(), g.Selected.end(), true) != g.Selected.end()) return true;
    return false;
  }

  QWidget* FForm;
  bool FExport;
  bool FQuitting = false;
  bool FStopped = false;
};


// The file dialog of both commands, opened in the folder its kind was last used in;
// empty when cancelled.
std::string AskFileName(QWidget* AParent, const char* ATitleKey, bool ASave) {
  const char* const kind = ASave ? kBackupExportFolder : kBackupImportFolder;
  const std::string folder = RecentFolder(kind);
  QFileDialog dlg(AParent, QStr(T(ATitleKey)), QStr(folder));
  dlg.setObjectName(ASave ? "dlgExport" : "dlgImport");
  dlg.setNameFilter(FileFilter("filter.backups", "*.cvx"));
  UseQtDialogInWindowLanguage(dlg);  // the same dialog, in the window's language, everywhere
  dlg.setDefaultSuffix("cvx");
  if (ASave) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // Qt's own question before an existing file is replaced, No its default.
    dlg.selectFile("backup.cvx");
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
  }
  if (dlg.exec() != QDialog::Accepted) return "";
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty()) return "";
  const std::string file = StdStr(files.first());
  RememberRecentFolder(kind, file);
  return file;
}

std::function<void(TProgressPanel&)>& PanelWatcher() {
  static std::function<void(TProgressPanel&)> watcher;
  return watcher;
}

// Worker: stops the work once the user has pressed Abort.
void StopWhenAborted(const TBackgroundHandle& AHandle) {
  if (AHandle.Aborted) throw EDBCancelled();
}

}  // namespace

bool RunBackupStep(QWidget* AForm, TTransferStep AStep, const ITransferUI::TStepWork& AWork, bool& AQuitting) {
  const bool write = AStep == tsWriteArchive;
  const bool abortable = AStep != tsApplyImport;
  std::unique_ptr<QWidget> host;
  if (!AForm) {
    host = std::make_unique<QWidget>();
    host->resize(TProgressPanel::kPageWidth + 40, TProgressPanel::kHeight + 40);
    host->show();
    AForm = host.get();
  }
  QPointer<TProgressPanel> panel = new TProgressPanel(AForm);
  panel->setObjectName("pnlBackupProgress");
  panel->SetTitle(QStr(T(write ? "backup.exporting" : AStep == tsReadArchive ? "backup.reading" : "backup.importing")));
  // Written on the worker, read here once its end has been delivered.
  struct TState {
    std::exception_ptr Error;
    bool Completed = false;
    bool Ended = false;
  };
  auto state = std::make_shared<TState>();
  QEventLoop loop;
  QPointer<QEventLoop> loopPtr = &loop;
  auto report = [panel](int APercent) {
    // The worker waits while the bar moves: it goes on with the next block after it.
    UIThreadCall().CallSync([panel, APercent] {
      if (!panel) return;
      panel->StopProgressAnim();
      panel->pbProgress->setValue(std::clamp(APercent, 0, 100));
    });
  };
  std::shared_ptr<TBackgroundHandle> handle = RunInBG(
      AForm, nullptr,
      [state, AWork, report, write](TBackgroundHandle& AHandle) {
        int shown = -1;
        const TBackupProgress progress = [&](uint64_t ADone, uint64_t ATotal) {
          StopWhenAborted(AHandle);
          if (!write) return;
          const int percent = ATotal ? int(ADone * 100 / ATotal) : 0;
          if (percent != shown) report(shown = percent);
          StopWhenAborted(AHandle);
        };
        try {
          AWork(progress);
          state->Completed = true;
        } catch (const EDBCancelled&) {
          throw;
        } catch (...) {
          state->Error = std::current_exception();
        }
      },
      [state, loopPtr](const std::shared_ptr<TBackgroundHandle>&) {
        state->Ended = true;
        if (loopPtr) loopPtr->quit();
      },
      true);
  std::weak_ptr<TBackgroundHandle> weak = handle;
  panel->OnAbort = [weak, panel] {
    if (auto h = weak.lock()) h->Abort();
    // The work stops at its next report; the panel stays until it has.
    if (panel) panel->btnAbortProgress->setEnabled(false);
  };
  panel->ShowPanel();
  panel->btnAbortProgress->setVisible(abortable);
  if (write) {
    panel->StopProgressAnim();
    panel->pbProgress->setValue(0);
  }
  if (PanelWatcher()) PanelWatcher()(*panel);
  if (!state->Ended) loop.exec();
  if (!state->Ended) {
    // The program quits: no event loop runs any more, so its events are handled here
    // until the work has ended. A stopped read or write changes nothing; an apply ends
    // whole.
    AQuitting = true;
    if (abortable) handle->Abort();
    while (!state->Ended) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  const bool aborted = handle->Aborted.load();
  if (panel) {
    panel->HidePanel();
    panel->deleteLater();
  }
  // A read is undone by throwing it away; a written archive stands.
  if (state->Completed && (!aborted || write)) return true;
  if (aborted) return false;
  if (state->Error) std::rethrow_exception(state->Error);
  return false;
}

void SetBackupPanelWatcher(std::function<void(TProgressPanel&)> AWatcher) { PanelWatcher() = std::move(AWatcher); }

void DoExport(QWidget* AParent, const TBackupManagers& AMgrs) {
  const std::string file = AskFileName(AParent, "tools.export", true);
  if (!file.empty()) DoExportTo(file, AMgrs, AParent);
}

void DoExportTo(const std::string& AFileName, const TBackupManagers& AMgrs, QWidget* AForm) {
  // The questions here; the writing goes to the worker.
  TDialogTransferUI ui(AForm, true);
  TExportResult result;
  const bool hadFile = FileUtils::FileExists(AFileName);
  try {
    result = ExportBackup(AFileName, AMgrs, ui);
  } catch (const EFileError& e) {
    // A full disk or a folder without permission: the file and the system's reason.
    TfrmError::ShowError(FileErrorText(e));
    return;
  } catch (const EPackageError& e) {
    TfrmError::ShowError(e.what());  // a limit the archive would pass, in the window's language
    return;
  }
  if (ui.Stopped() && !ui.Quitting() && !result.Written)
    SayInStatusBar(AForm, hadFile ? TF("backup.exportStoppedKept", {AFileName}) : T("backup.exportStopped"), kStopNoticeMs);
  if (ui.Quitting() || !result.Written || !FileUtils::FileExists(AFileName)) return;
  // What the archive holds; the templates left out follow, each with its reason. The
  // folder is shown only when the user asks for it.
  TfrmMessageDialog dlg(TF("transfer.exportDone", {AFileName, int64_t(result.DataSources), int64_t(result.DataSets),
                                                  int64_t(result.Aliases), int64_t(result.Templates)}),
                        result.Message(), true);
  auto* btnOpenFolder = new QPushButton(QStr(T("desktop.openFolder")), &dlg);
  btnOpenFolder->setObjectName("btnOpenFolder");
  btnOpenFolder->setAutoDefault(false);
  btnOpenFolder->setGeometry(16, dlg.height() - 40, std::max(120, btnOpenFolder->sizeHint().width()), 28);
  QObject::connect(btnOpenFolder, &QPushButton::clicked, &dlg, [&dlg, AFileName] {
    dlg.accept();
    RevealPath(AFileName, nullptr);
  });
  dlg.exec();
}

void DoImport(QWidget* AParent, const TBackupManagers& AMgrs, const std::function<void()>& ARefreshPages) {
  const std::string file = AskFileName(AParent, "tools.import", false);
  if (!file.empty()) DoImportFrom(file, AMgrs, ARefreshPages, AParent);
}

void DoImportFrom(const std::string& AFileName, const TBackupManagers& AMgrs,
                  const std::function<void()>& ARefreshPages, QWidget* AForm) {
  // The archive is read and applied on the worker; the selection and the question here,
  // where an Abort still changes nothing.
  TDialogTransferUI ui(AForm);
  TImportResult result;
  try {
    result = ImportBackup(AFileName, AMgrs, ui);
  } catch (const EPackageError& e) {
    // No zip, no backup, a damaged part, a limit: which file and why, in the window's
    // language.
    TfrmError::ShowError(e.what());
    return;
  } catch (const EFileError& e) {
    TfrmError::ShowError(FileErrorText(e));
    return;
  }
  if (result.Applied && ARefreshPages) ARefreshPages();
  if (ui.Quitting()) return;
  if (ui.Stopped() && !result.Applied) SayInStatusBar(AForm, T("backup.importStopped"), kStopNoticeMs);
  if (result.NothingToImport) {
    ShowInfoDialog(TF("backup.nothingToImport", {AFileName}), result.Message(), true);
    return;
  }
  if (!result.Applied) return;
  // The import ends with what came in and what was left out; the result's own lines follow.
  const std::string message = result.Message();
  if (!result.NotImported.empty())
    TfrmError::ShowError(T("transfer.importPartly") + "\n\n" + result.Counts() + "\n\n" + message);
  else
    ShowInfoDialog(T("transfer.importDone") + "\n\n" + result.Counts(), message, true);
}
