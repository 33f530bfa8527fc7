/*
 * Counts CPUs in the process affinity mask; falls back to hardware_concurrency, then 1.
 */
#include "Base/ProcessorCount.h"

#include <sched.h>

#include <thread>

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return unsigned(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}
