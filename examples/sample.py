#!/usr/bin/python3
"""The sample of the README's "Try it" steps (run through make-sample.sh).

Usage: sample.py FOLDER     writes FOLDER/sales.db, sales.xlsx, letter.docx, orders.txt

sales.db holds one table, orders: 360 orders from January to June 2024, an 18-digit
order id, ISO dates, Chinese and English names, returns as negative quantities and
amounts, and a note that is NULL for most orders. The three templates read the data set
"sales" (the orders of one month, ${month} in its SQL; the README gives its SQL):

- sales.xlsx: a merged title holding the month, a styled header, one data row with
  {% sales vfill %} and its number formats, the totals directly under it;
- letter.docx: the page header with the order count, a greeting, a table with one
  repeated row ({%sales.order_id v%}) and a total row;
- orders.txt: comma-separated lines, one per region and one for the whole month (text
  templates have no repeated rows, so each line filters the data set itself).
"""
import os
import random
import sqlite3
import sys

REGIONS = ["华东", "华北", "华南", "Online"]
# Customer, home region.
CUSTOMERS = [
    ("上海明远贸易有限公司", "华东"),
    ("Northwind Traders", "Online"),
    ("北京华信科技有限公司", "华北"),
    ("O'Brien & Sons Ltd.", "Online"),
    ("深圳前海 Smart Devices", "华南"),
    ("Müller GmbH", "华东"),
    ("广州白云文具店", "华南"),
    ("Acme <Asia> Corp.", "华北"),
    ("杭州西湖书店", "华东"),
    ("天津港物流有限公司", "华北"),
]
# Product, list price.
PRODUCTS = [
    ("笔记本电脑 Laptop 14\"", 5299.00),
    ("显示器 Monitor 27", 1399.00),
    ("机械键盘 Keyboard", 459.00),
    ("打印纸 A4 paper (500)", 26.50),
    ("USB-C cable 2m", 39.90),
    ("办公椅 Office chair", 899.00),
]
NOTES = ["加急 urgent", "Invoice to head office, please", "分两批发货", "Gift wrap"]
MONTHS = ["2024-01", "2024-02", "2024-03", "2024-04", "2024-05", "2024-06"]
ORDERS_PER_MONTH = 60
RETURN_NOTE = "退货 return"
TEMPLATES = ["sales.xlsx", "letter.docx", "orders.txt"]


def order_rows():
    rnd = random.Random(20240301)
    rows = []
    seq = 0
    for month in MONTHS:
        for _ in range(ORDERS_PER_MONTH):
            seq += 1
            day = rnd.randint(1, 28)
            date = "%s-%02d" % (month, day)
            customer, region = rnd.choice(CUSTOMERS)
            if rnd.random() < 0.15:
                region = rnd.choice(REGIONS)
            product, price = rnd.choice(PRODUCTS)
            quantity = rnd.randint(1, 40) if price < 100 else rnd.randint(1, 6)
            price = round(price * rnd.choice([1.0, 1.0, 0.95, 0.9]), 2)
            note = rnd.choice(NOTES) if rnd.random() < 0.2 else None
            if rnd.random() < 0.08:
                quantity = -rnd.randint(1, 2)
                note = RETURN_NOTE
            amount = round(quantity * price, 2)
            order_id = int(date.replace("-", "") + "%010d" % (1000000000 + seq * 7919 % 1000000))
            rows.append((order_id, date, region, customer, product, quantity, price, amount, note))
    # Every region has orders in every month, so no line of orders.txt sums nothing.
    for month in MONTHS:
        for region in REGIONS:
            assert any(r[1].startswith(month) and r[2] == region for r in rows), (month, region)
    return rows


def replace_into(path, write):
    """Writes the file under a temporary name beside it, then renames it into place."""
    tmp = path + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    write(tmp)
    os.replace(tmp, path)


def make_db(path):
    def write(tmp):
        db = sqlite3.connect(tmp)
        db.executescript(
            """
            CREATE TABLE orders (
              order_id   INTEGER PRIMARY KEY,  -- 18 digits: more than a double holds
              order_date TEXT NOT NULL,        -- yyyy-mm-dd
              region     TEXT NOT NULL,
              customer   TEXT NOT NULL,
              product    TEXT NOT NULL,
              quantity   INTEGER NOT NULL,     -- negative for a return
              unit_price REAL NOT NULL,
              amount     REAL NOT NULL,        -- quantity x unit price
              note       TEXT                  -- NULL for most orders
            );
            """
        )
        db.executemany("INSERT INTO orders VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", order_rows())
        db.commit()
        db.close()

    replace_into(path, write)


def make_xlsx(path):
    import openpyxl
    from openpyxl.formatting.rule import CellIsRule
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

    thin = Side(style="thin", color="FF8EA9C1")
    box = Border(left=thin, right=thin, top=thin, bottom=thin)
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sales"
    last = "H"
    ws["A1"] = "销售明细 Sales by order, {%=month%}"
    ws["A1"].font = Font(bold=True, size=16, color="FF1F4E78")
    ws["A1"].alignment = Alignment(horizontal="center", vertical="center")
    ws.merge_cells("A1:%s1" % last)
    ws.row_dimensions[1].height = 30
    ws["A2"] = "Calvendrix sample · amounts in CNY · returns are negative"
    ws["A2"].font = Font(italic=True, size=9, color="FF595959")
    ws["A2"].alignment = Alignment(horizontal="center")
    ws.merge_cells("A2:%s2" % last)
    headers = ["Order ID", "Date 日期", "Region 地区", "Customer 客户", "Product 产品", "Qty", "Amount 金额", "Note 备注"]
    for col, text in zip("ABCDEFGH", headers):
        c = ws[col + "3"]
        c.value = text
        c.font = Font(bold=True, color="FFFFFFFF")
        c.fill = PatternFill("solid", fgColor="FF1F4E78")
        c.alignment = Alignment(horizontal="center", vertical="center")
        c.border = box
    # The data row: one marker fills all eight columns; each cell's format repeats on
    # every filled row (vfill).
    ws["A4"] = "{% sales vfill %}"
    formats = {"A": "@", "B": "yyyy-mm-dd", "F": "0", "G": "#,##0.00"}
    for col in "ABCDEFGH":
        c = ws[col + "4"]
        c.number_format = formats.get(col, "General")
        c.border = box
        c.fill = PatternFill("solid", fgColor="FFF2F7FC")
        if col in "FG":
            c.alignment = Alignment(horizontal="right")
    # Negative amounts (returns) in red.
    ws.conditional_formatting.add(
        "G4", CellIsRule(operator="lessThan", formula=["0"], font=Font(color="FFC00000"))
    )
    # The totals directly under the data row: the ranges grow with the filled rows.
    ws["A5"] = "Total 合计"
    ws["E5"] = "{% sales.ROWCOUNT %} orders"
    ws["F5"] = "=SUM(F4:F4)"
    ws["G5"] = "=SUM(G4:G4)"
    ws["F5"].number_format = "0"
    ws["G5"].number_format = "#,##0.00"
    double = Side(style="double", color="FF1F4E78")
    for col in "ABCDEFGH":
        c = ws[col + "5"]
        c.font = Font(bold=True)
        c.border = Border(top=double, bottom=thin)
        if col in "EFG":
            c.alignment = Alignment(horizontal="right")
    for col, width in zip("ABCDEFGH", [21, 12, 11, 26, 26, 7, 14, 28]):
        ws.column_dimensions[col].width = width
    ws.freeze_panes = "A4"
    ws.auto_filter.ref = "A3:H4"
    ws.print_title_rows = "3:3"
    ws.page_setup.orientation = "landscape"
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    replace_into(path, wb.save)


def shade(cell, fill):
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn

    shd = OxmlElement("w:shd")
    shd.set(qn("w:val"), "clear")
    shd.set(qn("w:color"), "auto")
    shd.set(qn("w:fill"), fill)
    cell._tc.get_or_add_tcPr().append(shd)


def make_docx(path):
    import docx
    from docx.enum.table import WD_TABLE_ALIGNMENT
    from docx.enum.text import WD_ALIGN_PARAGRAPH
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn
    from docx.shared import Cm, Pt, RGBColor

    d = docx.Document()
    section = d.sections[0]
    section.left_margin = section.right_margin = Cm(2)
    header = section.header.paragraphs[0]
    header.text = "Calvendrix Trading 卡文贸易 · monthly sales ${month} · {%sales.ROWCOUNT%} orders"
    header.alignment = WD_ALIGN_PARAGRAPH.RIGHT
    section.footer.paragraphs[0].text = "Made from examples/sales.db"
    d.add_heading("Monthly sales statement 月度销售报告", level=1)
    d.add_paragraph("Dear colleagues, 各位同事：")
    d.add_paragraph(
        "These are the {%sales.ROWCOUNT%} orders of ${month}, by date. Returns show as "
        "negative quantities and amounts."
    )
    columns = [("Order ID", 4.3), ("Date", 2.4), ("Region", 1.8), ("Customer", 4.3), ("Qty", 1.2), ("Amount", 3.0)]
    markers = ["{%sales.order_id v%}", "{%sales.order_date%}", "{%sales.region%}", "{%sales.customer%}",
               "{%sales.quantity%}", "{%sales.amount%}"]
    total = ["Total 合计", "", "", "{%sales.ROWCOUNT%} orders", "", "{%sales.SUM(amount)%}"]
    table = d.add_table(rows=3, cols=len(columns))
    table.style = "Table Grid"
    table.alignment = WD_TABLE_ALIGNMENT.CENTER
    table.autofit = False
    for grid, (_, width) in zip(table._tbl.tblGrid.gridCol_lst, columns):
        grid.w = Cm(width)
    # The heading row repeats on every page.
    heading = OxmlElement("w:tblHeader")
    heading.set(qn("w:val"), "true")
    table.rows[0]._tr.get_or_add_trPr().append(heading)
    for row, texts, bold in ((0, [c[0] for c in columns], True), (1, markers, False), (2, total, True)):
        for i, text in enumerate(texts):
            cell = table.rows[row].cells[i]
            cell.width = Cm(columns[i][1])
            para = cell.paragraphs[0]
            run = para.add_run(text)
            run.bold = bold
            run.font.size = Pt(9)
            if row == 0:
                run.font.color.rgb = RGBColor(0xFF, 0xFF, 0xFF)
                shade(cell, "1F4E78")
            elif row == 2:
                shade(cell, "DDEBF7")
            if i >= 4:
                para.alignment = WD_ALIGN_PARAGRAPH.RIGHT
    d.add_paragraph()
    d.add_paragraph("Kind regards,")
    d.add_paragraph("Sales office 销售部")
    replace_into(path, d.save)


def make_txt(path):
    lines = ["month,region,orders,returns,amount"]
    for region in REGIONS:
        f = "region='%s'" % region
        lines.append(
            "${month},%s,{%%sales.FILTER(%s).ROWCOUNT%%},{%%sales.FILTER(%s AND amount<0).ROWCOUNT%%},"
            "{%%sales.FILTER(%s).SUM(amount)%%}" % (region, f, f, f)
        )
    lines.append("${month},all,{%sales.ROWCOUNT%},{%sales.FILTER(amount<0).ROWCOUNT%},{%sales.SUM(amount)%}")

    def write(tmp):
        with open(tmp, "w", encoding="utf-8", newline="") as out:
            out.write("\r\n".join(lines) + "\r\n")

    replace_into(path, write)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    folder = os.path.abspath(sys.argv[1])
    make_db(os.path.join(folder, "sales.db"))
    make_xlsx(os.path.join(folder, "sales.xlsx"))
    make_docx(os.path.join(folder, "letter.docx"))
    make_txt(os.path.join(folder, "orders.txt"))
    print("Made %d orders and the templates %s in %s" % (len(MONTHS) * ORDERS_PER_MONTH, ", ".join(TEMPLATES), folder))
    print("File path of the data source: %s" % os.path.join(folder, "sales.db"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
