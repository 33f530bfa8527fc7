#pragma once
// The templates page: the report templates of the template folder in a list with a
// search box and sortable columns, the commands Import, Rename, Delete, Refresh, Run,
// Scan markers, Open and Open folder, and the report run (TReportRunControl) behind
// Run. The main window hosts it on its templates tab and gives it the run-status
// panel through IRunStatusHost; it also works on its own (tests).
//
// Threading: UI thread only. The marker scan and the report run work on worker
// threads through RunInBG; their completions come back to the UI thread, and one that
// belongs to an aborted scan or run touches nothing of a newer one.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/ListSearch.h"
#include "Core/ListSortState.h"
#include "Engine/ReportRunControl.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class TDataSetMgr;
class TDataSourceMgr;
class TDragSelectHelper;
class TListPageKeys;
class TMarkerAliasMgr;
class TTemplateMgr;

// The main window's run-status panel, as the templates page drives it while a report
// runs or a marker scan works. Its Abort button calls TfrmTemplate::AbortReport.
class IRunStatusHost {
 public:
  virtual ~IRunStatusHost() = default;
  // The panel with its Abort button shown (true) or hidden, the rest of the window
  // locked meanwhile.
  virtual void SetReportRunning(bool ARunning) = 0;
  // Ignored when AMax is below 1.
  virtual void UpdateRunProgress(int32_t APos, int32_t AMax) = 0;
};

class TfrmTemplate : public QWidget, private IReportRunView, private IFileLauncher {
  Q_OBJECT
 public:
  // The managers are not owned and must outlive the page; a missing marker-alias
  // manager is replaced by the process-wide one. AHost may be null (no status panel).
  TfrmTemplate(QWidget* AOwner, TTemplateMgr* ATemplateMgr, TDataSourceMgr* ADataSourceMgr,
               TDataSetMgr* ADataSetMgr, TMarkerAliasMgr* AAliasMgr, IRunStatusHost* AHost = nullptr);
  ~TfrmTemplate() override;

  void SetRunStatusHost(IRunStatusHost* AHost) { FHost = AHost; }
  // Lists the folder again, sorts, filters and fills the list; the row of the file
  // named ASelectFileName is selected when it is shown, else the first row.
  void RefreshList(const std::string& ASelectFileName = "");
  void SetSearchFocus();
  void TranslateUI();

  // A report run is being prepared or runs, or a marker scan works.
  bool IsRunning() const;
  // A report run is being prepared or runs (a marker scan aside).
  bool IsReportRunning() const;
  // The main window's Abort (also Alt+A): the marker scan when one works, else the run.
  void AbortReport();
  void HandleReportAbortClick();

  // The template id of the list's item index (the current row when it is selected,
  // else the first selected row); -1 without one.
  int32_t GetSelectedID() const override;

  void btnImportClick();
  void btnRenameClick();
  void btnDeleteClick();
  void btnRefreshClick();
  void btnRunClick();
  void btnScanMarkersClick();
  void btnOpenInExcelClick();
  void btnOpenFolderClick();
  void lvTemplatesDblClick();
  void lvTemplatesColumnClick(int ACol);

  const TListSortState& SortState() const { return FSort; }

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  // A listed template with what its row shows and what a search looks in.
  struct TTemplateRow {
    TTemplateInfo Info;
    int64_t FileSize = -1;  // -1 when the file is missing
    TSearchTarget Search;
  };
  // One marker scan: its handle and what its worker leaves, captured before the worker
  // starts so that a stale completion reads only its own.
  struct TScanContext {
    std::shared_ptr<TBackgroundHandle> Handle;
    TTemplateInfo Info;
    int32_t MarkerCount = -1;  // -1 until the worker has counted
  };

  void BuildUI();
  void ApplyFilter(const std::string& ASelectFileName = "");
  void UpdateButtonState();
  void LoadSortState();
  void SaveSortState();
  void PostAsyncAutoFit();
  // The template of the item index, listed anew. False, with the notice shown, when
  // there is no selection or the row's id now names another file (the list is then
  // filled again).
  bool SelectedTemplate(TTemplateInfo& AInfo);
  bool RowStillNamesItsFile(int32_t ARow, TTemplateInfo& AInfo);
  void ShowSelectFirst();
  // Before an import replaces files of the library: one question naming them, keeping
  // the library's files the default answer. False when the user cancels; APaths then
  // loses the files that keep the library's.
  bool KeepOrReplace(std::vector<std::string>& APaths);
  // Why a file of an import stayed out, in the window's language.
  static std::string ImportFailureText(const std::exception_ptr& AFailure);
  void ShowImportFailure(const std::exception_ptr& AFailure);
  void DoScanMarkersDone(const std::shared_ptr<TScanContext>& AScan,
                         const std::shared_ptr<TBackgroundHandle>& AHandle);
  void SetBusyCursor(bool ABusy);
  void ShowFailure(const std::string& AMessage);
  // The error box of a failed command; a refused template in the window's language.
  void ShowCommandError(const std::exception& AError);

  // IReportRunView
  void ShowInfo(const std::string& AText) override;
  bool AskParams(const std::vector<TParamDef>& AParams, TParamDict& AValues) override;
  void SetUIRunning(bool ARunning) override;
  void UpdateRunProgress(int32_t APos, int32_t AMax) override;
  void EnableAnimTimer(bool AEnabled) override;
  std::shared_ptr<TBackgroundHandle> StartTask(TBackgroundTask ATask, TBackgroundDone ADone) override;
  std::shared_ptr<TBackgroundHandle> StartAsideTask(TBackgroundTask ATask, TBackgroundDone ADone) override;
  std::shared_ptr<IUIThreadCall> UIThread() override;
  void WaitUntil(const std::function<bool()>& ADone) override;
  void GiveBackControls() override;
  void ShowWarnings(const std::vector<std::string>& AWarnings) override;
  // IFileLauncher
  void OpenFile(const std::string& APath) override;

  TTemplateMgr* FTemplateMgr;
  TDataSourceMgr* FDataSourceMgr;
  TDataSetMgr* FDataSetMgr;
  TMarkerAliasMgr* FAliasMgr;
  IRunStatusHost* FHost;
  std::vector<TTemplateRow> FAllItems;  // the last listing, sorted
  std::string FSearchText;              // lower-cased
  TListSortState FSort;
  std::vector<std::string> FColCaptionKeys;
  std::unique_ptr<TDragSelectHelper> FDragSelect;
  std::shared_ptr<TScanContext> FScan;  // the scan that works, until its completion or abort
  std::unique_ptr<TReportRunControl> FRunControl;
  QTimer* FAnimTimer = nullptr;
  bool FBusyCursor = false;
  // Where the focus goes back to when a run or a scan ends, when it was on this page.
  QPointer<QWidget> FRunFocus;
  bool FRestoreFocus = false;
  bool FShownOnce = false;
  // Lives as long as the page: workers' progress calls check it on the UI thread.
  std::shared_ptr<int> FAlive;
  std::shared_ptr<IUIThreadCall> FUIThread;

  QWidget* pnlTop;
  QPushButton* btnImport;
  QPushButton* btnRename;
  QPushButton* btnDelete;
  QPushButton* btnRefresh;
  QPushButton* btnRun;
  QPushButton* btnScanMarkers;
  QPushButton* btnOpenInExcel;
  QPushButton* btnOpenFolder;
  QWidget* pnlSearch;
  QLabel* lblFilter;
  QLineEdit* edSearch;
  QWidget* pnlProgress;
  QProgressBar* pbProgress;
  QTreeWidget* lvTemplates;
  TListPageKeys* FKeys;
};
