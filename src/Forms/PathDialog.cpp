#include "Forms/PathDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "Core/Translator.h"
#include "Forms/DesktopServices.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"

namespace {

constexpr int kWidth = 520;

constexpr int kLateBoxRetryMs = 250;
constexpr int kOpeningNoticeMs = 15000;

// The path dialog of a failed launch, once no dialog of another action is open: a
// launcher's late answer never takes the keyboard from what the user is doing.
void ShowPathWhenFree(const char* AMessageKey, const std::string& APath, bool AOfferFolder, QPointer<QWidget> AParent,
                      bool AHadParent) {
  if (AHadParent && !AParent) return;
  if (QApplication::activeModalWidget()) {
    QTimer::singleShot(kLateBoxRetryMs, [=] { ShowPathWhenFree(AMessageKey, APath, AOfferFolder, AParent, AHadParent); });
    return;
  }
  TfrmPathDialog dlg(T(AMessageKey), APath, AOfferFolder, AParent.data());
  dlg.exec();
}

// What a failed launch does: the path dialog, queued so that a launcher's late answer
// never opens it inside another handler, and only while the window that asked lives.
TLaunchFailed ShowPathOnFailure(const char* AMessageKey, const std::string& APath, bool AOfferFolder,
                                QWidget* AParent) {
  return [AMessageKey, APath, AOfferFolder, parent = QPointer<QWidget>(AParent), hadParent = AParent != nullptr] {
    QTimer::singleShot(0, [AMessageKey, APath, AOfferFolder, parent, hadParent] {
      ShowPathWhenFree(AMessageKey, APath, AOfferFolder, parent, hadParent);
    });
  };
}

// The main window's status bar says at once what is being opened: a desktop may take
// seconds to start the program, and a launch queued over D-Bus tells nothing.
void SayOpening(const std::string& APath, QWidget* AParent) {
  SayInStatusBar(AParent, TF("desktop.opening", {APath}), kOpeningNoticeMs);
}

}  // namespace

TfrmPathDialog::TfrmPathDialog(const std::string& AMessage, const std::string& APath, bool AOfferFolder,
                               QWidget* AParent, bool AWarning)
    : QDialog(DialogOwner(AParent)), FPath(APath) {
  setObjectName("frmPathDialog");
  setWindowTitle(AppCaption());
  MessageIconLabel(this, AWarning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation)->move(16, 16);
  const int textLeft = 16 + 32 + 12;
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblMessage->setText(QStr(AMessage));
  const int labelHeight = std::max(lblMessage->heightForWidth(kWidth - textLeft - 16), 32);
  lblMessage->setGeometry(textLeft, 16, kWidth - textLeft - 16, labelHeight);
  int y = 16 + labelHeight + 12;
  edtPath = new QLineEdit(QStr(APath), this);
  edtPath->setObjectName("edtPath");
  edtPath->setReadOnly(true);
  edtPath->setGeometry(16, y, kWidth - 32, 24);
  edtPath->setCursorPosition(0);
  y += 24 + 6;
  lblStatus = new QLabel(this);
  lblStatus->setObjectName("lblStatus");
  lblStatus->setTextFormat(Qt::PlainText);
  lblStatus->setGeometry(16, y, kWidth - 32, 18);
  y += 18 + 10;

  const QFontMetrics fm(font());
  auto button = [this, &fm](const char* AName, const std::string& AText) {
    auto* b = new QPushButton(QStr(AText), this);
    b->setObjectName(AName);
    b->setAutoDefault(false);
    b->resize(std::max(88, fm.horizontalAdvance(b->text()) + 24), 28);
    return b;
  };
  btnOK = button("btnOK", T("common.ok"));
  btnOK->setDefault(true);
  btnCopyPath = button("btnCopyPath", T("desktop.copyPath"));
  if (AOfferFolder) btnOpenFolder = button("btnOpenFolder", T("desktop.openFolder"));
  int right = kWidth - 16;
  for (QPushButton* b : {btnOK, btnCopyPath, btnOpenFolder}) {
    if (!b) continue;
    b->move(right - b->width(), y);
    right -= b->width() + 8;
  }
  setFixedSize(kWidth, y + 28 + 12);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCopyPath, &QPushButton::clicked, this, &TfrmPathDialog::btnCopyPathClick);
  if (btnOpenFolder) connect(btnOpenFolder, &QPushButton::clicked, this, &TfrmPathDialog::btnOpenFolderClick);
  btnOK->setFocus();
  CenterOver(this, parentWidget());
}

void TfrmPathDialog::btnOpenFolderClick() {
  QPointer<TfrmPathDialog> self(this);
  auto failed = [self] {
    if (!self) return;
    self->lblStatus->setText(QStr(T("desktop.folderFailedToo")));
    self->btnOpenFolder->setEnabled(false);
  };
  if (!DesktopServices().RevealFile(FPath, failed)) failed();
}

void TfrmPathDialog::btnCopyPathClick() {
  QGuiApplication::clipboard()->setText(QStr(FPath));
  lblStatus->setText(QStr(T("desktop.pathCopied")));
}

void OpenPath(const std::string& APath, QWidget* AParent) {
  SayOpening(APath, AParent);
  // Only when no launcher could be started is the cause known; a launcher that started
  // and failed later may have found a program that then failed.
  if (!DesktopServices().OpenFile(APath, ShowPathOnFailure("desktop.openFailed", APath, true, AParent)))
    ShowPathOnFailure("desktop.openNoLauncher", APath, true, AParent)();
}

void ShowWrittenFile(const std::string& AMessage, const std::string& APath, QWidget* AParent) {
  TfrmPathDialog dlg(AMessage, APath, true, AParent, false);
  dlg.setObjectName("frmWrittenFile");
  dlg.exec();
}

void RevealPath(const std::string& APath, QWidget* AParent) {
  // The box says the folder could not be shown: it gives the folder's path, the one the
  // desktop was asked to open when it could not show the file in it.
  const std::string folder = StdStr(QFileInfo(QStr(APath)).absolutePath());
  TLaunchFailed failed = ShowPathOnFailure("desktop.folderOpenFailed", folder, false, AParent);
  if (!DesktopServices().RevealFile(APath, failed)) failed();
}
