/*
 * Builds the information dialog in code with fixed pixel geometry: the icon at the top left, the
 * wrapped plain-text message to its right, and, when there is a detail, a read-only unwrapped memo
 * with an optional Copy button, all above an OK button at the bottom right. The dialog's height
 * grows with the message, but the growth is capped by the screen. ShowInfoDialog runs the dialog
 * modally. ShowMessage uses a QMessageBox with a translated OK button instead. MessageIconLabel
 * supplies the 32-pixel icon that this dialog shares with other dialogs built in code.
 */
#include "Forms/MessageDialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

namespace {
constexpr int kIconSize = 32;
}

TfrmMessageDialog::TfrmMessageDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy,
                                     QWidget* AParent)
    : QDialog(DialogOwner(AParent)) {
  setObjectName("frmMessageDialog");
  setWindowTitle(AppCaption());
  const bool hasDetail = !Detail.empty();
  const int width = 480;
  // The width is fixed at 480, and the height starts at 320 with a detail memo or 160 without one.
  int height = hasDetail ? 320 : 160;

  imgIcon = MessageIconLabel(this, QStyle::SP_MessageBoxInformation);
  imgIcon->move(16, 12);
  // The text starts right of the icon.
  const int textLeft = 16 + kIconSize + 12;
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMessage->setText(QStr(Msg));
  // With textLeft = 16 + 32 + 12 = 60, the label is 480 − 60 − 16 = 404 pixels wide.
  const int labelWidth = width - textLeft - 16;
  // The label is at least one line high, even for an empty message.
  const int labelHeight = std::max(lblMessage->heightForWidth(labelWidth), lblMessage->fontMetrics().height());
  lblMessage->setGeometry(textLeft, 16, labelWidth, labelHeight);

  // The memo starts below the icon. A message longer than its room pushes the memo and
  // the buttons down instead of being hidden behind them; the dialog never grows past
  // the screen.
  const int memoTop = 16 + kIconSize + 8;
  // With a detail, the room is memoTop − 16 = 40 pixels. Without one, it is 160 − 40 − 16 − 8 =
  // 96, the space down to a gap above OK. For example, a 130-pixel message with no detail gives
  // extra = 34, so the height becomes 194.
  const int room = hasDetail ? memoTop - 16 : height - 40 - 16 - 8;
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
    // The memo's height, height − extra − 116, stays the same and only its top moves down by
    // extra. With height 320 it spans 56 to 260, which leaves 20 pixels above the buttons.
    mmoDetail->setGeometry(16, memoTop + extra, width - 32, height - extra - 100 - (memoTop - 40));
    if (AShowCopy) {
      btnCopy = new QPushButton(QStr(T("common.copy")), this);
      btnCopy->setObjectName("btnCopy");
      btnCopy->setAutoDefault(false);
      // Copy sits 48 pixels left of OK, on the same row.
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
  CenterOver(this, parentWidget());
}

void TfrmMessageDialog::btnCopyClick() {
  // The whole text is copied, whatever was selected, and selecting it all shows the user what went
  // to the clipboard.
  mmoDetail->selectAll();
  QGuiApplication::clipboard()->setText(mmoDetail->toPlainText());
}

void ShowInfoDialog(const std::string& Msg) { ShowInfoDialog(Msg, "", true); }

void ShowInfoDialog(const std::string& Msg, const std::string& Detail, bool AShowCopy, QWidget* AParent) {
  TfrmMessageDialog dlg(Msg, Detail, AShowCopy, AParent);
  dlg.exec();
}

void ShowMessage(const std::string& Msg, QWidget* AParent, TMessageIcon AIcon) {
  // Any icon other than miInformation shows the warning icon.
  const QMessageBox::Icon icon = AIcon == TMessageIcon::miInformation ? QMessageBox::Information : QMessageBox::Warning;
  // The box centres itself over its parent's window when it shows.
  QMessageBox box(icon, AppCaption(), QStr(Msg), QMessageBox::Ok, DialogOwner(AParent));
  // Plain text, so any markup characters in the message show literally.
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Ok)->setText(QStr(T("common.ok")));
  box.exec();
}

QLabel* MessageIconLabel(QWidget* AParent, int AStandardIcon) {
  auto* label = new QLabel(AParent);
  label->setObjectName("imgIcon");
  // The int is cast to a standard pixmap, taken from the parent's style.
  const QIcon icon = AParent->style()->standardIcon(QStyle::StandardPixmap(AStandardIcon), nullptr, AParent);
  label->setPixmap(icon.pixmap(kIconSize, kIconSize));
  label->setFixedSize(kIconSize, kIconSize);
  return label;
}
