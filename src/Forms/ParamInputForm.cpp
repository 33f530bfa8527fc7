/*
 * Shows a dialog with one labelled input per parameter. The constructor rejects duplicate names,
 * and BuildUI creates each input from its DataType, pre-filled through ParamPrefill. It also fixes
 * the label column's width. FitToParams then sizes the dialog, and LayoutParams places the rows
 * again on every resize. On OK, BtnOKClick reads each control through ControlValue and checks it
 * with ValidateParam, stopping at the first error. Only when every value passes does it hand the
 * values to the parameter cache and accept. Texts are set again on each show and whenever the
 * translator reports a change.
 */
#include "Forms/ParamInputForm.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <algorithm>

#include "Base/Errors.h"
#include "Core/ParamCache.h"
#include "Core/ParamInput.h"
#include "Core/Translator.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"

namespace {

const int kParamClientWidth = 400;
const int kParamClientHeight = 350;
const int kBottomHeight = 50;
const int kControlLeft = 120;
const int kControlWidth = 250;
// The widest the label column gets before a name wraps.
const int kMaxLabelWidth = 320;

// Lets through only the characters a number edit takes, as typed; pasted or pre-filled
// text is left alone, so a remembered value can always be corrected.
class TCharFilter : public QObject {
 public:
  TCharFilter(QObject* AParent, QString AAllowed) : QObject(AParent), FAllowed(std::move(AAllowed)) {}

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::KeyPress) {
      const QString text = static_cast<QKeyEvent*>(AEvent)->text();
      // Only a single printable character is judged. Editing keys and shortcuts whose text is
      // empty or not printable pass through. Returning true swallows the key.
      if (text.size() == 1 && text[0].isPrint() && !FAllowed.contains(text[0])) return true;
    }
    return QObject::eventFilter(AWatched, AEvent);
  }

 private:
  QString FAllowed;
};

QString NumberChars(const std::string& ADataType) {
  // Digits and minus, so "-12" can be typed.
  if (ADataType == "integer") return "0123456789-";
  if (ADataType == "float") return "0123456789+-.eE";  // the number grammar's characters
  // Year, month and any other number type get digits only.
  return "0123456789";                                 // year, month
}

bool IsNumberType(const std::string& ADataType) {
  return ADataType == "integer" || ADataType == "float" || ADataType == "year" || ADataType == "month";
}

}  // namespace

TfrmParamInput::TfrmParamInput(QWidget* AOwner, const std::vector<TParamDef>& AParams, const char* AHintKey)
    : QDialog(AOwner), FParamDefs(AParams), FHintKey(AHintKey) {
  // Each name is compared with every earlier one, and the constructor throws before any child
  // widget exists. FControls is keyed by name, so a duplicate would otherwise replace the earlier
  // control there.
  for (size_t i = 0; i < FParamDefs.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (FParamDefs[j].Name == FParamDefs[i].Name)
        throw EMarkerError("Duplicate parameter name: " + FParamDefs[i].Name);
  setObjectName("frmParamInput");
  // This is only the initial size; FitToParams sets the real one.
  resize(kParamClientWidth, kParamClientHeight);
  setSizeGripEnabled(true);

  pnlParams = new QScrollArea(this);
  pnlParams->setObjectName("pnlParams");
  pnlParams->setFocusPolicy(Qt::NoFocus);
  pnlParams->setFrameShape(QFrame::NoFrame);
  pnlParams->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  btnOK = new QPushButton(pnlBottom);
  btnOK->setObjectName("btnOK");
  btnOK->setDefault(true);
  btnOK->resize(80, 30);
  btnCancel = new QPushButton(pnlBottom);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnCancel->resize(80, 30);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  BuildUI();
  // Registration retranslates on a language change, and the destructor unregisters.
  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  TranslateUI();
  // Sizing comes after the texts are set, so the layout measures the final labels.
  FitToParams();
  CenterOver(this, DialogOwner(AOwner));
  // Only a single-line edit takes the first focus. A dialog made only of memos, lists or combo
  // boxes sets none.
  if (FFirstEdit) FFirstEdit->setFocus();
}

TfrmParamInput::~TfrmParamInput() {
  if (GetTranslator()) GetTranslator()->Unregister(this);
}

void TfrmParamInput::showEvent(QShowEvent* AEvent) {
  TranslateUI();
  QDialog::showEvent(AEvent);
}

void TfrmParamInput::TranslateUI() {
  setWindowTitle(QStr(T("param.title")));
  btnOK->setText(QStr(T("common.ok")));
  btnCancel->setText(QStr(T("common.cancel")));
  if (FHintLabel) FHintLabel->setText(QStr(T(FHintKey)));
}

void TfrmParamInput::BuildUI() {
  auto* area = new QWidget;
  area->setObjectName("pnlParamsArea");
  pnlParams->setWidget(area);  // first, so the controls belong to this window for the tab order
  FHintLabel = new QLabel(area);
  FHintLabel->setObjectName("lblHint");
  FHintLabel->setTextFormat(Qt::PlainText);
  FHintLabel->setGeometry(10, 10, 370, 18);

  QWidget* previous = nullptr;
  int y = 35;
  for (const TParamDef& def : FParamDefs) {
    auto* label = new QLabel(area);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const QString name = QStr(def.Name);
    label->setText(name);
    label->setToolTip(name);

    const std::string prefill = ParamPrefill(def);
    QWidget* control = nullptr;
    // Each row advances by a step: 35 for a single-line input, 60 for a memo and 85 for a checked
    // list.
    int step = 35;
    if (def.DataType == "multilines") {
      auto* memo = new QPlainTextEdit(area);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
      memo->setTabChangesFocus(true);
      memo->setPlainText(QStr(prefill));
      memo->resize(kControlWidth, 60);
      control = memo;
      step = 60;
    } else if (def.DataType == "select" || def.DataType == "listbox") {
      auto* combo = new QComboBox(area);
      const std::vector<std::string> options = SplitOptions(def.Options);
      for (const std::string& o : options) combo->addItem(QStr(o));
      // The current option comes from the prefill or the default, as SelectedOptionIndex chooses.
      combo->setCurrentIndex(SelectedOptionIndex(options, prefill, def.DefaultValue));
      combo->resize(kControlWidth, combo->sizeHint().height());
      control = combo;
    } else if (def.DataType == "multiselect") {
      auto* list = new QListWidget(area);
      const std::vector<std::string> checked = SplitMultiValue(prefill);
      for (const std::string& o : SplitOptions(def.Options)) {
        auto* item = new QListWidgetItem(QStr(o), list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // An option starts checked only when its exact text is among the prefill's values.
        const bool on = std::find(checked.begin(), checked.end(), o) != checked.end();
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
      }
      list->resize(kControlWidth, 80);
      control = list;
      step = 85;
    } else {
      auto* edit = new QLineEdit(area);
      // The filter's parent is the edit, so it is deleted with it.
      if (IsNumberType(def.DataType)) edit->installEventFilter(new TCharFilter(edit, NumberChars(def.DataType)));
      edit->setText(QStr(prefill));
      edit->resize(kControlWidth, edit->sizeHint().height());
      if (!FFirstEdit) FFirstEdit = edit;
      control = edit;
    }
    control->setObjectName(name);
    label->setBuddy(control);
    // Names are unique here, as the constructor ensures.
    FControls[def.Name] = control;
    FRows.push_back({label, control, step});
    // Tab runs through the inputs top to bottom, then to the buttons.
    if (previous) QWidget::setTabOrder(previous, control);
    previous = control;
    y += step;
  }
  // With no parameters the default tab order stays.
  if (previous) {
    QWidget::setTabOrder(previous, btnOK);
    QWidget::setTabOrder(btnOK, btnCancel);
  }
  // The label column as wide as the longest name needs, up to a limit; a longer name
  // wraps at its blanks.
  int labelWidth = kControlLeft - 10 - 4;
  for (const TParamRow& row : FRows)
    labelWidth = std::max(labelWidth, row.Label->fontMetrics().horizontalAdvance(row.Label->text()) + 2);
  FLabelWidth = std::min(labelWidth, kMaxLabelWidth);
  connect(btnOK, &QPushButton::clicked, this, &TfrmParamInput::BtnOKClick);
}

void TfrmParamInput::LayoutParams() {
  QWidget* area = pnlParams->widget();
  const int controlLeft = 10 + FLabelWidth + 4;
  // The inputs fill the width the dialog gives them, at least as designed.
  const int areaWidth = std::max(controlLeft + kControlWidth + 10, width() - 20);
  const int controlWidth = areaWidth - controlLeft - 10;
  int y = 35;
  for (const TParamRow& row : FRows) {
    const int labelHeight = std::max(20, row.Label->heightForWidth(FLabelWidth));
    row.Label->setGeometry(10, y, FLabelWidth, labelHeight);
    // Each input starts 2 pixels above its label's top and keeps its own height.
    row.Control->setGeometry(controlLeft, y - 2, controlWidth, row.Control->height());
    // A wrapped label pushes the next row down when it is taller than the row's step allows.
    y += std::max(row.Step, labelHeight + 8);
  }
  FHintLabel->setGeometry(10, 10, areaWidth - 20, 18);
  area->resize(areaWidth, y + 10);
  FContentHeight = y + 10;
}

void TfrmParamInput::FitToParams() {
  // The first layout measures FContentHeight. The second layout places the rows for the width that
  // resize gave.
  LayoutParams();
  // Default labels give 400. A 320-pixel column gives 10 + 320 + 4 + 250 + 10 + 20 = 614.
  const int width = std::max(kParamClientWidth, 10 + FLabelWidth + 4 + kControlWidth + 10 + 20);
  // Tall enough for every parameter, within two thirds of the screen; beyond that the
  // list scrolls.
  int maxHeight = 800;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) maxHeight = screen->availableGeometry().height() * 2 / 3;
  // For example, five single-line rows give content 220, plus 50 = 270, clamped up to 350. The
  // upper bound is never below 350, so the clamp stays valid on a small screen.
  const int height = std::clamp(FContentHeight + kBottomHeight, kParamClientHeight, std::max(maxHeight, kParamClientHeight));
  // The minimum width is at most 720, so a wide dialog can still be narrowed somewhat.
  setMinimumSize(std::min(width, kParamClientWidth + kMaxLabelWidth), kParamClientHeight);
  resize(width, height);
  LayoutParams();
}

void TfrmParamInput::resizeEvent(QResizeEvent* AEvent) {
  QDialog::resizeEvent(AEvent);
  pnlParams->setGeometry(0, 0, width(), height() - kBottomHeight);
  pnlBottom->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
  // Centred as designed (110 and 210 in the 400-pixel form).
  btnOK->move(width() / 2 - 90, 10);
  btnCancel->move(width() / 2 + 10, 10);
  // Before BuildUI there is no hint label or content widget, and LayoutParams would dereference
  // both.
  if (!FRows.empty() || FHintLabel) LayoutParams();
}

std::string TfrmParamInput::ControlValue(QWidget* AControl) const {
  if (auto* edit = qobject_cast<QLineEdit*>(AControl)) return StdStr(edit->text());
  if (auto* memo = qobject_cast<QPlainTextEdit*>(AControl)) return StdStr(memo->toPlainText());
  if (auto* combo = qobject_cast<QComboBox*>(AControl)) return StdStr(combo->currentText());
  if (auto* list = qobject_cast<QListWidget*>(AControl)) {
    std::vector<std::string> checked;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) checked.push_back(StdStr(list->item(i)->text()));
    // Checked options are joined in list order.
    return JoinMultiValue(checked);
  }
  return "";
}

void TfrmParamInput::BtnOKClick() {
  // Values from an earlier failed attempt never stay behind.
  FParamValues.clear();
  for (const TParamDef& def : FParamDefs) {
    // at() cannot miss, since BuildUI made a control for every definition.
    QWidget* control = FControls.at(def.Name);
    const std::string value = ControlValue(control);
    const std::string error = ValidateParam(def.DataType, value, def.Options);
    if (!error.empty()) {
      // The first invalid value discards everything gathered so far. It names the parameter, then
      // scrolls its control into view and focuses it, and the dialog stays open.
      FParamValues.clear();
      ShowMessage(TF("param.error.prefix", {def.Name, error}), this);
      pnlParams->ensureWidgetVisible(control);
      control->setFocus();
      return;
    }
    FParamValues[def.Name] = value;
  }
  TParamCache::Instance().SetValues(&FParamValues);
  accept();
}
