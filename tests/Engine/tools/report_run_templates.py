#!/usr/bin/env python3
"""Report templates as a user makes them, written by openpyxl.

Usage: report_run_templates.py DIR     writes DIR/styled.xlsx and DIR/merged_v.xlsx

styled.xlsx: a merged title (A1:E1), a styled header (C3:D3 merged), the data row 4
with "{% rows vfill %}", C4:D4 merged, borders, fills and number formats on A4:E4 and
E4 = B4*2, a spacer row, and totals on row 6 (SUM over the data, a chain, a row count).
merged_v.xlsx: the same data row with "{% rows v %}".
"""
import os
import sys


def make_templates(folder):
    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

    thin = Side(style="thin", color="FF000000")
    box = Border(left=thin, right=thin, top=thin, bottom=thin)
    for name, mode in (("styled.xlsx", "vfill"), ("merged_v.xlsx", "v")):
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Sales"
        ws["A1"] = "Sales report"
        ws["A1"].font = Font(bold=True, size=14)
        ws["A1"].alignment = Alignment(horizontal="center")
        ws.merge_cells("A1:E1")
        for col, text in zip("ABCDE", ["Name", "Qty", "Amount", None, "Double"]):
            c = ws[col + "3"]
            if text:
                c.value = text
            c.font = Font(bold=True, color="FFFFFFFF")
            c.fill = PatternFill("solid", fgColor="FF1F4E78")
            c.border = box
        ws.merge_cells("C3:D3")
        ws["A4"] = "{%% rows %s %%}" % mode
        ws["E4"] = "=B4*2"
        formats = {"A": "General", "B": "0", "C": "#,##0.00", "D": "#,##0.00", "E": "0"}
        for col in "ABCDE":
            c = ws[col + "4"]
            c.number_format = formats[col]
            c.fill = PatternFill("solid", fgColor="FFDDEBF7")
            c.border = box
            c.font = Font(italic=True, color="FF1F4E78")
        ws.merge_cells("C4:D4")
        ws["A6"] = "Total"
        ws["A6"].font = Font(bold=True)
        ws["B6"] = "=SUM(B4:B5)"
        ws["C6"] = "{% sales.SUM(金额) %}"
        ws["E6"] = "{% sales.ROWCOUNT %}"
        for col, width in zip("ABCDE", [22, 8, 12, 6, 10]):
            ws.column_dimensions[col].width = width
        wb.save(os.path.join(folder, name))


def main():
    if len(sys.argv) == 2:
        make_templates(sys.argv[1])
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
