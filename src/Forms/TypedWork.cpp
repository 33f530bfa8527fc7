#include "Forms/TypedWork.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <utility>

#include "Forms/ConfirmDialog.h"

namespace {

// A field's content as one text: a list by the index of its entry, which two entries
// of one caption cannot confuse.
QString TypedContent(const QWidget* AField) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(AField)) return edit->text();
  if (const auto* memo = qobject_cast<const QPlainTextEdit*>(AField)) return memo->toPlainText();
  if (const auto* list = qobject_cast<const QComboBox*>(AField)) return QString::number(list->currentIndex());
  return QString();
}

}  // namespace

void TTypedWork::Watch(std::vector<QWidget*> AFields) {
  FFields = std::move(AFields);
  Remember();
}

void TTypedWork::Remember() {
  FOpened.clear();
  for (const QWidget* field : FFields) FOpened.push_back(TypedContent(field));
}

bool TTypedWork::Changed() const {
  for (size_t i = 0; i < FFields.size(); ++i)
    if (TypedContent(FFields[i]) != FOpened[i]) return true;
  return false;
}

bool TTypedWork::MayDiscard(QWidget* AEditor) const { return !Changed() || ConfirmDiscard(AEditor); }
