/*
 * Lays out a fixed 360 x 120 dialog by hand. ShowRenameDialog fills in its prompt and name, runs
 * it modally and copies the edit's text back only when it is accepted.
 */
#include "Forms/RenameDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

TfrmRenameDialog::TfrmRenameDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmRenameDialog");
  setWindowTitle(AppCaption());
  setFixedSize(360, 120);
  lblPrompt = new QLabel(this);
  lblPrompt->setObjectName("lblPrompt");
  lblPrompt->setTextFormat(Qt::PlainText);
  lblPrompt->setGeometry(16, 16, 328, 20);
  edtName = new QLineEdit(this);
  edtName->setObjectName("edtName");
  edtName->setGeometry(16, 40, 328, 22);
  btnOK = new QPushButton(QStr(T("common.ok")), this);
  btnOK->setObjectName("btnOK");
  // OK is the default button, so Enter in the edit goes through the same OnAccept check as a
  // click.
  btnOK->setDefault(true);
  btnOK->setGeometry(160, 80, 85, 26);
  btnCancel = new QPushButton(QStr(T("common.cancel")), this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnCancel->setGeometry(256, 80, 85, 26);
  connect(btnOK, &QPushButton::clicked, this, [this] {
    if (!OnAccept || OnAccept(StdStr(edtName->text()))) accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool ShowRenameDialog(const std::string& Title, const std::string& Prompt, std::string& NewName) {
  // Passes an empty function, so OK closes the dialog without any check.
  return ShowRenameDialog(Title, Prompt, NewName, nullptr);
}

bool ShowRenameDialog(const std::string& Title, const std::string& Prompt, std::string& NewName,
                      const std::function<bool(const std::string&)>& AAccept) {
  // The dialog lives on the stack and is destroyed on return, after its text has been read.
  TfrmRenameDialog dlg(DialogOwner());
  dlg.OnAccept = AAccept;
  dlg.setWindowTitle(QStr(Title));
  dlg.lblPrompt->setText(QStr(Prompt));
  dlg.edtName->setText(QStr(NewName));
  // With the pre-filled name selected, typing replaces it outright.
  dlg.edtName->selectAll();
  dlg.edtName->setFocus();
  CenterOver(&dlg, dlg.parentWidget());
  // Cancel, Escape and closing the window all end here, leaving NewName as it was.
  if (dlg.exec() != QDialog::Accepted) return false;
  NewName = StdStr(dlg.edtName->text());
  return true;
}
