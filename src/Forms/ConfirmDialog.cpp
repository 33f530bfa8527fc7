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
  setFixedSize(350, clientHeight);
  btnYes->setGeometry(150, clientHeight - 38, 85, 26);
  btnNo->setGeometry(250, clientHeight - 38, 85, 26);
}

bool ShowConfirmDialog(const std::string& Title, const std::string& Message) {
  TfrmConfirmDialog dlg;
  if (!Title.empty()) dlg.setWindowTitle(QStr(Title));
  dlg.SetMessage(Message);
  CenterOnScreen(&dlg);
  return dlg.exec() == QDialog::Accepted;
}
