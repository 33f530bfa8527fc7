#!/usr/bin/env bash
# The .xlsx benchmark, side by side in one run (not part of the tests): 100,000 rows
# x 10 columns written by our writer, libxlsxwriter and openpyxl's write-only writer;
# read back by our reader and openpyxl's read-only reader. Prints times, ratios and
# the peak memory of our read against the sheet's uncompressed XML size.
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
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCALVENDRIX_TESTS=OFF -DCALVENDRIX_UI=OFF \
  -DCALVENDRIX_BENCH=ON > /dev/null
cmake --build "$root/build-bench" -j 4 --target bench_xlsx
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
gcc -O2 -o "$work/lxw" "$root/bench/xlsx_libxlsxwriter.c" -lxlsxwriter
py=/usr/bin/python3
peak() { /usr/bin/time -f %M -o "$work/mem" "$@" > "$work/out"; cat "$work/out"; }

ours_w=$(peak "$root/build-bench/bench/bench_xlsx" write "$work/ours.xlsx")
lxw_w=$(peak "$work/lxw" "$work/lxw.xlsx")
opx_w=$(peak "$py" "$root/bench/xlsx_openpyxl.py" write "$work/opx.xlsx")
ours_r=$(peak "$root/build-bench/bench/bench_xlsx" read "$work/ours.xlsx")
ours_mem_kb=$(cat "$work/mem")
opx_r=$(peak "$py" "$root/bench/xlsx_openpyxl.py" read "$work/ours.xlsx")
sheet_bytes=$(unzip -p "$work/ours.xlsx" xl/worksheets/sheet1.xml | wc -c)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "write: ours ${ours_w}s, libxlsxwriter ${lxw_w}s, openpyxl ${opx_w}s"
echo "  ours / libxlsxwriter = $(ratio "$ours_w" "$lxw_w") (target <= 1.5)"
echo "  openpyxl / ours      = $(ratio "$opx_w" "$ours_w") (target >= 5)"
echo "read: ours ${ours_r}s, openpyxl ${opx_r}s"
echo "  openpyxl / ours      = $(ratio "$opx_r" "$ours_r") (target >= 5)"
echo "read peak memory: $((ours_mem_kb / 1024)) MiB; sheet XML $((sheet_bytes / 1048576)) MiB;" \
  "ratio $(ratio "$((ours_mem_kb * 1024))" "$sheet_bytes") (target < 10)"
