#include "Engine/SheetLayout.h"

#include <algorithm>

uint64_t TSheetLayout::FirstMovedBy(const TAxis& AAxis, uint32_t AAt) {
  // Stretch s of template rows: [0, From[0]) for s = 0, else [From[s-1], From[s]) (the
  // last one unbounded), each moved by its sum. Positions now grow with the template's,
  // so the first stretch reaching AAt is found by halving.
  const size_t m = AAxis.From.size();
  auto offset = [&](size_t s) { return s == 0 ? uint64_t(0) : AAxis.Sum[s - 1]; };
  size_t lo = 0, hi = m;
  while (lo < hi) {
    const size_t s = (lo + hi) / 2;
    if (uint64_t(AAxis.From[s]) + offset(s) > AAt) hi = s;
    else lo = s + 1;
  }
  const uint64_t start = lo == 0 ? 0 : AAxis.From[lo - 1];
  const uint64_t off = offset(lo);
  return std::max<uint64_t>(start, AAt > off ? AAt - off : 0);
}

size_t TSheetLayout::Record(int32_t ASheet, bool ARows, uint32_t AAt, uint32_t ACount, bool AGrow) {
  FRuns.push_back(TRun{ASheet, ARows, AAt, ACount, AGrow});
  FBlocks.push_back(-1);
  TAxis& axis = FAxes[{ASheet, ARows}];
  const uint64_t first = FirstMovedBy(axis, AAt);
  if (ACount == 0 || first > UINT32_MAX) return FRuns.size() - 1;  // moves no template position
  const uint32_t from = uint32_t(first);
  // Runs mostly come in the template's order: the new point is then the last or a new last.
  auto it = std::lower_bound(axis.From.begin(), axis.From.end(), from);
  size_t i = size_t(it - axis.From.begin());
  if (it == axis.From.end() || *it != from) {
    axis.From.insert(it, from);
    axis.Sum.insert(axis.Sum.begin() + ptrdiff_t(i), i == 0 ? uint64_t(0) : axis.Sum[i - 1]);
  }
  for (size_t k = i; k < axis.Sum.size(); ++k) axis.Sum[k] += ACount;
  return FRuns.size() - 1;
}

void TSheetLayout::Clear() {
  FRuns.clear();
  FBlocks.clear();
  FMade.clear();
  FAxes.clear();
}

void TSheetLayout::Tag(size_t AFirst, int64_t ABlock) {
  for (size_t i = AFirst; i < FRuns.size(); ++i) {
    if (FBlocks[i] >= 0) FMade[FBlocks[i]] -= FRuns[i].Count;
    FBlocks[i] = ABlock;
    if (ABlock >= 0) FMade[ABlock] += FRuns[i].Count;
  }
}

uint32_t TSheetLayout::Now(int32_t ASheet, bool ARows, uint32_t AIndex, size_t AAfter) const {
  uint64_t at = AIndex;
  if (AAfter == 0) {
    auto found = FAxes.find({ASheet, ARows});
    if (found != FAxes.end()) {
      const TAxis& axis = found->second;
      auto it = std::upper_bound(axis.From.begin(), axis.From.end(), AIndex);
      if (it != axis.From.begin()) at += axis.Sum[size_t(it - axis.From.begin()) - 1];
    }
  } else {
    for (size_t i = AAfter; i < FRuns.size(); ++i) {
      const TRun& r = FRuns[i];
      if (r.Sheet == ASheet && r.Rows == ARows && at >= r.At) at += r.Count;
    }
  }
  // The engine refuses a run that would push content past the sheet's end.
  return uint32_t(std::min<uint64_t>(at, UINT32_MAX));
}

std::vector<TSheetLayout::TSpan> TSheetLayout::Made(int64_t ABlock) const {
  std::vector<TSpan> spans;
  if (ABlock < 0 || !FMade.count(ABlock)) return spans;
  for (size_t i = 0; i < FRuns.size(); ++i)
    if (FBlocks[i] == ABlock)
      spans.push_back(TSpan{Now(FRuns[i].Sheet, FRuns[i].Rows, FRuns[i].At, i + 1), FRuns[i].Count});
  return spans;
}

uint32_t TSheetLayout::MadeCount(int64_t ABlock) const {
  auto it = ABlock >= 0 ? FMade.find(ABlock) : FMade.end();
  return it == FMade.end() ? 0 : uint32_t(std::min<uint64_t>(it->second, UINT32_MAX));
}
