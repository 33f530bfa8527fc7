#!/usr/bin/env bash
# Builds every tests/fuzz/Fuzz*.cpp with clang (AddressSanitizer + libFuzzer) and runs
# each for a bounded time (FUZZ_SECONDS, default 20), as many at once as there are
# processors and as the memory free holds at 2 GB each (each fuzzer is held to its
# share). Seeds: tests/fuzz/seeds/<Name>/.
#   fuzz.sh          build, then run
#   fuzz.sh build    build only
#   fuzz.sh run      run what was built
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${FUZZ_SECONDS:-20}"
mode="${1:-all}"
shopt -s nullglob
targets=("$root"/tests/fuzz/Fuzz*.cpp)
if ((${#targets[@]} == 0)); then echo "fuzz.sh: no fuzz target (tests/fuzz/Fuzz*.cpp)"; exit 1; fi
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

# One fuzzer a processor, each alone on its core for its whole time, and no more at
# once than three quarters of the memory now available hold at 2 GB each (libFuzzer's
# own default); each is held to that share, so together they fit.
available_mb=$(awk '/^MemAvailable:/ { printf "%d", $2 / 1024 }' /proc/meminfo)
budget_mb=$((available_mb * 3 / 4))
limit_mb=2048
((budget_mb >= limit_mb)) || limit_mb=$((budget_mb > 512 ? budget_mb : 512))
parallel=$((budget_mb / limit_mb))
((parallel <= $(nproc))) || parallel="$(nproc)"
((parallel >= 1)) || parallel=1
echo "fuzz: $parallel at a time, each held to $limit_mb MB ($available_mb MB available)"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
fuzz_one() {
  local n="$1" work seeds=()
  work="$(mktemp -d)"
  [[ -d "$root/tests/fuzz/seeds/$n" ]] && seeds=("$root/tests/fuzz/seeds/$n")
  if (cd "$work" && "$root/build-fuzz/fuzz/$n" -max_total_time="$seconds" -rss_limit_mb="$limit_mb" -malloc_limit_mb="$limit_mb" \
        -timeout=10 -print_final_stats=0 "$work" "${seeds[@]}" > "$logs/$n.log" 2>&1); then
    touch "$logs/$n.ok"
  fi
  rm -rf "$work"
}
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
  else  # how far it got: the inputs it tried and the code they reached
    sed -n 's/^#\([0-9]*\)[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1 \2/p' "$logs/$n.log" | tail -n 1 |
      awk -v n="$n" -v s="$seconds" '{ printf "fuzz: %-20s %9d inputs in %s s (%d a second), %5d edges covered\n", n, $1, s, $1 / s, $2 }'
  fi
done
exit $failed
