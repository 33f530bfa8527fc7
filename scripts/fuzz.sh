#!/usr/bin/env bash
# Builds every tests/fuzz/Fuzz*.cpp with clang (AddressSanitizer + libFuzzer) and runs
# each for a bounded time (FUZZ_SECONDS, default 20), as many at once as there are
# processors. Seeds: tests/fuzz/seeds/<Name>/.
#   fuzz.sh          build, then run
#   fuzz.sh build    build only
#   fuzz.sh run      run what was built
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-20}"
mode="${1:-all}"
shopt -s nullglob
targets=("$root"/tests/fuzz/Fuzz*.cpp)
if ((${#targets[@]} == 0)); then exit 0; fi
names=()
for t in "${targets[@]}"; do names+=("$(basename "$t" .cpp)"); done

if [[ "$mode" != run ]]; then
  # Line tables are enough for the fuzzer's stack traces.
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCALVENDRIX_FUZZ=ON -DCALVENDRIX_UI=OFF -DCALVENDRIX_TESTS=OFF > /dev/null
  cmake --build "$root/build-fuzz" -j "$(nproc)" --target "${names[@]}"
fi
[[ "$mode" == build ]] && exit 0

# One fuzzer a processor: each runs alone on its core for its whole time.
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
fuzz_one() {
  local n="$1" work seeds=()
  work="$(mktemp -d)"
  [[ -d "$root/tests/fuzz/seeds/$n" ]] && seeds=("$root/tests/fuzz/seeds/$n")
  if (cd "$work" && "$root/build-fuzz/fuzz/$n" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -timeout=10 -print_final_stats=0 "$work" "${seeds[@]}" > "$logs/$n.log" 2>&1); then
    touch "$logs/$n.ok"
  fi
  rm -rf "$work"
}
parallel="$(nproc)"
running=0
for n in "${names[@]}"; do
  echo "fuzz: $n for ${seconds}s"
  fuzz_one "$n" &
  running=$((running + 1))
  if ((running >= parallel)); then wait -n || true; running=$((running - 1)); fi
done
wait
failed=0
for n in "${names[@]}"; do
  if [[ ! -f "$logs/$n.ok" ]]; then
    echo "fuzz: $n FAILED"; tail -n 60 "$logs/$n.log"; failed=1
  fi
done
exit $failed
