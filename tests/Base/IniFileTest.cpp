/*
 * Checks that TIniFile matches section and key names without regard to case, and that UpdateFile
 * keeps comments, blank and unparsed lines, adding new keys at their section's end and new
 * sections at the file's end.
 */
#include <gtest/gtest.h>

#include "Base/IniFile.h"
#include "TestUtil.h"

TEST(IniFile, ReadsLikeWindowsAndKeepsUnknownLines) {
  TTempDir dir;
  dir.Write("v.ini", "; comment\n[UI]\nActiveTab = tsDataSet\n\n[Sort]\nDataSource_Col=2\nweird line\n");
  TIniFile ini(dir.File("v.ini"));
  EXPECT_EQ(ini.ReadString("ui", "activetab", ""), "tsDataSet");
  EXPECT_EQ(ini.ReadInteger("Sort", "DataSource_Col", -1), 2);
  EXPECT_EQ(ini.ReadInteger("Sort", "Missing", -1), -1);
  // A stored 2 reads as true.
  EXPECT_TRUE(ini.ReadBool("Sort", "DataSource_Col", false));
  ini.WriteString("UI", "ActiveTab", "tsTemplate");
  ini.WriteBool("Sort", "DataSource_Asc", true);
  ini.WriteInteger("New", "Key", 5);
  ini.UpdateFile();
  EXPECT_EQ(dir.Read("v.ini"),
            "; comment\n[UI]\nActiveTab=tsTemplate\n\n[Sort]\nDataSource_Col=2\nweird line\n"
            "DataSource_Asc=1\n[New]\nKey=5\n");
}

TEST(IniFile, MissingFileIsEmpty) {
  TTempDir dir;
  TIniFile ini(dir.File("none.ini"));
  // A missing file loads as empty, so every read gives its default.
  EXPECT_EQ(ini.ReadString("Settings", "Language", "EN"), "EN");
  EXPECT_FALSE(ini.SectionExists("Settings"));
}
