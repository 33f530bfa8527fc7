#include "Forms/BackupCommands.h"

#include <QFileDialog>
#include <QStringList>

#include "Base/FileUtils.h"
#include "Core/Translator.h"
#include "Forms/ConfirmDialog.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/PathDialog.h"
#include "Forms/TransferSelectForm.h"

namespace {

const char* const kFilter = "Calvendrix Files (*.cvx)";

class TDialogTransferUI : public ITransferUI {
 public:
  bool SelectItems(const std::string& ATitle, std::vector<TTransferGroup>& AGroups) override {
    if (!ShowTransferSelect(ATitle, AGroups)) return false;
    Chosen = AGroups;
    return true;
  }
  // The buttons say what each answer does.
  bool ConfirmOverwrite(const std::string& ATitle, const std::string& AMessage) override {
    return ShowConfirmDialog(ATitle, AMessage, T("transfer.overwriteYes"), T("transfer.overwriteNo"));
  }
  // The ticked rows of a kind in the selection last confirmed.
  int64_t Ticked(TTransferGroupKind AKind) const {
    int64_t n = 0;
    for (const TTransferGroup& g : Chosen)
      if (g.Kind == AKind)
        for (bool s : g.Selected) n += s ? 1 : 0;
    return n;
  }

  std::vector<TTransferGroup> Chosen;
};

// The file dialog of both commands; empty when cancelled.
std::string AskFileName(QWidget* AParent, const char* ATitleKey, bool ASave) {
  QFileDialog dlg(AParent, QStr(T(ATitleKey)));
  dlg.setObjectName(ASave ? "dlgExport" : "dlgImport");
  dlg.setNameFilter(kFilter);
  dlg.setDefaultSuffix("cvx");
  if (ASave) {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
    dlg.selectFile("backup.cvx");
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
  }
  if (dlg.exec() != QDialog::Accepted) return "";
  const QStringList files = dlg.selectedFiles();
  return files.isEmpty() ? std::string() : StdStr(files.first());
}

}  // namespace

void DoExport(QWidget* AParent, const TBackupManagers& AMgrs) {
  const std::string file = AskFileName(AParent, "tools.export", true);
  if (!file.empty()) DoExportTo(file, AMgrs);
}

void DoExportTo(const std::string& AFileName, const TBackupManagers& AMgrs) {
  TDialogTransferUI ui;
  if (!ExportBackup(AFileName, AMgrs, ui) || !FileUtils::FileExists(AFileName)) return;
  ShowInfoDialog(TF("transfer.exportDone", {AFileName, ui.Ticked(gkDS), ui.Ticked(gkDataSet), ui.Ticked(gkAlias),
                                            ui.Ticked(gkTemplate)}));
  RevealPath(AFileName, nullptr);
}

void DoImport(QWidget* AParent, const TBackupManagers& AMgrs, const std::function<void()>& ARefreshPages) {
  const std::string file = AskFileName(AParent, "tools.import", false);
  if (!file.empty()) DoImportFrom(file, AMgrs, ARefreshPages);
}

void DoImportFrom(const std::string& AFileName, const TBackupManagers& AMgrs,
                  const std::function<void()>& ARefreshPages) {
  TDialogTransferUI ui;
  const TImportResult result = ImportBackup(AFileName, AMgrs, ui);
  if (!result.Applied) return;
  if (ARefreshPages) ARefreshPages();
  // The import ends with what it did; the result's own lines follow.
  const std::string message = result.Message();
  if (!result.NotImported.empty())
    TfrmError::ShowError(T("transfer.importPartly") + "\n\n" + message);
  else if (!message.empty())
    ShowInfoDialog(T("transfer.importDone"), message, true);
  else
    ShowInfoDialog(T("transfer.importDone"));
}
