/*
 * Builds the About dialog as a fixed 420×320 layout of three stacked panels and fills its texts in
 * TranslateUI, which also runs again through the translator whenever the language changes. The
 * translator registration in the constructor is undone in the destructor. The two underlined
 * labels act as links through the dialog's own event filter. The buttons start the update check
 * with the settings given at construction, open the privacy policy text, or close the dialog.
 * ShowAboutForm creates the dialog on the stack and runs it modally.
 */
#include "Forms/AboutForm.h"

#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "Base/AppPaths.h"
#include "Base/FileUtils.h"
#include "Core/Translator.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/UpdateForm.h"

TfrmAbout::TfrmAbout(QWidget* AParent, TUpdateSettings ASettings) : QDialog(AParent), FSettings(std::move(ASettings)) {
  setObjectName("frmAbout");
  QFont formFont("Segoe UI");
  formFont.setPixelSize(12);
  setFont(formFont);
  setFixedSize(420, 320);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setGeometry(0, 0, 420, 60);
  imgIcon = new QLabel(pnlTop);
  imgIcon->setObjectName("imgIcon");
  imgIcon->setGeometry(16, 8, 48, 48);
  lblAppName = new QLabel(pnlTop);
  lblAppName->setObjectName("lblAppName");
  QFont nameFont = formFont;
  nameFont.setBold(true);
  nameFont.setPixelSize(19);
  lblAppName->setFont(nameFont);
  lblAppName->move(76, 8);
  lblVersion = new QLabel(pnlTop);
  lblVersion->setObjectName("lblVersion");
  lblVersion->move(76, 36);

  pnlClient = new QWidget(this);
  pnlClient->setObjectName("pnlClient");
  // The client panel fills the gap between the 60-pixel top panel and the 100-pixel bottom panel:
  // y from 60 to 220, height 160.
  pnlClient->setGeometry(0, 60, 420, 320 - 60 - 100);
  lblNotice = new QLabel(pnlClient);
  lblNotice->setObjectName("lblNotice");
  lblNotice->move(16, 8);
  lblHomepage = LinkLabel(pnlClient, "lblHomepage");
  lblHomepage->move(16, 32);
  lblEmail = LinkLabel(pnlClient, "lblEmail");

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setGeometry(0, 320 - 100, 420, 100);
  auto button = [this](const char* AName, int ALeft) {
    auto* b = new QPushButton(pnlBottom);
    b->setObjectName(AName);
    // Without auto-default, a button that has the focus does not turn into the dialog's default
    // button for Enter.
    b->setAutoDefault(false);
    b->setGeometry(ALeft, 16, 120, 32);
    return b;
  };
  btnCheckUpdate = button("btnCheckUpdate", 16);
  btnPrivacyPolicy = button("btnPrivacyPolicy", 148);
  btnClose = button("btnClose", 280);
  connect(btnCheckUpdate, &QPushButton::clicked, this, &TfrmAbout::btnCheckUpdateClick);
  connect(btnPrivacyPolicy, &QPushButton::clicked, this, &TfrmAbout::btnPrivacyPolicyClick);
  connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);

  // Registration comes before the first TranslateUI, and the destructor removes it, so the
  // callback that captures this never runs after the dialog is gone.
  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  LoadAppIcon();
  TranslateUI();
  CenterOver(this, DialogOwner(AParent));
}

TfrmAbout::~TfrmAbout() {
  if (GetTranslator()) GetTranslator()->Unregister(this);
}

QLabel* TfrmAbout::LinkLabel(QWidget* AParent, const char* AName) {
  auto* label = new QLabel(AParent);
  label->setObjectName(AName);
  QFont f = label->font();
  f.setUnderline(true);
  label->setFont(f);
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(0, 0, 128));
  label->setPalette(p);
  label->setCursor(Qt::PointingHandCursor);
  // Clicks reach these labels only through this dialog's eventFilter.
  label->installEventFilter(this);
  return label;
}

void TfrmAbout::LoadAppIcon() {
  const std::string path = GetAppPaths().File("icon.ico");
  // When the icon file is missing or unreadable, imgIcon stays empty and the window keeps its
  // default icon.
  if (!FileUtils::FileExists(path)) return;
  QIcon icon(QStr(path));
  if (icon.isNull()) return;
  imgIcon->setPixmap(icon.pixmap(48, 48));
  setWindowIcon(icon);
}

void TfrmAbout::TranslateUI() {
  setWindowTitle(QStr(T("about.title")));
  lblAppName->setText("Calvendrix");
  lblVersion->setText(QStr(TF("main.about.version", {kProgramVersion})));
  lblNotice->setText(QStr(T("about.notice")));  // in the window's language, as every line
  // The label shows only the URL's host, for example "calvendrix.org", while a click opens the
  // full address.
  lblHomepage->setText(QStr(T("about.website") + ": ") + QUrl(QStr(kAboutHomePage)).host());
  lblEmail->setText(QStr(T("about.email") + ": " + kAboutSupportEmail));
  // Sizes must be recomputed after every text change, because the email label is placed from the
  // homepage label's new bottom edge.
  for (QLabel* l : {lblAppName, lblVersion, lblNotice, lblHomepage, lblEmail}) l->adjustSize();
  lblEmail->move(16, lblHomepage->geometry().bottom() + 8);
  btnCheckUpdate->setText(QStr(T("about.checkUpdate")));
  btnPrivacyPolicy->setText(QStr(T("button.privacyPolicy")));
  btnClose->setText(QStr(T("common.close")));
}

bool TfrmAbout::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Only a left-button release counts as a click; returning true keeps the label from handling
  // that event itself.
  if (AEvent->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(AEvent)->button() == Qt::LeftButton) {
    if (AWatched == lblHomepage) {
      lblHomepageClick();
      return true;
    }
    if (AWatched == lblEmail) {
      lblEmailClick();
      return true;
    }
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmAbout::lblHomepageClick() { DesktopServices().OpenUrl(kAboutHomePage); }

void TfrmAbout::lblEmailClick() { DesktopServices().OpenUrl(std::string("mailto:") + kAboutSupportEmail); }

void TfrmAbout::btnCheckUpdateClick() {
  // The button is disabled during the call and enabled again on both the normal and the exception
  // path; the exception is then passed on to the caller.
  btnCheckUpdate->setEnabled(false);
  try {
    CheckForUpdates(this, FSettings);  // starts the check and returns
  } catch (...) {
    btnCheckUpdate->setEnabled(true);
    throw;
  }
  btnCheckUpdate->setEnabled(true);
}

void TfrmAbout::btnPrivacyPolicyClick() {
  // The Chinese file is used only when a translator exists and its language is Chinese; in every
  // other case the English file is used.
  const bool zh = GetTranslator() && GetTranslator()->GetLanguage() == langZH;
  const std::string path = GetAppPaths().LangDir() + "/" + (zh ? "privacy-policy-zh.txt" : "privacy-policy-en.txt");
  // A file that exists but cannot be read raises, for the application's error handler.
  const std::string text = FileUtils::FileExists(path) ? FileUtils::ReadFile(path) : T("about.privacyPolicyNotAvailable");
  ShowInfoDialog(T("about.privacyPolicy"), text, false);
}

void ShowAboutForm(QWidget* AParent, const TUpdateSettings& ASettings) {
  // The dialog lives on the stack, so it is destroyed, and unregistered from the translator, once
  // exec returns.
  TfrmAbout dlg(AParent, ASettings);
  dlg.exec();
}
