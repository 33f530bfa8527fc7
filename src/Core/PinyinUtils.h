#pragma once
// Pinyin initials of Chinese text, for list searches typed in Latin letters and for
// naming data-set columns. Covers the GB2312 level-1 hanzi (code page 936).
#include <cstdint>
#include <string>

// Offset 0..3754 of a GB2312 level-1 hanzi, or -1 for anything else.
int32_t UnicodeToGB2312Offset(char16_t unit);
// ASCII below 127 upper-cased; a level-1 hanzi's initial; "?" otherwise.
char GetPinyinInitial(char16_t unit);
// "中国abc" gives "ZGABC".
std::string ChineseToPinyinInitials(const std::string& s);
// Lower-case initials joined by "_": "中国" gives "z_g", "a中b" gives "a_zb".
std::string ChineseToPinyin(const std::string& s);
