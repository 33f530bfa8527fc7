#include "Forms/BackupCommands.h"

#include <QFileDialog>
#include <QPushButton>
#include <QStringList>
#include <algorithm>

#include "Base/FileUtils.h"
#include "Core/FileErrorText.h"
#include "Core/Translator.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/PathDialog.h"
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

}  // namespace

void DoExport(QWidget* AParent, const TBackupManagers& AMgrs) {
  const std::string file = AskFileName(AParent, "tools.export", true);
  if (!file.empty()) DoExportTo(file, AMgrs);
}

void DoExportTo(const std::string& AFileName, const TBackupManagers& AMgrs) {
  TDialogTransferUI ui(true);
  TExportResult result;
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
  if (!file.empty()) DoImportFrom(file, AMgrs, ARefreshPages);
}

void DoImportFrom(const std::string& AFileName, const TBackupManagers& AMgrs,
                  const std::function<void()>& ARefreshPages) {
  TDialogTransferUI ui;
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
