#pragma once
// How many processors the work of this process may spread over.

// The number of processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();
