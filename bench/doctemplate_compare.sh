#!/usr/bin/env bash
# Fills the statement letter with 10,000 and 100,000 orders with the document template
# processor and with docxtemplater (installed here from npm, into a temporary folder,
# never in CI), on the same letter and rows, and prints time, peak resident memory and
# the size of the document part written, and their ratios.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCALVENDRIX_BENCH=ON > /dev/null
cmake --build "$build" --target bench_doctemplate > /dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_doctemplate" "$work" 10000 100000 | tee "$work/ours.txt"
(cd "$work" && npm install --silent --no-audit --no-fund docxtemplater pizzip > /dev/null)
for n in 10000 100000; do
  # Peak memory of the whole node process, from GNU time.
  NODE_PATH="$work/node_modules" /usr/bin/time -f "peak_rss_kb=%M" -o "$work/time_$n.txt" \
    node "$root/bench/docxtemplater_bench.js" "$work" "$n" | tee -a "$work/theirs.txt"
  sed -i "$ s/$/ $(cat "$work/time_$n.txt")/" "$work/theirs.txt"
done
python3 - "$work/ours.txt" "$work/theirs.txt" <<'PY'
import re, sys
def read(p):
    r = {}
    for line in open(p):
        m = dict(re.findall(r"(\w+[\w/()-]*)=([\d.]+)", line))
        if "rows" in m and "letter=filtered" not in line:
            r[int(m["rows"])] = m
    return r
ours, theirs = read(sys.argv[1]), read(sys.argv[2])
for n in sorted(ours):
    o, t = ours[n], theirs.get(n, {})
    peak = int(o["peak_rss"]) / 2**20
    part = int(o["part"]) / 2**20
    line = (f"rows={n}: calvendrix {float(o['seconds']):.3f} s, peak {peak:.0f} MiB for a {part:.0f} MiB part "
            f"({float(o['peak/part']):.2f}x)")
    if t:
        tpeak = int(t.get("peak_rss_kb", 0)) / 1024
        line += (f"; docxtemplater {float(t['seconds']):.3f} s, peak {tpeak:.0f} MiB for a "
                 f"{int(t['part']) / 2**20:.0f} MiB part; time ratio docxtemplater/calvendrix "
                 f"{float(t['seconds']) / float(o['seconds']):.2f}")
    print(line)
if 10000 in ours and 100000 in ours:
    print(f"scaling 100k/10k: {float(ours[100000]['seconds']) / float(ours[10000]['seconds']):.2f}x (linear is 10x)")
PY
