#pragma once
// Memory for large arrays of records: mapped in whole 2 MiB units and marked for
// transparent huge pages where the system offers them, so that first touching it costs
// one page fault per 2 MiB rather than one per 4 KiB (millions of cells otherwise pay
// more in faults than in filling them). Contents start zeroed.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace LargeBlock {

// The size AllocateLarge maps for ABytes: a multiple of the huge-page unit.
size_t RoundedSize(size_t ABytes);
// Null when the memory cannot be had.
void* AllocateLarge(size_t ABytes);
// ABytes as given to AllocateLarge; or any run of whole units of such a block, each
// freed once.
void FreeLarge(void* AData, size_t ABytes);

// Faults a block from AllocateLarge in, front to back, on a few short-lived threads
// while the caller goes on filling it: faults on several threads overlap, where the
// caller alone would take them one after another. Waits for the threads when destroyed,
// which must happen before the block is freed.
class TPopulate {
 public:
  TPopulate(void* AData, size_t ABytes);
  ~TPopulate();
  TPopulate(const TPopulate&) = delete;
  TPopulate& operator=(const TPopulate&) = delete;

 private:
  void Work();
  char* FData;
  size_t FBytes;  // as mapped: whole huge-page units
  size_t FChunks;
  std::atomic<size_t> FNext{0};
  std::vector<std::thread> FThreads;
};

}  // namespace LargeBlock
