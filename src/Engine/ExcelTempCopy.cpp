/*
 * Makes and removes a byte-for-byte copy of a workbook in the system temporary folder.
 * MakeTempWorkbookCopy names the copy with a random GUID, creates it exclusively, streams the
 * source into it through CopyFd and unlinks it again if the copy fails. DeleteTempWorkbookCopy
 * removes the copy afterwards.
 */
#include "Engine/ExcelTempCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// A random GUID in its usual text form without braces (upper-case hex).
std::string NewGuidText() {
  std::random_device rd;
  std::array<uint8_t, 16> b{};
  for (size_t i = 0; i < b.size(); i += 4) {
    uint32_t v = rd();
    std::memcpy(&b[i], &v, 4);
  }
  // These are the version and variant bits of a random GUID: the high nibble of byte 6 becomes 4
  // and the top two bits of byte 8 become 10.
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += hex[b[i] >> 4];
    s += hex[b[i] & 15];
  }
  return s;
}

bool CopyFd(int in, int out) {
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take fewer bytes than asked, so the loop runs until the whole chunk is out;
    // EINTR retries.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

std::string MakeTempWorkbookCopy(const std::string& ASource) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return "";
  int in = open(ASource.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return "";
  std::string result;
  // Up to 8 names are tried. Only a name collision (EEXIST) tries again; any other open error, or
  // a finished copy, ends the loop.
  for (int attempt = 0; attempt < 8 && result.empty(); ++attempt) {
    std::string path = (dir / ("xlsx_" + NewGuidText() + ".xlsx")).string();
    // O_EXCL and O_NOFOLLOW mean an existing file or link at that path is never reused or
    // followed.
    int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    bool ok = CopyFd(in, out);
    // A failing close counts as a failed copy, so the partial file is unlinked.
    if (close(out) != 0) ok = false;
    if (ok) result = path;
    else unlink(path.c_str());
    break;
  }
  close(in);
  return result;
}

void DeleteTempWorkbookCopy(const std::string& APath) {
  if (!APath.empty()) unlink(APath.c_str());
}
