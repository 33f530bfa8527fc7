/*
 * Checks the size text: plain bytes below 1024, then KB and MB with one decimal and no larger
 * unit, negative sizes empty, and a point as the decimal separator even under a comma locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "Core/FileSizeText.h"

TEST(FileSizeText, Units) {
  struct TCase {
    int64_t Size;
    const char* Text;
  };
  const TCase cases[] = {
      {-1, ""},           {0, "0 B"},           {1023, "1023 B"},         {1024, "1.0 KB"},
      {1536, "1.5 KB"},   {10240, "10.0 KB"},   {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},
      {5767168, "5.5 MB"}, {int64_t(3) << 40, "3145728.0 MB"},
  };
  for (const TCase& c : cases) EXPECT_EQ(FormatFileSize(c.Size), c.Text) << c.Size;
}

TEST(FileSizeText, DecimalPointWhateverTheLocale) {
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  const std::string text = FormatFileSize(1536);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, "1.5 KB");
}
