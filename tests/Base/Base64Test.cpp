/*
 * Checks Base64 against the RFC 4648 vectors, all 256 byte values and a list of malformed texts,
 * which Decode refuses with an empty optional.
 */
#include <gtest/gtest.h>

#include "Base/Base64.h"

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(Base64::Encode(plain), text);
    auto back = Base64::Decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  EXPECT_EQ(Base64::Decode(Base64::Encode(all)).value(), all);
  // "//4=" pins the standard alphabet with '/', not the URL-safe one.
  EXPECT_EQ(Base64::Encode("\xff\xfe"), "//4=");
}

TEST(Base64, RejectsMalformedText) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "====", "=Zm9", "Zg==Zg==", "Zm9v!", "Zm-v", "Zm9vY", "Zg=a"})
    EXPECT_FALSE(Base64::Decode(bad).has_value()) << bad;
  // Whitespace at the start, middle and end is skipped before decoding.
  EXPECT_EQ(Base64::Decode(" Zm9v\r\nYmFy\t").value(), "foobar");
}
