#pragma once
// A failed file write in the window's language: which file, and the system's reason
// (no space left, permission denied, ...) when it gave one.
#include <string>

#include "Base/Errors.h"

// The reason of an errno, in the window's language; the system's own text for one
// that has no sentence in the language files.
std::string ErrnoText(int AErrno);
// "<file> could not be written: <reason>." for a failure the system gave a reason for;
// "<file> could not be opened / read: <reason>." for the readers' failures (their
// fixed English framing, the system's text mapped back to its errno); the error's own
// message otherwise.
std::string FileErrorText(const EFileError& AError);
// The same for a file named APath and an errno (0: AFallback is the reason).
std::string FileWriteFailedText(const std::string& APath, int AErrno, const std::string& AFallback);
