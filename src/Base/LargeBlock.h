#pragma once
// Memory for large arrays of records: mapped in whole 2 MiB units and marked for
// transparent huge pages where the system offers them, so that first touching it costs
// one page fault per 2 MiB rather than one per 4 KiB (millions of cells otherwise pay
// more in faults than in filling them). Contents start zeroed.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace LargeBlock {

// The unit blocks are mapped and freed in: one huge page.
constexpr size_t KUnit = size_t(2) << 20;
// The size AllocateLarge maps for ABytes: a multiple of the huge-page unit.
size_t RoundedSize(size_t ABytes);
// Null when the memory cannot be had.
void* AllocateLarge(size_t ABytes);
// ABytes as given to AllocateLarge; or any run of whole units of such a block, each
// freed once.
void FreeLarge(void* AData, size_t ABytes);


// A fixed number of trivially copyable records, zeroed: in a large block once they
// weigh a unit or more, in plain memory below (a small table must not pay for a unit).
template <class T>
class TZeroedArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  TZeroedArray() = default;
  explicit TZeroedArray(size_t ACount) : FCount(ACount), FLarge(ACount * sizeof(T) >= KUnit) {
    if (ACount == 0) return;
    void* mem = FLarge ? AllocateLarge(ACount * sizeof(T)) : nullptr;
    if (!mem) {
      FLarge = false;
      mem = std::calloc(ACount, sizeof(T));
    }
    if (!mem) throw std::bad_alloc();
    FData = static_cast<T*>(mem);
  }
  ~TZeroedArray() { Free(); }
  TZeroedArray(TZeroedArray&& AOther) noexcept { *this = std::move(AOther); }
  TZeroedArray& operator=(TZeroedArray&& AOther) noexcept {
    if (this != &AOther) {
      Free();
      FData = std::exchange(AOther.FData, nullptr);
      FCount = std::exchange(AOther.FCount, 0);
      FLarge = AOther.FLarge;
    }
    return *this;
  }
  TZeroedArray(const TZeroedArray&) = delete;
  TZeroedArray& operator=(const TZeroedArray&) = delete;

  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  T* data() { return FData; }
  T& operator[](size_t AIndex) { return FData[AIndex]; }
  const T& operator[](size_t AIndex) const { return FData[AIndex]; }

 private:
  void Free() {
    if (FLarge) FreeLarge(FData, FCount * sizeof(T));
    else std::free(FData);
    FData = nullptr;
    FCount = 0;
  }
  T* FData = nullptr;
  size_t FCount = 0;
  bool FLarge = false;
};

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
