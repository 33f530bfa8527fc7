#include "Base/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, Cp936ToUtf8ReadsGbkAndRefusesWhatIsNot) {
  const struct {
    std::string_view In;
    std::optional<std::string> Out;
  } cases[] = {
      {"templates\\\xD4\xC2\xB1\xA8.txt", "templates\\月报.txt"},
      {"plain ascii", "plain ascii"},
      {"", ""},
      {"\x80", "€"},                        // the code page's one-byte euro sign
      {"\xB1\xED\x81\x5C", "表乗"},          // a second byte that is a backslash
      {"\xFF\xFE.txt", std::nullopt},       // no lead byte
      {"u\xC3\x28.txt", std::nullopt},      // no second byte
      {"cut \xD4", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.In));
    EXPECT_EQ(Cp936ToUtf8(c.In), c.Out);
  }
}
