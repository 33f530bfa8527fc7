/*
 * Converts bytes to standard padded Base64 and back. Encoding packs three bytes into four six-bit
 * alphabet indexes. Decoding looks each character up in a table built at compile time and collects
 * four sextets into three bytes. It refuses malformed input as a whole rather than returning part
 * of it.
 */
#include "Base/Base64.h"

#include <array>
#include <cstdint>

namespace Base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte outside the alphabet maps to -1, which Decode refuses.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

bool IsSkippedBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string Encode(std::string_view bytes) {
  std::string out;
  // Four characters for each started group of three bytes, so 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes give two or three characters, filled to four with "=".
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int count = 0;    // characters in the current quantum
  int padding = 0;  // "=" seen so far; nothing but "=" and blanks may follow the first
  for (char c : text) {
    if (IsSkippedBlank(c)) continue;
    if (c == '=') {
      // Padding may only complete the third or fourth place of a quantum.
      if (count < 2) return std::nullopt;
      ++padding;
      ++count;
      // A padded quantum holds two or three real sextets. With two, acc has 12 bits and its top 8
      // are the byte: sextets 16 and 16 make 1040, and 1040 >> 4 is 65. With three, its 18 bits
      // give two bytes.
      if (count == 4) {
        if (padding > 2) return std::nullopt;
        if (padding == 2) out += char(acc >> 4 & 0xFF);
        else {
          out += char(acc >> 10 & 0xFF);
          out += char(acc >> 2 & 0xFF);
        }
        count = 0;
        acc = 0;
      }
      continue;
    }
    int8_t v = kDecode[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return std::nullopt;
    acc = acc << 6 | uint32_t(v);
    if (++count == 4) {
      out += char(acc >> 16 & 0xFF);
      out += char(acc >> 8 & 0xFF);
      out += char(acc & 0xFF);
      count = 0;
      acc = 0;
    }
  }
  // An unfinished quantum, such as three characters without padding, gives no value.
  if (count != 0) return std::nullopt;
  return out;
}

}  // namespace Base64
