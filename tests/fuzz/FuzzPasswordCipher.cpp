// Password decryption and Base64 decoding on arbitrary text: no read past a buffer,
// and whatever decrypts must encrypt back to a text that decrypts the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Core/AesCrypt.h"
#include "Base/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string s(reinterpret_cast<const char*>(data), size);
  const std::string key(AesCrypt::kDefaultPasswordKey);
  std::string plain = AesCrypt::DecryptString(s, key);
  if (!plain.empty() && AesCrypt::DecryptString(AesCrypt::EncryptString(plain, key), key) != plain) std::abort();
  if (auto bytes = Base64::Decode(s))
    if (Base64::Decode(Base64::Encode(*bytes)) != bytes) std::abort();
  if (AesCrypt::DecryptString(AesCrypt::EncryptString(s, s), s) != s) std::abort();
  return 0;
}
