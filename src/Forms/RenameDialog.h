#pragma once
#include <QDialog>
#include <functional>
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
  // Called by OK with the text as typed: the dialog closes only when it answers true
  // (it has told the user why not otherwise). None: OK always closes.
  std::function<bool(const std::string&)> OnAccept;

 private:
  QPushButton* btnOK;
  QPushButton* btnCancel;
};

// True when closed with OK; NewName is then the edit's text exactly as typed (no
// trimming, no checks). Otherwise false and NewName unchanged. The caption is Title,
// even when empty.
bool ShowRenameDialog(const std::string& Title, const std::string& Prompt, std::string& NewName);
// The same, closing on OK only when AAccept takes the name: a refused name stays in
// the dialog as typed.
bool ShowRenameDialog(const std::string& Title, const std::string& Prompt, std::string& NewName,
                      const std::function<bool(const std::string&)>& AAccept);
