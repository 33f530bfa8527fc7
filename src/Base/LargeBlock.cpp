#include "Base/LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>

namespace LargeBlock {

namespace {
constexpr size_t KUnit = size_t(2) << 20;
}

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

}  // namespace LargeBlock
