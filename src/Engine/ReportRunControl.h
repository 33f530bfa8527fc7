#pragma once
// The templates view's report run without widgets: starting a run (one at a time),
// preparing it, asking for its parameters, handing it to a worker, showing its
// progress, finishing it and aborting it. The view gives its widgets and dialogs
// through IReportRunView and the opening of files through IFileLauncher.
//
// Threading: every member runs on the UI thread. The template's rescan, which reads the
// whole file, runs on a worker while the preparation waits with the window responsive
// (IReportRunView::WaitUntil); Abort meanwhile ends the attempt, and the abandoned
// rescan touches nothing. The run's worker reports progress only through synchronous
// calls into the UI thread, and its completion arrives there too; a run that was
// aborted is abandoned: its progress and completion never touch a newer run (not even
// one still in its parameter dialog), and with no newer run its completion only opens
// a report it had saved.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/BackgroundTask.h"
#include "Core/GenericTypes.h"
#include "Engine/ReportRun.h"

// The view side of a run. UI thread only.
class IReportRunView {
 public:
  virtual ~IReportRunView() = default;
  // The template id of the selected row; -1 without a selection.
  virtual int32_t GetSelectedID() const = 0;
  virtual void ShowInfo(const std::string& AText) = 0;
  // The parameter dialog over AParams (their defaults pre-filled): the entered values,
  // or false when cancelled.
  virtual bool AskParams(const std::vector<TParamDef>& AParams, TParamDict& AValues) = 0;
  // The view's buttons locked (true) or given back, and the main window's run-status
  // panel shown or hidden.
  virtual void SetUIRunning(bool ARunning) = 0;
  virtual void UpdateRunProgress(int32_t APos, int32_t AMax) = 0;
  // The 150 ms timer that calls TReportRunControl::OnProgressAnim.
  virtual void EnableAnimTimer(bool AEnabled) = 0;
  // The task on a worker with the view's controls locked; ADone runs on the UI thread
  // after success, error and abort alike (an error is shown by the view first).
  virtual std::shared_ptr<TBackgroundHandle> StartTask(TBackgroundTask ATask, TBackgroundDone ADone) = 0;
  // The same with the view's controls left as they are and the focus where it is: the
  // preparation's rescan, which the preparation waits for (WaitUntil).
  virtual std::shared_ptr<TBackgroundHandle> StartAsideTask(TBackgroundTask ATask, TBackgroundDone ADone) = 0;
  // The synchronous call into the UI thread that workers make. Shared, because an
  // abandoned worker may still call it after the view is gone.
  virtual std::shared_ptr<IUIThreadCall> UIThread() = 0;
  // Handles the UI thread's events until ADone holds: the preparation waits so for the
  // rescan on its worker, the window responsive meanwhile (its Abort button too).
  virtual void WaitUntil(const std::function<bool()>& ADone) = 0;
  // Abort: every direct child control enabled again, the progress panel hidden.
  virtual void GiveBackControls() = 0;
  // What a finished run wants the user to know.
  virtual void ShowWarnings(const std::vector<std::string>& AWarnings) = 0;
};

// Opens a file with the program the desktop associates with it.
class IFileLauncher {
 public:
  virtual ~IFileLauncher() = default;
  virtual void OpenFile(const std::string& APath) = 0;
};

class TReportRunControl {
 public:
  static constexpr int32_t AnimIntervalMs = 150;

  // AEnv gives the paths, managers and parameter cache; its abort flag and progress
  // are set per run by the control.
  TReportRunControl(IReportRunView& AView, IFileLauncher& ALauncher, TRunEnv AEnv);
  ~TReportRunControl();
  TReportRunControl(const TReportRunControl&) = delete;
  TReportRunControl& operator=(const TReportRunControl&) = delete;

  // The Run button (double-click, Enter): nothing while a run is prepared or runs. A
  // failure of the preparation ends the attempt and is thrown on to the caller, whose
  // error handler shows it.
  void btnRunClick();
  bool IsRunning() const { return FRunning; }
  // The main window's Abort: the marker scan when one runs, else the rescan of a run's
  // preparation, else the run.
  void AbortReport();
  // The view's marker scan, which Abort stops first.
  void SetScanHandle(std::shared_ptr<TBackgroundHandle> AHandle, bool AActive);

  // The animation timer's tick.
  void OnProgressAnim();

  int32_t ProgressPos() const { return FProgressPos; }
  int32_t ProgressMax() const { return FProgressMax; }
  int32_t AnimPos() const { return FAnimPos; }
  bool AnimActive() const { return FAnimActive; }

 private:
  // One launched run: its handle, and what its worker leaves for the completion.
  struct TRun;

  bool PreExecuteReport();
  // False when the attempt was aborted meanwhile.
  bool RescanOffUIThread(TTemplateInfo& AInfo);
  void Launch();
  void SyncProgress(const std::shared_ptr<TRun>& ARun, int32_t APos);
  void DoExecuteReportDone(const std::shared_ptr<TBackgroundHandle>& AHandle);
  void StartProgressAnim();
  void StopProgressAnim();

  IReportRunView& FView;
  IFileLauncher& FLauncher;
  TRunEnv FEnv;

  std::shared_ptr<TBackgroundHandle> FScanHandle;
  bool FScanActive = false;
  std::shared_ptr<TBackgroundHandle> FRescanHandle;  // the preparation's rescan, while it is waited for
  uint64_t FAttempt = 0;                             // counts the starts and the aborts of rescans
  std::shared_ptr<TRun> FCurrent;  // the run last launched, until its completion
  bool FRunning = false;
  bool FPreparing = false;
  TPreparedReport FPrepared;
  TParamDict FParamValues;
  int32_t FProgressMax = 0;
  int32_t FProgressPos = 0;
  int32_t FProgressLastSent = 0;
  int32_t FAnimPos = 0;
  bool FAnimActive = false;
};
