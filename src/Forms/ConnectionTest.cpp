/*
 * Runs a data source's connection test on a background worker while the form's progress panel
 * shows, then reports the outcome in one message. Start puts the source into a shared TTask, which
 * the worker fills and the completion reads. The completion reaches Done only while the form still
 * exists, and Done acts only for the handle still held in FHandle. Abort flags the task and aborts
 * the handle; with AForget it also drops both, so the late completion no longer matches.
 */
#include "Forms/ConnectionTest.h"

#include <exception>

#include "Core/DBErrorText.h"
#include "Core/Translator.h"
#include "Forms/BackgroundTaskQt.h"
#include "Forms/FormUtils.h"
#include "Forms/MessageDialog.h"
#include "Forms/ProgressPanel.h"

TConnectionTest::TConnectionTest(QWidget* AForm, TProgressPanel* APanel, const char* AFailedKey,
                                 const char* ASuccessKey)
    : FForm(AForm), FPanel(APanel), FFailedKey(AFailedKey), FSuccessKey(ASuccessKey) {}

void TConnectionTest::Start(TDataSourceMgr* AMgr, TDataSourceInfo AInfo) {
  auto task = std::make_shared<TTask>();
  task->Info = std::move(AInfo);
  // The completion reaches this object only while its form lives.
  QPointer<QWidget> form(FForm);
  FTask = task;
  FHandle = RunInBG(
      FForm, nullptr,
      [AMgr, task](TBackgroundHandle&) {
        // The failure is this test's answer, shown with its reason in one message.
        try {
          task->TableCount = AMgr ? AMgr->TestConnection(task->Info) : -1;
        } catch (const std::exception& e) {
          task->Error = e.what();
        }
      },
      [this, form, task](const std::shared_ptr<TBackgroundHandle>& AHandle) {
        if (form) Done(AHandle, *task);
      },
      true);
  FPanel->SetTitle(QStr(T("dsedit.testing")));
  FPanel->ShowPanel();
}

void TConnectionTest::Done(const std::shared_ptr<TBackgroundHandle>& AHandle, const TTask& ATask) {
  if (AHandle != FHandle) return;  // a test abandoned for a newer one
  FPanel->HidePanel();
  FHandle.reset();
  FTask.reset();
  // An aborted test that was not forgotten still passes the handle check; this return keeps its
  // end silent.
  if (ATask.Aborted) return;
  if (!ATask.Error.empty())
    ShowMessage(T(FFailedKey) + "\n\n" + DBErrorText(ATask.Error), FForm);
  else if (ATask.TableCount < 0)
    ShowMessage(T(FFailedKey), FForm);
  else if (ATask.TableCount == 1)
    ShowMessage(T(std::string(FSuccessKey) + "One"), FForm, TMessageIcon::miInformation);
  else
    ShowMessage(TF(FSuccessKey, {ATask.TableCount}), FForm, TMessageIcon::miInformation);
}

void TConnectionTest::Abort(bool AForget) {
  if (FTask) FTask->Aborted = true;
  if (FHandle) FHandle->Abort();
  if (AForget) {
    FHandle.reset();
    FTask.reset();
  }
  FPanel->HidePanel();
}
