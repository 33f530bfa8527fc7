#pragma once
// File helpers: whole-file reads and crash-safe writes.
#include <string>
#include <sys/types.h>

namespace FileUtils {

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Reads the whole file; throws std::runtime_error naming the file when it cannot.
std::string ReadFile(const std::string& path);
// Writes data to a temporary file in the same folder and renames it over path, so a
// crash or a failed write never leaves half a file. Throws std::runtime_error naming
// the file on failure; the old file is then untouched.
void WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode = 0644);
// Appends a trailing '/' when missing.
std::string IncludeTrailingSlash(const std::string& dir);

}  // namespace FileUtils
