#!/usr/bin/env bash
# The report fill (bench_excel_fill) against libxlsxwriter writing the same cells from
# a C program (bench/excel_fill_libxlsxwriter.c): paired runs (ours, theirs, three
# times), medians of time, peak resident memory and output size, the ratio ours /
# libxlsxwriter and the time ratio of the largest to the smallest row count. Every
# report of ours is read back and checked (rows, the totals' ranges, the colour scale,
# values, dates); the smallest is also checked by openpyxl and by LibreOffice (totals
# calculated equal the data's sum). Any failed check fails the run.
# Usage: bench/excel_fill.sh [BUILD_DIR] [ROWS ...]   (default: build 100000 1000000)
# Installs libxlsxwriter-dev when missing (the benchmark only; CI never runs this).
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)
if ! dpkg -s libxlsxwriter-dev >/dev/null 2>&1; then
  apt-get install -y libxlsxwriter-dev >/dev/null || { apt-get update >/dev/null && apt-get install -y libxlsxwriter-dev >/dev/null; }
fi
cmake -S . -B "$build" -G Ninja -DCALVENDRIX_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target bench_excel_fill >/dev/null || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -Wall -o "$work/lxw" bench/excel_fill_libxlsxwriter.c $(pkg-config --cflags --libs xlsxwriter 2>/dev/null || echo -lxlsxwriter) || exit 1
bench="$build/bench/bench_excel_fill"
py=/usr/bin/python3
failed=0

field() { awk -v k="$1" '$1 == k {print $2}'; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

declare -A ours_t lxw_t
for n in "${counts[@]}"; do
  ot=() om=() os=() lt=() lm=() ls=()
  for run in 1 2 3; do
    out=$("$bench" fill "$n" "$work") || { echo "fill $n failed"; exit 1; }
    ot+=("$(echo "$out" | field total)") om+=("$(echo "$out" | field peak_rss_mb)") os+=("$(echo "$out" | field output_bytes)")
    [ "$run" = 1 ] && echo "$out" | sed "s/^/  ours $n: /"
    res=$("$work/lxw" "$work/lxw_$n.xlsx" "$n") || { echo "libxlsxwriter $n failed"; exit 1; }
    lt+=("$(echo "$res" | field total)") lm+=("$(echo "$res" | field peak_rss_mb)") ls+=("$(echo "$res" | field output_bytes)")
  done
  o=$(median "${ot[@]}") l=$(median "${lt[@]}")
  ours_t[$n]=$o
  lxw_t[$n]=$l
  printf '%8d rows  ours %7.3f s %6s MB %10s B | libxlsxwriter %7.3f s %6s MB %10s B | ratio %.2f\n' \
    "$n" "$o" "$(median "${om[@]}")" "$(median "${os[@]}")" "$l" "$(median "${lm[@]}")" "$(median "${ls[@]}")" \
    "$(awk -v a="$o" -v b="$l" 'BEGIN { print a / b }')"
  "$bench" check "$n" "$work/report_$n.xlsx" | sed "s/^/  check $n: /"
  [ "${PIPESTATUS[0]}" = 0 ] || failed=1
  rm -f "$work/lxw_$n.xlsx"
done

if [ ${#counts[@]} -gt 1 ]; then
  lo=${counts[0]} hi=${counts[-1]}
  awk -v a="${ours_t[$hi]}" -v b="${ours_t[$lo]}" -v c="${lxw_t[$hi]}" -v d="${lxw_t[$lo]}" -v x="$hi" -v y="$lo" \
    'BEGIN { printf "time %d / %d rows: ours %.2f, libxlsxwriter %.2f (rows %.0fx)\n", x, y, a / b, c / d, x / y }'
fi

# Independent readers on the smallest report.
n=${counts[0]}
file="$work/report_$n.xlsx"
read -r sum count < <("$bench" expected "$n")
last=$((n + 2)) total=$((n + 3))
if "$py" -c 'import openpyxl' 2>/dev/null; then
  "$py" - "$file" "$last" "$total" <<'EOF' | sed "s/^/  openpyxl $n: /"
import sys, openpyxl
path, last, total = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ws = openpyxl.load_workbook(path, read_only=False).active
bad = []
for ref, want in (("B%d" % total, "=SUM(B3:B%d)" % last), ("C%d" % total, "=SUM(C3:C%d)" % last),
                  ("E%d" % total, "=COUNTA(E3:E%d)" % last)):
    if ws[ref].value != want:
        bad.append("%s %r != %r" % (ref, ws[ref].value, want))
if [str(c.sqref) for c in ws.conditional_formatting] != ["B3:B%d" % last]:
    bad.append("colour scale on %r" % [str(c.sqref) for c in ws.conditional_formatting])
if [str(r) for r in ws.merged_cells.ranges] != ["A1:J1"]:
    bad.append("merges %r" % [str(r) for r in ws.merged_cells.ranges])
for row in (3, last):
    for col in "HIJ":
        c = ws["%s%d" % (col, row)]
        if not c.is_date:
            bad.append("%s%d is no date: %r (%s)" % (col, row, c.value, c.number_format))
            break
for b in bad:
    print("FAIL " + b)
print("passed" if not bad else "FAILED")
sys.exit(1 if bad else 0)
EOF
  [ "${PIPESTATUS[0]}" = 0 ] || failed=1
fi
if command -v soffice >/dev/null; then
  # Values as stored, not as shown: the amounts' format has thousands separators.
  mkdir -p "$work/csv"
  HOME="$work" soffice -env:UserInstallation=file://"$work"/lo --headless --norestore \
    --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false' \
    --outdir "$work/csv" "$file" >/dev/null 2>&1
  "$py" - "$work/csv/report_$n.csv" "$sum" "$count" <<'EOF' | sed "s/^/  LibreOffice $n: /"
import csv, math, sys
path, want, rows = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
with open(path, encoding="utf-8", newline="") as f:
    table = list(csv.reader(f))
data = table[2:2 + rows]
s = sum(float(r[1]) for r in data)
total = table[2 + rows]
ok = (len(data) == rows and math.isclose(s, want, rel_tol=1e-9) and math.isclose(float(total[1]), want, rel_tol=1e-9)
      and int(float(total[4])) == rows)
print("data rows %d, data sum %.2f, SUM %s, COUNTA %s (want %.2f and %d): %s"
      % (len(data), s, total[1], total[4], want, rows, "passed" if ok else "FAILED"))
sys.exit(0 if ok else 1)
EOF
  [ "${PIPESTATUS[0]}" = 0 ] || failed=1
fi
[ "$failed" = 0 ] && echo "all checks passed" || echo "some checks FAILED"
exit "$failed"
