#include "Forms/MessageDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

TfrmMessageDialog::TfrmMessageDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy)
    : QDialog(nullptr) {
  setObjectName("frmMessageDialog");
  setWindowTitle(AppCaption());
  const bool hasDetail = !Detail.empty();
  const int width = 480;
  int height = hasDetail ? 320 : 160;

  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMessage->setText(QStr(Msg));
  const int labelWidth = width - 32;
  const int labelHeight = std::max(lblMessage->heightForWidth(labelWidth), lblMessage->fontMetrics().height());
  lblMessage->setGeometry(16, 16, labelWidth, labelHeight);

  // A message longer than its room pushes the memo and the buttons down instead of
  // being hidden behind them; the dialog never grows past the screen.
  const int room = hasDetail ? 40 - 16 : height - 40 - 16 - 8;
  int extra = std::max(0, labelHeight - room);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    extra = std::min(extra, std::max(0, screen->availableGeometry().height() * 9 / 10 - height));
  height += extra;
  setFixedSize(width, height);

  if (hasDetail) {
    mmoDetail = new QPlainTextEdit(this);
    mmoDetail->setObjectName("mmoDetail");
    mmoDetail->setReadOnly(true);
    mmoDetail->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoDetail->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoDetail->setPlainText(QStr(Detail));
    mmoDetail->setGeometry(16, 40 + extra, width - 32, height - extra - 100);
    if (AShowCopy) {
      btnCopy = new QPushButton(QStr(T("common.copy")), this);
      btnCopy->setObjectName("btnCopy");
      btnCopy->setAutoDefault(false);
      btnCopy->setGeometry(width - 200, height - 40, 80, 28);
      connect(btnCopy, &QPushButton::clicked, this, &TfrmMessageDialog::btnCopyClick);
    }
  }
  btnOK = new QPushButton(QStr(T("common.ok")), this);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->setGeometry(width - 112, height - 40, 80, 28);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  btnOK->setFocus();
  CenterOnScreen(this);
}

void TfrmMessageDialog::btnCopyClick() {
  mmoDetail->selectAll();
  QGuiApplication::clipboard()->setText(mmoDetail->toPlainText());
}

void ShowInfoDialog(const std::string& Msg) { ShowInfoDialog(Msg, "", true); }

void ShowInfoDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy) {
  TfrmMessageDialog dlg(Msg, Detail, AShowCopy);
  dlg.exec();
}

void ShowMessage(const std::string& Msg, QWidget* AParent) {
  QMessageBox box(QMessageBox::NoIcon, AppCaption(), QStr(Msg), QMessageBox::Ok, AParent);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(QStr(T("common.ok")));
  box.exec();
}
