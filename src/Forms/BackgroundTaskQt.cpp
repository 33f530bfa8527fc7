#include "Forms/BackgroundTaskQt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

#include "Core/ParamCache.h"
#include "Core/Translator.h"
#include "Forms/ErrorForm.h"
#include "Forms/ErrorText.h"

namespace {

QString AbortCaption() { return QString::fromStdString(T("common.abort")); }

// The synchronous call into the UI thread: a blocking queued call on an object that
// lives there. At shut-down the UI thread delivers what waits through Pump.
class TQtUIThreadCall : public IUIThreadCall {
 public:
  TQtUIThreadCall() : FReceiver(new QObject()) {}
  void CallSync(const std::function<void()>& AProc) override {
    QMetaObject::invokeMethod(FReceiver, [&AProc] { AProc(); }, Qt::BlockingQueuedConnection);
  }
  void Pump() { QCoreApplication::sendPostedEvents(FReceiver, QEvent::MetaCall); }

 private:
  // Never freed: a worker left running at shut-down may still call.
  QObject* FReceiver;
};

// Made on the UI thread by the first RunInBG, so its receiver lives there.
TQtUIThreadCall& QtUIThreadCall() {
  static TQtUIThreadCall* call = new TQtUIThreadCall();
  return *call;
}

TBackgroundErrorPresenter& ErrorPresenter() {
  static TBackgroundErrorPresenter presenter;
  return presenter;
}

}  // namespace

// ----------------------------------------------------------------- button

TCommandButton::TCommandButton(QWidget* AParent) : TCommandButton(QString(), AParent) {}

TCommandButton::TCommandButton(const QString& AText, QWidget* AParent) : QPushButton(AText, AParent) {
  connect(this, &QPushButton::clicked, this, [this] {
    // A copy: the procedure may swap OnClick (the Abort click restores the button).
    std::function<void()> proc = OnClick;
    if (proc) proc();
  });
}

// ----------------------------------------------------------------- form side

TBackgroundForm::TBackgroundForm(QWidget* AForm, TCommandButton* AAbortBtn)
    : Form(AForm), AbortBtn(AAbortBtn), FHasForm(AForm != nullptr) {}

void TBackgroundForm::Remember(QWidget* AWidget) {
  for (const auto& state : FStates)
    if (state.first == AWidget) return;
  // The widget's own state, not the one it inherits from a disabled parent.
  FStates.emplace_back(AWidget, !AWidget->testAttribute(Qt::WA_ForceDisabled));
}

void TBackgroundForm::DisableControls() {
  if (!Form) return;
  // The window's focus child, which it keeps while another window (a dialog that just
  // closed) is active.
  if (QWidget* focus = Form->window()->focusWidget(); focus && Form->isAncestorOf(focus)) FFocus = focus;
  for (QWidget* child : Form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;  // dialogs owned by the form are no controls of it
    Remember(child);
    child->setEnabled(false);
  }
}

void TBackgroundForm::SaveBtnState(TCommandButton* ABtn) {
  AbortBtn = ABtn;
  if (!ABtn) return;
  OriginalCaption = ABtn->text();
  OriginalOnClick = ABtn->OnClick;
}

void TBackgroundForm::RestoreBtn() {
  if (!AbortBtn) return;
  AbortBtn->setText(OriginalCaption);
  AbortBtn->OnClick = OriginalOnClick;
}

void TBackgroundForm::ArmAbortBtn(std::function<void()> AOnAbort) {
  if (!AbortBtn) return;
  // The button may sit on a panel that was just disabled with the other children.
  QWidget* parent = AbortBtn->parentWidget();
  if (parent && parent != Form) {
    Remember(parent);
    parent->setEnabled(true);
  }
  Remember(AbortBtn);
  AbortBtn->setEnabled(true);
  AbortBtn->setText(AbortCaption());
  AbortBtn->OnClick = std::move(AOnAbort);
}

bool TBackgroundForm::Alive() const { return !FHasForm || !Form.isNull(); }

void TBackgroundForm::GiveBack(bool AOnAbort) {
  // A button that the window captioned anew meanwhile is the window's again.
  if (AbortBtn && (!AOnAbort || AbortBtn->text() == AbortCaption())) RestoreBtn();
  for (const auto& [widget, enabled] : FStates)
    if (widget) widget->setEnabled(enabled);
  FStates.clear();
  // Disabling moved the focus away (to the next control of the tab order, which then
  // selects its text): it goes back where the user left it.
  if (FFocus && FFocus->isEnabled() && FFocus->isVisible()) FFocus->setFocus(Qt::OtherFocusReason);
  FFocus.clear();
}

void TBackgroundForm::ShowError(const std::string& AMsg) {
  if (ErrorPresenter())
    ErrorPresenter()(AMsg, Form);
  else
    TfrmError::ShowError(AMsg, Form);
}

void TBackgroundForm::ShowFailure(const std::string& AMsg, const std::exception_ptr& AError) {
  ShowError(UserErrorText(AError, AMsg));
}

void SetBackgroundErrorPresenter(TBackgroundErrorPresenter APresenter) { ErrorPresenter() = std::move(APresenter); }

// ----------------------------------------------------------------- tasks

IUIThreadCall& UIThreadCall() { return QtUIThreadCall(); }

std::shared_ptr<TBackgroundHandle> RunInBG(QWidget* AForm, TCommandButton* AAbortBtn, TBackgroundTask ATask,
                                           TBackgroundDone AOnDone, bool ACallDoneAlways) {
  auto window = std::make_unique<TBackgroundForm>(AForm, AAbortBtn);
  TBackgroundForm* form = window.get();
  auto handle = std::make_shared<TBackgroundHandle>(std::move(window));
  handle->CallDoneAlways = ACallDoneAlways;
  form->DisableControls();
  if (AAbortBtn) {
    form->SaveBtnState(AAbortBtn);
    form->ArmAbortBtn(TBackgroundThread::HandleAbortClick(handle));
  }
  try {
    StartBackgroundTask(handle, std::move(ATask), std::move(AOnDone), QtUIThreadCall());
  } catch (...) {
    form->GiveBack(false);
    throw;
  }
  return handle;
}

bool StopBackgroundTasks(std::chrono::milliseconds ATimeout) {
  TBackgroundRegistry& registry = TBackgroundRegistry::Default();
  registry.StopDelivery();
  registry.AbortAll();
  TQtUIThreadCall& ui = QtUIThreadCall();
  // Calls that workers are blocked in are delivered (and do nothing), so none waits.
  return registry.WaitForWorkers(ATimeout, [&ui] { ui.Pump(); });
}

void ShutDownBackgroundTasks() {
  if (StopBackgroundTasks(std::chrono::seconds(5))) return;
  // A worker still runs (a statement the server never answers): what it holds stays,
  // the remembered parameters are written and the process leaves.
  TParamCache::FreeInstance();
  std::fflush(nullptr);
  ::_exit(0);
}
