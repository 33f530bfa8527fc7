#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;

// The information dialog: the information icon, a message, optionally a read-only
// detail text with a Copy button, and OK. Built in code, over the window that opened it.
class TfrmMessageDialog : public QDialog {
  Q_OBJECT
 public:
  TfrmMessageDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy, QWidget* AParent = nullptr);

 private:
  void btnCopyClick();

  QLabel* imgIcon;
  QLabel* lblMessage;
  QPlainTextEdit* mmoDetail = nullptr;
  QPushButton* btnCopy = nullptr;
  QPushButton* btnOK;
};

// The same as ShowInfoDialog(Msg, "", true).
void ShowInfoDialog(const std::string& Msg);
// Without a detail there is no memo and no Copy button, whatever AShowCopy says. Over
// AParent's window, or the one the user works in (DialogOwner).
void ShowInfoDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy, QWidget* AParent = nullptr);

// What a plain message box says by its icon.
enum class TMessageIcon { miInformation, miWarning };

// A plain message box, as input errors use it: the warning icon (or the information
// icon for a result), the text as plain text, a translated OK button, over AParent's
// window or the one the user works in. The caller focuses the offending control
// afterwards.
void ShowMessage(const std::string& Msg, QWidget* AParent = nullptr, TMessageIcon AIcon = TMessageIcon::miWarning);

// The standard icon of a message box, as a 32-pixel label for a dialog built in code.
QLabel* MessageIconLabel(QWidget* AParent, int AStandardIcon);
