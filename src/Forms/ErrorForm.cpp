/*
 * A modal error dialog laid out at fixed pixel positions in a 500 by 220 window. Its captions come
 * from TranslateUI, which is registered with the translator (when there is one), so a language
 * change rewrites them while the dialog is open; the destructor unregisters it. ShowError builds
 * the dialog on the stack, fills the memo, centers it over the chosen owner window and runs it.
 */
#include "Forms/ErrorForm.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"

TfrmError::TfrmError(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmError");
  setFixedSize(500, 220);

  MessageIconLabel(this, QStyle::SP_MessageBoxCritical)->move(16, 16);
  lblTitle = new QLabel(this);
  lblTitle->setObjectName("lblTitle");
  QFont titleFont = lblTitle->font();
  titleFont.setBold(true);
  titleFont.setPixelSize(14);
  lblTitle->setFont(titleFont);
  lblTitle->setTextFormat(Qt::PlainText);
  lblTitle->setGeometry(56, 20, 428, 24);

  mmoMessage = new QPlainTextEdit(this);
  mmoMessage->setObjectName("mmoMessage");
  mmoMessage->setReadOnly(true);
  mmoMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoMessage->setGeometry(16, 60, 468, 100);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  // The bottom panel takes the last 40 pixels of the fixed 220-pixel height.
  pnlBottom->setGeometry(0, 220 - 40, 500, 40);
  btnCopy = new QPushButton(pnlBottom);
  btnCopy->setObjectName("btnCopy");
  // With auto-default off, Enter goes to OK, the default button, even while Copy has focus.
  btnCopy->setAutoDefault(false);
  btnCopy->setGeometry(248, 6, 86, 28);
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setGeometry(340, 6, 70, 28);

  connect(btnCopy, &QPushButton::clicked, this, &TfrmError::btnCopyClick);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  TranslateUI();
}

TfrmError::~TfrmError() {
  if (GetTranslator()) GetTranslator()->Unregister(this);
}

void TfrmError::TranslateUI() {
  setWindowTitle(AppCaption());
  lblTitle->setText(QStr(T("error.msg")));
  btnOK->setText(QStr(T("common.ok")));
  btnCopy->setText(QStr(T("error.copy")));
}

// Copies the whole memo text, not just the selected part.
void TfrmError::btnCopyClick() { QGuiApplication::clipboard()->setText(mmoMessage->toPlainText()); }

void TfrmError::ShowError(const std::string& Msg, QWidget* AParent) {
  // DialogOwner uses AParent's window, or else the active or last used window, or else the main
  // window.
  QWidget* over = DialogOwner(AParent);
  TfrmError dlg(over);
  dlg.mmoMessage->setPlainText(QStr(Msg));
  CenterOver(&dlg, over);
  dlg.exec();
}
