#include "Forms/MainForm.h"

#include "Core/Translator.h"
#include "Forms/FormUtils.h"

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
  setWindowTitle(AppCaption());
}

QString TfrmMain::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
  return windowTitle();
}
