#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" packages-build.txt packages-run.txt
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=OFF > /dev/null
cmake --build "$root/build" --target Calvendrix calvendrix_lang
exec "$root/build/bin/Calvendrix"
