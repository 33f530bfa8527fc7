/*
 * Tests TDataSet on its own. It checks that NULL and empty text stay distinct, that name lookup
 * matches exactly or ignoring case, and how delete, reorder and structure copy move records. It
 * also checks that rewriting one cell many times keeps memory bounded.
 */
#include <gtest/gtest.h>

#include "Database/DataSet.h"

TEST(DataSet, NullStaysDistinctFromEmptyText) {
  TDataSet ds;
  ds.AddField("name");
  ds.AddField("qty", TFieldType::ftInteger);
  ds.Append();
  // The first record sets only "name", so its "qty" stays NULL.
  ds.SetText(0, "");
  ds.Append();
  ds.SetText(0, "中文");
  ds.SetInteger(1, 42);
  ds.First();
  EXPECT_FALSE(ds.IsNull(0));
  EXPECT_TRUE(ds.IsNull(1));
  ds.Next();
  EXPECT_EQ(ds.AsString("NAME"), "中文");
  EXPECT_EQ(ds.AsString(1), "42");
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  EXPECT_TRUE(ds.IsNull(0));  // past the end reads as NULL, never out of range
}

TEST(DataSet, FieldLookupAndEditing) {
  TDataSet ds;
  ds.AddField("A");
  ds.AddField("b", TFieldType::ftFloat);
  EXPECT_EQ(ds.FindField("A"), 0);
  EXPECT_EQ(ds.FindField("a"), -1);
  EXPECT_EQ(ds.FindFieldCI("a"), 0);
  for (int i = 0; i < 5; ++i) {
    ds.Append();
    ds.SetText(0, "row" + std::to_string(i));
    ds.SetFloat(1, i + 0.5);
  }
  ds.SetRecNo(1);
  // After deleting record 1, the cursor reads the next record, "row2".
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 4u);
  EXPECT_EQ(ds.AsString(0), "row2");
  // Reversing four records puts "row4" first and "row0" last.
  ds.Reorder({3, 2, 1, 0});
  ds.First();
  EXPECT_EQ(ds.AsString(0), "row4");
  EXPECT_EQ(ds.AsFloat(1), 4.5);
  TDataSet copy;
  copy.CopyStructure(ds);
  copy.AppendRecordFrom(ds, 3);
  EXPECT_EQ(copy.AsString(0), "row0");
  // Many rewrites of one cell keep the arena bounded.
  for (int i = 0; i < 10000; ++i) copy.SetText(0, std::string(100, 'x'));
  EXPECT_LT(copy.MemoryUsed(), 100000u);
}
