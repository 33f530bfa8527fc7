/*
 * Wraps POSIX calls for whole-file reads and crash-safe replacement of files. Every atomic write
 * goes through StageFile, which writes into a mkstemp temporary beside the target, and then
 * CommitStagedFile, which renames that temporary over the target. The string overload of
 * WriteFileAtomic only supplies a write loop as the callback. Failures surface as EFileError
 * carrying the path and errno, and each failure after the temporary exists closes and unlinks it,
 * so the old file stays as it was. KeepAsBadFile moves a damaged file aside under a numbered
 * ".bad" name, and copies then unlinks it where renameat2 cannot refuse to replace.
 */
#include "Base/FileUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtils {

bool FileExists(const std::string& path) {
  struct stat st;
  // stat follows symlinks, so a symlink to a regular file counts, while a directory or a missing
  // path gives false.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFileError("Cannot open file: " + path + " (" + std::strerror(errno) + ")");
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      int err = errno;
      ::close(fd);
      throw EFileError("Cannot read file: " + path + " (" + std::strerror(err) + ")");
    }
    // Zero means end of file. A 102400-byte file takes reads of 65536 and 36864 bytes, then this
    // zero.
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return data;
}

void WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  WriteFileAtomic(
      path,
      [&](int fd) {
        size_t off = 0;
        while (off < data.size()) {
          // write may take fewer bytes than asked, so the loop resumes at off. Returning errno
          // instead of throwing lets StageFile remove the temporary before reporting.
          ssize_t n = ::write(fd, data.data() + off, data.size() - off);
          if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
          }
          off += size_t(n);
        }
        return 0;
      },
      mode);
}

namespace {
[[noreturn]] void WriteFailed(const std::string& path, int err) {
  throw EFileError("Cannot write file: " + path + " (" + std::strerror(err) + ")", path, err);
}
}  // namespace

std::string StageFile(const std::string& path, const std::function<int(int fd)>& write, mode_t mode, bool sync) {
  // mkstemp fills in the X's in place. Because the temporary sits in path's own directory, the
  // later rename stays on one file system.
  std::string tmp = path + ".tmpXXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) WriteFailed(path, errno);
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    WriteFailed(path, err);
  };
  // mkstemp creates the file as 0600. Setting the mode before any content means the file never
  // appears under path with other permissions.
  if (::fchmod(fd, mode) != 0) fail(errno);
  int written = 0;
  // The callback may throw; the temporary is removed and the same exception passes on.
  try {
    written = write(fd);
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  if (written != 0) fail(written);
  // With sync false, durability is left to a later SyncFileSystem.
  if (sync && ::fsync(fd) != 0) fail(errno);
  // close can report deferred write errors, so its failure also discards the temporary.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    WriteFailed(path, err);
  }
  return tmp;
}

void CommitStagedFile(const std::string& staged, const std::string& path) {
  // The rename replaces path in one step, so readers see either the old or the new content. On
  // failure the staged file is removed so temporaries do not pile up.
  if (::rename(staged.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(staged.c_str());
    WriteFailed(path, err);
  }
}

void SyncFileSystem(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) WriteFailed(path, errno);
  // syncfs flushes the whole file system holding path, so one call covers a batch of staged files.
  // errno is captured before close can change it.
  const int rc = ::syncfs(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) WriteFailed(path, err);
}

void WriteFileAtomic(const std::string& path, const std::function<int(int fd)>& write, mode_t mode) {
  CommitStagedFile(StageFile(path, write, mode, true), path);
}

int CopyFileInto(const std::string& source, int fd) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw EFileError("Cannot open file: " + source + " (" + std::strerror(errno) + ")");
  // A buffer as large as the file, up to 1 MiB: many small files must not each pay
  // for clearing a large one.
  struct stat st;
  const size_t chunk = size_t(1) << 20;
  // A 10240-byte file gets a 10241-byte buffer: the first read takes it all and the second returns
  // 0. A 5 MiB file, or a failed fstat, gets 1 MiB.
  const size_t size = ::fstat(in, &st) == 0 && st.st_size >= 0 ? size_t(st.st_size) : chunk;
  std::string buf(std::min(chunk, size + 1), '\0');
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(in);
      throw EFileError("Cannot read file: " + source + " (" + std::strerror(err) + ")");
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf.data() + off, size_t(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(in);
        // A write failure is returned, not thrown, following the 0-or-errno convention of
        // StageFile's write callbacks.
        return err;
      }
      off += w;
    }
  }
  ::close(in);
  return 0;
}

mode_t PrivateFileMode(const std::string& path) {
  mode_t mode = 0600;
  struct stat st;
  // Keeps only the bits set in both modes: an existing 0640 yields 0600, and 0400 yields 0400. A
  // missing file yields 0600.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode &= st.st_mode;
  return mode;
}

void WritePrivateFileAtomic(const std::string& path, const std::string& data) {
  WriteFileAtomic(path, data, PrivateFileMode(path));
}

namespace {
// Creates name exclusively with data: 0, or the errno of the failure (EEXIST when the
// name is taken).
int WriteNewFile(const std::string& name, const std::string& data) {
  // O_EXCL makes any existing name, a symlink included, fail with EEXIST instead of being opened.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is reported as EIO so the loop cannot spin.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(name.c_str());
      return err;
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return err;
  }
  return 0;
}
}  // namespace

std::string KeepAsBadFile(const std::string& path) {
  struct stat st;
  // lstat means a symlink, a directory or a missing path is never moved, and "" is returned.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  bool copy = false;  // the file system cannot rename without replacing
  // Tries ".bad", then ".2.bad" through ".9999.bad"; when every name is taken it returns "".
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
    if (!copy) {
      // RENAME_NOREPLACE: an existing copy is never replaced, even by a racing writer.
      if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) {
        ::chmod(name.c_str(), st.st_mode & 0600);
        return name;
      }
      if (errno == EEXIST) continue;
      // EINVAL or ENOSYS means RENAME_NOREPLACE is unsupported here, so from now on each name is
      // tried by copying.
      if (errno != EINVAL && errno != ENOSYS) return "";
      copy = true;
    }
    std::string data;
    try {
      data = ReadFile(path);
    } catch (const EFileError&) {
      return "";
    }
    // Exclusive creation keeps the same never-replace rule as RENAME_NOREPLACE.
    const int err = WriteNewFile(name, data);
    if (err == EEXIST) continue;
    if (err != 0) return "";
    ::unlink(path.c_str());
    return name;
  }
  return "";
}

std::string IncludeTrailingSlash(const std::string& dir) {
  // An empty dir stays empty instead of becoming "/".
  if (dir.empty() || dir.back() == '/') return dir;
  return dir + "/";
}

}  // namespace FileUtils
