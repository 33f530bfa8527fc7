#!/usr/bin/env bash
# Makes the sample of the README's "Try it" steps: the SQLite database sales.db and the
# templates sales.xlsx, letter.docx and orders.txt, in this folder or in the folder
# given. Safe to run again: every file is made anew (under a temporary name, then
# renamed into place).
#
#   bash examples/make-sample.sh [FOLDER]
#
# Needs python3 with python3-openpyxl and python3-docx (Debian packages).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here}"
mkdir -p "$out"
python=/usr/bin/python3
[ -x "$python" ] || python=python3
if ! "$python" -c 'import openpyxl, docx' 2> /dev/null; then
  echo "make-sample.sh: python3-openpyxl and python3-docx are needed (apt-get install python3-openpyxl python3-docx)" >&2
  exit 1
fi
exec "$python" "$here/sample.py" "$out"
