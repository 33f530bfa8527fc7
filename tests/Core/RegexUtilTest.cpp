#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/RegexUtil.h"
#include "fuzz/ScanReference.h"

namespace {

// Text pieces that meet at every kind of edge: invalid bytes (a lone continuation byte,
// a cut-short sequence, an overlong form, a surrogate, 0xFF), characters of two to
// four bytes, line breaks and the markers' own characters.
const char* const kPieces[] = {"a",     "b",    " ",      "\n",       "{%=",  "%}",   "{%",  "x",
                               "\x80",  "\xE4\xB8", "\xC0\xAF", "\xED\xA0\x80", "\xFF", "é",  "销",
                               "\xF0\x9F\x98\x80", "$", "{", "}", "_1", "-"};

const char* const kPatterns[] = {
    R"(\{%=\s*([\s\S]+?)\s*%\})",
    R"(\$\{([A-Za-z_\x{4E00}-\x{9FFF}][A-Za-z0-9_\x{4E00}-\x{9FFF}-]*)\})",
    R"(x*)",
    R"(\b)",
    R"(^|$)",
    R"((?m)^a|b$)",
    R"((?<=a)b|(?<!b)x)",
    R"(.)",
    R"([^a]+)",
    R"(\w+(?=\s))",
    R"(\B|a*|(?=b)|\z)",
};

std::string Show(const std::string& s) {
  std::string r;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) r += char(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      r += buf;
    }
  }
  return r;
}

void ExpectSameAsReference(const char* APattern, const std::string& ASubject) {
  TRegex re(APattern);
  auto want = ScanReference::FindAll(APattern, ASubject);
  ASSERT_TRUE(want);
  EXPECT_EQ(re.FindAll(ASubject), *want) << APattern << " on \"" << Show(ASubject) << "\"";
}

// The matches are those of PCRE2's invalid-UTF mode, whether the text is valid UTF-8
// or not, and wherever the invalid bytes stand.
TEST(RegexUtil, FindAllMatchesAsPcre2InvalidUtfMode) {
  const std::string fixed[] = {"",
                               "{%= a %}\n{%= b %}",
                               "\xFF{%= a %}",
                               "{%= a %}\xFF",
                               "{%= a \xFF b %} {%= c %}",
                               "a\xFF",
                               "\xFF" "a",
                               "ab\xFF\xFE" "ba\n",
                               "${名称} ${a\x80}",
                               "\xE4\xB8{%= 销售 %}\xE4"};
  for (const char* p : kPatterns)
    for (const std::string& s : fixed) ExpectSameAsReference(p, s);

  std::mt19937 rng(38);
  for (int round = 0; round < 400; ++round) {
    std::string s;
    for (int k = int(rng() % 12); k > 0; --k) s += kPieces[rng() % std::size(kPieces)];
    for (const char* p : kPatterns) ExpectSameAsReference(p, s);
  }
}

TEST(RegexUtil, GroupOffsetsAndUnsetGroups) {
  TRegex re("(a)|(b)");
  auto m = re.FindAll("\xFF" "b");
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], std::make_pair(size_t(1), size_t(2)));
  EXPECT_EQ(m[0][1].first, TRegex::npos);
  EXPECT_EQ(m[0][2], std::make_pair(size_t(1), size_t(2)));
}

}  // namespace
