#include "Base/LargeBlock.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A block faulted in ahead keeps what the caller writes meanwhile, reads as zero
// elsewhere and is resident throughout once the threads are done; a block of one
// chunk or none at all is left to the caller.
TEST(LargeBlockConcurrencyTest, PopulateKeepsWritesAndFaultsTheBlockIn) {
  const size_t bytes = size_t(64) << 20;
  auto* p = static_cast<unsigned char*>(LargeBlock::AllocateLarge(bytes));
  ASSERT_NE(p, nullptr);
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  {
    LargeBlock::TPopulate populate(p, bytes);
    // The caller fills from the front while the threads run ahead of it.
    for (size_t at = 0; at < bytes; at += 4096 * 7) p[at] = 0x5A;
  }
  // Only a kernel that can populate ahead has the pages in before they are touched.
  if (madvise(p, page, MADV_POPULATE_WRITE) == 0) {
    std::vector<unsigned char> resident(bytes / page);
    ASSERT_EQ(mincore(p, bytes, resident.data()), 0);
    size_t missing = 0;
    for (unsigned char r : resident) missing += (r & 1) ? 0 : 1;
    EXPECT_EQ(missing, 0u);
  }
  for (size_t at = 0; at < bytes; at += 4096) ASSERT_EQ(p[at], at % (4096 * 7) == 0 ? 0x5A : 0) << at;
  EXPECT_EQ(p[bytes - 1], 0);
  LargeBlock::FreeLarge(p, bytes);

  auto* small = static_cast<unsigned char*>(LargeBlock::AllocateLarge(100));
  ASSERT_NE(small, nullptr);
  { LargeBlock::TPopulate populate(small, 100); }
  small[99] = 1;
  LargeBlock::FreeLarge(small, 100);
  LargeBlock::TPopulate none(nullptr, 0);
}
