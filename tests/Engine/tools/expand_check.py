#!/usr/bin/env python3
"""Templates whose totals sit right under the data row, and the checks of their reports.

Usage: expand_check.py template OUT.xlsx      writes the template (openpyxl)
       expand_check.py openpyxl REPORT EXP    the formulas and conditional-format areas of
                                              EXP (JSON) hold in REPORT as openpyxl reads it
       expand_check.py csv CSVDIR NAME EXP    the computed values of EXP match the sheets of
                                              NAME converted by LibreOffice into
                                              CSVDIR/NAME-<sheet>.csv

EXP: {"formulas": {sheet: {cell: formula without "="}}, "cf": {sheet: [sqref, ...]},
"computed": {sheet: {cell: number}}}. Prints one line per failure; exit 1 on failure.
"""
import csv
import json
import math
import os
import sys

DETAIL = "\u9500\u552e\u660e\u7ec6"


def make_template(path):
    import openpyxl
    from openpyxl.formatting.rule import ColorScaleRule
    from openpyxl.styles import Font

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sales"
    ws["A1"] = "Sales"
    ws["A1"].font = Font(bold=True)
    ws.merge_cells("A1:C1")
    for col, text in zip("ABC", ["Name", "Qty", "Price"]):
        ws[col + "2"] = text
    ws["A3"] = "{%ds fill%}"
    # The totals right under the data row: no spacer row.
    ws["A4"] = "Total"
    ws["B4"] = "=SUM(B3:B3)"
    ws["C4"] = "=AVERAGE(C3:C3)"
    ws["D4"] = "=COUNTA(A3:A3)"
    ws["E4"] = '=COUNTIF(B3:B3,">10")'
    ws["F4"] = "=MAX(B3:B3)"
    ws["G4"] = '=VLOOKUP("Item 2",$A$3:$B$3,2,FALSE)'
    ws.conditional_formatting.add(
        "B3:B3", ColorScaleRule(start_type="min", start_color="FFF8696B", end_type="max", end_color="FF63BE7B"))
    detail = wb.create_sheet(DETAIL)
    detail["A1"] = "Qty"
    detail["A2"] = "{%ds2 fill%}"
    detail["A3"] = "=SUM(A2:A2)"
    summary = wb.create_sheet("Summary")
    summary["A1"] = "=Sales!B4"
    summary["A2"] = "='%s'!A3" % DETAIL
    summary["A3"] = "=SUM(Sales!B3:B3)"
    summary["A4"] = "=Sales!D4*2"
    wb.save(path)


def same_number(a, b):
    return math.isclose(float(a), float(b), rel_tol=1e-9, abs_tol=1e-9)


def check_openpyxl(report, exp):
    import openpyxl

    wb = openpyxl.load_workbook(report)
    problems = []
    for sheet, formulas in exp.get("formulas", {}).items():
        for ref, formula in formulas.items():
            got = wb[sheet][ref].value
            if got != "=" + formula:
                problems.append("%s!%s: %r != =%s" % (sheet, ref, got, formula))
    for sheet, areas in exp.get("cf", {}).items():
        got = [str(cf.sqref) for cf in wb[sheet].conditional_formatting]
        if got != areas:
            problems.append("%s cf %r != %r" % (sheet, got, areas))
    return problems


def cell_pos(ref):
    col = row = 0
    for ch in ref:
        if ch.isalpha():
            col = col * 26 + ord(ch.upper()) - 64
        else:
            row = row * 10 + int(ch)
    return row - 1, col - 1


def check_csv(csvdir, name, exp):
    problems = []
    for sheet, values in exp.get("computed", {}).items():
        path = os.path.join(csvdir, "%s-%s.csv" % (name, sheet))
        if not os.path.exists(path):
            problems.append("%s not converted" % path)
            continue
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        for ref, value in values.items():
            r, c = cell_pos(ref)
            got = rows[r][c] if r < len(rows) and c < len(rows[r]) else ""
            try:
                ok = same_number(got.replace(",", ""), value)
            except ValueError:
                ok = False
            if not ok:
                problems.append("%s!%s: %r != %r" % (sheet, ref, got, value))
    return problems


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "template":
        make_template(sys.argv[2])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "openpyxl":
        with open(sys.argv[3], encoding="utf-8") as f:
            problems = check_openpyxl(sys.argv[2], json.load(f))
    elif len(sys.argv) == 5 and sys.argv[1] == "csv":
        with open(sys.argv[4], encoding="utf-8") as f:
            problems = check_csv(sys.argv[2], sys.argv[3], json.load(f))
    else:
        print(__doc__)
        return 2
    for p in problems:
        print("FAIL " + p)
    print("checked: %d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
