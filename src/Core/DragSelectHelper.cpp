/*
 * Implements the rubber-band drag. MouseDown arms it and records the start point and row, and
 * WantsBegin reports when the pointer has moved far enough. BeginDrag snapshots the current
 * selection, Move recomputes every row's selection from the band, and Reset disarms the drag.
 * ItemHeight and ItemTop derive row positions from the geometry the list reports, assuming every
 * row is as tall as row 0.
 */
#include "Core/DragSelectHelper.h"

#include <algorithm>
#include <cstdlib>

void TDragSelectLogic::MouseDown(bool ALeftButton, bool AMultiSelect, int32_t AX, int32_t AY, int32_t AItemIdx) {
  // Any other press returns before touching the state, so an earlier arm or drag stays as it was.
  if (!ALeftButton || !AMultiSelect) return;
  FDragging = false;
  FCanDrag = true;
  FStartX = AX;
  FStartY = AY;
  FStartItemIdx = AItemIdx;
  FLastRect = TDragRect{};
}

bool TDragSelectLogic::WantsBegin(int32_t AX, int32_t AY) const {
  if (!FCanDrag || FDragging) return false;
  // Strictly greater: with the start at (10,10), the point (14,12) does not begin a drag, but
  // (15,10) does.
  return std::abs(AX - FStartX) > kDragThreshold || std::abs(AY - FStartY) > kDragThreshold;
}

void TDragSelectLogic::BeginDrag(bool ACtrl, std::vector<bool> ASelected) {
  FDragging = true;
  FCtrl = ACtrl;
  FOrigSelected = std::move(ASelected);
}

std::vector<bool> TDragSelectLogic::Move(int32_t AX, int32_t AY, const TDragListGeometry& AGeom) {
  if (!FCanDrag || !FDragging) return {};
  TDragRect r;
  // The band is the rectangle spanned by the start and the current point, clamped to the client
  // area. For example, start (50,40) and pointer (-5,100) in a 200x80 client give Left 0, Top 40,
  // Right 50, Bottom 80.
  r.Left = std::max(0, std::min(FStartX, AX));
  r.Top = std::max(0, std::min(FStartY, AY));
  r.Right = std::min(AGeom.ClientWidth, std::max(FStartX, AX));
  r.Bottom = std::min(AGeom.ClientHeight, std::max(FStartY, AY));

  const int32_t h = ItemHeight(AGeom);
  std::vector<bool> selected(size_t(std::max(0, AGeom.RowCount)), false);
  for (int32_t i = 0; i < AGeom.RowCount; ++i) {
    const int32_t t = ItemTop(AGeom, i);
    const bool inside = r.Top < t + h && t < r.Bottom;  // only the vertical extent counts
    bool sel = inside;
    // The start row always stays selected. With Ctrl, a row that was selected before the drag is
    // inverted by the band (kept outside it, cleared inside it), and a row beyond the snapshot
    // follows the band alone.
    if (i == FStartItemIdx)
      sel = true;
    else if (FCtrl && size_t(i) < FOrigSelected.size() && FOrigSelected[size_t(i)])
      sel = !inside;
    selected[size_t(i)] = sel;
  }
  FLastRect = r;
  return selected;
}

bool TDragSelectLogic::Reset() {
  FCanDrag = false;
  const bool wasDragging = FDragging;
  FDragging = false;
  return wasDragging;
}

int32_t TDragSelectLogic::ItemHeight(const TDragListGeometry& AGeom) {
  // A height of 0 or 1 counts as unknown and falls back to 18.
  if (AGeom.RowCount > 0 && AGeom.FirstRowHeight > 1) return AGeom.FirstRowHeight;
  return kFallbackRowHeight;
}

int32_t TDragSelectLogic::ItemTop(const TDragListGeometry& AGeom, int32_t ARow) {
  const int32_t h = ItemHeight(AGeom);
  // Rows count from the visible top row. For example, TopRow 5 at TopRowTop 2 with h 18 puts row 7
  // at 38 and row 3 at -34, above the view.
  if (AGeom.TopRow >= 0) return AGeom.TopRowTop + (ARow - AGeom.TopRow) * h;
  return AGeom.TopRowTop + ARow * h;
}
