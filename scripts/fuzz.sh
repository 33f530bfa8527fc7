#!/usr/bin/env bash
# Builds every tests/fuzz/Fuzz*.cpp with clang (AddressSanitizer + libFuzzer) and runs
# each for a bounded time (FUZZ_SECONDS, default 20). Seeds: tests/fuzz/seeds/<Name>/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-20}"
shopt -s nullglob
targets=("$root"/tests/fuzz/Fuzz*.cpp)
if ((${#targets[@]} == 0)); then exit 0; fi
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCALVENDRIX_FUZZ=ON -DCALVENDRIX_UI=OFF -DCALVENDRIX_TESTS=OFF > /dev/null
names=()
for t in "${targets[@]}"; do names+=("$(basename "$t" .cpp)"); done
cmake --build "$root/build-fuzz" -j "$(nproc)" --target "${names[@]}"
failed=0
for n in "${names[@]}"; do
  work="$(mktemp -d)"
  seeds=()
  [[ -d "$root/tests/fuzz/seeds/$n" ]] && seeds=("$root/tests/fuzz/seeds/$n")
  echo "fuzz: $n for ${seconds}s"
  if ! (cd "$work" && "$root/build-fuzz/fuzz/$n" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -timeout=10 -print_final_stats=0 "$work" "${seeds[@]}" > "$work/log" 2>&1); then
    echo "fuzz: $n FAILED"; tail -n 60 "$work/log"; failed=1
  fi
  rm -rf "$work"
done
exit $failed
