# The checks of the test command (sourced by scripts/test.sh): each ends the run with
# one line that names what is missing or broken, so that a broken install fails the
# run instead of turning tests into skips or leaving a phase out. Each can be run on
# its own, e.g.  bash -c '. scripts/test-checks.sh; check_readers'.
# shellcheck shell=bash
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

# Ends the run with one line (on standard output, where the run's log goes).
fail() {
  echo "test.sh: $*"
  exit 1
}

# The independent readers the tests check what we write with, as the tests call them.
check_readers() {
  local py=/usr/bin/python3 missing=() m
  if [[ ! -x "$py" ]]; then
    missing+=("python3 ($py)")
  else
    for m in openpyxl:python3-openpyxl docx:python3-docx PIL:python3-pil; do
      "$py" -c "import ${m%%:*}" > /dev/null 2>&1 || missing+=("${m#*:} ($py cannot import ${m%%:*})")
    done
  fi
  command -v soffice > /dev/null || missing+=("LibreOffice (no soffice on the PATH)")
  command -v pdftoppm > /dev/null || missing+=("poppler-utils (no pdftoppm on the PATH)")
  if ((${#missing[@]})); then
    local list
    list="$(printf '%s, ' "${missing[@]}")"
    fail "independent readers missing: ${list%, } (scripts/deps.sh packages-test.txt installs them)"
  fi
}

# The comma-decimal locale the number tests run under, made when it is missing.
make_locale() {
  local have='^de_DE\.utf-\?8$' sudo_cmd=() out
  locale -a 2> /dev/null | grep -qi "$have" && return 0
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  # Its status says little (1 also when it wrote the locale with warnings): what
  # counts is whether the locale is there afterwards.
  out="$("${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>&1)" || true
  locale -a 2> /dev/null | grep -qi "$have" ||
    fail "the locale de_DE.UTF-8 could not be made: localedef -i de_DE -f UTF-8 de_DE.UTF-8 failed${out:+ ($(tail -n 1 <<< "$out"))}"
}

# Sets tsan_targets to the programs of the *ConcurrencyTest files in the configured
# build tree $1; without one the ThreadSanitizer phase would have nothing to run.
find_tsan_targets() {
  tsan_targets=$(cd "$1" && ninja -t targets all 2> /dev/null | grep -o '^test_[a-z]*_concurrency' | sort -u) || true
  [[ -n "$tsan_targets" ]] || fail "ThreadSanitizer: no test_*_concurrency target in $1"
}

# Sets skip_text to "N skipped" and the count of each reason, from the JUnit files of
# the ctest runs; a skip whose reason the README does not give fails the run
# (status=1) with one line naming the test and its reason.
count_skips() {
  local out line
  out="$(/usr/bin/python3 "$root/scripts/skip-reasons.py" "$@")" || fail "the skipped tests could not be counted"
  skip_text="$(head -n 1 <<< "$out")"
  while IFS= read -r line; do
    [[ -n "$line" ]] || continue
    echo "test.sh: $line"
    status=1
  done < <(tail -n +2 <<< "$out")
}
