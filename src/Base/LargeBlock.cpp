#include "Base/LargeBlock.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "Base/ProcessorCount.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace LargeBlock {

namespace {
// What one thread faults in at a time: one huge page, so that the threads soon run
// ahead of the caller filling from the front.
constexpr size_t KPopulateChunk = KUnit;
constexpr unsigned KMaxPopulateThreads = 8;
}  // namespace

size_t RoundedSize(size_t ABytes) { return (ABytes + KUnit - 1) / KUnit * KUnit; }

void* AllocateLarge(size_t ABytes) {
  const size_t size = RoundedSize(ABytes);
  if (size == 0) return nullptr;
  // One unit more than asked, so that the block can start on a unit boundary; the
  // ends outside it are given back.
  void* raw = mmap(nullptr, size + KUnit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(raw), aligned = (start + KUnit - 1) / KUnit * KUnit;
  if (aligned > start) munmap(raw, aligned - start);
  if (const uintptr_t end = start + size + KUnit; end > aligned + size) munmap((void*)(aligned + size), end - aligned - size);
  madvise((void*)aligned, size, MADV_HUGEPAGE);  // a hint: without huge pages it still works
  return (void*)aligned;
}

void FreeLarge(void* AData, size_t ABytes) {
  if (AData) munmap(AData, RoundedSize(ABytes));
}

TPopulate::TPopulate(void* AData, size_t ABytes)
    : FData(static_cast<char*>(AData)),
      FBytes(RoundedSize(ABytes)),
      FChunks((FBytes + KPopulateChunk - 1) / KPopulateChunk) {
  if (!FData || FChunks < 2) return;  // one chunk: the caller faults it as fast alone
  // One processor is the caller's.
  const unsigned threads = unsigned(std::min<size_t>({size_t(std::max(1u, ::UsableProcessors() - 1)), size_t(KMaxPopulateThreads), FChunks}));
  try {
    for (unsigned k = 0; k < threads; ++k) FThreads.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // No more threads: those started do the work, or the caller's own touches do.
  }
}

TPopulate::~TPopulate() {
  for (std::thread& t : FThreads) t.join();
}

void TPopulate::Work() {
  for (size_t k; (k = FNext.fetch_add(1, std::memory_order_relaxed)) < FChunks;) {
    const size_t at = k * KPopulateChunk;
    // A kernel without it: the rest is left to the caller's own first touches (a
    // write from here could meet one of the caller's).
    if (madvise(FData + at, std::min(KPopulateChunk, FBytes - at), MADV_POPULATE_WRITE) != 0) {
      FNext.store(FChunks, std::memory_order_relaxed);
      return;
    }
  }
}

}  // namespace LargeBlock
