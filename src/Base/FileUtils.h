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
// WriteFileAtomic in two halves, for many files at once: StageFile writes the content
// to a new temporary file beside path (synced to disk when sync is true) and returns its
// name, replacing nothing yet; CommitStagedFile renames it over path (and removes it
// when that fails). Between the two, one SyncFileSystem makes a whole batch of staged
// files durable. Both throw EFileError naming path, as WriteFileAtomic does.
std::string StageFile(const std::string& path, const std::function<int(int fd)>& write, mode_t mode, bool sync);
void CommitStagedFile(const std::string& staged, const std::string& path);
// Writes everything cached for the file system that holds path to disk.
void SyncFileSystem(const std::string& path);
// Copies the whole file source into the open file fd, from its position on: 0, or the
// errno of a failed write. A source that cannot be opened or read raises EFileError
// naming it, as ReadFile does. Memory use does not grow with the file.
int CopyFileInto(const std::string& source, int fd);
// WriteFileAtomic for files that hold the user's values or secrets: mode 0600, or the
// existing file's own mode where that is stricter (a file the user made 0400 stays so).
void WritePrivateFileAtomic(const std::string& path, const std::string& data);
// That mode for a file about to replace path.
mode_t PrivateFileMode(const std::string& path);
// Moves a damaged file aside as path + ".bad", or path + ".2.bad", ".3.bad", ... when
// that name is taken, so an earlier copy is never replaced. The copy gets mode 0600 at
// most. Returns the new name; empty when the file could not be kept (it is then left
// where it was).
std::string KeepAsBadFile(const std::string& path);
// Appends a trailing '/' when missing.
std::string IncludeTrailingSlash(const std::string& dir);

}  // namespace FileUtils
