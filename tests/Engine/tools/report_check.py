#!/usr/bin/env python3
"""Independent checks of filled reports.

Usage: report_check.py templates DIR         writes the test templates into DIR
       report_check.py openpyxl DIR          every DIR/<name>.json expectation holds
                                             for DIR/<name>.xlsx as openpyxl reads it
       report_check.py csv DIR CSVDIR        the "values" of every expectation match
                                             CSVDIR/<name>.csv (first sheet, converted
                                             by another program)

An expectation (JSON) holds: "cf" (the sqref texts of the first sheet, in order),
"formulas" (cell -> formula without "="), "merges" (range texts), "widths" (column
letter -> width), "values" (cell -> number or text), "styles" ({"src": row, "from":
row, "to": row, "cols": "ABCD"}: every row from..to styled as row src).
Prints one line per failure and a closing line; exit 1 on failure.
"""
import csv
import glob
import json
import math
import os
import sys


def make_template(path):
    import openpyxl
    from openpyxl.formatting.rule import ColorScaleRule, FormulaRule
    from openpyxl.styles import Border, Font, PatternFill, Side
    from openpyxl.styles.differential import DifferentialStyle  # noqa: F401

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Report"
    ws["A1"] = "Sales report"
    ws["A1"].font = Font(bold=True, size=14)
    ws.merge_cells("A1:D1")
    thin = Side(style="thin", color="FF000000")
    box = Border(left=thin, right=thin, top=thin, bottom=thin)
    for col, text in zip("ABCD", ["Name", "Qty", "Price", "Amount"]):
        c = ws[col + "2"]
        c.value = text
        c.font = Font(bold=True)
        c.fill = PatternFill("solid", fgColor="FFD9D9D9")
        c.border = box
    ws["A3"] = "{%ds fill%}"
    ws["D3"] = "=B3*C3"
    formats = {"A": "General", "B": "0", "C": "#,##0.00", "D": "#,##0.00"}
    for col in "ABCD":
        c = ws[col + "3"]
        c.number_format = formats[col]
        c.fill = PatternFill("solid", fgColor="FFFFF2CC")
        c.border = box
        c.font = Font(italic=True, color="FF1F4E78")
    ws.row_dimensions[3].height = 18
    ws["A5"] = "Total"
    ws["B5"] = "=SUM(B3:B4)"
    ws["C5"] = "=AVERAGE(C3:C4)"
    ws["D5"] = "=SUM(D3:D4)"
    for col, width in zip("ABCD", [24, 10, 12, 14]):
        ws.column_dimensions[col].width = width
    ws.conditional_formatting.add(
        "B3:B4", ColorScaleRule(start_type="min", start_color="FFF8696B", end_type="max", end_color="FF63BE7B"))
    ws.conditional_formatting.add(
        "D3:D4", FormulaRule(formula=["$D3>100"], fill=PatternFill("solid", bgColor="FFFFC7CE")))
    wb.save(path)


def make_numbers(path, cf_range, rule):
    """A1:A4 = 10, 20, 30, 40 with one conditional format."""
    import openpyxl

    wb = openpyxl.Workbook()
    ws = wb.active
    for r, v in enumerate([10, 20, 30, 40], start=1):
        ws.cell(row=r, column=1, value=v)
    ws.conditional_formatting.add(cf_range, rule)
    wb.save(path)


def make_merges(path):
    """Three centred merged ranges side by side on row 2."""
    import openpyxl
    from openpyxl.styles import Alignment

    wb = openpyxl.Workbook()
    ws = wb.active
    for first, last in (("B", "C"), ("D", "E"), ("F", "G")):
        ws[first + "2"] = "Foo"
        ws[first + "2"].alignment = Alignment(horizontal="center")
        ws.merge_cells("%s2:%s2" % (first, last))
    wb.save(path)


def make_names(path):
    """Three sheets, global and sheet-local defined names (one name on every sheet, a
    constant), an auto-filter and a print area on the first sheet."""
    import openpyxl
    from openpyxl.workbook.defined_name import DefinedName

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    wb.create_sheet("Sheet2")
    wb.create_sheet("Sheet 3")
    ws["F1"] = "Auto"
    ws["G1"] = "Filter"
    ws.auto_filter.ref = "F1:G1"
    ws.print_area = "A1:E6"
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    names = [("_Egg", "Sheet1!$A$1", None), ("_Fog", "Sheet1!$A$1", None), ("aaa", "Sheet2!$A$1", 1),
             ("Abc", "Sheet1!$A$1", None), ("Bar", "'Sheet 3'!$A$1", 2), ("Bar", "Sheet1!$A$1", 0),
             ("Bar", "Sheet2!$A$1", 1), ("Baz", "0.98", None)]
    for name, text, local in names:
        wb.defined_names.append(DefinedName(name, attr_text=text, localSheetId=local))
    wb.save(path)


def make_templates(folder):
    from openpyxl.formatting.rule import CellIsRule, IconSetRule
    from openpyxl.styles import PatternFill

    make_template(os.path.join(folder, "styled.xlsx"))
    make_numbers(os.path.join(folder, "cf_icons.xlsx"), "A1:A4", IconSetRule("3Arrows", "percent", [0, 33, 67]))
    make_numbers(os.path.join(folder, "cf_cell.xlsx"), "A1",
                 CellIsRule(operator="greaterThan", formula=["5"], fill=PatternFill("solid", bgColor="FFFFC7CE")))
    make_merges(os.path.join(folder, "merges.xlsx"))
    make_names(os.path.join(folder, "names.xlsx"))


def style_key(cell):
    f, fill, b = cell.font, cell.fill, cell.border
    return (bool(f.b), bool(f.i), f.color.rgb if f.color is not None else None, fill.fill_type,
            fill.fgColor.rgb if fill.fgColor is not None else None, b.left.style, b.right.style,
            b.top.style, b.bottom.style, cell.number_format)


def same_number(a, b):
    return math.isclose(float(a), float(b), rel_tol=1e-9, abs_tol=1e-9)


def each_expectation(folder, check):
    """Runs check(name, expectation) -> list of problems for every DIR/<name>.json;
    prints the failures and gives (passed, failed)."""
    passed = failed = 0
    for exp_path in sorted(glob.glob(os.path.join(folder, "*.json"))):
        name = os.path.splitext(os.path.basename(exp_path))[0]
        with open(exp_path, encoding="utf-8") as f:
            exp = json.load(f)
        try:
            problems = check(name, exp)
        except Exception as e:  # noqa: BLE001 - any failure to load is what we look for
            problems = ["load failed: %s: %s" % (type(e).__name__, e)]
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems[:6])))
        else:
            passed += 1
    return passed, failed


def check_openpyxl(folder):
    import openpyxl

    def check(name, exp):
        problems = []
        wb = openpyxl.load_workbook(os.path.join(folder, name + ".xlsx"))
        for sheet in wb.worksheets:
            for row in sheet.iter_rows():
                for cell in row:
                    _ = cell.value
        ws = wb.worksheets[0]
        if "cf" in exp:
            got = [str(cf.sqref) for cf in ws.conditional_formatting]
            if got != exp["cf"]:
                problems.append("cf %r != %r" % (got, exp["cf"]))
        for ref, formula in exp.get("formulas", {}).items():
            if ws[ref].value != "=" + formula:
                problems.append("%s: %r != =%s" % (ref, ws[ref].value, formula))
        merges = sorted(str(r) for r in ws.merged_cells.ranges)
        if "merges" in exp and merges != sorted(exp["merges"]):
            problems.append("merges %r != %r" % (merges, exp["merges"]))
        for col, width in exp.get("widths", {}).items():
            got = ws.column_dimensions[col].width
            if got is None or abs(got - width) > 1:
                problems.append("width %s: %r != %r" % (col, got, width))
        for ref, value in exp.get("values", {}).items():
            got = ws[ref].value
            numeric = isinstance(value, (int, float)) and isinstance(got, (int, float))
            if not (same_number(got, value) if numeric else got == value):
                problems.append("%s: %r != %r" % (ref, got, value))
        st = exp.get("styles")
        if st:
            for col in st["cols"]:
                want = style_key(ws["%s%d" % (col, st["src"])])
                for r in range(st["from"], st["to"] + 1):
                    got = style_key(ws["%s%d" % (col, r)])
                    if got != want:
                        problems.append("style %s%d: %r != %r" % (col, r, got, want))
                        break
        return problems

    return each_expectation(folder, check)


def cell_pos(ref):
    col = row = 0
    for ch in ref:
        if ch.isalpha():
            col = col * 26 + ord(ch.upper()) - 64
        else:
            row = row * 10 + int(ch)
    return row - 1, col - 1


def check_csv(folder, csvdir):
    def check(name, exp):
        path = os.path.join(csvdir, name + ".csv")
        if not os.path.exists(path):
            return ["not converted"]
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f))
        problems = []
        for ref, value in list(exp.get("values", {}).items()) + list(exp.get("computed", {}).items()):
            r, c = cell_pos(ref)
            got = rows[r][c] if r < len(rows) and c < len(rows[r]) else ""
            if isinstance(value, (int, float)):
                try:
                    ok = same_number(got.replace(",", ""), value)
                except ValueError:
                    ok = False
            else:
                ok = got == value
            if not ok:
                problems.append("%s: %r != %r" % (ref, got, value))
        return problems

    return each_expectation(folder, check)


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "templates":
        make_templates(sys.argv[2])
        return 0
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
