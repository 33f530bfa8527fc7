/*
 * EncryptString expands the key once per call, pads the text, ciphers each 16-byte block
 * independently in place, and Base64-encodes the bytes. TryDecryptString runs the same path
 * backwards, rejecting the text before any block work when it is not Base64 or not whole blocks.
 * The round helpers in the anonymous namespace all work on the block array itself as the state,
 * and only AesEncryptBlock and AesDecryptBlock call them. The only shared state is the constant
 * tables.
 */
#include "Core/AesCrypt.h"

#include <algorithm>
#include <cstring>

#include "Base/AppPaths.h"
#include "Base/Base64.h"
#include "Base/IniFile.h"

namespace AesCrypt {

namespace {

constexpr uint8_t kSBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

// Index 0 is unused: round constants are numbered from 1.
constexpr uint8_t kRcon[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Built at compile time by inverting kSBox: entry kSBox[i] gets i. This relies on each value
// appearing once in kSBox; any value missing there would leave its entry zero.
struct TInvSBox {
  uint8_t Table[256];
  constexpr TInvSBox() : Table{} {
    for (int i = 0; i < 256; ++i) Table[kSBox[i]] = static_cast<uint8_t>(i);
  }
};
constexpr TInvSBox kInvSBox;

// The state is kept as the block itself: byte k is row k mod 4, column k div 4.
using TState = TAesBlock;

// Multiplies in the 256-element field: shift-and-add, reducing with 0x1b whenever the top bit
// falls off. Example: GFMul(0x80, 2) shifts 0x80 to 0x00, XORs in 0x1b, and returns 0x1b.
uint8_t GFMul(uint8_t a, uint8_t b) {
  uint8_t p = 0;
  while (b) {
    if (b & 1) p ^= a;
    bool high = a & 0x80;
    a = static_cast<uint8_t>(a << 1);
    if (high) a ^= 0x1b;
    b >>= 1;
  }
  return p;
}

void SubBytes(TState& s) {
  for (auto& b : s) b = kSBox[b];
}
void InvSubBytes(TState& s) {
  for (auto& b : s) b = kInvSBox.Table[b];
}

// Row r moves r columns to the left.
void ShiftRows(TState& s) {
  // Works from a copy because every write reads a byte that an earlier write in the same row may
  // already have replaced. Example for row 1, column 0: s[1] takes t[5].
  TState t = s;
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 4; ++c) s[r + 4 * c] = t[r + 4 * ((c + r) % 4)];
}
void InvShiftRows(TState& s) {
  TState t = s;
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 4; ++c) s[r + 4 * ((c + r) % 4)] = t[r + 4 * c];
}

// Each column is the four consecutive bytes from s[4c]. Its bytes are mixed with coefficients 2,
// 3, 1, 1, rotated one place per row.
void MixColumns(TState& s) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = &s[4 * c];
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = GFMul(a0, 2) ^ GFMul(a1, 3) ^ a2 ^ a3;
    col[1] = a0 ^ GFMul(a1, 2) ^ GFMul(a2, 3) ^ a3;
    col[2] = a0 ^ a1 ^ GFMul(a2, 2) ^ GFMul(a3, 3);
    col[3] = GFMul(a0, 3) ^ a1 ^ a2 ^ GFMul(a3, 2);
  }
}
// Coefficients 14, 11, 13 and 9 give the matrix that undoes MixColumns, so decryption restores
// each column exactly.
void InvMixColumns(TState& s) {
  for (int c = 0; c < 4; ++c) {
    uint8_t* col = &s[4 * c];
    uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = GFMul(a0, 14) ^ GFMul(a1, 11) ^ GFMul(a2, 13) ^ GFMul(a3, 9);
    col[1] = GFMul(a0, 9) ^ GFMul(a1, 14) ^ GFMul(a2, 11) ^ GFMul(a3, 13);
    col[2] = GFMul(a0, 13) ^ GFMul(a1, 9) ^ GFMul(a2, 14) ^ GFMul(a3, 11);
    col[3] = GFMul(a0, 11) ^ GFMul(a1, 13) ^ GFMul(a2, 9) ^ GFMul(a3, 14);
  }
}

// Round r reads bytes 16r to 16r+15 of the expanded key, so round 10 uses the last bytes, 160 to
// 175.
void AddRoundKey(TState& s, const TExpandedKey& w, int round) {
  for (int i = 0; i < 16; ++i) s[i] ^= w[16 * round + i];
}

}  // namespace

std::string GetPasswordKey() {
  TIniFile ini(GetAppPaths().ConfigIni());
  std::string key = ini.ReadString("Settings", "PasswordKey", "");
  // An empty value counts as unset: a zero key would make every stored password unreadable.
  return key.empty() ? std::string(kDefaultPasswordKey) : key;
}

// Keys longer than 16 bytes are cut, so two keys sharing their first 16 bytes encrypt alike.
TAesKey PrepareKey(std::string_view key) {
  TAesKey k{};
  std::memcpy(k.data(), key.data(), std::min(key.size(), k.size()));
  return k;
}

TExpandedKey KeyExpansion(const TAesKey& key) {
  TExpandedKey w{};
  std::copy(key.begin(), key.end(), w.begin());
  // Word i is word i-4 XOR a transform of word i-1. The 44 words fill the 176 bytes that rounds 0
  // to 10 read.
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
    if (i % 4 == 0) {
      // As FIPS-197 for the first three bytes; the fourth takes the S-box of the new
      // first byte instead of the old one. Stored passwords depend on it.
      t[0] = kSBox[t[1]] ^ kRcon[i / 4];
      t[1] = kSBox[t[2]];
      t[2] = kSBox[t[3]];
      t[3] = kSBox[t[0]];
    }
    for (int b = 0; b < 4; ++b) w[4 * i + b] = w[4 * (i - 4) + b] ^ t[b];
  }
  return w;
}

void AesEncryptBlock(TAesBlock& s, const TExpandedKey& w) {
  AddRoundKey(s, w, 0);
  for (int round = 1; round <= 9; ++round) {
    SubBytes(s);
    ShiftRows(s);
    MixColumns(s);
    AddRoundKey(s, w, round);
  }
  SubBytes(s);
  ShiftRows(s);
  AddRoundKey(s, w, 10);
}

// Undoes AesEncryptBlock step by step in reverse order. The round key is removed before
// InvMixColumns because encryption added it after MixColumns.
void AesDecryptBlock(TAesBlock& s, const TExpandedKey& w) {
  AddRoundKey(s, w, 10);
  for (int round = 9; round >= 1; --round) {
    InvShiftRows(s);
    InvSubBytes(s);
    AddRoundKey(s, w, round);
    InvMixColumns(s);
  }
  InvShiftRows(s);
  InvSubBytes(s);
  AddRoundKey(s, w, 0);
}

std::string PadPKCS7(std::string_view data, size_t blockSize) {
  // Always appends at least one byte. A 5-byte text gets 11 bytes of value 11; a 16-byte text gets
  // a whole extra block of 16s.
  size_t n = blockSize - data.size() % blockSize;
  std::string out(data);
  out.append(n, static_cast<char>(n));
  return out;
}

// Checks every padding byte before resize, so a false return leaves data as it was. Example: a
// text ending in three bytes of value 3 loses those three.
bool UnpadPKCS7(std::string& data) {
  if (data.empty()) return false;
  size_t n = static_cast<uint8_t>(data.back());
  if (n < 1 || n > 16 || n > data.size()) return false;
  for (size_t i = data.size() - n; i < data.size(); ++i)
    if (static_cast<uint8_t>(data[i]) != n) return false;
  data.resize(data.size() - n);
  return true;
}

namespace {
template <typename Fn>
void ForEachBlock(std::string& data, Fn&& fn) {
  // A trailing part shorter than 16 bytes is left untouched. The callers here pass only whole
  // blocks: padded text, or decoded text already checked with size % 16.
  for (size_t off = 0; off + 16 <= data.size(); off += 16) {
    TAesBlock b;
    std::memcpy(b.data(), data.data() + off, 16);
    fn(b);
    std::memcpy(data.data() + off, b.data(), 16);
  }
}
}  // namespace

std::string EncryptString(std::string_view plain, std::string_view key) {
  if (plain.empty()) return "";
  const TExpandedKey w = KeyExpansion(PrepareKey(key));
  std::string data = PadPKCS7(plain);
  ForEachBlock(data, [&w](TAesBlock& b) { AesEncryptBlock(b, w); });
  return Base64::Encode(data);
}

std::optional<std::string> TryDecryptString(std::string_view cipher, std::string_view key) {
  // An empty cipher yields an empty string, not nullopt, so an empty stored password still counts
  // as decrypted.
  if (cipher.empty()) return std::string();
  const TExpandedKey w = KeyExpansion(PrepareKey(key));
  std::optional<std::string> data = Base64::Decode(cipher);
  if (!data || data->empty() || data->size() % 16 != 0) return std::nullopt;
  ForEachBlock(*data, [&w](TAesBlock& b) { AesDecryptBlock(b, w); });
  if (!UnpadPKCS7(*data)) return std::nullopt;
  return data;
}

std::string DecryptString(std::string_view cipher, std::string_view key) {
  // Every failure also becomes an empty string here, so callers cannot tell it from an empty
  // password. TryDecryptString keeps the two apart.
  return TryDecryptString(cipher, key).value_or(std::string());
}

}  // namespace AesCrypt
