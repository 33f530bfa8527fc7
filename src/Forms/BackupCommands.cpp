#include "Forms/BackupCommands.h"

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
  explicit TDialogTransferUI(bool AExport = false) : FExport(AExport) {}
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

 private:
  static bool AnythingTicked(const std::vector<TTransferGroup>& AGroups) {
    for (const TTransferGroup& g : AGroups)
      if (std::find(g.Selected.begin(), g.Selected.end(), true) != g.Selected.end()) return true;
    return false;
  }

  bool FExport;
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

// Runs AWork on a worker with the progress panel and its Abort over AForm (a window of
// its own when there is none) and waits in an event loop of its own until it ends, so
// that the window keeps painting and Abort answers while an archive of up to 2 GiB is
// read or written. AWork reports progress through its second argument (0 to 100, from
// the worker); with AAnimate the bar moves by itself instead. Without AAbortable there
// is no Abort: the work runs to its end. False when aborted; what AWork threw is thrown
// here, on the UI thread. An aborted AWork may run on after the return: it holds
// nothing of the caller's by reference.
bool RunBackupWork(QWidget* AForm, const char* ATitleKey, bool AAnimate, bool AAbortable,
                   const std::function<void(TBackgroundHandle&, const std::function<void(int)>&)>& AWork) {
  std::unique_ptr<QWidget> host;
  if (!AForm) {
    host = std::make_unique<QWidget>();
    host->resize(TProgressPanel::kPageWidth + 40, TProgressPanel::kHeight + 40);
    host->show();
    AForm = host.get();
  }
  QPointer<TProgressPanel> panel = new TProgressPanel(AForm);
  panel->setObjectName("pnlBackupProgress");
  panel->SetTitle(QStr(T(ATitleKey)));
  struct TState {
    std::exception_ptr Error;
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
      [state, AWork, report](TBackgroundHandle& AHandle) {
        try {
          AWork(AHandle, report);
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
  panel->OnAbort = [weak, state, loopPtr] {
    if (auto h = weak.lock()) h->Abort();
    // The worker stops at its next block; its end, discarded, is not waited for.
    state->Ended = true;
    if (loopPtr) loopPtr->quit();
  };
  panel->ShowPanel();
  panel->btnAbortProgress->setVisible(AAbortable);
  if (!AAnimate) {
    panel->StopProgressAnim();
    panel->pbProgress->setValue(0);
  }
  if (PanelWatcher()) PanelWatcher()(*panel);
  if (!state->Ended) loop.exec();
  const bool aborted = handle->Aborted.load();
  if (panel) {
    panel->HidePanel();
    panel->deleteLater();
  }
  if (aborted) return false;
  if (state->Error) std::rethrow_exception(state->Error);
  return true;
}

// Worker: stops the work once the user has pressed Abort.
void StopWhenAborted(const TBackgroundHandle& AHandle) {
  if (AHandle.Aborted) throw EDBCancelled();
}

}  // namespace

void SetBackupPanelWatcher(std::function<void(TProgressPanel&)> AWatcher) { PanelWatcher() = std::move(AWatcher); }

void DoExport(QWidget* AParent, const TBackupManagers& AMgrs) {
  const std::string file = AskFileName(AParent, "tools.export", true);
  if (!file.empty()) DoExportTo(file, AMgrs, AParent);
}

void DoExportTo(const std::string& AFileName, const TBackupManagers& AMgrs, QWidget* AForm) {
  TDialogTransferUI ui(true);
  TExportResult result;
  try {
    // The question here; only the writing goes to the worker.
    const auto content = std::make_shared<TExportContent>(CollectExport(AMgrs));
    std::vector<TTransferGroup> groups = BuildExportGroups(*content);
    if (!ui.SelectItems(T("transfer.title.export"), groups)) return;
    auto written = std::make_shared<TExportResult>();
    const bool done = RunBackupWork(
        AForm, "backup.exporting", false, true,
        [written, file = AFileName, content, groups](TBackgroundHandle& AHandle,
                                                     const std::function<void(int)>& AReport) {
          int shown = -1;
          *written = WriteArchive(file, *content, groups, {}, [&](uint64_t ADone, uint64_t ATotal) {
            StopWhenAborted(AHandle);
            const int percent = ATotal ? int(ADone * 100 / ATotal) : 0;
            if (percent != shown) AReport(shown = percent);
            StopWhenAborted(AHandle);
          });
        });
    if (!done) return;
    result = *written;
  } catch (const EFileError& e) {
    // A full disk or a folder without permission: the file and the system's reason.
    TfrmError::ShowError(FileErrorText(e));
    return;
  } catch (const EPackageError& e) {
    TfrmError::ShowError(e.what());  // a limit the archive would pass, in the window's language
    return;
  }
  if (!result.Written || !FileUtils::FileExists(AFileName)) return;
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
  TDialogTransferUI ui;
  TImportResult result;
  try {
    if (!FileUtils::FileExists(AFileName)) return;
    // The archive is read on the worker; the selection and the question here, where an
    // Abort still changes nothing.
    auto archive = std::make_shared<std::unique_ptr<TBackupArchive>>();
    if (!RunBackupWork(AForm, "backup.reading", true, true,
                       [archive, file = AFileName](TBackgroundHandle& AHandle, const std::function<void(int)>&) {
                         auto read = std::make_unique<TBackupArchive>(TBackupArchive::Read(file));
                         StopWhenAborted(AHandle);
                         *archive = std::move(read);
                       }))
      return;
    TBackupArchive& a = **archive;
    std::vector<TTransferGroup> groups = BuildImportGroups(a);
    if (groups.empty()) {
      // Nothing to tick: said so, with what was left out, instead of an empty dialog.
      result.NothingToImport = true;
      result.Skipped = a.Skipped;
    } else {
      if (!ui.SelectItems(T("transfer.title.import"), groups)) return;
      const std::vector<std::string> clashes = ConflictingNames(a, groups, AMgrs);
      const TOverwriteAnswer answer =
          clashes.empty() ? oaKeepMine : ui.ConfirmOverwrite(T("transfer.overwriteTitle"), OverwriteQuestion(clashes));
      if (answer == oaCancel) return;
      // Applying goes to the worker too, as one step that ends whole: the data sources
      // and data sets are one transaction, so it offers no Abort part way.
      RunBackupWork(AForm, "backup.importing", true, false, [&](TBackgroundHandle&, const std::function<void(int)>&) {
        result = ApplyImport(a, groups, AMgrs, answer == oaReplace);
      });
    }
  } catch (const EPackageError& e) {
    // No zip, no backup, a damaged part, a limit: which file and why, in the window's
    // language.
    TfrmError::ShowError(e.what());
    return;
  } catch (const EFileError& e) {
    TfrmError::ShowError(FileErrorText(e));
    return;
  }
  if (result.NothingToImport) {
    ShowInfoDialog(TF("backup.nothingToImport", {AFileName}), result.Message(), true);
    return;
  }
  if (!result.Applied) return;
  if (ARefreshPages) ARefreshPages();
  // The import ends with what came in and what was left out; the result's own lines follow.
  const std::string message = result.Message();
  if (!result.NotImported.empty())
    TfrmError::ShowError(T("transfer.importPartly") + "\n\n" + result.Counts() + "\n\n" + message);
  else
    ShowInfoDialog(T("transfer.importDone") + "\n\n" + result.Counts(), message, true);
}
