#include "Spreadsheet/XlsxCommon.h"

#include <gtest/gtest.h>

TEST(XlsxCommon, EscapesEveryAmpersandAndSpecials) {
  EXPECT_EQ(Xlsx::Escaped("a&b&amp;c<d>\"e'%"), "a&amp;b&amp;amp;c&lt;d&gt;&quot;e&apos;&#37;");
}

TEST(XlsxCommon, ReplacesControlBytesAndInvalidUtf8) {
  std::string out;
  EXPECT_TRUE(Xlsx::AppendEscaped(out, std::string("a\x01" "b\tc\n", 6)));
  EXPECT_EQ(out, "a\xE2\x8E\x95" "b\tc\n");
  out.clear();
  EXPECT_TRUE(Xlsx::AppendEscaped(out, "x\xC3(y\xEF\xBF\xBF"));
  EXPECT_EQ(out, "x\xEF\xBF\xBD(y\xE2\x8E\x95");
  out.clear();
  EXPECT_FALSE(Xlsx::AppendEscaped(out, "\xE4\xB8\xAD\xE6\x96\x87 ok"));
  EXPECT_EQ(out, "\xE4\xB8\xAD\xE6\x96\x87 ok");
}

TEST(XlsxCommon, LoadKeepsWhitespaceTextAndRefusesDtd) {
  pugi::xml_document doc;
  Xlsx::LoadXmlPart(doc, "<?xml version=\"1.0\"?><sst><si><t> </t></si></sst>", "xl/sharedStrings.xml");
  EXPECT_EQ(std::string(Xlsx::NodeValue(doc.child("sst").child("si").child("t"))), " ");
  const char* dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<r>&b;</r>";
  try {
    Xlsx::LoadXmlPart(doc, dtd, "xl/workbook.xml");
    FAIL();
  } catch (const EXmlPartError& e) {
    EXPECT_STREQ(e.what(), "Workbook part xl/workbook.xml carries a DTD, which is not allowed.");
  }
  EXPECT_THROW(Xlsx::LoadXmlPart(doc, "<a><b></a>", "x.xml"), EXmlPartError);
}

TEST(XlsxCommon, ChildIgnoresPrefix) {
  pugi::xml_document doc;
  Xlsx::LoadXmlPart(doc, "<x:worksheet xmlns:x=\"u\"><x:sheetData/></x:worksheet>", "s");
  EXPECT_TRUE(Xlsx::Child(doc, "worksheet"));
  EXPECT_TRUE(Xlsx::Child(Xlsx::Child(doc, "worksheet"), "sheetData"));
}
