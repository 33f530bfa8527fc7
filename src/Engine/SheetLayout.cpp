#include "Engine/SheetLayout.h"

#include <algorithm>

size_t TSheetLayout::Record(int32_t ASheet, bool ARows, uint32_t AAt, uint32_t ACount) {
  FRuns.push_back(TRun{ASheet, ARows, AAt, ACount, -1});
  return FRuns.size() - 1;
}

void TSheetLayout::Tag(size_t AFirst, int64_t ABlock) {
  for (size_t i = AFirst; i < FRuns.size(); ++i) FRuns[i].Block = ABlock;
}

uint32_t TSheetLayout::Now(int32_t ASheet, bool ARows, uint32_t AIndex, size_t AAfter) const {
  uint64_t at = AIndex;
  for (size_t i = AAfter; i < FRuns.size(); ++i) {
    const TRun& r = FRuns[i];
    if (r.Sheet == ASheet && r.Rows == ARows && at >= r.At) at += r.Count;
  }
  // The engine refuses a run that would push content past the sheet's end.
  return uint32_t(std::min<uint64_t>(at, UINT32_MAX));
}

std::vector<TSheetLayout::TSpan> TSheetLayout::Made(int64_t ABlock) const {
  std::vector<TSpan> spans;
  if (ABlock < 0) return spans;
  for (size_t i = 0; i < FRuns.size(); ++i)
    if (FRuns[i].Block == ABlock)
      spans.push_back(TSpan{Now(FRuns[i].Sheet, FRuns[i].Rows, FRuns[i].At, i + 1), FRuns[i].Count});
  return spans;
}

uint32_t TSheetLayout::MadeCount(int64_t ABlock) const {
  uint64_t n = 0;
  if (ABlock >= 0)
    for (const TRun& r : FRuns)
      if (r.Block == ABlock) n += r.Count;
  return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}
