/*
 * Builds a modal question dialog: a question icon, a word-wrapped plain-text label, and two or
 * three buttons right-aligned along the bottom. Each button's handler, and the reject override,
 * stores the answer in FAnswer before the dialog closes. SetButtonCaptions and AddCancelButton
 * must run first: they size each button to its caption and derive the form width FWidth.
 * SetMessage then fixes the label and form height and places the buttons through LayoutButtons,
 * which reads FWidth. The free functions make these calls in that order for the common questions,
 * and NamedItemsList with ConfirmDelete build a deletion's text.
 */
#include "Forms/ConfirmDialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "Core/Translator.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"

namespace {
const int kDesignedLabelHeight = 60;
const int kConfirmDesignedWidth = 350;
const int kDesignedButtonWidth = 85;
// The label starts right of the 32-pixel question icon.
const int kConfirmTextLeft = 16 + 32 + 12;
// How many names a question lists before it counts the rest.
const size_t kNamesShown = 5;
}  // namespace

TfrmConfirmDialog::TfrmConfirmDialog(QWidget* AParent) : QDialog(AParent) {
  setObjectName("frmConfirmDialog");
  setWindowTitle(AppCaption());
  imgIcon = MessageIconLabel(this, QStyle::SP_MessageBoxQuestion);
  imgIcon->move(16, 16);
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The designed width of 350, less 60 on the left and 16 on the right, gives a first label width
  // of 274.
  lblMessage->setGeometry(kConfirmTextLeft, 16, kConfirmDesignedWidth - kConfirmTextLeft - 16, kDesignedLabelHeight);
  btnYes = new QPushButton(QStr(T("common.ok")), this);
  btnYes->setObjectName("btnYes");
  // OK takes Enter unless SetDefaultNo moves it; No has no auto-default, so giving it focus does
  // not take Enter from OK.
  btnYes->setDefault(true);
  btnNo = new QPushButton(QStr(T("common.cancel")), this);
  btnNo->setObjectName("btnNo");
  btnNo->setAutoDefault(false);
  // FAnswer is set before the dialog closes, so Answer() can read it after exec returns.
  connect(btnYes, &QPushButton::clicked, this, [this] {
    FAnswer = caYes;
    accept();
  });
  // The base reject is called directly, because the override would turn caNo into caCancel
  // whenever a Cancel button exists.
  connect(btnNo, &QPushButton::clicked, this, [this] {
    FAnswer = caNo;
    QDialog::reject();
  });
  // Sizes the two default buttons and FWidth before the empty message lays them out, since
  // LayoutButtons places the buttons by FWidth.
  SetButtonCaptions("", "");
  SetMessage("");
}

void TfrmConfirmDialog::reject() {
  // Esc and the window's close button: the last button's answer.
  FAnswer = btnCancel ? caCancel : caNo;
  // exec then returns Rejected, so ShowConfirmDialog gives false.
  QDialog::reject();
}

void TfrmConfirmDialog::SetMessage(const std::string& Message) {
  const QString text = QStr(Message);
  lblMessage->setText(text);
  const QFontMetrics fm(lblMessage->font());
  int lineHeight = fm.height();
  // These fallbacks keep the divisions below positive when the font or the label reports zero.
  if (lineHeight < 1) lineHeight = 16;
  int usable = lblMessage->width();
  if (usable < 1) usable = 300;
  // CRLF, CR and LF each end a line, so text from any platform is counted the same way.
  QStringList lines = text.split(QRegularExpression("\r\n|\r|\n"));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // a closing line break adds no line
  int total = 0;
  // Each line costs its estimated wrapped lines: with 16-pixel lines and 274 usable pixels, a
  // 600-pixel line takes ceil(600/274) = 3 lines, or 48 pixels, and an empty line takes one.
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
  // 66 pixels below the label hold the buttons: a 60-pixel label gives a 126-high form with the
  // buttons at 88.
  const int clientHeight = labelHeight + 66;
  setFixedSize(FWidth, clientHeight);
  LayoutButtons(clientHeight);
}

void TfrmConfirmDialog::LayoutButtons(int AClientHeight) {
  // Right-aligned as designed (No at 250 and Yes at 150 in the 350-pixel form), Cancel
  // last when there is one.
  int right = FWidth - 15;
  // With Cancel and three 85-wide buttons at width 350: Cancel sits at 250, No at 150 and Yes at
  // 50.
  for (QPushButton* b : {btnCancel, btnNo, btnYes}) {
    if (!b) continue;
    b->setGeometry(right - b->width(), AClientHeight - 38, b->width(), 26);
    right -= b->width() + 15;
  }
}

void TfrmConfirmDialog::SetButtonCaptions(const std::string& AYesCaption, const std::string& ANoCaption) {
  if (!AYesCaption.empty()) btnYes->setText(QStr(AYesCaption));
  if (!ANoCaption.empty()) btnNo->setText(QStr(ANoCaption));
  const QFontMetrics fm(btnYes->font());
  int buttons = 0;
  for (QPushButton* b : {btnYes, btnNo, btnCancel}) {
    if (!b) continue;
    // Caption width plus 24, never under 85: a caption 120 pixels wide gives a 144-wide button.
    b->resize(std::max(kDesignedButtonWidth, fm.horizontalAdvance(b->text()) + 24), 26);
    buttons += b->width() + 15;
  }
  // The form widens only when the buttons, gaps and a 16-pixel margin exceed 350: three 144-wide
  // buttons give 16 + 3 × 159 = 493.
  FWidth = std::max(kConfirmDesignedWidth, 16 + buttons);
  // The label follows the new width; its height waits for SetMessage.
  lblMessage->resize(FWidth - kConfirmTextLeft - 16, lblMessage->height());
}

void TfrmConfirmDialog::AddCancelButton(const std::string& ACaption) {
  // The button is created only once; a second call only changes its caption.
  if (!btnCancel) {
    btnCancel = new QPushButton(this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setAutoDefault(false);
    connect(btnCancel, &QPushButton::clicked, this, [this] {
      FAnswer = caCancel;
      QDialog::reject();
    });
  }
  btnCancel->setText(QStr(ACaption.empty() ? T("common.cancel") : ACaption));
  // Re-sizes every button, the new one included, and recomputes FWidth.
  SetButtonCaptions("", "");
}

void TfrmConfirmDialog::SetDefaultNo() {
  // Auto-default is cleared too, so Yes cannot become the default again when it gets focus.
  btnYes->setDefault(false);
  btnYes->setAutoDefault(false);
  btnNo->setDefault(true);
  btnNo->setFocus();
}

bool ShowConfirmDialog(const std::string& Title, const std::string& Message) {
  return ShowConfirmDialog(Title, Message, "", "");
}

bool ShowConfirmDialog(const std::string& Title, const std::string& Message, const std::string& AYesCaption,
                       const std::string& ANoCaption, bool ADefaultNo) {
  TfrmConfirmDialog dlg(DialogOwner());
  if (!Title.empty()) dlg.setWindowTitle(QStr(Title));
  dlg.SetButtonCaptions(AYesCaption, ANoCaption);
  dlg.SetMessage(Message);
  if (ADefaultNo) dlg.SetDefaultNo();
  CenterOver(&dlg, dlg.parentWidget());
  return dlg.exec() == QDialog::Accepted;
}

TfrmConfirmDialog::TAnswer ShowChoiceDialog(const std::string& Title, const std::string& Message,
                                            const std::string& AYesCaption, const std::string& ANoCaption,
                                            const std::string& ACancelCaption) {
  TfrmConfirmDialog dlg(DialogOwner());
  if (!Title.empty()) dlg.setWindowTitle(QStr(Title));
  dlg.AddCancelButton(ACancelCaption);
  dlg.SetButtonCaptions(AYesCaption, ANoCaption);
  dlg.SetMessage(Message);
  dlg.SetDefaultNo();  // Enter keeps what the user has; it never replaces or discards
  CenterOver(&dlg, dlg.parentWidget());
  // exec's result is not enough here; Answer() tells the three outcomes apart.
  dlg.exec();
  return dlg.Answer();
}

bool ConfirmDiscard(QWidget* AEditor) {
  // The editor itself is the parent, and the dialog is centred over it.
  TfrmConfirmDialog dlg(AEditor);
  dlg.setObjectName("frmConfirmDiscard");
  dlg.SetButtonCaptions(T("confirm.discard"), T("confirm.keepEditing"));
  dlg.SetMessage(T("confirm.discardChanges"));
  dlg.SetDefaultNo();
  CenterOver(&dlg, AEditor);
  return dlg.exec() == QDialog::Accepted;
}

std::string NamedItemsList(const std::vector<std::string>& ANames) {
  std::string list;
  // Seven names give five lines, then a moreItems line counting 2; an empty vector gives an empty
  // string.
  for (size_t i = 0; i < ANames.size() && i < kNamesShown; ++i) list += (i ? "\n  - " : "  - ") + ANames[i];
  if (ANames.size() > kNamesShown) list += "\n" + TF("confirm.moreItems", {int64_t(ANames.size() - kNamesShown)});
  return list;
}

bool ConfirmDelete(const std::string& ATitle, const char* AOneKey, const char* AManyKey,
                   const std::vector<std::string>& ANames, const std::string& AConsequence) {
  // Exactly one name uses AOneKey; any other count, zero included, uses AManyKey with the count
  // and the list.
  std::string text = ANames.size() == 1 ? TF(AOneKey, {ANames.front()})
                                         : TF(AManyKey, {int64_t(ANames.size()), NamedItemsList(ANames)});
  if (!AConsequence.empty()) text += "\n\n" + AConsequence;
  return ShowConfirmDialog(ATitle, text, "", "", true);
}
