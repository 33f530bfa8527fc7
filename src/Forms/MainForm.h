#pragma once
// The main window: it owns the data-source, data-set and template managers (and the
// marker-alias manager when none exists yet), hosts the four pages in pgMain, carries
// the menu, moves between pages by keyboard and shows the run-status panel while a
// report runs or a marker scan works.
//
// Threading: UI thread only. The pages' workers use the managers, so the background
// tasks must have ended (ShutDownBackgroundTasks) before the window is destroyed.
#include <QMainWindow>

#include <cstdint>
#include <memory>

#include "Forms/TemplateForm.h"

class QAction;
class QFrame;
class QKeyEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTabWidget;
class TDataSetMgr;
class TDataSourceMgr;
class TTemplateMgr;
class TfrmDataSet;
class TfrmDataSource;
class TfrmMarkerAlias;

class TfrmMain : public QMainWindow, public IRunStatusHost {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  void TranslateUI();
  // Restores the window when minimised and brings it to the front; returns its title.
  QString BringToFront();

  // IRunStatusHost: the templates page's run state and progress.
  void SetReportRunning(bool ARunning) override;
  void UpdateRunProgress(int32_t APos, int32_t AMax) override;
  void CenterRunStatus();
  void CheckForUpdates();

  void miExitClick();
  void miExportClick();
  void miImportClick();
  void miCheckUpdateClick();
  void miAboutClick();
  void btnAbortClick();
  void pgMainChange();

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  // What a key does on this window.
  enum class TKeyAction { Pass, Swallow, Abort, PrevPage, NextPage, SearchFocus, GotoPage };

  void InitUI();
  void BuildMenu();
  void BuildRunStatus(QWidget* AParent);
  void RestoreActiveTab();
  void SaveActiveTab();
  TKeyAction KeyActionFor(const QKeyEvent* AEvent, int& APage) const;
  void FormKeyDown(TKeyAction AAction, int APage);
  void SetActivePage(int AIndex);
  void FocusActivePageSearch();
  void RefreshPages();
  void ShowDecryptNotices();

  std::unique_ptr<TDataSourceMgr> FDataSourceMgr;
  std::unique_ptr<TDataSetMgr> FDataSetMgr;
  std::unique_ptr<TTemplateMgr> FTemplateMgr;
  TfrmDataSource* FfrmDataSource = nullptr;
  TfrmDataSet* FfrmDataSet = nullptr;
  TfrmMarkerAlias* FfrmMarkerAlias = nullptr;
  TfrmTemplate* FfrmTemplate = nullptr;
  bool FOwnsAliasMgr = false;
  bool FShownOnce = false;

  QMenu* miFile;
  QAction* miExit;
  QMenu* miTools;
  QAction* miExport;
  QAction* miImport;
  QMenu* miHelp;
  QMenu* miUpdate;
  QAction* miCheckUpdate;
  QAction* miAbout;
  QWidget* pnlClient;
  QTabWidget* pgMain;
  QWidget* tsDataSource;
  QWidget* tsDataSet;
  QWidget* tsMarkerAlias;
  QWidget* tsTemplate;
  QFrame* pnlRunStatus;
  QLabel* lblRunStatus;
  QProgressBar* pbRunProgress;
  QPushButton* btnAbort;
};
