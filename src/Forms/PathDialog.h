#pragma once
// What the user sees when the desktop cannot open a file or folder: the message, the
// full path (selectable), and buttons to open the folder that holds it and to copy the
// path; a saved report is never lost from sight. UI thread only.
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmPathDialog : public QDialog {
  Q_OBJECT
 public:
  // AOfferFolder: an Open Folder button (not when opening the folder is what failed).
  // AWarning: the warning icon, else the information icon (a result).
  TfrmPathDialog(const std::string& AMessage, const std::string& APath, bool AOfferFolder, QWidget* AParent = nullptr,
                 bool AWarning = true);

 private:
  void btnOpenFolderClick();
  void btnCopyPathClick();

  std::string FPath;
  QLabel* lblMessage;
  QLineEdit* edtPath;
  QLabel* lblStatus;
  QPushButton* btnOpenFolder = nullptr;
  QPushButton* btnCopyPath;
  QPushButton* btnOK;
};

// Opens APath in its associated program, saying so at once in the status bar of
// AParent's main window; when the desktop cannot, at once or when its launcher gives
// up, the path dialog names the file over AParent's window (and says the launcher is
// missing when none could be started). A late dialog waits until no dialog of another
// action is open.
void OpenPath(const std::string& APath, QWidget* AParent);
// Shows the folder of APath in the file manager; when the desktop cannot, the path
// dialog names that folder.
void RevealPath(const std::string& APath, QWidget* AParent);
// What a command wrote: AMessage, the file's path and an Open Folder button; the
// folder opens only when asked. Modal, object name "frmWrittenFile".
void ShowWrittenFile(const std::string& AMessage, const std::string& APath, QWidget* AParent);
