#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing, starts the
# services the tests need and stops them again, also when tests fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" packages-build.txt packages-test.txt

jobs="$(nproc)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON > /dev/null
cmake --build "$root/build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
status=0
(cd "$root/build" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=$?

# Fuzz targets under AddressSanitizer, for a bounded time each.
"$root/scripts/fuzz.sh" || status=1
exit $status
