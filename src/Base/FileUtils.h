#pragma once
// File helpers: whole-file reads and crash-safe writes.
#include <functional>
#include <string>
#include <sys/types.h>

#include "Base/Errors.h"

namespace FileUtils {

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Reads the whole file; throws EFileError naming the file when it cannot.
std::string ReadFile(const std::string& path);
// Writes data to a temporary file in the same folder and renames it over path, so a
// crash or a failed write never leaves half a file. Throws EFileError naming
// the file on failure; the old file is then untouched.
void WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode = 0644);
// The same with the content written by write to the open temporary file (it may
// seek in it): 0, or the errno of a failure. An exception from write also leaves the
// old file untouched.
void WriteFileAtomic(const std::string& path, const std::function<int(int fd)>& write, mode_t mode = 0644);
// WriteFileAtomic for files that hold the user's values or secrets: mode 0600, or the
// existing file's own mode where that is stricter (a file the user made 0400 stays so).
void WritePrivateFileAtomic(const std::string& path, const std::string& data);
// Moves a damaged file aside as path + ".bad", or path + ".2.bad", ".3.bad", ... when
// that name is taken, so an earlier copy is never replaced. The copy gets mode 0600 at
// most. Returns the new name; empty when the file could not be kept (it is then left
// where it was).
std::string KeepAsBadFile(const std::string& path);
// Appends a trailing '/' when missing.
std::string IncludeTrailingSlash(const std::string& dir);

}  // namespace FileUtils
