#pragma once
// The update flow as the user sees it: CheckForUpdates runs one check at a time behind a
// progress box, then shows the error, the "no update" notice or the update dialog,
// which downloads, verifies and starts the installer. UI thread only; the network work
// runs on the threads of the update client, whose calls arrive queued.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "Update/AutoUpdater.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The update dialog: the new version, its date and notes, and Download and install.
class TfrmUpdate : public QDialog {
  Q_OBJECT
 public:
  // AInfo stays the caller's and must outlive the dialog.
  TfrmUpdate(QWidget* AParent, const TUpdateInfo* AInfo, std::string ALocale, TUpdateSettings ASettings);
  // Closing during a download stops it and waits for its thread, which deletes the
  // partial file.
  ~TfrmUpdate() override;

  void TranslateUI();
  void btnDownloadClick();
  void btnLaterClick();
  void OnDownloadProgress(int APercent);
  void OnDownloadComplete(TDownloadThread* ASender);
  bool Downloading() const { return FDownloadThread != nullptr; }
  // Where the running download writes; empty when none runs.
  std::string DownloadTarget() const { return FDownloadThread ? FDownloadThread->Target() : std::string(); }

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  void FormShow();
  void DownloadEnded();

  QWidget* pnlTop;
  QLabel* lblNewVersion;
  QLabel* lblReleaseDate;
  QLabel* lblReleaseDateValue;
  QPlainTextEdit* mmoChangeLog;
  QWidget* pnlBottom;
  QLabel* lblStatus;
  QProgressBar* pbProgress;
  QPushButton* btnDownload;
  QPushButton* btnLater;

  const TUpdateInfo* FUpdateInfo;
  std::string FLocale;
  TUpdateSettings FSettings;
  std::unique_ptr<TDownloadThread> FDownloadThread;  // while it runs
  std::unique_ptr<TDownloadThread> FFinishedThread;  // freed after its completion call
};

// Shows the update dialog modally and frees it.
void ShowUpdateForm(QWidget* AParent, const TUpdateInfo& AInfo, const std::string& ALocale,
                    const TUpdateSettings& ASettings);

// One running check: the progress box, the check thread and the answer's dialogs. It
// frees itself after the answer has been shown.
class TUpdateCheckController : public QObject {
  Q_OBJECT
 public:
  TUpdateCheckController(QWidget* AParent, TUpdateSettings ASettings);
  ~TUpdateCheckController() override;
  void Run();
  void OnCheckComplete(TUpdateCheckThread* ASender);

 private:
  QPointer<QWidget> FParent;
  TUpdateSettings FSettings;
  std::string FLocale;
  std::unique_ptr<TUpdateCheckThread> FThread;
};

// Starts a check unless one runs; returns at once.
void CheckForUpdates(QWidget* AParent, const TUpdateSettings& ASettings);
// The running check, or null.
TUpdateCheckController* UpdateCheckController();

// What a started installer calls to end the program through its normal shut-down
// (QCoreApplication::quit); tests put a recorder in. Null puts quit back.
void SetInstallerQuitProc(std::function<void()> AProc);
