#include "AppErrorHandler.h"

#include "Forms/ErrorForm.h"
#include "Forms/ErrorText.h"

void TAppErrorHandler::HandleException(QObject* /*ASender*/, const std::exception& AError) {
  // The dialog's heading says "Error"; the message follows it alone.
  TfrmError::ShowError(UserErrorText(AError));
}
