#pragma once
// The application-wide handler of errors that escape an event handler: the error
// dialog shows what the user reads of the error (worded in the window's language where
// the error carries what it was about: a file, a data set, a server's failure), and the
// program goes on. UI thread.
#include <exception>

class QObject;

class TAppErrorHandler {
 public:
  void HandleException(QObject* ASender, const std::exception& AError);
};
