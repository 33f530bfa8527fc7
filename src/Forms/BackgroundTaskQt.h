#pragma once
// The widget side of background tasks: RunInBG locks a form's direct children, turns
// an optional button into the Abort button, runs the task on a worker (Core/
// BackgroundTask) and, through a blocking queued call into the UI thread, gives the
// form back and shows the task's error or calls its completion.
//
// Threading: everything here runs on the UI thread, except the synchronous call that
// workers make. Form and button are held as QPointers, so the end of a task whose form
// is gone does nothing.
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Core/BackgroundTask.h"

// A push button whose click runs OnClick, a procedure that RunInBG can swap: Qt has no
// replaceable click handler of its own.
class TCommandButton : public QPushButton {
  Q_OBJECT
 public:
  explicit TCommandButton(QWidget* AParent = nullptr);
  explicit TCommandButton(const QString& AText, QWidget* AParent = nullptr);
  std::function<void()> OnClick;
};

// What a task locked on its form and how it gives it back.
class TBackgroundForm : public IBackgroundWindow {
 public:
  TBackgroundForm(QWidget* AForm, TCommandButton* AAbortBtn);

  // Disables the form's direct child controls, each one's own state remembered, and
  // remembers which of its controls had the focus.
  void DisableControls();
  // Records the button's caption and click procedure.
  void SaveBtnState(TCommandButton* ABtn);
  // Puts the recorded caption and click procedure back.
  void RestoreBtn();
  // Enables the button and its parent (remembering their states), captions it with
  // "common.abort" and makes AOnAbort its click procedure.
  void ArmAbortBtn(std::function<void()> AOnAbort);

  bool Alive() const override;
  void GiveBack(bool AOnAbort) override;
  void ShowError(const std::string& AMsg) override;
  // Worded by UserErrorText.
  void ShowFailure(const std::string& AMsg, const std::exception_ptr& AError) override;

  QPointer<QWidget> Form;
  QPointer<TCommandButton> AbortBtn;
  QString OriginalCaption;
  std::function<void()> OriginalOnClick;

 private:
  void Remember(QWidget* AWidget);

  bool FHasForm;
  // Each control this task changed, with its own enabled state before.
  std::vector<std::pair<QPointer<QWidget>, bool>> FStates;
  // The control that had the focus when the task started: it gets it back.
  QPointer<QWidget> FFocus;
};

// Shows a task's error; AForm is the task's form (the dialog's parent).
using TBackgroundErrorPresenter = std::function<void(const std::string& AMsg, QWidget* AForm)>;
// Replaces how task errors are shown (tests record them); an empty one brings back
// the error dialog, TfrmError::ShowError.
void SetBackgroundErrorPresenter(TBackgroundErrorPresenter APresenter);

// Starts ATask on a worker while AForm's direct children are disabled. AAbortBtn, when
// given, becomes the Abort button until the task ends. AOnDone runs on the UI thread
// after success, and after an error or an abort too with ACallDoneAlways. The handle
// is never empty.
std::shared_ptr<TBackgroundHandle> RunInBG(QWidget* AForm, TCommandButton* AAbortBtn, TBackgroundTask ATask,
                                           TBackgroundDone AOnDone, bool ACallDoneAlways = false);

// The synchronous call into the UI thread that RunInBG's workers make, for a task that
// also reports progress: calls waiting in it are delivered at shut-down like the
// tasks' ends. First used on the UI thread.
IUIThreadCall& UIThreadCall();

// Shut-down: no task's end is delivered any more (a pending call returns at once),
// every task is aborted and the workers are waited for, at most ATimeout. True when
// none runs any more.
bool StopBackgroundTasks(std::chrono::milliseconds ATimeout);
// The shut-down hook, called once the message loop has ended and before the managers
// go: StopBackgroundTasks for at most 5 s; when a worker still runs then, the
// parameter cache is written and the process leaves at once (exit code 0) without
// freeing what the worker holds.
void ShutDownBackgroundTasks();
