#pragma once
// The background connection test of the data-source page and editor: the manager's
// TestConnection on a worker behind the form's progress panel, then one message: the
// table count, or the failure with its reason (the driver's or the server's text).
// Each test has its own record and count, so an aborted test's late end touches
// nothing of a newer one. UI thread only.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "Core/DataSourceMgr.h"

class TBackgroundHandle;
class TProgressPanel;

class TConnectionTest {
 public:
  // AFailedKey and ASuccessKey: the messages' translation keys (the success text takes
  // the table count; ASuccessKey + "One" is the text for one table). The form and its
  // panel outlive this object.
  TConnectionTest(QWidget* AForm, TProgressPanel* APanel, const char* AFailedKey, const char* ASuccessKey);

  bool Running() const { return FHandle != nullptr; }
  // A missing manager counts as a test that made no connection.
  void Start(TDataSourceMgr* AMgr, TDataSourceInfo AInfo);
  // The running test abandoned and the panel hidden; its end shows nothing. With
  // AForget the test is forgotten at once, so that a new one may start meanwhile.
  void Abort(bool AForget);

 private:
  struct TTask {
    TDataSourceInfo Info;
    int32_t TableCount = -1;
    std::string Error;     // why connecting failed, as the driver said it
    bool Aborted = false;  // set on the UI thread only
  };
  void Done(const std::shared_ptr<TBackgroundHandle>& AHandle, const TTask& ATask);

  QWidget* FForm;
  TProgressPanel* FPanel;
  const char* FFailedKey;
  const char* FSuccessKey;
  std::shared_ptr<TBackgroundHandle> FHandle;
  std::shared_ptr<TTask> FTask;
};
