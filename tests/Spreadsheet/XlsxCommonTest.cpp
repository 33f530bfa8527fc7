/*
 * Checks the XML helpers for workbook parts. Loading keeps whitespace-only text, refuses documents
 * that carry a DTD, and reports malformed XML as a package error naming the part. Child lookup
 * ignores namespace prefixes. Shared-formula text is moved by the column and row offset between
 * the master and the dependent cell.
 */
#include "Spreadsheet/XlsxCommon.h"

#include <gtest/gtest.h>

#include "FormulaRefCases.h"

TEST(XlsxCommon, LoadKeepsWhitespaceTextAndRefusesDtd) {
  pugi::xml_document doc;
  Xlsx::LoadXmlPart(doc, "<?xml version=\"1.0\"?><sst><si><t> </t></si></sst>", "xl/sharedStrings.xml");
  EXPECT_EQ(std::string(Xlsx::NodeValue(doc.child("sst").child("si").child("t"))), " ");
  // Any DTD is refused with an error naming the part, whatever the DTD declares.
  const char* dtd =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<r>&b;</r>";
  try {
    Xlsx::LoadXmlPart(doc, dtd, "xl/workbook.xml");
    FAIL();
  } catch (const EPackageError& e) {
    EXPECT_STREQ(e.what(), "Workbook part xl/workbook.xml carries a DTD, which is not allowed.");
  }
  try {
    Xlsx::LoadXmlPart(doc, "<a><b></a>", "x.xml");
    ADD_FAILURE() << "malformed XML was accepted";
  } catch (const EPackageError& e) {
    EXPECT_STREQ(e.what(), "Malformed XML in workbook part x.xml.");
  }
}

TEST(XlsxCommon, ChildIgnoresPrefix) {
  pugi::xml_document doc;
  Xlsx::LoadXmlPart(doc, "<x:worksheet xmlns:x=\"u\"><x:sheetData/></x:worksheet>", "s");
  EXPECT_TRUE(Xlsx::Child(doc, "worksheet"));
  EXPECT_TRUE(Xlsx::Child(Xlsx::Child(doc, "worksheet"), "sheetData"));
}

TEST(XlsxCommon, SharedFormulaMovesAsACopy) {
  // The master at row 10, column 20 of the file; the dependent cell Rows and Cols away.
  for (const TFormulaRefCase& c : FormulaRefCases)
    EXPECT_EQ(Xlsx::AdjustFormulaColumns(c.In, 20, uint32_t(20 + c.Cols), 10, uint32_t(10 + c.Rows)), c.Copied)
        << c.In;
  // A one-column move from 25 to 26 carries Z over to AA.
  EXPECT_EQ(Xlsx::AdjustFormulaColumns("Z1", 25, 26, 0, 0), "AA1");
  // Absolute references stay put; relative B1 moves two rows down to B3.
  EXPECT_EQ(Xlsx::AdjustFormulaColumns("B1*$C$1", 3, 3, 0, 2), "B3*$C$1");
  // A row of 0xFFFFFFFF on either side moves no rows.
  EXPECT_EQ(Xlsx::AdjustFormulaColumns("B1*$C$1", 3, 4, 0xFFFFFFFF, 7), "C1*$C$1");
}
