#pragma once
// Every exception type of the program. Each layer throws these with fixed English
// messages (a client's or a file's own text after a fixed prefix); a form catches and
// shows them. A separate type exists only where some caller acts on the difference.
#include <stdexcept>

// A driver failure; the message is the one the user sees (never a password or a whole
// connection text).
struct EDBError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A failure that left the database untouched: not connected, the statement could not be
// prepared or sent, or it was refused before it ran. Only these are tried a second time.
struct EDBNotRun : EDBError {
  using EDBError::EDBError;
};

// Connection failures are EDBError. A statement the server rejected, or one that ran
// and gave no rows, is EDBStatementError: raised at once, never sent again. A statement
// that could not be run because the connection is gone is EDBNotRun, which
// RunWithRetry (DBBase.h) answers with one reconnect and a second attempt.
class EDBStatementError : public EDBError {
 public:
  using EDBError::EDBError;
};

class ESqliteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A field value that had to be read as a number but is not one.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every failure of the spreadsheet layer: a fixed English message.
class ESpreadsheetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the formula scanner (bad characters, numbers, strings).
class EExprScanner : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by the formula parser, the function table and the postfix rebuild.
class EExprParser : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised for a part that is malformed or carries a DTD.
class EXmlPartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised for packages that are not zip files, hold unsafe names or are too large.
class EZipPackageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A report run that failed: the message is the text the user sees (translated framing,
// then the technical cause).
class EReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
