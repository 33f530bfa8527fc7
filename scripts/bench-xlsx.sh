#!/usr/bin/env bash
# The .xlsx benchmark, side by side in one run (not part of the tests): 100,000 rows
# x 10 columns written by our writer, libxlsxwriter and openpyxl's write-only writer;
# then one file made by libxlsxwriter (1,000,000 rows unless READ_ROWS says) read by
# our reader, orcus-xlsx and openpyxl's read-only reader. Prints times, ratios and
# peak memory. The writers run in turn, three rounds (ours, libxlsxwriter, openpyxl,
# ours, ...): each time is the median of its three runs, each ratio the median of the
# three rounds' own ratios, so that a change of the machine's speed between runs cancels.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" packages-build.txt
missing=()
for p in libxlsxwriter-dev python3-openpyxl liborcus-bin time unzip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVENDRIX_TESTS=OFF -DCALVENDRIX_UI=OFF \
  -DCALVENDRIX_BENCH=ON > /dev/null
cmake --build "$root/build-bench" -j 4 --target bench_xlsx
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/lxw" "$root/bench/xlsx_libxlsxwriter.c" -lxlsxwriter
py=/usr/bin/python3
peak() { /usr/bin/time -f %M -o "$work/mem" "$@" > "$work/out"; cat "$work/out"; }

# --- writing ---
declare -A wtimes wmems
write_run() {  # NAME COMMAND...: the command prints its own seconds
  local name=$1
  shift
  wtimes[$name]+="$(peak "$@") "
  wmems[$name]+="$(cat "$work/mem") "
}
for round in 1 2 3; do
  write_run ours "$root/build-bench/bench/bench_xlsx" write "$work/ours.xlsx"
  write_run lxw "$work/lxw" "$work/lxw.xlsx"
  write_run opx "$py" "$root/bench/xlsx_openpyxl.py" write "$work/opx.xlsx"
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Median of the per-round ratios A/B.
paired() {
  paste -d' ' <(tr ' ' '\n' <<< "${wtimes[$1]}" | grep .) <(tr ' ' '\n' <<< "${wtimes[$2]}" | grep .) |
    awk '{ printf "%.4f ", $1 / $2 }' | median
}
# Every written file must be a sound package holding the whole sheet.
check_written() {  # FILE
  local rows cells
  unzip -tq "$1" > /dev/null || { echo "FAIL $1: not a sound zip package"; exit 1; }
  rows=$(unzip -p "$1" xl/worksheets/sheet1.xml | grep -o '<row ' | wc -l)
  cells=$(unzip -p "$1" xl/worksheets/sheet1.xml | grep -o '<c ' | wc -l)
  [[ $rows -eq 100000 && $cells -eq 1000000 ]] || { echo "FAIL $1: $rows rows, $cells cells"; exit 1; }
}
for f in ours lxw opx; do check_written "$work/$f.xlsx"; done
ours_w=$(median <<< "${wtimes[ours]}")
lxw_w=$(median <<< "${wtimes[lxw]}")
opx_w=$(median <<< "${wtimes[opx]}")
mib() { echo $(($(median <<< "${wmems[$1]}") / 1024)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "write (median of 3 rounds): ours ${ours_w}s, libxlsxwriter ${lxw_w}s, openpyxl ${opx_w}s"
echo "  peak memory: ours $(mib ours) MiB, libxlsxwriter $(mib lxw) MiB, openpyxl $(mib opx) MiB"
echo "  ours / libxlsxwriter = $(paired ours lxw) (target <= 0.6 on 8 processors; here $(nproc))"
echo "  openpyxl / ours      = $(paired opx ours) (target >= 5)"

# --- reading ---
# One file made by libxlsxwriter, READ_ROWS rows x 10 columns (default 1,000,000),
# read by our reader, orcus-xlsx (Debian's liborcus-bin, a reading anchor) and
# openpyxl's read-only reader in turn, three rounds (ours, orcus, openpyxl, ours, ...).
# Each time (whole process, wall clock) and peak memory is the median of three runs,
# each ratio the median of the three rounds' own ratios.
read_rows=${READ_ROWS:-1000000}
gcc -O2 -DBENCH_ROWS="$read_rows" -o "$work/lxw_read" "$root/bench/xlsx_libxlsxwriter.c" -lxlsxwriter
"$work/lxw_read" "$work/read.xlsx" > /dev/null
# orcus-xlsx exits with 1 after a sound read without output; its CSV shows it read every row.
orcus-xlsx -f csv -o "$work/orcus_csv" "$work/read.xlsx" > /dev/null 2>&1 || true
orcus_rows=$(cat "$work"/orcus_csv/*.csv | wc -l)
[[ $orcus_rows -ge $((read_rows - 1)) ]] || { echo "FAIL orcus-xlsx read $orcus_rows rows"; exit 1; }
rm -rf "$work/orcus_csv"
declare -A rtimes rmems
read_run() {  # NAME EXPECT-SUCCESS COMMAND...
  local name=$1 must=$2
  shift 2
  local rc=0
  /usr/bin/time -f "%e %M" -o "$work/rtime" "$@" > /dev/null 2> "$work/rerr" || rc=$?
  if [[ $must == yes && $rc -ne 0 ]]; then echo "FAIL $name:"; cat "$work/rerr"; exit 1; fi
  local t m
  read -r t m < <(tail -n 1 "$work/rtime")
  rtimes[$name]+="$t "
  rmems[$name]+="$m "
}
for round in 1 2 3; do
  read_run ours yes "$root/build-bench/bench/bench_xlsx" read "$work/read.xlsx" "$read_rows"
  read_run orcus no orcus-xlsx -f none "$work/read.xlsx"
  read_run opx yes "$py" "$root/bench/xlsx_openpyxl.py" read "$work/read.xlsx" "$read_rows"
done
read_paired() {  # MAP A B: median of the rounds' A/B
  local -n map=$1
  paste -d' ' <(tr ' ' '\n' <<< "${map[$2]}" | grep .) <(tr ' ' '\n' <<< "${map[$3]}" | grep .) |
    awk '{ printf "%.4f ", $1 / $2 }' | median
}
read_mib() { echo $(($(median <<< "${rmems[$1]}") / 1024)); }
sheet_bytes=$(unzip -p "$work/read.xlsx" xl/worksheets/sheet1.xml | wc -c)
echo "read ($read_rows rows x 10, libxlsxwriter's file, sheet XML $((sheet_bytes / 1048576)) MiB; median of 3 rounds):"
echo "  time: ours $(median <<< "${rtimes[ours]}")s, orcus-xlsx $(median <<< "${rtimes[orcus]}")s," \
  "openpyxl $(median <<< "${rtimes[opx]}")s"
echo "  peak memory: ours $(read_mib ours) MiB, orcus-xlsx $(read_mib orcus) MiB, openpyxl $(read_mib opx) MiB"
echo "  ours / orcus-xlsx: time $(read_paired rtimes ours orcus), peak memory $(read_paired rmems ours orcus)" \
  "(target: memory <= 1.2, time <= 0.53)"
echo "  openpyxl / ours:   time $(read_paired rtimes opx ours) (target >= 5)"
