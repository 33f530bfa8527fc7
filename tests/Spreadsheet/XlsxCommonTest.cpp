#include "Spreadsheet/XlsxCommon.h"

#include <gtest/gtest.h>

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

TEST(XlsxCommon, SharedFormulaMovesRelativeParts) {
  struct Case {
    const char* Master;
    uint32_t FromCol, ToCol, FromRow, ToRow;
    const char* Expected;
  } cases[] = {
      {"B1*$C$1", 3, 3, 0, 1, "B2*$C$1"},
      {"B1*$C$1", 3, 3, 0, 2, "B3*$C$1"},
      {"Sheet2!A1+'My Sheet'!B1+LOG10(A1)", 0, 0, 0, 1, "Sheet2!A2+'My Sheet'!B2+LOG10(A2)"},
      {"\"A1\"&A1", 0, 0, 0, 1, "\"A1\"&A2"},
      {"A$1+$A1", 0, 2, 0, 3, "C$1+$A4"},
      {"SUM(A1:B2)", 0, 1, 0, 0, "SUM(B1:C2)"},
      {"sum(a1)", 0, 0, 0, 1, "SUM(A2)"},
      {"A1*1.5E3", 0, 0, 0, 1, "A2*1.5E3"},
      {"Z1", 25, 26, 0, 0, "AA1"},
      {"A5", 3, 0, 9, 0, "A1"},  // never below A1
      {"_xlfn.STDEV.S(A1)", 0, 0, 0, 1, "_xlfn.STDEV.S(A2)"},
      {"'unterminated", 0, 0, 0, 1, "'unterminated"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Xlsx::AdjustFormulaColumns(c.Master, c.FromCol, c.ToCol, c.FromRow, c.ToRow), c.Expected)
        << c.Master;
}
