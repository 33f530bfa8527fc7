#include "Base/CodePage.h"

#include <iconv.h>

namespace {

// One descriptor per call: an iconv descriptor is not thread-safe, and names are few.
class TIconv {
 public:
  TIconv() {
    FCd = iconv_open("UTF-8", "CP936");
    if (FCd == iconv_t(-1)) FCd = iconv_open("UTF-8", "GBK");
  }
  ~TIconv() {
    if (FCd != iconv_t(-1)) iconv_close(FCd);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;
  bool Ok() const { return FCd != iconv_t(-1); }
  iconv_t Get() const { return FCd; }

 private:
  iconv_t FCd;
};

}  // namespace

std::optional<std::string> Cp936ToUtf8(std::string_view AText) {
  TIconv cd;
  if (!cd.Ok()) return std::nullopt;
  // No byte of the code page becomes more than 3 bytes of UTF-8 (its one-byte euro sign).
  std::string out(AText.size() * 3 + 4, '\0');
  char* in = const_cast<char*>(AText.data());
  size_t inLeft = AText.size();
  char* at = out.data();
  size_t outLeft = out.size();
  if (iconv(cd.Get(), &in, &inLeft, &at, &outLeft) == size_t(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}
