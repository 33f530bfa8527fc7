#include "Forms/MainForm.h"

#include "Core/Translator.h"

namespace {
const char* const kVersion = "1.2.0.0";
}

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setObjectName("frmMain");
  resize(1000, 680);
  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  TranslateUI();
}

TfrmMain::~TfrmMain() {
  if (GetTranslator()) GetTranslator()->Unregister(this);
}

void TfrmMain::TranslateUI() {
  setWindowTitle(QString::fromStdString(T("app.title") + " v" + kVersion));
}

QString TfrmMain::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  return windowTitle();
}
