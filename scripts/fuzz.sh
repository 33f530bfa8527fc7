#!/usr/bin/env bash
# Builds every tests/fuzz/Fuzz*.cpp with clang (AddressSanitizer, UndefinedBehavior-
# Sanitizer and libFuzzer) and runs each for a bounded time (FUZZ_SECONDS, default 20),
# as many at once as there are processors and as the memory free holds at 2 GB each
# (each fuzzer is held to its share). Seeds: tests/fuzz/seeds/<Name>/, and the inputs
# that once failed: tests/fuzz/regress/<Name>/.
# Every input a fuzzer finds failing (crash-*, timeout-*, oom-*, leak-*) is kept, with
# the fuzzer's whole log, in build-fuzz/kept/<run>/<Name>/; the closing lines give each
# one's path and size (also in build-fuzz/kept/last-run.txt). Once the fault is mended,
# copy the input into tests/fuzz/regress/<Name>/: the test FuzzReplay.<Name> replays it.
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
# This run's kept inputs: a folder of its own, so that no run's inputs replace another's.
kept_root="$root/build-fuzz/kept"
kept="$kept_root/$(date -u +%Y%m%d-%H%M%S)-$$"
last_run="$kept_root/last-run.txt"
mkdir -p "$kept_root"
rm -f "$last_run"
fuzz_one() {
  local n="$1" work seeds=() d
  work="$(mktemp -d)"
  for d in "$root/tests/fuzz/seeds/$n" "$root/tests/fuzz/regress/$n"; do [[ -d "$d" ]] && seeds+=("$d"); done
  mkdir -p "$kept/$n"
  # The failing input goes to the kept folder (-artifact_prefix), not into the scratch
  # folder, which goes when the fuzzer ends.
  if (cd "$work" && UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        "$root/build-fuzz/fuzz/$n" -max_total_time="$seconds" -rss_limit_mb="$limit_mb" -malloc_limit_mb="$limit_mb" \
        -timeout=10 -print_final_stats=0 -artifact_prefix="$kept/$n/" "$work" "${seeds[@]}" > "$logs/$n.log" 2>&1); then
    touch "$logs/$n.ok"
  else
    cp "$logs/$n.log" "$kept/$n/fuzzer.log"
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
    echo "fuzz: $n FAILED (the end of its log; the whole log: $kept/$n/fuzzer.log)"; tail -n 60 "$logs/$n.log"; failed=1
  else  # how far it got: the inputs it tried and the code they reached
    sed -n 's/^#\([0-9]*\)[[:space:]]*DONE[[:space:]]*cov: \([0-9]*\).*/\1 \2/p' "$logs/$n.log" | tail -n 1 |
      awk -v n="$n" -v s="$seconds" '{ printf "fuzz: %-20s %9d inputs in %s s (%d a second), %5d edges covered\n", n, $1, s, $1 / s, $2 }'
  fi
done
# The closing lines: every input kept, with its path and size.
for n in "${names[@]}"; do
  inputs=0
  for f in "$kept/$n"/*; do
    [[ "$(basename "$f")" == fuzzer.log ]] && continue
    echo "fuzz: $n kept $(basename "$f") ($(stat -c %s "$f") bytes): $f" | tee -a "$last_run"
    inputs=$((inputs + 1))
  done
  if [[ ! -f "$logs/$n.ok" ]] && ((inputs == 0)); then
    echo "fuzz: $n failed without an input to keep; its log: $kept/$n/fuzzer.log" | tee -a "$last_run"
  fi
  rmdir "$kept/$n" 2> /dev/null || true
done
rmdir "$kept" 2> /dev/null || true
if [[ -s "$last_run" ]]; then
  echo "fuzz: once mended, copy each kept input into tests/fuzz/regress/<Name>/, where FuzzReplay.<Name> replays it"
fi
exit $failed
