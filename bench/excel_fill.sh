#!/usr/bin/env bash
# Side-by-side run: our template fill against libxlsxwriter writing the same
# 100,000 x 10 cells from scratch. Installs libxlsxwriter-dev when missing (the
# benchmark only; CI never runs this). Usage: bench/excel_fill.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if ! dpkg -s libxlsxwriter-dev >/dev/null 2>&1; then
  apt-get install -y libxlsxwriter-dev >/dev/null || { apt-get update >/dev/null && apt-get install -y libxlsxwriter-dev >/dev/null; }
fi
cmake -S . -B "$build" -G Ninja -DCALVENDRIX_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target bench_excel_fill >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -w -o "$work/lxw" bench/xlsx_libxlsxwriter.c $(pkg-config --cflags --libs xlsxwriter 2>/dev/null || echo -lxlsxwriter)
lxw=$("$work/lxw" "$work/lxw.xlsx")
ours=$("$build/bench/bench_excel_fill" "$work")
echo "$ours"
total=$(echo "$ours" | awk '/^total/ {print $2}')
echo "libxlsxwriter $lxw s"
awk -v a="$total" -v b="$lxw" 'BEGIN { printf "ratio (ours / libxlsxwriter) %.2f\n", a / b }'
