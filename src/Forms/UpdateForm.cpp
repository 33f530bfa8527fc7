/*
 * Runs the update check and the update dialog. CheckForUpdates creates one controller parented to
 * the application and ignores further calls while GController is set. The controller shows a
 * progress form and starts a TUpdateCheckThread, whose completion comes back on the UI thread
 * through PostTo. That completion reports an error, says there is no update, or opens TfrmUpdate
 * modally, and then the controller deletes itself. In TfrmUpdate, Download starts a
 * TDownloadThread whose progress and completion also arrive queued; on success it launches the
 * installer and quits through the hook set by SetInstallerQuitProc.
 */
#include "Forms/UpdateForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

#include "Base/StrUtils.h"
#include "Core/Translator.h"
#include "Forms/ErrorForm.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/ProgressForm.h"

namespace {

// The one pending check, or null. It is set by CheckForUpdates and cleared by the check's
// completion or by the controller's destructor.
TUpdateCheckController* GController = nullptr;
// While empty, QuitProgram falls back to QCoreApplication::quit.
std::function<void()> GQuitProc;

// Calls from a worker, queued to AContext on the UI thread. Every owner of a worker
// joins it before AContext goes, and the calls still queued then go with AContext.
TPostToUI PostTo(QObject* AContext) {
  return [AContext](std::function<void()> ACall) {
    // The queued call runs ACall later in the event loop of AContext's thread, never inside the
    // worker.
    QMetaObject::invokeMethod(AContext, std::move(ACall), Qt::QueuedConnection);
  };
}

void QuitProgram() {
  if (GQuitProc)
    GQuitProc();
  else
    QCoreApplication::quit();
}

QLabel* PlainLabel(QWidget* AParent, const char* AName) {
  auto* label = new QLabel(AParent);
  label->setObjectName(AName);
  label->setTextFormat(Qt::PlainText);  // the service's texts are never markup
  return label;
}

}  // namespace

TfrmUpdate::TfrmUpdate(QWidget* AParent, const TUpdateInfo* AInfo, std::string ALocale, TUpdateSettings ASettings)
    : QDialog(AParent), FUpdateInfo(AInfo), FLocale(std::move(ALocale)), FSettings(std::move(ASettings)) {
  setObjectName("frmUpdate");
  setFixedSize(500, 420);

  pnlTop = new QWidget(this);
  pnlTop->setObjectName("pnlTop");
  pnlTop->setGeometry(0, 0, 500, 80);
  lblNewVersion = PlainLabel(pnlTop, "lblNewVersion");
  QFont bigFont = lblNewVersion->font();
  bigFont.setBold(true);
  bigFont.setPixelSize(16);
  lblNewVersion->setFont(bigFont);
  lblNewVersion->setGeometry(20, 14, 460, 24);
  lblReleaseDate = PlainLabel(pnlTop, "lblReleaseDate");
  lblReleaseDate->setGeometry(20, 48, 300, 20);
  lblReleaseDateValue = PlainLabel(pnlTop, "lblReleaseDateValue");
  lblReleaseDateValue->setGeometry(324, 48, 156, 20);

  // The bottom panel holds the status line and the bar above the buttons, so that the
  // bar never covers them while a download runs.
  const int bottomHeight = 92;
  mmoChangeLog = new QPlainTextEdit(this);
  mmoChangeLog->setObjectName("mmoChangeLog");
  mmoChangeLog->setReadOnly(true);
  mmoChangeLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The change log fills y 80 to 328 (420 - 80 - 92 = 248 high), ending where the bottom panel
  // begins.
  mmoChangeLog->setGeometry(20, 80, 460, 420 - 80 - bottomHeight);

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  pnlBottom->setGeometry(0, 420 - bottomHeight, 500, bottomHeight);
  lblStatus = PlainLabel(pnlBottom, "lblStatus");
  lblStatus->setGeometry(20, 6, 460, 18);
  pbProgress = new QProgressBar(pnlBottom);
  pbProgress->setObjectName("pbProgress");
  pbProgress->setRange(0, 100);
  pbProgress->setTextVisible(false);
  pbProgress->setGeometry(20, 26, 460, 20);
  btnDownload = new QPushButton(pnlBottom);
  btnDownload->setObjectName("btnDownload");
  btnDownload->setDefault(true);
  btnDownload->setGeometry(120, 54, 130, 30);
  btnLater = new QPushButton(pnlBottom);
  btnLater->setObjectName("btnLater");
  btnLater->setAutoDefault(false);
  btnLater->setGeometry(280, 54, 100, 30);
  connect(btnDownload, &QPushButton::clicked, this, &TfrmUpdate::btnDownloadClick);
  connect(btnLater, &QPushButton::clicked, this, &TfrmUpdate::btnLaterClick);

  // A language switch reapplies the captions; the destructor unregisters.
  if (GetTranslator()) GetTranslator()->Register(this, [this] { TranslateUI(); });
  TranslateUI();
  // The bar and status stay hidden until Download; OnDownloadProgress ignores calls while the bar
  // is hidden.
  pbProgress->hide();
  lblStatus->hide();
  CenterOver(this, DialogOwner(AParent));
}

TfrmUpdate::~TfrmUpdate() {
  if (GetTranslator()) GetTranslator()->Unregister(this);
  // Terminate and WaitFor make sure the worker has stopped before the form's members go.
  if (FDownloadThread) {
    FDownloadThread->Terminate();
    FDownloadThread->WaitFor();
    // Finished but its completion never came: nobody will start the file.
    if (FDownloadThread->Success()) RemoveDownloadTarget(FDownloadThread->Target());
    FDownloadThread.reset();
  }
  FFinishedThread.reset();
}

void TfrmUpdate::TranslateUI() {
  setWindowTitle(QStr(T("update.title")));
  lblNewVersion->setText(QStr(T("common.newVersion")));
  lblReleaseDate->setText(QStr(T("update.releaseDate")));
  lblStatus->setText(QStr(T("common.status")));
  btnDownload->setText(QStr(T("update.downloadInstall")));
  btnLater->setText(QStr(T("update.later")));
}

void TfrmUpdate::showEvent(QShowEvent* AEvent) {
  QDialog::showEvent(AEvent);
  // Only the dialog's own show, not a spontaneous one from the window system, fills in the
  // version, date and notes over the bare captions that TranslateUI set.
  if (!AEvent->spontaneous()) FormShow();
}

void TfrmUpdate::FormShow() {
  if (!FUpdateInfo) return;
  lblNewVersion->setText(QStr(T("common.newVersion") + " " + FUpdateInfo->CurrentVersion));
  lblReleaseDate->setText(QStr(T("update.releaseDate") + " " + FUpdateInfo->ReleaseDate));
  mmoChangeLog->setPlainText(QStr(StrUtils::ReplaceAll(FUpdateInfo->ReleaseNotes, "\r\n", "\n")));
}

void TfrmUpdate::btnLaterClick() { reject(); }

void TfrmUpdate::btnDownloadClick() {
  // Does nothing without update info or while a download already runs.
  if (!FUpdateInfo || FDownloadThread) return;
  btnDownload->setEnabled(false);
  btnLater->setEnabled(false);
  pbProgress->setValue(0);
  pbProgress->show();
  lblStatus->setText(QStr(T("update.downloading")));
  lblStatus->show();

  // The signature is fetched with the same info but the URL from SignatureUrlOf, built through the
  // same BuildDownloadUrl.
  TUpdateInfo signature = *FUpdateInfo;
  signature.DownloadUrl = SignatureUrlOf(FUpdateInfo->DownloadUrl);
  const std::string target = BuildDownloadTarget(FLocale, FUpdateInfo->CurrentVersion);
  // A thread left over from an earlier finished download is freed before a new one starts.
  FFinishedThread.reset();
  // The callbacks capture this; PostTo queues them to this form, and the destructor joins the
  // thread first.
  FDownloadThread = std::make_unique<TDownloadThread>(
      BuildDownloadUrl(*FUpdateInfo, FLocale, FSettings.Host), BuildDownloadUrl(signature, FLocale, FSettings.Host),
      target, FSettings, [this](int APercent) { OnDownloadProgress(APercent); },
      [this](TDownloadThread* ASender) { OnDownloadComplete(ASender); }, PostTo(this));
  try {
    FDownloadThread->Start();
  } catch (...) {
    FDownloadThread.reset();
    RemoveDownloadTarget(target);
    DownloadEnded();
    throw;
  }
}

void TfrmUpdate::OnDownloadProgress(int APercent) {
  if (!pbProgress->isVisibleTo(this)) return;
  pbProgress->setValue(APercent);
  lblStatus->setText(QStr(TF("update.downloadingPercent", {APercent})));
}

void TfrmUpdate::OnDownloadComplete(TDownloadThread* ASender) {
  // The thread is freed after this call, never inside it.
  FFinishedThread = std::move(FDownloadThread);
  if (ASender->Success()) {
    std::string why;
    if (LaunchInstaller(ASender->Target(), FSettings, why)) {
      // The program is told to quit first, then the dialog closes as accepted.
      QuitProgram();  // the installer takes over
      accept();
      return;
    }
    DownloadEnded();
    // The reason is added on a new line only when LaunchInstaller gave one.
    TfrmError::ShowError(T("update.launchFailed") + (why.empty() ? std::string() : "\n" + why), this);
    return;
  }
  DownloadEnded();
  TfrmError::ShowError(T("update.downloadFailed") + "\n" + ASender->Error(), this);
}

void TfrmUpdate::DownloadEnded() {
  lblStatus->hide();
  pbProgress->hide();
  btnDownload->setEnabled(true);
  btnLater->setEnabled(true);
}

void ShowUpdateForm(QWidget* AParent, const TUpdateInfo& AInfo, const std::string& ALocale,
                    const TUpdateSettings& ASettings) {
  TfrmUpdate dlg(AParent, &AInfo, ALocale, ASettings);
  dlg.exec();
}

TUpdateCheckController::TUpdateCheckController(QWidget* AParent, TUpdateSettings ASettings)
    : QObject(QCoreApplication::instance()), FParent(AParent), FSettings(std::move(ASettings)) {}

TUpdateCheckController::~TUpdateCheckController() {
  // Clears the global only when it still points at this controller.
  if (GController == this) GController = nullptr;
  FThread.reset();  // stops a check still running (the program is ending)
}

void TUpdateCheckController::Run() {
  // Without a translator, the locale is the code of langZH.
  FLocale = GetLangCode(GetTranslator() ? GetTranslator()->GetLanguage() : langZH);
  ShowProgressForm(T("update.title"), T("update.checking"));
  FThread = std::make_unique<TUpdateCheckThread>(
      FLocale, FSettings, [this](TUpdateCheckThread* ASender) { OnCheckComplete(ASender); }, PostTo(this));
  FThread->Start();
}

void TUpdateCheckController::OnCheckComplete(TUpdateCheckThread* ASender) {
  ASender->WaitFor();  // it posted this call as its last act
  CloseProgressForm();
  std::unique_ptr<TUpdateInfo> info = ASender->TakeInfo();
  // kUpdateHttpError shows the unreachable-host text naming FSettings.Host. Any other error text
  // is shown as it is. Success without an update gives an info box.
  if (ASender->Error() == kUpdateHttpError)
    TfrmError::ShowError(T("about.updateCheckFailed") + "\n" + TF("update.unreachable", {FSettings.Host}), FParent);
  else if (!ASender->Error().empty())
    TfrmError::ShowError(T("about.updateCheckFailed") + "\n" + ASender->Error(), FParent);
  else if (info && info->HasUpdate)
    ShowUpdateForm(FParent, *info, FLocale, FSettings);
  else
    ShowInfoDialog(T("about.noUpdate"));
  // Clearing the global first lets a new check start. deleteLater defers freeing until control is
  // back in the event loop, after this call returns.
  GController = nullptr;
  deleteLater();
}

void CheckForUpdates(QWidget* AParent, const TUpdateSettings& ASettings) {
  // A second request while a check is pending is ignored.
  if (GController) return;
  GController = new TUpdateCheckController(AParent, ASettings);
  try {
    GController->Run();
  } catch (...) {
    CloseProgressForm();
    delete GController;
    throw;
  }
}

TUpdateCheckController* UpdateCheckController() { return GController; }

void SetInstallerQuitProc(std::function<void()> AProc) { GQuitProc = std::move(AProc); }
