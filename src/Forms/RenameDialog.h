#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// The rename dialog: asks for a new name, pre-filled with the current one.
class TfrmRenameDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRenameDialog(QWidget* AParent = nullptr);
  QLabel* lblPrompt;
  QLineEdit* edtName;

 private:
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// True when closed with OK; NewName is then the edit's text exactly as typed (no
// trimming, no checks). Otherwise false and NewName unchanged. The caption is Title,
// even when empty.
bool ShowRenameDialog(const std::string& Title, const std::string& Prompt, std::string& NewName);
