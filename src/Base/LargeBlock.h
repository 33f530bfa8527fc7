#pragma once
// Memory for large arrays of records: mapped in whole 2 MiB units and marked for
// transparent huge pages where the system offers them, so that first touching it costs
// one page fault per 2 MiB rather than one per 4 KiB (millions of cells otherwise pay
// more in faults than in filling them). Contents start zeroed.
#include <cstddef>

namespace LargeBlock {

// The size AllocateLarge maps for ABytes: a multiple of the huge-page unit.
size_t RoundedSize(size_t ABytes);
// Null when the memory cannot be had.
void* AllocateLarge(size_t ABytes);
// ABytes as given to AllocateLarge.
void FreeLarge(void* AData, size_t ABytes);

}  // namespace LargeBlock
