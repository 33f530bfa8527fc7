#!/usr/bin/env bash
# Expands a .docx table row to 10,000 and 100,000 rows with the document template
# processor and with docxtemplater (installed here from npm, into a temporary folder,
# never in CI), on the same table and rows, and prints the times and their ratio.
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
  NODE_PATH="$work/node_modules" node "$root/bench/docxtemplater_bench.js" "$work" "$n" | tee -a "$work/theirs.txt"
done
python3 - "$work/ours.txt" "$work/theirs.txt" <<'PY'
import re, sys
def read(p):
    return {int(m[0]): float(m[1]) for m in re.findall(r"rows=(\d+) seconds=([\d.]+)", open(p).read())}
ours, theirs = read(sys.argv[1]), read(sys.argv[2])
for n in sorted(ours):
    print(f"rows={n}: calvendrix {ours[n]:.3f} s, docxtemplater {theirs.get(n, float('nan')):.3f} s, "
          f"ratio docxtemplater/calvendrix {theirs.get(n, float('nan')) / ours[n]:.2f}")
if 10000 in ours and 100000 in ours:
    print(f"scaling 100k/10k: {ours[100000] / ours[10000]:.2f}x (linear is 10x)")
PY
