/*
 * Checks the XmlText escapers for element text, attributes and the cell-text form, which writes
 * disallowed characters as _xHHHH_ escapes; the replacement flags they return; round trips through
 * Unescape and DecodeXString; and Unescape's narrow grammar, which refuses unknown entity names
 * and references to characters XML cannot hold.
 */
#include "Base/XmlText.h"

#include <gtest/gtest.h>

namespace {
const std::string kBox = "\xE2\x8E\x95";          // U+2395
const std::string kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

TEST(XmlText, EachFormEscapesAndReplaces) {
  struct TCase {
    std::string In, Text, Attr, XString;
    // Replaced is what AppendText and AppendAttr return, XReplaced what AppendXString returns; a
    // control character counts as replaced only in the first two, because the cell form escapes it
    // instead.
    bool Replaced, XReplaced;
  } cases[] = {
      // Every "&" is text, also one that starts an entity; "'" only matters in attributes.
      {"a&b&amp;c<d>\"e'%", "a&amp;b&amp;amp;c&lt;d&gt;&quot;e'%", "a&amp;b&amp;amp;c&lt;d&gt;&quot;e&apos;%",
       "a&amp;b&amp;amp;c&lt;d&gt;&quot;e'%", false, false},
      {"a\x01" "b\tc\nd\re\x1F", "a" + kBox + "b\tc\nd\re" + kBox, "a" + kBox + "b\tc\nd\re" + kBox,
       "a_x0001_b\tc\nd\re_x001F_", true, false},
      {"x\xC3(y", "x" + kReplacement + "(y", "x" + kReplacement + "(y", "x" + kReplacement + "(y", true, true},
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", kBox + "|" + kBox, kBox + "|" + kBox, "_xFFFE_|_xFFFF_", true, false},
      // A literal escape of the cell form is guarded there, and only there.
      {"_x0041_ _x00 _X0041_", "_x0041_ _x00 _X0041_", "_x0041_ _x00 _X0041_", "_x005F_x0041_ _x00 _X0041_", false,
       false},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
       "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", false, false},
      {"", "", "", "", false, false},
  };
  for (const TCase& c : cases) {
    std::string text = "<", attr = "<", xs = "<";  // appends to what is there
    EXPECT_EQ(XmlText::AppendText(text, c.In), c.Replaced) << c.In;
    EXPECT_EQ(XmlText::AppendAttr(attr, c.In), c.Replaced) << c.In;
    EXPECT_EQ(XmlText::AppendXString(xs, c.In), c.XReplaced) << c.In;
    EXPECT_EQ(text, "<" + c.Text) << c.In;
    EXPECT_EQ(attr, "<" + c.Attr) << c.In;
    EXPECT_EQ(xs, "<" + c.XString) << c.In;
    // The Escape forms return the same text without a target string.
    EXPECT_EQ(XmlText::EscapeText(c.In), c.Text);
    EXPECT_EQ(XmlText::EscapeAttr(c.In), c.Attr);
  }
  // Clean replaces as the text form does but escapes no markup characters.
  EXPECT_EQ(XmlText::Clean("a\x01" "b<&'\xC3"), "a" + kBox + "b<&'" + kReplacement);
}

TEST(XmlText, CellTextsReadBackAsWritten) {
  // Each value, written and then unescaped, decodes back exactly, even text that already looks
  // like an escape, because AppendXString writes a literal "_x" prefix as "_x005F_".
  for (std::string s : {"a\x01" "b\x1F", "_x0041_", "_x005F_", "\xEF\xBF\xBF", "&amp;<'>", "x_x", "_xD800_"}) {
    std::string xml;
    XmlText::AppendXString(xml, s);
    std::optional<std::string> plain = XmlText::Unescape(xml);
    ASSERT_TRUE(plain) << xml;
    EXPECT_EQ(XmlText::DecodeXString(*plain), s) << xml;
  }
  // Surrogate halves have no UTF-8 form: they stay as written.
  EXPECT_EQ(XmlText::DecodeXString("a_x0041__xd800_"), "aA_xd800_");
}

TEST(XmlText, UnescapeTakesNamedEntitiesAndCharacterReferencesOnly) {
  struct TCase {
    const char* In;
    const char* Out;  // nullptr: none
  } cases[] = {
      {"a&lt;b&gt;c&amp;d&quot;e&apos;f", "a<b>c&d\"e'f"},
      {"&amp;lt;", "&lt;"},  // one level only
      {"10&#37; &#x25;", "10% %"},
      {"&#x1F600;&#20013;", "\xF0\x9F\x98\x80\xE4\xB8\xAD"},
      {"plain", "plain"},
      {"", ""},
      {"&nbsp;", nullptr},
      {"a & b", nullptr},
      {"&amp", nullptr},
      {"&#;", nullptr},
      {"&#X25;", nullptr},
      {"&#1;", nullptr},        // no XML character
      {"&#xD800;", nullptr},    // a surrogate half
      {"&#99999999;", nullptr},
  };
  // Unescape resolves one level only, takes a lowercase x for hex only, and refuses a missing
  // semicolon, a bare ampersand and any reference outside the XML characters.
  for (const TCase& c : cases) {
    std::optional<std::string> r = XmlText::Unescape(c.In);
    if (c.Out) {
      ASSERT_TRUE(r) << c.In;
      EXPECT_EQ(*r, c.Out) << c.In;
    } else {
      EXPECT_FALSE(r) << c.In;
    }
  }
}
