#include "Forms/ConfirmDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

namespace {
const int kDesignedLabelHeight = 60;
const int kDesignedWidth = 350;
const int kDesignedButtonWidth = 85;
}

TfrmConfirmDialog::TfrmConfirmDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmConfirmDialog");
  setWindowTitle(AppCaption());
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMessage->setGeometry(16, 16, 318, kDesignedLabelHeight);
  btnYes = new QPushButton(QStr(T("common.ok")), this);
  btnYes->setObjectName("btnYes");
  btnYes->setDefault(true);
  btnNo = new QPushButton(QStr(T("common.cancel")), this);
  btnNo->setObjectName("btnNo");
  btnNo->setAutoDefault(false);
  connect(btnYes, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
  SetButtonCaptions("", "");
  SetMessage("");
}

void TfrmConfirmDialog::SetMessage(const std::string& Message) {
  const QString text = QStr(Message);
  lblMessage->setText(text);
  const QFontMetrics fm(lblMessage->font());
  int lineHeight = fm.height();
  if (lineHeight < 1) lineHeight = 16;
  int usable = lblMessage->width();
  if (usable < 1) usable = 300;
  QStringList lines = text.split(QRegularExpression("\r\n|\r|\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // a closing line break adds no line
  int total = 0;
  for (const QString& line : lines) {
    if (line.isEmpty())
      total += lineHeight;
    else
      total += lineHeight * std::max(1, int(std::ceil(double(fm.horizontalAdvance(line)) / usable)));
  }
  // Word wrap can need more lines than the width estimate; the label's own measure
  // keeps every line visible then.
  total = std::max(total, lblMessage->heightForWidth(usable));
  const int labelHeight = std::max(total, kDesignedLabelHeight);
  lblMessage->resize(lblMessage->width(), labelHeight);
  const int clientHeight = labelHeight + 66;
  setFixedSize(FWidth, clientHeight);
  // Right-aligned as designed (No at 250 and Yes at 150 in the 350-pixel form).
  const int noLeft = FWidth - 15 - btnNo->width();
  btnNo->setGeometry(noLeft, clientHeight - 38, btnNo->width(), 26);
  btnYes->setGeometry(noLeft - 15 - btnYes->width(), clientHeight - 38, btnYes->width(), 26);
}

void TfrmConfirmDialog::SetButtonCaptions(const std::string& AYesCaption, const std::string& ANoCaption) {
  if (!AYesCaption.empty()) btnYes->setText(QStr(AYesCaption));
  if (!ANoCaption.empty()) btnNo->setText(QStr(ANoCaption));
  const QFontMetrics fm(btnYes->font());
  for (QPushButton* b : {btnYes, btnNo}) b->resize(std::max(kDesignedButtonWidth, fm.horizontalAdvance(b->text()) + 24), 26);
  FWidth = std::max(kDesignedWidth, 16 + btnYes->width() + 15 + btnNo->width() + 15);
  lblMessage->resize(FWidth - 32, lblMessage->height());
}

bool ShowConfirmDialog(const std::string& Title, const std::string& Message) {
  return ShowConfirmDialog(Title, Message, "", "");
}

bool ShowConfirmDialog(const std::string& Title, const std::string& Message, const std::string& AYesCaption,
                       const std::string& ANoCaption) {
  TfrmConfirmDialog dlg(DialogOwner());
  if (!Title.empty()) dlg.setWindowTitle(QStr(Title));
  dlg.SetButtonCaptions(AYesCaption, ANoCaption);
  dlg.SetMessage(Message);
  CenterOver(&dlg, dlg.parentWidget());
  return dlg.exec() == QDialog::Accepted;
}
