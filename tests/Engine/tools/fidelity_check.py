#!/usr/bin/env python3
"""Templates, data and independent checks for the report fidelity tests.

Usage: fidelity_check.py template OUT.xlsx      the openpyxl template (see make_template)
       fidelity_check.py fods OUT.fods          a flat ODS for LibreOffice to save as .xlsx
       fidelity_check.py data DB.sqlite N       N sales rows and 3 items in a new SQLite file
       fidelity_check.py openpyxl {REPORT DB N} the filled openpyxl templates as openpyxl reads them
       fidelity_check.py lo {REPORT DB N}       the filled LibreOffice templates as openpyxl reads them
       fidelity_check.py csv CSVDIR {REPORT DB N}
                                                LibreOffice's CSV of every sheet of each report
                                                (REPORT's name-Sheet.csv): totals equal SQL SUMs
       fidelity_check.py locsv CSVDIR {REPORT DB N}
                                                LibreOffice's CSV of each filled LibreOffice
                                                template (REPORT's name.csv)
       fidelity_check.py pdf {PDF PAGES}        the first PAGES pages of each PDF repeat the
                                                header row, the first shows the logo
{...} stands for one or more groups. Prints one line per failure, naming its file, and a
closing line; exit 1 on failure.
"""
import csv
import datetime
import math
import os
import sqlite3
import subprocess
import sys

REGIONS = ["North", "South", "East", "West"]
# Texts with CR, CR LF, LF and TAB, which must come back exactly.
NOTES = ["plain", "line\rbreak", "two\r\nlines", "tab\there", "lf\nonly"]


def sales_row(k):
    day = datetime.date(2024, 1, 1) + datetime.timedelta(days=k % 366)
    stamp = "%s %02d:%02d:%02d" % (day.isoformat(), k % 24, k % 60, (k * 7) % 60)
    return (REGIONS[k % 4], "%07d" % (k * 37 % 10000000), day.isoformat(), round(k * 1.25 + 0.5, 2), k % 9 + 1,
            NOTES[k % len(NOTES)], stamp)


def make_data(path, n):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE sales (id INTEGER PRIMARY KEY, region TEXT, code TEXT, day TEXT, amount REAL, "
               "qty INTEGER, note TEXT, stamp TEXT)")
    db.executemany("INSERT INTO sales (id, region, code, day, amount, qty, note, stamp) VALUES (?,?,?,?,?,?,?,?)",
                   [(k,) + sales_row(k) for k in range(1, n + 1)])
    db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, item TEXT, price REAL)")
    db.executemany("INSERT INTO items (item, price) VALUES (?, ?)", [("Bolt", 0.25), ("Nut", 0.1), ("Gear", 12.5)])
    db.commit()
    db.close()


def logo_png(path):
    from PIL import Image, ImageDraw
    img = Image.new("RGB", (120, 40), (31, 78, 121))
    d = ImageDraw.Draw(img)
    d.rectangle([6, 6, 114, 34], outline=(255, 192, 0), width=4)
    d.text((30, 14), "LOGO", fill=(255, 255, 255))
    img.save(path)


def make_template(path):
    import openpyxl
    from openpyxl.chart import BarChart, Reference
    from openpyxl.drawing.image import Image
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import Font, PatternFill
    from openpyxl.workbook.defined_name import DefinedName
    from openpyxl.worksheet.datavalidation import DataValidation
    from openpyxl.worksheet.pagebreak import Break
    from openpyxl.worksheet.table import Table, TableColumn

    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sales"
    ws["A1"] = "Sales report"
    ws["A1"].font = Font(bold=True, size=14)
    ws.merge_cells("A1:G1")
    ws["A2"] = "internal note, hidden"
    ws.row_dimensions[2].hidden = True
    for col, text in zip("ABCDEFG", ["Region", "Code", "Day", "Amount", "Qty", "Note", "Stamp"]):
        ws[col + "3"] = text
        ws[col + "3"].font = Font(bold=True)
        ws[col + "3"].fill = PatternFill("solid", fgColor="FFD9D9D9")
    ws["A4"] = "{%sales fill%}"
    ws["B4"].number_format = "@"          # codes keep their zeros
    ws["C4"].number_format = "yyyy-mm-dd"  # a date cell; G4 stays General
    ws["D4"].number_format = "#,##0.00"
    ws["A6"] = "Total"
    ws["D6"] = "=SUM(D4:D5)"
    ws["E6"] = "=SUM(TotalQty)"
    ws.column_dimensions["B"].number_format = "@"  # a column style
    for col, width in zip("ABCDEFG", [12, 10, 12, 12, 8, 16, 20]):
        ws.column_dimensions[col].width = width
    wb.defined_names.append(DefinedName("TotalQty", attr_text="Sales!$E$4:$E$5"))
    ws.print_title_rows = "3:3"
    ws.print_area = "A1:J6"
    ws.page_setup.orientation = "landscape"
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.auto_filter.ref = "A3:G5"
    dv = DataValidation(type="list", formula1='"North,South,East,West"', allow_blank=True)
    ws.add_data_validation(dv)
    dv.add("A4:A5")
    ws.conditional_formatting.add("D4:D5", CellIsRule(operator="greaterThan", formula=["100"],
                                                     fill=PatternFill("solid", bgColor="FFFFC7CE")))
    ws.protection.sheet = True
    ws.row_breaks.append(Break(id=6))
    logo = tmp_path(path, "logo.png")
    logo_png(logo)
    img = Image(logo)
    ws.add_image(img, "I1")
    chart = BarChart()
    chart.title = "Amounts"
    chart.add_data(Reference(ws, min_col=4, min_row=4, max_row=5), titles_from_data=False)
    chart.set_categories(Reference(ws, min_col=1, min_row=4, max_row=5))
    ws.add_chart(chart, "A8")

    items = wb.create_sheet("Items")
    items.append(["Item", "Price"])
    items["A2"] = "{%items fill%}"
    items["A3"] = "Total"
    items["B3"] = "=SUBTOTAL(109,ItemsTable[Price])"
    table = Table(displayName="ItemsTable", ref="A1:B3", totalsRowCount=1)
    table.tableColumns = [TableColumn(id=1, name="Item", totalsRowLabel="Total"),
                          TableColumn(id=2, name="Price", totalsRowFunction="sum")]
    items.add_table(table)

    summary = wb.create_sheet("Summary")
    summary["A1"] = "Total quantity"
    summary["B1"] = "=SUM(TotalQty)"
    wb.save(path)


def tmp_path(path, name):
    return os.path.join(os.path.dirname(os.path.abspath(path)), name)


FODS = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
 <office:body><office:spreadsheet>
  <table:table table:name="Data" table:print-ranges="Data.A1:Data.C4">
   <table:table-row><table:table-cell office:value-type="string"><text:p>Region</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Amount</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Day</text:p></table:table-cell></table:table-row>
   <table:table-row><table:table-cell office:value-type="string"><text:p>{%%lo fill%%}</text:p></table:table-cell>
    <table:table-cell/><table:table-cell/></table:table-row>
   <table:table-row><table:table-cell table:number-columns-repeated="3"/></table:table-row>
   <table:table-row><table:table-cell office:value-type="string"><text:p>Total</text:p></table:table-cell>
    <table:table-cell table:formula="of:=SUM([.B2:.B3])" office:value-type="float" office:value="0"/>
    <table:table-cell table:formula="of:=SUM(LoAmounts)" office:value-type="float" office:value="0"/></table:table-row>
  </table:table>
  <table:named-expressions>
   <table:named-range table:name="LoAmounts" table:base-cell-address="$Data.$A$1" table:cell-range-address="$Data.$B$2:.$B$3"/>
  </table:named-expressions>
  <table:database-ranges>
   <table:database-range table:name="__Anonymous_Sheet_DB__0" table:target-range-address="Data.A1:Data.C3"
    table:display-filter-buttons="true"/>
  </table:database-ranges>
 </office:spreadsheet></office:body>
</office:document>
""".replace("%%", "%")


def each_row(db, sql):
    con = sqlite3.connect(db)
    try:
        return con.execute(sql).fetchall()
    finally:
        con.close()


def check_openpyxl(report, db, n):
    import openpyxl
    p = []
    wb = openpyxl.load_workbook(report)
    ws = wb["Sales"]
    last = 4 + n - 1           # last data row
    total = 6 + n - 1          # the total row below the spacer
    rng = lambda c: "%s4:%s%d" % (c, c, last + 1)
    expect = {"D%d" % total: "=SUM(%s)" % rng("D"), "E%d" % total: "=SUM(TotalQty)"}
    for cell, f in expect.items():
        if ws[cell].value != f:
            p.append("formula %s: %r, expected %r" % (cell, ws[cell].value, f))
    names = {d.name: d for d in wb.defined_names.definedName}
    want = "Sales!$E$4:$E$%d" % (last + 1)
    if "TotalQty" not in names or names["TotalQty"].attr_text != want:
        p.append("defined name TotalQty: %r, expected %r" % (names.get("TotalQty") and names["TotalQty"].attr_text,
                                                             want))
    if ws.print_title_rows != "$3:$3" and ws.print_title_rows != "3:3":
        p.append("print titles %r" % ws.print_title_rows)
    if print_area(ws).replace("'", "").split("!")[-1] != "$A$1:$J$%d" % total:
        p.append("print area %r" % ws.print_area)
    if ws.auto_filter.ref != "A3:G%d" % (last + 1):
        p.append("auto-filter %r" % ws.auto_filter.ref)
    dvs = ws.data_validations.dataValidation
    if len(dvs) != 1 or str(dvs[0].sqref) != "A4:A%d" % (last + 1) or dvs[0].formula1 != '"North,South,East,West"':
        p.append("validation %r" % [(str(d.sqref), d.formula1) for d in dvs])
    cfs = [str(r.sqref) for r in ws.conditional_formatting]
    if cfs != ["D4:D%d" % (last + 1)]:
        p.append("conditional formats %r" % cfs)
    if not ws.protection.sheet:
        p.append("sheet protection lost")
    breaks = [b.id for b in ws.row_breaks.brk]
    if breaks != [6 + n - 1]:
        p.append("row breaks %r, expected [%d]" % (breaks, 6 + n - 1))
    if not ws.row_dimensions[2].hidden:
        p.append("row 2 is no longer hidden")
    if ws.column_dimensions["B"].number_format != "@":
        p.append("column B style %r" % ws.column_dimensions["B"].number_format)
    if [m.coord for m in ws.merged_cells.ranges] != ["A1:G1"]:
        p.append("merges %r" % [m.coord for m in ws.merged_cells.ranges])
    if len(ws._images) != 1:
        p.append("%d pictures" % len(ws._images))
    else:
        a = ws._images[0].anchor._from
        if (a.row, a.col) != (0, 8):
            p.append("logo moved to row %d col %d" % (a.row, a.col))
    if len(ws._charts) != 1:
        p.append("%d charts" % len(ws._charts))
    else:
        ch = ws._charts[0]
        a = ch.anchor._from
        if a.row != 7 + n - 1:
            p.append("chart anchored at row %d, expected %d" % (a.row, 7 + n - 1))
        refs = [s.val.numRef.f for s in ch.series]
        if [r.replace("'", "") for r in refs] != ["Sales!$D$4:$D$%d" % (last + 1)]:
            p.append("chart series %r" % refs)
    font = ws["A4"].font
    if (font.name, font.sz) != ("Calibri", 11):
        p.append("A4 font %r %r" % (font.name, font.sz))
    rows = each_row(db, "SELECT region, code, day, amount, qty, note, stamp FROM sales ORDER BY id")
    for k in sorted({0, 1, 2, 3, 4, n // 2, n - 1}):
        if k >= n:
            continue
        r = 4 + k
        region, code, day, amount, qty, note, stamp = rows[k]
        got = [ws.cell(r, c).value for c in range(1, 8)]
        if got[0] != region or got[1] != code or got[5] != note:
            p.append("row %d texts %r" % (r, got))
        if not isinstance(got[2], datetime.datetime) or got[2].date().isoformat() != day:
            p.append("row %d day %r" % (r, got[2]))
        if ws.cell(r, 3).number_format != "yyyy-mm-dd":
            p.append("row %d day format %r" % (r, ws.cell(r, 3).number_format))
        if not isinstance(got[6], datetime.datetime) or got[6].strftime("%Y-%m-%d %H:%M:%S") != stamp:
            p.append("row %d stamp %r" % (r, got[6]))
        # A stamp with seconds is shown with them (a reader would round them away).
        with_seconds = not stamp.endswith(":00")
        if (ws.cell(r, 7).number_format == "yyyy-mm-dd hh:mm:ss") != with_seconds or (
                not with_seconds and ws.cell(r, 7).number_format not in ("m/d/yy h:mm", "m/d/yyyy h:mm", "mm-dd-yy h:mm")):
            p.append("row %d stamp format %r" % (r, ws.cell(r, 7).number_format))
        if not isinstance(got[3], (int, float)) or not math.isclose(got[3], amount) or got[4] != qty:
            p.append("row %d numbers %r" % (r, got[3:5]))
        if ws.cell(r, 2).data_type != "s":
            p.append("row %d code is not text" % r)
    items = wb["Items"]
    tables = list(items.tables.values())
    m = len(each_row(db, "SELECT id FROM items"))
    if len(tables) != 1 or tables[0].ref != "A1:B%d" % (2 + m) or [c.name for c in tables[0].tableColumns] != [
            "Item", "Price"]:
        p.append("table %r" % [(t.ref, [c.name for c in t.tableColumns]) for t in tables])
    if items["A1"].value != "Item" or items["B1"].value != "Price":
        p.append("table header cells %r %r" % (items["A1"].value, items["B1"].value))
    if wb["Summary"]["B1"].value != "=SUM(TotalQty)":
        p.append("summary formula %r" % wb["Summary"]["B1"].value)
    return p


def check_lo_template(report, db, n):
    import openpyxl
    p = []
    wb = openpyxl.load_workbook(report)
    ws = wb["Data"]
    last = 2 + n - 1
    if ws["B%d" % (last + 2)].value != "=SUM(B2:B%d)" % (last + 1):
        p.append("total %r" % ws["B%d" % (last + 2)].value)
    names = {d.name: d.attr_text for d in wb.defined_names.definedName}
    if names.get("LoAmounts", "").replace("'", "") != "Data!$B$2:$B$%d" % (last + 1):
        p.append("named range %r" % names.get("LoAmounts"))
    if print_area(ws).replace("'", "").split("!")[-1] != "$A$1:$C$%d" % (last + 2):
        p.append("print area %r" % ws.print_area)
    if ws.auto_filter.ref != "A1:C%d" % (last + 1):
        p.append("auto-filter %r" % ws.auto_filter.ref)
    rows = each_row(db, "SELECT region, amount, day FROM sales ORDER BY id")
    for k in range(min(n, 5)):
        got = [ws.cell(2 + k, c).value for c in (1, 2, 3)]
        if got[0] != rows[k][0] or not math.isclose(got[1], rows[k][1]) or \
                not isinstance(got[2], datetime.datetime) or got[2].date().isoformat() != rows[k][2]:
            p.append("row %d %r" % (2 + k, got))
    return p


def print_area(ws):
    area = ws.print_area or ""
    return ",".join(area) if isinstance(area, (list, tuple)) else area


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def number(text):
    return float(text.replace(",", ""))


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def check_csv(folder, report, db, n):
    """The CSV files of a conversion with every sheet (report-Sheet.csv)."""
    p = []

    def sheet(name):
        f = os.path.join(folder, "%s-%s.csv" % (stem(report), name))
        if os.path.exists(f):
            return read_csv(f)
        p.append("no CSV for sheet %s in %r" % (name, sorted(os.listdir(folder))))
        return None

    total_amount = each_row(db, "SELECT SUM(amount) FROM sales")[0][0]
    total_qty = each_row(db, "SELECT SUM(qty) FROM sales")[0][0]
    sales = sheet("Sales")
    if sales is not None:
        row = sales[6 + n - 2]
        if row[0] != "Total" or not math.isclose(number(row[3]), total_amount, rel_tol=1e-9) or \
                number(row[4]) != total_qty:
            p.append("Sales total row %r, expected %r and %r" % (row[:5], total_amount, total_qty))
    summary = sheet("Summary")
    if summary is not None and number(summary[0][1]) != total_qty:
        p.append("Summary total %r, expected %r" % (summary[0][:2], total_qty))
    items = sheet("Items")
    total_price = each_row(db, "SELECT SUM(price) FROM items")[0][0]
    if items is not None:
        last = items[len(each_row(db, "SELECT id FROM items")) + 1]
        if not math.isclose(number(last[1]), total_price):
            p.append("Items total %r, expected %r" % (last, total_price))
    return p


def check_lo_csv(folder, report, db, n):
    p = []
    rows = read_csv(os.path.join(folder, stem(report) + ".csv"))
    total = each_row(db, "SELECT SUM(amount) FROM sales")[0][0]
    row = rows[2 + n - 1 + 1]
    if row[0] != "Total" or not math.isclose(number(row[1]), total) or not math.isclose(number(row[2]), total):
        p.append("total row %r, expected %r" % (row, total))
    return p


def check_pdf(pdf, pages):
    """The first PAGES pages (those of the report sheet) each repeat the header row."""
    p = []
    for page in range(1, pages + 1):
        text = subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-layout", pdf, "-"],
                              capture_output=True, text=True).stdout
        if "Region" not in text or "Amount" not in text:
            p.append("page %d lacks the header row" % page)
    images = subprocess.run(["pdfimages", "-list", "-f", "1", "-l", "1", pdf], capture_output=True,
                            text=True).stdout.splitlines()[2:]
    if not images:
        p.append("page 1 shows no picture")
    return p


def main():
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "template":
        make_template(args[0])
        return 0
    if cmd == "fods":
        with open(args[0], "w", encoding="utf-8") as f:
            f.write(FODS)
        return 0
    if cmd == "data":
        make_data(args[0], int(args[1]))
        return 0
    problems = []
    if cmd == "pdf":
        if not args or len(args) % 2:
            print(__doc__)
            return 2
        for pdf, pages in zip(args[0::2], args[1::2]):
            problems += ["%s: %s" % (os.path.basename(pdf), line) for line in check_pdf(pdf, int(pages))]
    else:
        checks = {"openpyxl": check_openpyxl, "lo": check_lo_template,
                  "csv": lambda report, db, n: check_csv(args[0], report, db, n),
                  "locsv": lambda report, db, n: check_lo_csv(args[0], report, db, n)}
        groups = args[1:] if cmd in ("csv", "locsv") else args
        if cmd not in checks or not groups or len(groups) % 3:
            print(__doc__)
            return 2
        for report, db, n in zip(groups[0::3], groups[1::3], groups[2::3]):
            problems += ["%s: %s" % (os.path.basename(report), line) for line in checks[cmd](report, db, int(n))]
    for line in problems:
        print(line)
    print("%s: %d problem(s)" % (cmd, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
