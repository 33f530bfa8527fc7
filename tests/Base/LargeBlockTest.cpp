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
