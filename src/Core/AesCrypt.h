#pragma once
// The password cipher of the configuration database and the backup archive: AES-128
// in ECB mode with PKCS#7 padding, written as Base64. Its key expansion differs from
// FIPS-197 in the last byte of every fourth word (see KeyExpansion); passwords stored
// by earlier releases were encrypted that way, so the variant is part of the format.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace AesCrypt {

using TAesKey = std::array<uint8_t, 16>;
using TExpandedKey = std::array<uint8_t, 176>;  // w[0]..w[43], four bytes each
using TAesBlock = std::array<uint8_t, 16>;

// The key used when "config.ini" has no [Settings] PasswordKey.
inline constexpr std::string_view kDefaultPasswordKey = "Vorn8Lapt#Kiwu5Q";

// The password key: "config.ini" beside the executable, section "Settings", key
// "PasswordKey"; the built-in value when the file or the key is absent or empty.
std::string GetPasswordKey();

// The first 16 bytes of the key's UTF-8 text, padded with zero bytes.
TAesKey PrepareKey(std::string_view key);
TExpandedKey KeyExpansion(const TAesKey& key);

void AesEncryptBlock(TAesBlock& block, const TExpandedKey& w);
void AesDecryptBlock(TAesBlock& block, const TExpandedKey& w);

// Appends 1 to 16 bytes, each holding the count.
std::string PadPKCS7(std::string_view data, size_t blockSize = 16);
// Strips well-formed padding; false (and data untouched) when the padding is not
// 1 to 16 bytes that all hold the count.
bool UnpadPKCS7(std::string& data);

// Empty text for empty Plain.
std::string EncryptString(std::string_view plain, std::string_view key);
// Empty text for empty input, text that is not Base64, a length that is not a whole
// number of blocks, or padding that does not check out.
std::string DecryptString(std::string_view cipher, std::string_view key);
// DecryptString that tells a text which did not decrypt (not Base64, not whole blocks,
// padding that does not check out) from an empty one: nullopt then.
std::optional<std::string> TryDecryptString(std::string_view cipher, std::string_view key);

}  // namespace AesCrypt
