/*
 * Tests the conversion of Chinese text to pinyin initials, both as upper-case initials and as a
 * joined lower-case form, with "?" for any character outside the covered table.
 */
#include <gtest/gtest.h>

#include "Core/PinyinUtils.h"

// The first two strings hold characters at the start and end of each initial's group; the others
// are characters whose initial is listed separately from their place in the table.
TEST(Pinyin, GroupStartsEndsAndExceptions) {
  EXPECT_EQ(ChineseToPinyinInitials("啊芭擦搭蛾发噶哈击喀垃妈拿哦啪期然撒塌挖昔压匝"), "ABCDEFGHJKLMNOPQRSTWXYZ");
  EXPECT_EQ(ChineseToPinyinInitials("骏阔络穆诺沤瀑群弱所唾误迅孕座"), "JKLMNOPQRSTWXYZ");
  EXPECT_EQ(ChineseToPinyinInitials("槛咯傀茄炔伺厦畜吁曾轧辗椎"), "KGGJGCSCXCYNC");
  EXPECT_EQ(ChineseToPinyinInitials("辟泊长匙脯蛤"), "PPZSPH");
}

// Latin text is upper-cased in the initials and kept as it is in the joined form, where "_" goes
// before each converted character after the first, so "a中b" gives "a_zb".
TEST(Pinyin, Texts) {
  struct Case { const char* in; const char* initials; const char* joined; };
  const Case cases[] = {
      {"中国abc", "ZGABC", "z_gabc"},
      {"中国", "ZG", "z_g"},
      {"a中b", "AZB", "a_zb"},
      {"é", "?", "?"},
      {"", "", ""},
      {"Sales 2026", "SALES 2026", "Sales 2026"},
      {"丂", "?", "?"},          // outside GB2312 level 1
      {"亍", "?", "?"},          // level 2 (lead byte 0xD8 and up)
      {"😀", "??", "?_?"},       // outside the BMP: two code units
      {"，", "?", "?"},          // full-width punctuation
      {"销售额", "XSE", "x_s_e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChineseToPinyinInitials(c.in), c.initials) << c.in;
    EXPECT_EQ(ChineseToPinyin(c.in), c.joined) << c.in;
  }
  // The offset is the character's position in the level-1 table, and -1 for any character outside
  // it.
  EXPECT_EQ(UnicodeToGB2312Offset(u'啊'), 0);
  EXPECT_EQ(UnicodeToGB2312Offset(u'座'), 3754);
  EXPECT_EQ(UnicodeToGB2312Offset(u'a'), -1);
}
