#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing, starts the
# services the tests need and stops them again, also when tests fail. What the tests
# need and cannot have (a reader, the locale, a build, a phase's programs) ends the run
# with one line that names it (scripts/test-checks.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=$(date +%s%N)
. "$root/scripts/test-checks.sh"

# Each phase's wall time and processor time (user + system of the processes it ran),
# printed as a table at the end: where the test command spends its time.
phases=()
times_file="$(mktemp)"
servers_dir="" summary="" run_tmp=""
cleanup() {
  [[ -z "$servers_dir" ]] || bash "$root/scripts/test-servers.sh" stop "$servers_dir"
  rm -rf "$times_file" "$summary" "$run_tmp"
}
trap cleanup EXIT
cpu_now() {  # sets cpu: seconds of user + system time of every finished child so far
  times > "$times_file"  # in this shell: in a subshell the children would be another's
  cpu=$(tail -n 1 "$times_file" | awk '{ s = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); s += p[1] * 60 + p[2] } printf "%.1f", s }')
}
phase_add() {  # name, start in ns, processor seconds at the start
  cpu_now
  phases+=("$(awk -v n="$1" -v w="$(( ($(date +%s%N) - $2) / 1000000 ))" -v c0="$3" -v c1="$cpu" \
    'BEGIN { printf "  %-16s %8.1f s wall %9.1f s cpu", n, w / 1000, c1 - c0 }')")
}
phase() {  # name, then the command that makes the phase
  local name="$1" t0 c0
  shift
  t0=$(date +%s%N); cpu_now; c0=$cpu
  "$@"
  phase_add "$name" "$t0" "$c0"
}

packages() {
  "$root/scripts/deps.sh" packages-build.txt packages-test.txt || fail "packages could not be installed (scripts/deps.sh)"
  check_readers
  # Marker language: a comma-decimal locale, so the number tests show that nothing
  # depends on the C locale.
  make_locale
}
phase packages packages

jobs="$(nproc)"
include_check() { "$root/scripts/check-includes.sh" || fail "the include check failed (scripts/check-includes.sh)"; }
phase "include check" include_check
# The tests' own code is not optimised in the plain and AddressSanitizer trees
# (CALVENDRIX_TEST_COMPILE_OPTIONS): its large test functions took most of their
# compile time at -O2 and -O1, on a busy machine most of all, while the code under test
# and the benchmarks keep the tree's own optimisation. The ThreadSanitizer tree's few
# test programs gain nothing by it: their runs grew by what their build saved.
test_code=(-DCALVENDRIX_TEST_COMPILE_OPTIONS=-O0)
build_plain() {
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
    -DCALVENDRIX_BENCH=ON "${test_code[@]}" > /dev/null || fail "configuring build/ failed"
  cmake --build "$root/build" -j "$jobs" || fail "the build failed (build/)"
}
phase build build_plain

export QT_QPA_PLATFORM=offscreen

# --- Database servers (MySQL and PostgreSQL driver tests, and any test that needs a
# real server). scripts/test-servers.sh starts a PostgreSQL and a MariaDB server on
# 127.0.0.1 in temporary folders and prints the CALVENDRIX_TEST_PG_* and
# CALVENDRIX_TEST_MYSQL_* variables (HOST, PORT, USER, PASSWORD, DB) that the tests
# read; tests skip when they are absent (a skip the closing line counts as a failure).
# The EXIT trap stops both servers, also when tests fail.
t0=$(date +%s%N); cpu_now; c0=$cpu
servers_env="$(bash "$root/scripts/test-servers.sh" start)" || fail "the database servers did not start (scripts/test-servers.sh)"
phase_add servers "$t0" "$c0"
eval "$servers_env"
servers_dir="$CALVENDRIX_TEST_SERVERS_DIR"
summary="$(mktemp)"
run_tmp="$(mktemp -d)"
junit="$run_tmp/junit"
mkdir "$junit"
# --- end of database servers
# A temporary folder of this run's own: what the tests leave there, and the program's
# one-instance socket, never meet another run's.
chmod 0755 "$run_tmp"
export TMPDIR="$run_tmp"
status=0

# One ctest run in the build tree $1 (further arguments go to ctest); its output and
# its JUnit file (each test's output, for the skips' reasons) are kept for the
# closing line.
run_ctest() {
  local dir="$1" log
  shift
  log="$(mktemp)"
  set +e
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit "$junit/$(basename "$dir").xml" "$@") 2>&1 |
    tee "$log"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  set -e
  cat "$log" >> "$summary"
  echo "The 15 slowest tests in $(basename "$dir"):"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) .* \([0-9.]*\) sec$/\2 \1/p' "$log" |
    sort -rn | awk 'NR <= 15 { printf "  %7.1f s  %s\n", $1, $2 }'
  rm -f "$log"
}

phase tests run_ctest "$root/build"
screenshots() { "$root/scripts/screenshots.sh" || status=1; }
phase screenshots screenshots

# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer (the UI
# too; the leak reports of Qt's font caches are left out by sanitizer-leaks.supp).
# The sanitizer trees optimise less and keep line tables only: they compile in about
# two thirds of the time, and their reports still name every file and line.
sanitizer_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
build_asan() {
  cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
    "${sanitizer_flags[@]}" "${test_code[@]}" \
    -DCALVENDRIX_SANITIZE=address,undefined,float-cast-overflow > /dev/null ||
    fail "configuring build-asan/ failed"
  cmake --build "$root/build-asan" -j "$jobs" || fail "the AddressSanitizer build failed (build-asan/)"
}
phase "asan build" build_asan
asan_tests() {
  ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
  LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-leaks.supp:print_suppressions=0" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    run_ctest "$root/build-asan"
}
phase "asan tests" asan_tests

# Code shared by worker threads, once more under ThreadSanitizer.
build_tsan() {
  cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
    "${sanitizer_flags[@]}" -DCALVENDRIX_UI=OFF -DCALVENDRIX_SANITIZE=thread > /dev/null ||
    fail "configuring build-tsan/ failed"
  find_tsan_targets "$root/build-tsan"
  # shellcheck disable=SC2086  # one target a word
  cmake --build "$root/build-tsan" -j "$jobs" --target $tsan_targets ||
    fail "the ThreadSanitizer build failed (build-tsan/)"
}
phase "tsan build" build_tsan
tsan_tests() { TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -L tsan; }
phase "tsan tests" tsan_tests

# Fuzz targets under AddressSanitizer, for a bounded time each.
fuzz_build() { "$root/scripts/fuzz.sh" build || fail "the fuzz build failed (build-fuzz/, clang with libFuzzer)"; }
phase "fuzz build" fuzz_build
fuzz() { "$root/scripts/fuzz.sh" run || status=1; }
phase fuzz fuzz

# One closing line over every ctest run. ctest counts a skipped test among the passed
# ones; the JUnit files give each skip's reason.
total=0; failed=0
while read -r f t; do total=$((total + t)); failed=$((failed + f)); done < <(
  sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$summary")
count_skips "$junit"/*.xml
passed=$((total - failed - ${skip_text%% *}))
# A failure outside ctest (screenshots, fuzzing, a skip without its reason) counts as one.
((failed > 0 || status == 0)) || failed=1
# The inputs a fuzzer failed on, kept (scripts/fuzz.sh): once more among the closing lines.
kept_inputs="$root/build-fuzz/kept/last-run.txt"
[[ ! -s "$kept_inputs" ]] || cat "$kept_inputs"
echo "phases ($jobs processors):"
printf '%s\n' "${phases[@]}"
wall=$(( ($(date +%s%N) - started) / 1000000000 ))
echo "tests: $passed passed, $failed failed, $skip_text in $((wall / 60)) min $((wall % 60)) s"
exit $status
