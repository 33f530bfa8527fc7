#!/usr/bin/env bash
# Fails when a source file includes a folder above its own. The folders stack as
# Base < Database, Spreadsheet < Core < Engine < Forms (and the start-up files);
# Update sits on Base alone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root/src"
declare -A allowed=(
  [Base]="Base"
  [Database]="Base Database"
  [Spreadsheet]="Base Spreadsheet"
  [Core]="Base Database Spreadsheet Core"
  [Engine]="Base Database Spreadsheet Core Engine"
  [Update]="Base Update"
)
bad=0
for folder in "${!allowed[@]}"; do
  [[ -d "$folder" ]] || continue
  while IFS= read -r line; do
    file="${line%%:*}"
    target="$(sed -n 's/.*#include "\([A-Za-z]*\)\/.*/\1/p' <<< "$line")"
    [[ -z "$target" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "include against the folder order: $line"
      bad=1
    fi
  done < <(grep -rn '#include "[A-Za-z]*/' "$folder" || true)
done
# Core code never includes Qt.
if grep -rln '#include <Q' Base Database Spreadsheet Core Engine Update 2>/dev/null; then
  echo "Qt included outside Forms and the start-up files"
  bad=1
fi
exit $bad
