/*
 * Pure index arithmetic for the list-page keys; nothing is kept between calls, and out-of-range
 * input yields -1 or restarts before row 0.
 */
#include "Core/ListNavigation.h"

#include <cstddef>

int32_t StepRow(int32_t ACurrent, int32_t ACount, bool ADown) {
  if (ACount <= 0) return -1;
  // So with 3 rows and a stale current of 7, Down gives 0 and Up gives 2.
  if (ACurrent < -1 || ACurrent >= ACount) ACurrent = -1;
  if (ADown) return ACurrent + 1 >= ACount ? 0 : ACurrent + 1;
  return ACurrent <= 0 ? ACount - 1 : ACurrent - 1;
}

int32_t NextFocusIndex(const std::vector<bool>& ACanFocus, int32_t ACurrent, bool ABackward) {
  const int32_t n = int32_t(ACanFocus.size());
  if (ACurrent < 0 || ACurrent >= n) return -1;
  for (int32_t step = 1; step < n; ++step) {
    const int32_t i = ABackward ? (ACurrent - step + n) % n : (ACurrent + step) % n;
    if (ACanFocus[std::size_t(i)]) return i;
  }
  return -1;
}
