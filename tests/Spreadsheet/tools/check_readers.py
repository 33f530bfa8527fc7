#!/usr/bin/env python3
"""Checks workbooks we wrote with independent readers.

Usage: check_readers.py openpyxl DIR      every DIR/*.xlsx loads in openpyxl (every cell
                                          of every sheet); the first sheet's values match
                                          DIR/<name>.expect
       check_readers.py csv DIR CSVDIR    CSVDIR/<name>.csv (first sheet converted by
                                          another program) matches DIR/<name>.expect

An .expect file has one line per constant cell of the first sheet:
row<TAB>col<TAB>kind<TAB>value, kind "s" (text), "n" (number), "g" (number in the
General format). Tabs, line breaks and backslashes in texts are written as \\t, \\n, \\r, \\\\.
Prints one line per failure and a closing "N passed, N failed" line; exit 1 on failure.
"""
import csv
import glob
import math
import os
import sys


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            out.append({"t": "\t", "n": "\n", "r": "\r", "\\": "\\"}.get(s[i + 1], s[i + 1]))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def load_expect(path):
    cells = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            r, c, kind, value = line.split("\t", 3)
            cells.append((int(r), int(c), kind, unescape(value)))
    return cells


def same_number(a, b):
    return a == b or math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-300)


def check_openpyxl(folder):
    import openpyxl
    passed = failed = 0
    for path in sorted(glob.glob(os.path.join(folder, "*.xlsx"))):
        name = os.path.basename(path)
        problems = []
        try:
            wb = openpyxl.load_workbook(path)
            for ws in wb.worksheets:
                for row in ws.iter_rows():
                    for cell in row:
                        _ = cell.value
            ws = wb.worksheets[0]
            exp = os.path.splitext(path)[0] + ".expect"
            for r, c, kind, value in load_expect(exp) if os.path.exists(exp) else []:
                got = ws.cell(row=r + 1, column=c + 1).value
                if kind == "s":
                    if got != value:
                        problems.append("cell %d,%d: %r != %r" % (r, c, got, value))
                else:
                    if isinstance(got, bool) or not isinstance(got, (int, float)):
                        if got is not None and hasattr(got, "year"):
                            continue  # a format openpyxl takes for a date
                        problems.append("cell %d,%d: %r is no number (%s)" % (r, c, got, value))
                    elif not same_number(float(got), float(value)):
                        problems.append("cell %d,%d: %r != %s" % (r, c, got, value))
        except Exception as e:  # noqa: BLE001 - any failure to load is what we look for
            problems.append("load failed: %s: %s" % (type(e).__name__, e))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems[:5])))
        else:
            passed += 1
    return passed, failed


def check_csv(folder, csvdir):
    passed = failed = 0
    for exp in sorted(glob.glob(os.path.join(folder, "*.expect"))):
        base = os.path.splitext(os.path.basename(exp))[0]
        path = os.path.join(csvdir, base + ".csv")
        problems = []
        if not os.path.exists(path):
            problems.append("not converted")
        else:
            with open(path, encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
            for r, c, kind, value in load_expect(exp):
                got = rows[r][c] if r < len(rows) and c < len(rows[r]) else ""
                if kind == "s":
                    # CSV cannot tell a text from a number; line ends may be normalised.
                    if got.replace("\r\n", "\n") != value.replace("\r\n", "\n"):
                        problems.append("cell %d,%d: %r != %r" % (r, c, got, value))
                elif kind == "g":
                    try:
                        ok = same_number(float(got), float(value)) or \
                            math.isclose(float(got), float(value), rel_tol=1e-9)
                    except ValueError:
                        ok = False
                    if not ok:
                        problems.append("cell %d,%d: %r != %s" % (r, c, got, value))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (base, "; ".join(problems[:5])))
        else:
            passed += 1
    return passed, failed


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "openpyxl":
        passed, failed = check_openpyxl(sys.argv[2])
    elif len(sys.argv) >= 4 and sys.argv[1] == "csv":
        passed, failed = check_csv(sys.argv[2], sys.argv[3])
    else:
        print(__doc__)
        return 2
    print("checked: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
