#include "Core/PinyinUtils.h"

#include <array>
#include <cerrno>
#include <iconv.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kLevel1Count = 3755;  // lead bytes 0xB0..0xD7, the last row ending at 0xF9

// The letter of each level-1 hanzi. Level 1 is ordered by pinyin, so the table is runs
// of one letter from each group's first character, with single polyphone exceptions.
std::array<char, kLevel1Count> BuildInitialTable() {
  struct TGroup { int First; char Letter; };
  static const TGroup groups[] = {
      {0, 'A'},     {36, 'B'},    {220, 'C'},   {453, 'D'},   {637, 'E'},   {659, 'F'},
      {784, 'G'},   {939, 'H'},   {1120, 'J'},  {1415, 'K'},  {1515, 'L'},  {1763, 'M'},
      {1914, 'N'},  {1995, 'O'},  {2003, 'P'},  {2125, 'Q'},  {2282, 'R'},  {2341, 'S'},
      {2627, 'T'},  {2783, 'W'},  {2903, 'X'},  {3126, 'Y'},  {3432, 'Z'},
  };
  struct TException { int Offset; char Letter; };
  // Characters whose common reading starts with another letter than their group's
  // (辟 泊 长 匙 脯 蛤 槛 咯 傀 茄 炔 伺 厦 畜 吁 曾 轧 辗 椎).
  static const TException exceptions[] = {
      {150, 'P'},  {207, 'P'},  {285, 'Z'},  {336, 'S'},  {763, 'P'},  {833, 'H'},  {1214, 'K'},
      {1418, 'G'}, {1503, 'G'}, {2210, 'J'}, {2273, 'G'}, {2574, 'C'}, {2948, 'S'}, {3090, 'C'},
      {3374, 'X'}, {3471, 'C'}, {3477, 'Y'}, {3500, 'N'}, {3686, 'C'},
  };
  std::array<char, kLevel1Count> table{};
  size_t g = 0;
  for (int i = 0; i < kLevel1Count; ++i) {
    while (g + 1 < std::size(groups) && groups[g + 1].First <= i) ++g;
    table[size_t(i)] = groups[g].Letter;
  }
  for (const auto& e : exceptions) table[size_t(e.Offset)] = e.Letter;
  return table;
}

// Unicode (BMP) to level-1 offset, built once through iconv: an iconv descriptor is
// not thread-safe, and one conversion per character would be slow.
const std::unordered_map<char16_t, int32_t>& OffsetMap() {
  static const std::unordered_map<char16_t, int32_t> map = [] {
    std::unordered_map<char16_t, int32_t> m;
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    if (cd == iconv_t(-1)) cd = iconv_open("UTF-16LE", "GBK");
    if (cd == iconv_t(-1)) return m;
    m.reserve(kLevel1Count * 2);
    for (int off = 0; off < kLevel1Count; ++off) {
      char in[2] = {char(0xB0 + off / 94), char(0xA1 + off % 94)};
      char out[8];
      char* ip = in;
      char* op = out;
      size_t il = 2, ol = sizeof out;
      if (iconv(cd, &ip, &il, &op, &ol) != size_t(-1) && op - out == 2) {
        char16_t u = char16_t(uint8_t(out[0]) | (uint8_t(out[1]) << 8));
        m.emplace(u, off);
      }
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return m;
  }();
  return map;
}

// UTF-8 to UTF-16 code units; an invalid byte becomes one unit that maps to "?".
std::vector<char16_t> ToUtf16(const std::string& s) {
  std::vector<char16_t> units;
  units.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = uint8_t(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else { units.push_back(0xFFFD); ++i; continue; }
    if (i + n > s.size()) { units.push_back(0xFFFD); ++i; continue; }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = uint8_t(s[i + k]);
      if ((cc & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) { units.push_back(0xFFFD); ++i; continue; }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(char16_t(0xD800 + (cp >> 10)));
      units.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      units.push_back(char16_t(cp));
    }
  }
  return units;
}

}  // namespace

int32_t UnicodeToGB2312Offset(char16_t unit) {
  const auto& m = OffsetMap();
  auto it = m.find(unit);
  return it == m.end() ? -1 : it->second;
}

char GetPinyinInitial(char16_t unit) {
  if (unit < 127) return (unit >= 'a' && unit <= 'z') ? char(unit - 32) : char(unit);
  static const std::array<char, kLevel1Count> table = BuildInitialTable();
  int32_t off = UnicodeToGB2312Offset(unit);
  if (off < 0 || off >= kLevel1Count) return '?';
  return table[size_t(off)];
}

std::string ChineseToPinyinInitials(const std::string& s) {
  std::string r;
  for (char16_t u : ToUtf16(s)) {
    if (u < 128)
      r.push_back((u >= 'a' && u <= 'z') ? char(u - 32) : char(u));
    else
      r.push_back(GetPinyinInitial(u));
  }
  return r;
}

std::string ChineseToPinyin(const std::string& s) {
  std::string r;
  for (char16_t u : ToUtf16(s)) {
    if (u < 128) {
      r.push_back(char(u));
      continue;
    }
    if (!r.empty()) r.push_back('_');
    char c = GetPinyinInitial(u);
    r.push_back((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
  }
  return r;
}
