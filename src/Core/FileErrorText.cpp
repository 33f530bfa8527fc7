#include "Core/FileErrorText.h"

#include <cerrno>
#include <cstring>

#include "Core/Translator.h"

std::string ErrnoText(int AErrno) {
  switch (AErrno) {
    case ENOSPC: return T("file.errno.noSpace");
    case EDQUOT: return T("file.errno.quota");
    case EACCES:
    case EPERM: return T("file.errno.denied");
    case EROFS: return T("file.errno.readOnly");
    case ENAMETOOLONG: return T("file.errno.nameTooLong");
    case ENOENT:
    case ENOTDIR: return T("file.errno.noFolder");
    case EFBIG: return T("file.errno.tooLarge");
    case EIO: return T("file.errno.io");
    default: return std::string(std::strerror(AErrno)) + ".";
  }
}

std::string FileWriteFailedText(const std::string& APath, int AErrno, const std::string& AFallback) {
  return TF("file.writeFailed", {APath, AErrno ? ErrnoText(AErrno) : AFallback});
}

std::string FileErrorText(const EFileError& AError) {
  if (AError.Errno == 0 || AError.Path.empty()) return AError.what();
  return FileWriteFailedText(AError.Path, AError.Errno, "");
}
