#include "Core/FileErrorText.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "Base/StrUtils.h"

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

namespace {

// The framings of the readers in Base ("Cannot open file: <path> (<strerror>)"), each
// with the key that words it.
struct TReadFraming {
  std::string_view Prefix;
  const char* Key;
};
constexpr TReadFraming kReadFramings[] = {{"Cannot open file: ", "file.openFailed"},
                                          {"Cannot read file: ", "file.readFailed"}};

// The errno whose system text that is; 0 for none.
int ErrnoOfText(std::string_view AText) {
  for (int e = 1; e < 200; ++e)
    if (AText == std::strerror(e)) return e;
  return 0;
}

// Why a file could not be opened or read.
std::string ReadErrnoText(int AErrno, std::string_view ASystemText) {
  switch (AErrno) {
    case ENOENT: return T("file.errno.noFile");
    case EISDIR: return T("file.errno.isFolder");
    case 0: return std::string(ASystemText) + ".";
    default: return ErrnoText(AErrno);
  }
}

}  // namespace

std::string FileErrorText(const EFileError& AError) {
  const std::string_view message = AError.what();
  for (const TReadFraming& f : kReadFramings) {
    if (!StrUtils::StartsWith(message, f.Prefix) || !StrUtils::EndsWith(message, ")")) continue;
    const std::string_view rest = message.substr(f.Prefix.size(), message.size() - f.Prefix.size() - 1);
    // The system's text holds no parenthesis: the last one opens it.
    const size_t open = rest.rfind(" (");
    if (open == std::string_view::npos) break;
    const std::string_view reason = rest.substr(open + 2);
    return TF(f.Key, {std::string(rest.substr(0, open)), ReadErrnoText(ErrnoOfText(reason), reason)});
  }
  if (AError.Errno == 0 || AError.Path.empty()) return AError.what();
  return FileWriteFailedText(AError.Path, AError.Errno, "");
}
