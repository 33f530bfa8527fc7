#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The information dialog: a message, optionally a read-only detail text with a Copy
// button, and OK. Built in code, without an owner.
class TfrmMessageDialog : public QDialog {
  Q_OBJECT
 public:
  TfrmMessageDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy);

 private:
  void btnCopyClick();

  QLabel* lblMessage;
  QPlainTextEdit* mmoDetail = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnOK;
};

// The same as ShowInfoDialog(Msg, "", true).
void ShowInfoDialog(const std::string& Msg);
// Without a detail there is no memo and no Copy button, whatever AShowCopy says.
void ShowInfoDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy);

// A plain message box, as input errors use it: the text as plain text, a translated
// OK button. The caller focuses the offending control afterwards.
void ShowMessage(const std::string& Msg, QWidget* AParent = nullptr);
