#pragma once
#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

// The confirmation dialog: the question icon and a question answered with OK (Yes) or
// Cancel (No), optionally with a third button that cancels the whole command.
class TfrmConfirmDialog : public QDialog {
  Q_OBJECT
 public:
  // What the dialog was closed with; Esc and closing the window give the last button
  // (Cancel when there is one, else No).
  enum TAnswer { caYes, caNo, caCancel };

  explicit TfrmConfirmDialog(QWidget* AParent = nullptr);
  // Puts the message in and sizes label, form and buttons so that every line shows.
  void SetMessage(const std::string& Message);
  // Captions that say what each answer does; an empty one keeps OK or Cancel. A longer
  // caption widens its button and the dialog (call before SetMessage).
  void SetButtonCaptions(const std::string& AYesCaption, const std::string& ANoCaption);
  // A third button, right of No, that answers caCancel (call before SetMessage).
  void AddCancelButton(const std::string& ACaption);
  // The answer that keeps things as they are (No) is the default button: Enter does
  // not delete or stop anything.
  void SetDefaultNo();
  TAnswer Answer() const { return FAnswer; }

 protected:
  void reject() override;

 private:
  void LayoutButtons(int AClientHeight);

  int FWidth = 350;
  TAnswer FAnswer = caNo;
  QLabel* imgIcon;
  QLabel* lblMessage;
  QPushButton* btnYes;
  QPushButton* btnNo;
  QPushButton* btnCancel = nullptr;
};

// True only when closed with the first button; Cancel, Esc and closing give false. An
// empty title keeps the application caption.
bool ShowConfirmDialog(const std::string& Title, const std::string& Message);
// The same with captions of its own on the two buttons (empty: OK, Cancel); with
// ADefaultNo the No button is the default one.
bool ShowConfirmDialog(const std::string& Title, const std::string& Message, const std::string& AYesCaption,
                       const std::string& ANoCaption, bool ADefaultNo = false);
// Yes, No or Cancel (Esc): a question whose No still goes on with the command, and
// whose Cancel stops it. No, the answer that keeps the user's own, is the default.
TfrmConfirmDialog::TAnswer ShowChoiceDialog(const std::string& Title, const std::string& Message,
                                            const std::string& AYesCaption, const std::string& ANoCaption,
                                            const std::string& ACancelCaption);

// Before an editor closes without saving what was typed: true to discard it. Keep
// Editing (No) is the default, so Enter or Esc keep the work.
bool ConfirmDiscard(QWidget* AEditor);

// The items a command acts on, for its question: the first few names one a line behind
// "  - ", then a line that counts the rest.
std::string NamedItemsList(const std::vector<std::string>& ANames);
// The question before a deletion, naming what goes: AOneKey formatted with the one name,
// else AManyKey with the count and NamedItemsList; AConsequence, when given, follows
// after a blank line. No (Cancel) is the default.
bool ConfirmDelete(const std::string& ATitle, const char* AOneKey, const char* AManyKey,
                   const std::vector<std::string>& ANames, const std::string& AConsequence = "");
