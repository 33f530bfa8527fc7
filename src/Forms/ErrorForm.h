#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The error dialog: the error text in a read-only memo with a Copy button.
class TfrmError : public QDialog {
  Q_OBJECT
 public:
  // Shows Msg modally over AParent's window, or the window the user works in.
  static void ShowError(const std::string& Msg, QWidget* AParent = nullptr);

  explicit TfrmError(QWidget* AParent = nullptr);
  ~TfrmError() override;
  void TranslateUI();

 private:
  void btnCopyClick();

  QLabel* lblTitle;
  QPlainTextEdit* mmoMessage;
  QWidget* pnlBottom;
  QPushButton* btnCopy;
  QPushButton* btnOK;
};
