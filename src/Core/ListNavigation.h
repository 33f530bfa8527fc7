#pragma once
// The keyboard rules of the list pages, without widgets: Up and Down in the search box
// move the list's selection with wrap-around, and Tab cycles through the page's focus
// list (buttons, search box, list).
#include <cstdint>
#include <vector>

// The row that Down (next) or Up (previous) selects from ACurrent, wrapping at both
// ends; ACurrent -1 stands before the first row. -1 for an empty list.
int32_t StepRow(int32_t ACurrent, int32_t ACount, bool ADown);

// The entry of the focus list that Tab (forward) or Shift+Tab (backward) moves to from
// ACurrent, wrapping at both ends and skipping entries that cannot take the focus
// (disabled or hidden). -1 when ACurrent is not in the list or no other entry can.
int32_t NextFocusIndex(const std::vector<bool>& ACanFocus, int32_t ACurrent, bool ABackward);
