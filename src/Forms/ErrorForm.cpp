#include "Forms/ErrorForm.h"

#include <QApplication>
#include <QMessageBox>

#include "Core/Translator.h"

// A plain message box until the full error dialog with its Copy button exists.
void TfrmError::ShowError(const std::string& text, QWidget* parent) {
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(T("app.title")), QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  box.exec();
}
