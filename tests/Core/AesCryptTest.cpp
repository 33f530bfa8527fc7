#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Core/AesCrypt.h"
#include "Base/AppPaths.h"
#include "Base/Base64.h"
#include "TestUtil.h"

using namespace AesCrypt;

namespace {

const std::string kKey(kDefaultPasswordKey);

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Runs the independent implementation in tests/tools; one output line per argument
// after the key. All arguments are hex, so nothing needs quoting.
std::vector<std::string> RunReference(const std::vector<std::string>& args) {
  std::string cmd = "python3 '" + SourceDir() + "/tests/tools/aes_variant.py'";
  for (const auto& a : args) cmd += " " + (a.empty() ? std::string("''") : a);
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Text100() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += char('0' + i % 43);
  return s;
}

struct TCipherCase {
  std::string Plain;
  const char* Cipher;  // under the default key
};

const std::vector<TCipherCase>& CipherCases() {
  static const std::vector<TCipherCase> cases = {
      {"", ""},
      {"a", "b9lVK7qqrmPsNaNa/QEHVg=="},
      {"123456789012345", "of9nia1+0yYaMjJzMFPyJQ=="},
      {"1234567890123456", "xeh7m8lOqxDx7L/egfnoIIqgy8F/oA5GhFS28EBr3CU="},
      {"12345678901234567", "xeh7m8lOqxDx7L/egfnoIC+VCj2zp9NxWLYRvA8ljuw="},
      {Text100(),
       "x1BGpoqTpbFWhF2I6zS5FPh2eKFVOKTfaB0FB041mHXTmLrKHEVOVDMLIp/tThwQsPhmqhbwd9t0/vPxkZyNq/F/cNgA9yRx6F96borDeLLVtlS9"
       "ZS6PcgdeI5F5Gvo1pWYOMVlf76ybHguYBMf61g=="},
      {"密码123", "08QvgHKVjH6I0GrNnmQa7Q=="},
      {"secret", "/UQMDbVW8fKuW+85QnRhZA=="},
  };
  return cases;
}

}  // namespace

TEST(AesCrypt, PinnedCipherTextsRoundTrip) {
  for (const auto& c : CipherCases()) {
    EXPECT_EQ(EncryptString(c.Plain, kKey), c.Cipher) << c.Plain;
    EXPECT_EQ(DecryptString(c.Cipher, kKey), c.Plain) << c.Plain;
  }
  // Lengths: 16 bytes gain a whole padding block, 1 byte fills one block.
  EXPECT_EQ(EncryptString("1234567890123456", kKey).size(), 44u);
  EXPECT_EQ(EncryptString("a", kKey).size(), 24u);
}

TEST(AesCrypt, AgreesWithIndependentImplementation) {
  std::vector<std::string> args = {Hex(kKey)};
  for (const auto& c : CipherCases()) args.push_back(Hex(c.Plain));
  // A key of its own too, so the agreement does not rest on one key schedule.
  const std::string otherKey = "k\xC3\xA9y-2024!";
  std::vector<std::string> lines = RunReference(args);
  ASSERT_EQ(lines.size(), CipherCases().size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(EncryptString(CipherCases()[i].Plain, kKey), lines[i]) << i;

  lines = RunReference({Hex(otherKey), Hex("secret"), Hex(Text100())});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(EncryptString("secret", otherKey), lines[0]);
  EXPECT_EQ(EncryptString(Text100(), otherKey), lines[1]);
}

TEST(AesCrypt, KeyScheduleDiffersFromStandardInFourthByteOnly) {
  // The rounds are those of FIPS-197: with the standard schedule (from the reference
  // script) the C++ block cipher gives the FIPS-197 example vector.
  std::vector<std::string> std = RunReference({"--expand-standard", "000102030405060708090a0b0c0d0e0f"});
  ASSERT_EQ(std.size(), 1u);
  std::string stdKey = FromHex(std[0]);
  ASSERT_EQ(stdKey.size(), 176u);
  TExpandedKey w;
  std::copy(stdKey.begin(), stdKey.end(), w.begin());
  TAesBlock block;
  std::string plain = FromHex("00112233445566778899aabbccddeeff");
  std::copy(plain.begin(), plain.end(), block.begin());
  AesEncryptBlock(block, w);
  EXPECT_EQ(Hex(std::string(block.begin(), block.end())), "69c4e0d86a7b0430d8cdb78070b4c55a");
  AesDecryptBlock(block, w);
  EXPECT_EQ(std::string(block.begin(), block.end()), plain);

  // The variant keeps the key as round key 0 and the first three bytes of w[4], and
  // changes the fourth.
  std = RunReference({"--expand-standard", Hex(kKey)});
  ASSERT_EQ(std.size(), 1u);
  stdKey = FromHex(std[0]);
  TExpandedKey variant = KeyExpansion(PrepareKey(kKey));
  std::string v(variant.begin(), variant.end());
  EXPECT_EQ(v.substr(0, 19), stdKey.substr(0, 19));
  EXPECT_NE(v[19], stdKey[19]);
  EXPECT_NE(v.substr(16), stdKey.substr(16));

  // So the stored texts differ from a standard AES-128 ECB encryption.
  std::vector<std::string> standardTexts = RunReference({"--standard", Hex(kKey), Hex("secret"), Hex("密码123")});
  ASSERT_EQ(standardTexts.size(), 2u);
  EXPECT_NE(standardTexts[0], EncryptString("secret", kKey));
  EXPECT_NE(standardTexts[1], EncryptString("密码123", kKey));
}

TEST(AesCrypt, KeyPreparation) {
  const std::string p = "a password";
  // Only the first 16 bytes count; a short key is padded with zero bytes.
  EXPECT_EQ(EncryptString(p, "0123456789abcdefXYZ"), EncryptString(p, "0123456789abcdef"));
  EXPECT_EQ(EncryptString(p, "abc"), EncryptString(p, std::string("abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)));
  EXPECT_NE(EncryptString(p, "abc"), EncryptString(p, "abd"));
  TAesKey k = PrepareKey("\xE5\xAF\x86");
  EXPECT_EQ(k[0], 0xE5);
  EXPECT_EQ(k[2], 0x86);
  EXPECT_EQ(k[3], 0);
}

TEST(AesCrypt, EcbGivesEqualBlocksForEqualBlocks) {
  std::string plain(32, 'Q');
  std::optional<std::string> bytes = Base64::Decode(EncryptString(plain, kKey));
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 48u);
  EXPECT_EQ(bytes->substr(0, 16), bytes->substr(16, 16));
  EXPECT_NE(bytes->substr(0, 16), bytes->substr(32, 16));
  EXPECT_EQ(EncryptString(plain, kKey), EncryptString(plain, kKey));
}

TEST(AesCrypt, MalformedCipherTextGivesEmptyText) {
  const std::string good = EncryptString("1234567890123456", kKey);  // two blocks
  std::optional<std::string> bytes = Base64::Decode(good);
  ASSERT_TRUE(bytes);
  const char* cases[] = {
      "",
      "!!!!",
      "QUJD",                          // 3 bytes
      "MDEyMzQ1Njc4OQ==",              // 10 bytes
      "MDEyMzQ1Njc4OWFiY2RlZmc=",      // 17 bytes
      "b9lVK7qqrmPsNaNa/QEHVg=",       // padding cut short
      "b9lVK7qqrmPsNaNa/QE*Vg==",      // a character outside the alphabet
      "b9lVK7qqrmPs=NaNa/QEHVg=",      // "=" inside
  };
  for (const char* c : cases) EXPECT_EQ(DecryptString(c, kKey), "") << c;
  // Whole blocks whose padding does not check out: the first block alone ends in '6'.
  EXPECT_EQ(DecryptString(Base64::Encode(bytes->substr(0, 16)), kKey), "");
  // A wrong key leaves bad padding as well.
  EXPECT_EQ(DecryptString(good, "another key 1234"), "");
  // Blanks between the characters are skipped.
  std::string wrapped = good.substr(0, 20) + "\r\n" + good.substr(20);
  EXPECT_EQ(DecryptString(wrapped, kKey), "1234567890123456");
}

TEST(AesCrypt, PaddingRules) {
  EXPECT_EQ(PadPKCS7("", 16), std::string(16, '\x10'));
  EXPECT_EQ(PadPKCS7("abc", 16), "abc" + std::string(13, '\x0d'));
  std::string s = "abc" + std::string(13, '\x0d');
  EXPECT_TRUE(UnpadPKCS7(s));
  EXPECT_EQ(s, "abc");
  for (std::string bad : {std::string(), std::string("abc\x00", 4), std::string(16, '\x11'),
                          std::string("ab\x01\x02", 4), std::string("\x05\x05", 2)}) {
    std::string copy = bad;
    EXPECT_FALSE(UnpadPKCS7(copy)) << Hex(bad);
    EXPECT_EQ(copy, bad);
  }
}

TEST(AesCrypt, PasswordKeyComesFromConfigIni) {
  TTempDir dir;
  SetAppPaths(dir.Paths());
  EXPECT_EQ(GetPasswordKey(), kKey);
  dir.Write("config.ini", "[Settings]\nLanguage=EN\n");
  EXPECT_EQ(GetPasswordKey(), kKey);
  dir.Write("config.ini", "[Settings]\nPasswordKey=\n");
  EXPECT_EQ(GetPasswordKey(), kKey);
  dir.Write("config.ini", "[Settings]\nLanguage=EN\nPasswordKey=Site-Key-000001\n");
  EXPECT_EQ(GetPasswordKey(), "Site-Key-000001");
}
