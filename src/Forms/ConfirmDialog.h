#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

// The confirmation dialog: a question answered with OK (Yes) or Cancel (No).
class TfrmConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmConfirmDialog(QWidget* AParent = nullptr);
  // Puts the message in and sizes label, form and buttons so that every line shows.
  void SetMessage(const std::string& Message);
  // Captions that say what each answer does; an empty one keeps OK or Cancel. A longer
  // caption widens its button and the dialog (call before SetMessage).
  void SetButtonCaptions(const std::string& AYesCaption, const std::string& ANoCaption);

 private:
  int FWidth = 350;
  QLabel* lblMessage;
  QPushButton* btnYes;
  QPushButton* btnNo;
};

// True only when closed with the first button; Cancel, Esc and closing give false. An
// empty title keeps the application caption.
bool ShowConfirmDialog(const std::string& Title, const std::string& Message);
// The same with captions of its own on the two buttons (empty: OK, Cancel).
bool ShowConfirmDialog(const std::string& Title, const std::string& Message, const std::string& AYesCaption,
                       const std::string& ANoCaption);
