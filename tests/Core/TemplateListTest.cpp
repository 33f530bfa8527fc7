/*
 * Tests the template list's sorting and search helpers. SortedIds sorts a copy with SortListItems
 * and CompareTemplateItems for one column and direction, then returns the resulting ID order; Tpl
 * builds items whose Name is the file name without its last extension.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Core/ListSearch.h"
#include "Core/TemplateList.h"

namespace {
TTemplateInfo Tpl(int32_t AID, const std::string& AFileName) {
  TTemplateInfo t;
  t.ID = AID;
  t.FileName = AFileName;
  // With no dot, rfind gives npos and substr keeps the whole name.
  t.Name = AFileName.substr(0, AFileName.rfind('.'));
  return t;
}

std::vector<int32_t> SortedIds(std::vector<TTemplateInfo> AItems, int32_t ACol, bool AAsc) {
  SortListItems(AItems, [&](const TTemplateInfo& a, const TTemplateInfo& b) {
    return CompareTemplateItems(a, b, ACol, AAsc);
  });
  std::vector<int32_t> ids;
  for (const TTemplateInfo& t : AItems) ids.push_back(t.ID);
  return ids;
}
}  // namespace

TEST(TemplateList, SortsByNameAndExtensionOnly) {
  const std::vector<TTemplateInfo> items = {Tpl(1, "beta.xlsx"), Tpl(2, "Alpha.txt"), Tpl(3, "gamma.DOCX"),
                                            Tpl(4, "alpha.docx")};
  // Case is ignored and equal names keep their input order in both directions, so Alpha (2) stays
  // before alpha (4) even when sorting descending.
  EXPECT_EQ(SortedIds(items, tcName, true), (std::vector<int32_t>{2, 4, 1, 3}));
  EXPECT_EQ(SortedIds(items, tcName, false), (std::vector<int32_t>{3, 1, 2, 4}));
  // Extensions also compare without case: .DOCX (3) and .docx (4) tie and keep their input order.
  EXPECT_EQ(SortedIds(items, tcFileExt, true), (std::vector<int32_t>{3, 4, 2, 1}));
  // Row number and size compare equal: the folder order stays.
  EXPECT_EQ(SortedIds(items, tcFileSize, true), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(SortedIds(items, tcRowNum, false), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST(TemplateList, ExtensionAndSearchFields) {
  TTemplateInfo t = Tpl(1, "月度销售 2024.XLSX");
  t.Description = "monthly";
  EXPECT_EQ(TemplateFileExt(t), ".XLSX");
  EXPECT_EQ(TemplateFileExt(Tpl(2, "README")), "");
  EXPECT_EQ(TemplateSearchFields(t), "月度销售 2024月度销售 2024.XLSXmonthly");
  EXPECT_TRUE(MatchSearchTarget("ydxs 2024", MakeSearchTarget(TemplateSearchFields(t))));
}
