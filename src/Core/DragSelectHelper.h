#pragma once
// Rubber-band selection over a report-style list, without the widgets: the state of one
// drag, the band's rectangle and which rows it selects. The list view's adapter
// (Forms/DragSelectHelperQt.h) feeds it mouse positions in the list's client
// coordinates and applies the selection it returns. UI thread only.
#include <cstdint>
#include <vector>

struct TDragRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TDragRect&) const = default;
};

// What the list tells the helper about its rows at the moment of a move.
struct TDragListGeometry {
  int32_t RowCount = 0;
  int32_t FirstRowHeight = 0;  // height of row 0's bounds; unused without rows
  int32_t TopRow = -1;         // the first visible row, -1 when there is none
  int32_t TopRowTop = 0;       // top of that row; without one, top of row 0
  int32_t ClientWidth = 0;
  int32_t ClientHeight = 0;
};

class TDragSelectLogic {
 public:
  static constexpr int32_t kDragThreshold = 4;       // pixels in either direction
  static constexpr int32_t kFallbackRowHeight = 18;

  // Arms a drag for the left button in a multi-select list; AItemIdx is the row under
  // the point or -1. Any other press leaves the helper idle.
  void MouseDown(bool ALeftButton, bool AMultiSelect, int32_t AX, int32_t AY, int32_t AItemIdx);
  // True when armed, not yet dragging, and the point is more than the threshold away
  // from the start in some direction: the caller then calls BeginDrag.
  bool WantsBegin(int32_t AX, int32_t AY) const;
  // ASelected: every row's selection state now. With ACtrl the drag inverts that
  // selection inside the band; without it the band alone selects.
  void BeginDrag(bool ACtrl, std::vector<bool> ASelected);
  // During a drag: the new band (clamped to the client area) and the selection of every
  // row; empty when no drag is in progress.
  std::vector<bool> Move(int32_t AX, int32_t AY, const TDragListGeometry& AGeom);
  // Mouse up, focus loss and double click end the drag; true when one was in progress.
  bool Reset();

  bool CanDrag() const { return FCanDrag; }
  bool Dragging() const { return FDragging; }
  const TDragRect& LastRect() const { return FLastRect; }
  int32_t StartItemIdx() const { return FStartItemIdx; }

  static int32_t ItemHeight(const TDragListGeometry& AGeom);
  static int32_t ItemTop(const TDragListGeometry& AGeom, int32_t ARow);

 private:
  bool FCanDrag = false;
  bool FDragging = false;
  bool FCtrl = false;
  int32_t FStartX = 0, FStartY = 0;
  int32_t FStartItemIdx = -1;
  std::vector<bool> FOrigSelected;
  TDragRect FLastRect;
};
