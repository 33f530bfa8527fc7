/*
 * Drives one report run at a time on the UI thread. btnRunClick marks the control running and
 * preparing, and PreExecuteReport rescans the template on a worker while WaitUntil keeps the
 * window live, then prepares the template and asks for its parameters. Launch then gives copies of
 * the prepared report, values and environment to a background task. That worker's progress comes
 * back through synchronous UI-thread calls into SyncProgress, and its completion into
 * DoExecuteReportDone; both ignore any run other than FCurrent. FAttempt goes up with each click
 * and with each abort of a rescan, so a preparation whose attempt changed while it waited leaves
 * the state alone.
 */
#include "Engine/ReportRunControl.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "Base/Errors.h"
#include "Base/FileUtils.h"
#include "Core/DataSourceMgr.h"
#include "Core/Translator.h"
#include "Engine/TemplateMgr.h"

namespace {

// A failed run's message with the template it ran on in front.
std::string NamedFailure(const TTemplateInfo& AInfo, const std::string& AMessage) {
  return TF("report.template", {AInfo.FileName}) + "\r\n" + AMessage;
}

}  // namespace

struct TReportRunControl::TRun {
  std::shared_ptr<TBackgroundHandle> Handle;
  // Written by the worker; read on the UI thread once the completion has arrived.
  TReportRunResult Result;
};

TReportRunControl::TReportRunControl(IReportRunView& AView, IFileLauncher& ALauncher, TRunEnv AEnv)
    : FView(AView), FLauncher(ALauncher), FEnv(std::move(AEnv)) {
  // Each worker sets Abort and Progress on its own copy of the environment, so the control's copy
  // carries neither.
  FEnv.Abort = nullptr;
  FEnv.Progress = nullptr;
}

TReportRunControl::~TReportRunControl() = default;

void TReportRunControl::btnRunClick() {
  if (FRunning) return;
  FRunning = true;
  FPreparing = true;
  // Kept to find out after the preparation whether an abort, or a newer click, has taken over the
  // state.
  const uint64_t attempt = ++FAttempt;
  bool go = false;
  try {
    go = PreExecuteReport();
  } catch (...) {
    FPreparing = false;
    FRunning = false;
    throw;
  }
  // Aborted during the rescan: Abort has given the view back, and a newer attempt may
  // own the state by now.
  if (attempt != FAttempt) return;
  FPreparing = false;
  if (!go) {
    FRunning = false;
    return;
  }
  FView.SetUIRunning(true);
  FProgressPos = 0;
  FProgressLastSent = 0;
  StartProgressAnim();
  Launch();
}

bool TReportRunControl::PreExecuteReport() {
  const int32_t id = FView.GetSelectedID();
  if (id < 0) {
    FView.ShowInfo(T("report.selectFirst"));
    return false;
  }
  TTemplateInfo info;
  if (!FEnv.Templates.Get(id, info)) return false;
  try {
    if (!RescanOffUIThread(info)) return false;
    FPrepared = PrepareRescanned(info, FEnv);
  } catch (const ETemplateRefused&) {
    throw;  // names the file itself
  } catch (const EReportStepFailed& e) {
    // The template's name goes in front of the framing, and the detail is kept as it was.
    EReportStepFailed named = e.Reframed(e.Detail, NamedFailure(info, e.Framing));
    named.Template = info.FileName;
    throw named;
  } catch (const std::runtime_error& e) {
    throw EReportError(NamedFailure(info, e.what()));
  }
  // A template without markers is opened as it stands and not run.
  if (FPrepared.NoMarkers) {
    if (FileUtils::FileExists(info.FilePath)) FLauncher.OpenFile(info.FilePath);
    return false;
  }
  FParamValues.clear();
  if (!FPrepared.Params.empty()) {
    TParamDict values;
    if (!FView.AskParams(FPrepared.Params, values)) return false;
    FParamValues = std::move(values);
    RememberParamValues(FPrepared.Params, FParamValues, FEnv, FPrepared.Warnings);
  }
  return true;
}

bool TReportRunControl::RescanOffUIThread(TTemplateInfo& AInfo) {
  // The worker's own copies; an abandoned one finishes on them.
  struct TRescan {
    TTemplateInfo Info;
    std::exception_ptr Error;
    bool Done = false;
  };
  // Shared with the worker and its completion, so an abandoned rescan still writes into live
  // memory after this frame has returned.
  auto rescan = std::make_shared<TRescan>();
  rescan->Info = AInfo;
  const uint64_t attempt = FAttempt;
  FView.SetUIRunning(true);
  try {
    FRescanHandle = FView.StartAsideTask(
        [rescan, env = FEnv](TBackgroundHandle& AHandle) mutable {
          env.Abort = &AHandle.Aborted;  // an abandoned rescan stops early
          try {
            RescanTemplate(rescan->Info, env);
          } catch (...) {
            rescan->Error = std::current_exception();
          }
        },
        [rescan](const std::shared_ptr<TBackgroundHandle>&) { rescan->Done = true; });
  } catch (...) {
    FView.SetUIRunning(false);
    throw;
  }
  // This wait ends on completion or on an abort. After an abort, AbortReport has already cleared
  // FRescanHandle and given the UI back, so the early return below leaves both alone.
  FView.WaitUntil([&] { return rescan->Done || attempt != FAttempt; });
  if (attempt != FAttempt) return false;
  FRescanHandle.reset();
  FView.SetUIRunning(false);
  if (rescan->Error) std::rethrow_exception(rescan->Error);
  // The caller's info is replaced only by a rescan that succeeded.
  AInfo = std::move(rescan->Info);
  return true;
}

void TReportRunControl::Launch() {
  auto run = std::make_shared<TRun>();
  std::shared_ptr<IUIThreadCall> ui = FView.UIThread();
  // The worker works on copies; its handle's flag is its abort flag.
  TBackgroundTask task = [this, run, ui, prepared = FPrepared, values = FParamValues,
                          env = FEnv](TBackgroundHandle& AHandle) mutable {
    env.Abort = &AHandle.Aborted;
    env.ParamCache = nullptr;
    // CallSync blocks the worker until the UI thread has handled the call, which is why capturing
    // by reference is enough. The captured run lets SyncProgress tell this run apart from a newer
    // one.
    env.Progress = [this, run, ui](int32_t APos) { ui->CallSync([&] { SyncProgress(run, APos); }); };
    try {
      run->Result = RunPreparedReport(prepared, values, env);
    } catch (const EDataSetFailed& e) {
      // The window words it from its fields, naming the template.
      EDataSetFailed named = e.Reframed(e.Detail, NamedFailure(prepared.Info, e.Framing));
      named.Template = prepared.Info.FileName;
      throw named;
    } catch (const EReportStepFailed& e) {
      EReportStepFailed named = e.Reframed(e.Detail, NamedFailure(prepared.Info, e.Framing));
      named.Template = prepared.Info.FileName;
      throw named;
    } catch (const std::runtime_error& e) {
      throw EReportError(NamedFailure(prepared.Info, e.what()));
    }
  };
  // SyncProgress drops any report that arrives before StartTask returns and run->Handle is set.
  FCurrent = run;
  try {
    run->Handle = FView.StartTask(std::move(task), [this](const std::shared_ptr<TBackgroundHandle>& AHandle) {
      DoExecuteReportDone(AHandle);
    });
  } catch (...) {
    // A task that fails to start leaves the control idle again.
    FCurrent.reset();
    FRunning = false;
    StopProgressAnim();
    FView.SetUIRunning(false);
    throw;
  }
}

void TReportRunControl::SyncProgress(const std::shared_ptr<TRun>& ARun, int32_t APos) {
  // An abandoned run reports to nobody.
  if (ARun != FCurrent || FPreparing || !ARun->Handle || ARun->Handle->Aborted) return;
  FProgressMax = 100;
  // Positions never go back within one path. Example: after 40, a report of 30 still shows 40,
  // while a report of 0 starts the count again.
  if (APos == 0) FProgressLastSent = 0;  // a path starts
  if (APos < FProgressLastSent) APos = FProgressLastSent;
  else FProgressLastSent = APos;
  FProgressPos = APos;
  // The first real position above zero replaces the animation.
  if (APos > 0) StopProgressAnim();
  FView.UpdateRunProgress(APos, FProgressMax);
}

void TReportRunControl::DoExecuteReportDone(const std::shared_ptr<TBackgroundHandle>& AHandle) {
  if (!FCurrent || !AHandle || FCurrent->Handle != AHandle) return;  // an earlier, abandoned run
  std::shared_ptr<TRun> run = std::move(FCurrent);
  FCurrent.reset();
  // An aborted run ending while the user prepares a new one: that preparation owns the
  // view now.
  if (FPreparing) return;
  FRunning = false;
  StopProgressAnim();
  FView.SetUIRunning(false);
  const TReportRunResult& r = run->Result;
  // An aborted run shows no warnings, but a report it saved is still opened below.
  if (!AHandle->Aborted && !r.Warnings.empty()) FView.ShowWarnings(r.Warnings);
  if (!r.OutputPath.empty() && FileUtils::FileExists(r.OutputPath)) FLauncher.OpenFile(r.OutputPath);
}

void TReportRunControl::AbortReport() {
  // One call aborts only one thing: the marker scan first, then the rescan, then the run.
  if (FScanActive && FScanHandle) {
    FScanHandle->Abort();
  } else if (FRescanHandle) {
    // The preparation waiting for its rescan ends; the rescan goes on unheard.
    FRescanHandle->Abort();
    FRescanHandle.reset();
    ++FAttempt;
    FPreparing = false;
  } else if (FCurrent && FCurrent->Handle) {
    FCurrent->Handle->Abort();
  }
  FEnv.DataSources.InvalidateConnections();
  FView.GiveBackControls();
  // The UI is idle again right away; a later completion of the aborted run finds FPreparing false
  // and opens only the output it saved.
  FRunning = false;
  FScanActive = false;
  StopProgressAnim();
  FView.SetUIRunning(false);
}

void TReportRunControl::SetScanHandle(std::shared_ptr<TBackgroundHandle> AHandle, bool AActive) {
  FScanHandle = std::move(AHandle);
  FScanActive = AActive;
}

void TReportRunControl::StartProgressAnim() {
  FAnimPos = 0;
  FAnimActive = true;
  FView.EnableAnimTimer(true);
}

void TReportRunControl::StopProgressAnim() {
  FAnimActive = false;
  FView.EnableAnimTimer(false);
}

void TReportRunControl::OnProgressAnim() {
  // FProgressMax stays 0 until SyncProgress first sets it to 100, so nothing animates before the
  // worker's first report.
  if (!FAnimActive || FProgressMax <= 0) return;
  if (FProgressPos >= 1) {
    StopProgressAnim();
    return;
  }
  // With a maximum of 100 the target is 60. Each tick covers a fifth of the remaining gap, at
  // least 1: 0, 12, 21, 28, 34, and so on.
  const int32_t target = FProgressMax * 60 / 100;
  if (FAnimPos < target) FAnimPos += std::max<int32_t>(1, (target - FAnimPos) / 5);
  FView.UpdateRunProgress(FAnimPos, FProgressMax);
}
