#!/usr/bin/python3
"""Checks the three reports of the sample against sales.db, with readers of their own.

Usage: check-sample.py SALES.DB MONTH SALES.XLSX LETTER.DOCX ORDERS.TXT

Every order of the month in its row, in date order; the totals equal the database's
sums; the month and the order count in the title, the page header and the lines; no
marker, value reference or parameter reference left. Prints one line per fault and
"checked: N faults"; the exit code is 1 when there is a fault.
"""
import csv
import datetime
import io
import re
import sqlite3
import sys

RAW = re.compile(r"\{%|%\}|\$\{")
faults = []


def fault(where, text):
    faults.append("%s: %s" % (where, text))


def same_number(a, b):
    try:
        return abs(float(a) - float(b)) < 0.005
    except (TypeError, ValueError):
        return False


def rgb(color):
    """The colour without its alpha byte, which spreadsheet programs ignore in fills."""
    return (color.rgb or "")[-6:] if color is not None and color.type == "rgb" else None


def no_raw(where, text):
    if text and RAW.search(str(text)):
        fault(where, "raw marker left: %r" % text)


def expected(db_path, month):
    db = sqlite3.connect(db_path)
    rows = db.execute(
        "SELECT order_id, order_date, region, customer, product, quantity, amount, note FROM orders "
        "WHERE substr(order_date, 1, 7) = ? ORDER BY order_date, order_id",
        (month,),
    ).fetchall()
    db.close()
    if not rows:
        fault(db_path, "no orders in %s" % month)
    return rows


def check_xlsx(path, month, rows):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    ws = wb["Sales"]
    where = "sales.xlsx"
    n = len(rows)
    last = 3 + n
    for line in ws.iter_rows():
        for c in line:
            no_raw("%s %s" % (where, c.coordinate), c.value)
    title = "销售明细 Sales by order, %s" % month
    if ws["A1"].value != title:
        fault(where, "A1 is %r, not %r" % (ws["A1"].value, title))
    merged = {str(r) for r in ws.merged_cells.ranges}
    for r in ("A1:H1", "A2:H2"):
        if r not in merged:
            fault(where, "merge %s lost (%s)" % (r, sorted(merged)))
    if not ws["A3"].font.bold or rgb(ws["A3"].fill.fgColor) != "1F4E78":
        fault(where, "header style lost on A3")
    for k, row in enumerate(rows):
        r = 4 + k
        order_id, date, region, customer, product, quantity, amount, note = row
        cells = [ws.cell(r, col) for col in range(1, 9)]
        want = [str(order_id), datetime.datetime.fromisoformat(date), region, customer, product, quantity, amount, note]
        for c, w in zip(cells, want):
            v = c.value
            # Numbers must arrive as numbers, the order id (too long for one) as text.
            ok = isinstance(v, (int, float)) and same_number(v, w) if isinstance(w, (int, float)) else v == w
            if not ok:
                fault(where, "%s is %r, not %r" % (c.coordinate, v, w))
        if cells[1].number_format != "yyyy-mm-dd" or cells[6].number_format != "#,##0.00":
            fault(where, "row %d lost its number formats (%s, %s)" % (r, cells[1].number_format, cells[6].number_format))
        if rgb(cells[0].fill.fgColor) != "F2F7FC" or cells[7].border.left.style != "thin":
            fault(where, "row %d lost the data row's fill or borders" % r)
    t = last + 1
    if ws.cell(t, 1).value != "Total 合计":
        fault(where, "A%d is %r, not the total line" % (t, ws.cell(t, 1).value))
    if ws.cell(t, 5).value != "%d orders" % n:
        fault(where, "E%d is %r, not %r" % (t, ws.cell(t, 5).value, "%d orders" % n))
    for col, index in (("F", 5), ("G", 6)):
        formula = "=SUM(%s4:%s%d)" % (col, col, last)
        got = ws["%s%d" % (col, t)].value
        if got != formula:
            fault(where, "%s%d is %r, not %r" % (col, t, got, formula))
        values = [ws["%s%d" % (col, r)].value for r in range(4, last + 1)]
        total = sum(v for v in values if isinstance(v, (int, float)))
        db_total = sum(row[index] for row in rows)
        if not same_number(total, db_total):
            fault(where, "the column %s sums to %r, the database to %r" % (col, total, db_total))
    ranges = [str(cf.sqref) for cf in ws.conditional_formatting]
    if ranges != ["G4:G%d" % last]:
        fault(where, "conditional format on %s, not on G4:G%d" % (ranges, last))
    if ws.auto_filter.ref != "A3:H%d" % last:
        fault(where, "auto-filter on %s, not on A3:H%d" % (ws.auto_filter.ref, last))


def check_docx(path, month, rows):
    import docx

    d = docx.Document(path)
    where = "letter.docx"
    n = len(rows)
    texts = [p.text for p in d.paragraphs]
    section = d.sections[0]
    for part in (section.header, section.footer):
        texts += [p.text for p in part.paragraphs]
    for t in d.tables:
        texts += [c.text for row in t.rows for c in row.cells]
    for t in texts:
        no_raw(where, t)
    header = section.header.paragraphs[0].text
    want = "Calvendrix Trading 卡文贸易 · monthly sales %s · %d orders" % (month, n)
    if header != want:
        fault(where, "page header is %r, not %r" % (header, want))
    greeting = "These are the %d orders of %s, by date." % (n, month)
    if not any(p.startswith(greeting) for p in texts):
        fault(where, "no paragraph starts with %r" % greeting)
    if len(d.tables) != 1:
        fault(where, "%d tables, not 1" % len(d.tables))
        return
    table = d.tables[0].rows
    if len(table) != n + 2:
        fault(where, "%d table rows, not %d (heading, %d orders, total)" % (len(table), n + 2, n))
        return
    for k, row in enumerate(rows):
        got = [c.text for c in table[1 + k].cells]
        order_id, date, region, customer, _, quantity, amount, _ = row
        want = [str(order_id), date, region, customer, str(quantity)]
        if got[:5] != want or not same_number(got[5], amount):
            fault(where, "row %d is %r, not %r" % (1 + k, got, want + [amount]))
    total = [c.text for c in table[n + 1].cells]
    db_total = sum(r[6] for r in rows)
    if total[0] != "Total 合计" or total[3] != "%d orders" % n or not same_number(total[5], db_total):
        fault(where, "total row is %r; the database has %d orders, %r" % (total, n, db_total))


def check_txt(path, month, rows):
    where = "orders.txt"
    with open(path, encoding="utf-8", newline="") as f:
        text = f.read()
    no_raw(where, text)
    lines = list(csv.reader(io.StringIO(text)))
    if not lines or lines[0] != ["month", "region", "orders", "returns", "amount"]:
        fault(where, "heading line is %r" % (lines[:1],))
        return
    regions = []
    for r in rows:
        if r[2] not in regions:
            regions.append(r[2])
    body = {line[1]: line for line in lines[1:] if len(line) == 5}
    if len(body) != len(lines) - 1:
        fault(where, "lines without five fields: %r" % [l for l in lines[1:] if len(l) != 5])
    for region in sorted(regions) + ["all"]:
        mine = [r for r in rows if region in (r[2], "all")]
        line = body.get(region)
        want = [month, region, str(len(mine)), str(sum(1 for r in mine if r[6] < 0))]
        if not line or line[:4] != want or not same_number(line[4], sum(r[6] for r in mine)):
            fault(where, "line %r, not %r with amount %r" % (line, want, round(sum(r[6] for r in mine), 2)))


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    db_path, month, xlsx, docx_path, txt = sys.argv[1:]
    rows = expected(db_path, month)
    for check, path in ((check_xlsx, xlsx), (check_docx, docx_path), (check_txt, txt)):
        try:
            check(path, month, rows)
        except Exception as e:  # a report that cannot be read is a fault of its own
            fault(path, "%s: %s" % (type(e).__name__, e))
    for f in faults:
        print(f)
    print("checked: %d orders of %s, %d faults" % (len(rows), month, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
