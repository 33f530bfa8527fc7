// The data set's block and arena storage: records across block boundaries, texts of
// every length class, edits that move or rewrite cells.
#include <gtest/gtest.h>

#include <string>

#include "Database/DataSet.h"

namespace {

// n records: the row number, its text (empty every 5th, NULL every 7th) and a float.
TDataSet Numbered(size_t n) {
  TDataSet ds;
  ds.AddField("n", TFieldType::ftInteger);
  ds.AddField("t");
  ds.AddField("f", TFieldType::ftFloat);
  for (size_t i = 0; i < n; ++i) {
    ds.Append();
    ds.SetInteger(0, int64_t(i));
    if (i % 7 != 0) ds.SetText(1, i % 5 == 0 ? std::string() : "行" + std::to_string(i));
    ds.SetFloat(2, double(i) / 4);
  }
  return ds;
}

void ExpectRow(const TDataSet& ds, size_t row, size_t i) {
  SCOPED_TRACE("row " + std::to_string(row) + " holds " + std::to_string(i));
  EXPECT_EQ(ds.StringAt(row, 0), std::to_string(i));
  if (i % 7 == 0) {
    EXPECT_TRUE(ds.IsNullAt(row, 1));
  } else {
    EXPECT_FALSE(ds.IsNullAt(row, 1));
    EXPECT_EQ(ds.TextViewAt(row, 1), i % 5 == 0 ? std::string() : "行" + std::to_string(i));
  }
  EXPECT_EQ(ds.NumberAt(row, 2), double(i) / 4);
}

}  // namespace

TEST(DataSetStorage, RecordsAcrossBlocksReadBack) {
  TDataSet ds = Numbered(10000);
  ASSERT_EQ(ds.RecordCount(), 10000u);
  for (size_t i : {0u, 4095u, 4096u, 4097u, 8191u, 8192u, 9999u}) ExpectRow(ds, i, i);
  EXPECT_TRUE(ds.IsNullAt(10000, 0));  // past the end
}

TEST(DataSetStorage, DeleteMovesLaterRecordsAcrossBlocks) {
  TDataSet ds = Numbered(8200);
  ds.DeleteAt(10);
  ds.DeleteAt(4095);  // was 4096
  ASSERT_EQ(ds.RecordCount(), 8198u);
  ExpectRow(ds, 9, 9);
  ExpectRow(ds, 10, 11);
  ExpectRow(ds, 4094, 4095);
  ExpectRow(ds, 4095, 4097);
  ExpectRow(ds, 8197, 8199);
  // Deleting down to one block and appending again keeps the layout consistent.
  while (ds.RecordCount() > 4096) ds.DeleteAt(ds.RecordCount() - 1);
  ds.Append();
  ds.SetInteger(0, 77);
  EXPECT_EQ(ds.StringAt(4096, 0), "77");
  EXPECT_TRUE(ds.IsNullAt(4096, 1));
}

TEST(DataSetStorage, ReorderAndSwapAcrossBlocks) {
  const size_t n = 5000;
  TDataSet ds = Numbered(n);
  std::vector<size_t> reversed(n);
  for (size_t i = 0; i < n; ++i) reversed[i] = n - 1 - i;
  ds.Reorder(reversed);
  ExpectRow(ds, 0, n - 1);
  ExpectRow(ds, 4096, n - 1 - 4096);
  ExpectRow(ds, n - 1, 0);
  ds.SwapRecords(0, 4999);
  ExpectRow(ds, 0, 0);
  ExpectRow(ds, 4999, n - 1);
}

TEST(DataSetStorage, TextsOfEveryLengthClassAndBlobsRoundTrip) {
  TDataSet ds;
  ds.AddField("t");
  const size_t lengths[] = {0, 1, 127, 128, 16383, 16384, 70000, (1u << 20) + 5};
  for (size_t len : lengths) {
    ds.Append();
    ds.SetText(0, std::string(len, char('a' + len % 26)));
  }
  ds.Append();
  ds.SetBlob(0, std::string("\0\1\2", 3));
  for (size_t r = 0; r < std::size(lengths); ++r) {
    EXPECT_EQ(ds.TextViewAt(r, 0), std::string(lengths[r], char('a' + lengths[r] % 26))) << lengths[r];
    EXPECT_EQ(ds.KindAt(r, 0), TValue::vkText);
  }
  EXPECT_EQ(ds.KindAt(std::size(lengths), 0), TValue::vkBlob);
  EXPECT_EQ(ds.ValueAt(std::size(lengths), 0), TValue::Blob(std::string("\0\1\2", 3)));
}

TEST(DataSetStorage, CopiesAreIndependentAndEditsCompact) {
  TDataSet ds = Numbered(5000);
  TDataSet copy = ds;
  copy.SetRecNo(1);
  copy.SetText(1, "changed");
  ExpectRow(ds, 1, 1);
  EXPECT_EQ(copy.StringAt(1, 1), "changed");
  ExpectRow(copy, 4999, 4999);

  // Rewriting every text many times compacts the arena and keeps every value.
  const size_t before = copy.MemoryUsed();
  for (int round = 0; round < 5; ++round)
    for (size_t r = 0; r < copy.RecordCount(); ++r) {
      copy.SetRecNo(r);
      copy.SetText(1, "round" + std::to_string(round) + "-" + std::to_string(r));
    }
  EXPECT_EQ(copy.StringAt(4321, 1), "round4-4321");
  EXPECT_EQ(copy.StringAt(0, 0), "0");
  EXPECT_LT(copy.MemoryUsed(), before * 3);
  // Overwriting text with a number releases the text.
  copy.SetRecNo(2);
  copy.SetInteger(1, 5);
  EXPECT_EQ(copy.KindAt(2, 1), TValue::vkInteger);
}

TEST(DataSetStorage, AppendRecordFromCopiesValuesAndNulls) {
  TDataSet src = Numbered(30);
  TDataSet dst;
  dst.CopyStructure(src);
  dst.Reserve(30);
  for (size_t r = 0; r < src.RecordCount(); ++r) dst.AppendRecordFrom(src, r);
  for (size_t r = 0; r < 30; ++r) ExpectRow(dst, r, r);
}

TEST(DataSetStorage, TextTakenFromTheSameDataSetSurvivesNewChunks) {
  TDataSet ds = Numbered(3);
  TDataSet copy = ds;  // a copy's chunks are exactly full, so the next text opens a chunk
  copy.AppendRecordFrom(copy, 1);
  ExpectRow(copy, 3, 1);
  copy.SetRecNo(2);
  copy.SetText(1, copy.TextViewAt(1, 1));
  EXPECT_EQ(copy.StringAt(2, 1), "行1");
}

TEST(DataSetStorage, AppendRecordFromChosenFields) {
  TDataSet src = Numbered(8);
  TDataSet dst;
  dst.AddField("t");
  dst.AddField("n", TFieldType::ftInteger);
  dst.AddField("none");
  for (size_t r = 0; r < src.RecordCount(); ++r) dst.AppendRecordFrom(src, r, {1, 0, -1});
  EXPECT_TRUE(dst.IsNullAt(0, 0));  // row 0's text is NULL
  EXPECT_EQ(dst.StringAt(6, 0), "行6");
  EXPECT_EQ(dst.StringAt(6, 1), "6");
  EXPECT_TRUE(dst.IsNullAt(6, 2));
}
