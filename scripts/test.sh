#!/usr/bin/env bash
# Builds everything and runs every test. Installs what is missing, starts the
# services the tests need and stops them again, also when tests fail.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" packages-build.txt packages-test.txt

jobs="$(nproc)"
"$root/scripts/check-includes.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
  -DCALVENDRIX_BENCH=ON > /dev/null
cmake --build "$root/build" -j "$jobs"

# Marker language: a comma-decimal locale, so the number tests show that nothing
# depends on the C locale (skipped where it cannot be made).
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 > /dev/null 2>&1 || true
fi

export QT_QPA_PLATFORM=offscreen

# --- Database servers (MySQL and PostgreSQL driver tests, and any test that needs a
# real server). scripts/test-servers.sh starts a PostgreSQL and a MariaDB server on
# 127.0.0.1 in temporary folders and prints the CALVENDRIX_TEST_PG_* and
# CALVENDRIX_TEST_MYSQL_* variables (HOST, PORT, USER, PASSWORD, DB) that the tests
# read; tests skip when they are absent. The EXIT trap stops both servers, also when
# tests fail.
servers_env="$(bash "$root/scripts/test-servers.sh" start)"
eval "$servers_env"
summary="$(mktemp)"
trap 'bash "$root/scripts/test-servers.sh" stop "$CALVENDRIX_TEST_SERVERS_DIR"; rm -f "$summary"' EXIT
# --- end of database servers
status=0

# One ctest run in the build tree $1 (further arguments go to ctest); its output is
# kept for the closing line.
run_ctest() {
  local dir="$1"
  shift
  set +e
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") 2>&1 | tee -a "$summary"
  [[ ${PIPESTATUS[0]} -eq 0 ]] || status=1
  set -e
}

run_ctest "$root/build"
"$root/scripts/screenshots.sh" || status=1

# Every test once more under AddressSanitizer and UndefinedBehaviorSanitizer (the UI
# too; the leak reports of Qt's font caches are left out by sanitizer-leaks.supp).
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
  -DCALVENDRIX_SANITIZE=address,undefined,float-cast-overflow > /dev/null
cmake --build "$root/build-asan" -j "$jobs"
ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1" \
LSAN_OPTIONS="suppressions=$root/scripts/sanitizer-leaks.supp:print_suppressions=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  run_ctest "$root/build-asan"

# Code shared by worker threads, once more under ThreadSanitizer.
cmake -S "$root" -B "$root/build-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCALVENDRIX_TESTS=ON \
  -DCALVENDRIX_UI=OFF -DCALVENDRIX_SANITIZE=thread > /dev/null
tsan_targets=$(cd "$root/build-tsan" && ninja -t targets all | grep -o '^test_[a-z]*_concurrency' | sort -u || true)
if [[ -n "$tsan_targets" ]]; then
  cmake --build "$root/build-tsan" -j "$jobs" --target $tsan_targets
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" -L tsan
fi

# Fuzz targets under AddressSanitizer, for a bounded time each.
"$root/scripts/fuzz.sh" || status=1

# One closing line over every ctest run. ctest counts a skipped test among the passed
# ones and lists it under "did not run" as "(Skipped)".
total=0; failed=0
while read -r f t; do total=$((total + t)); failed=$((failed + f)); done < <(
  sed -n 's/.*tests passed, \([0-9]*\) tests failed out of \([0-9]*\).*/\1 \2/p' "$summary")
skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$summary" || true)
((failed > 0 || status == 0)) || failed=1
echo "tests: $((total - failed - skipped)) passed, $failed failed, $skipped skipped"
exit $status
