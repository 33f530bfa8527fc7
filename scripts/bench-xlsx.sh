#!/usr/bin/env bash
# The .xlsx benchmark, side by side in one run (not part of the tests): 100,000 rows
# x 10 columns written by our writer, libxlsxwriter and openpyxl's write-only writer;
# read back by our reader and openpyxl's read-only reader. Prints times, ratios and
# the peak memory of our read against the sheet's uncompressed XML size.
# The writers run in turn, three rounds (ours, libxlsxwriter, openpyxl, ours, ...):
# each time is the median of its three runs, each ratio the median of the three
# rounds' own ratios, so that a change of the machine's speed between runs cancels.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh" packages-build.txt
missing=()
for p in libxlsxwriter-dev python3-openpyxl time unzip; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVENDRIX_TESTS=OFF -DCALVENDRIX_UI=OFF > /dev/null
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
# --- reading ---
ours_r=$(peak "$root/build-bench/bench/bench_xlsx" read "$work/ours.xlsx")
ours_mem_kb=$(cat "$work/mem")
opx_r=$(peak "$py" "$root/bench/xlsx_openpyxl.py" read "$work/ours.xlsx")
sheet_bytes=$(unzip -p "$work/ours.xlsx" xl/worksheets/sheet1.xml | wc -c)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "write (median of 3 rounds): ours ${ours_w}s, libxlsxwriter ${lxw_w}s, openpyxl ${opx_w}s"
echo "  peak memory: ours $(mib ours) MiB, libxlsxwriter $(mib lxw) MiB, openpyxl $(mib opx) MiB"
echo "  ours / libxlsxwriter = $(paired ours lxw) (target <= 0.6 on 8 processors; here $(nproc))"
echo "  openpyxl / ours      = $(paired opx ours) (target >= 5)"
echo "read: ours ${ours_r}s, openpyxl ${opx_r}s"
echo "  openpyxl / ours      = $(ratio "$opx_r" "$ours_r") (target >= 5)"
echo "read peak memory: $((ours_mem_kb / 1024)) MiB; sheet XML $((sheet_bytes / 1048576)) MiB;" \
  "ratio $(ratio "$((ours_mem_kb * 1024))" "$sheet_bytes") (target < 10)"
