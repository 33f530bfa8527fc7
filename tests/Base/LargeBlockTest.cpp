#include "Base/LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

// Blocks start on a 2 MiB boundary, read as zero, can be written to their last byte
// and are given back; sizes round up to whole units.
TEST(LargeBlockTest, AlignedZeroedAndWritable) {
  constexpr size_t kUnit = size_t(2) << 20;
  EXPECT_EQ(LargeBlock::RoundedSize(1), kUnit);
  EXPECT_EQ(LargeBlock::RoundedSize(kUnit), kUnit);
  EXPECT_EQ(LargeBlock::RoundedSize(kUnit + 1), 2 * kUnit);
  EXPECT_EQ(LargeBlock::AllocateLarge(0), nullptr);
  for (size_t bytes : {size_t(100), kUnit, 3 * kUnit + 17}) {
    auto* p = static_cast<unsigned char*>(LargeBlock::AllocateLarge(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uintptr_t(p) % kUnit, 0u);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[bytes - 1], 0);
    std::memset(p, 0xAB, LargeBlock::RoundedSize(bytes));
    EXPECT_EQ(p[LargeBlock::RoundedSize(bytes) - 1], 0xAB);
    LargeBlock::FreeLarge(p, bytes);
  }
  LargeBlock::FreeLarge(nullptr, 10);
}

// Records read as zero in plain memory (small) and in a large block (a unit or more),
// keep what is written, and move without a copy.
TEST(LargeBlockTest, ZeroedArraysSmallAndLarge) {
  for (size_t count : {size_t(0), size_t(10), size_t(1) << 19}) {
    LargeBlock::TZeroedArray<uint64_t> a(count);
    ASSERT_EQ(a.size(), count);
    for (size_t k = 0; k < count; k += 4093) EXPECT_EQ(a[k], 0u);
    if (count == 0) continue;
    a[count - 1] = 7;
    const uint64_t* data = a.data();
    LargeBlock::TZeroedArray<uint64_t> b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.data(), data);
    EXPECT_EQ(b[count - 1], 7u);
  }
}
