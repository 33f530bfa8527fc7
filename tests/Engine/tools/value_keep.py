#!/usr/bin/env python3
"""A template whose own values must come out of a report as they went in, and its check.

Usage: value_keep.py template OUT.xlsx 1900|1904   the template (see make_template)
       value_keep.py check REPORT.xlsx 1900|1904    the report as openpyxl reads it
Prints one line per failure and a closing line; exit 1 on failure.
"""
import datetime
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl
from openpyxl.utils.datetime import CALENDAR_MAC_1904, to_excel
from openpyxl.worksheet.datavalidation import DataValidation

# Sheet "keep": row r holds format FORMATS[r-1]; columns B.. the values, then formulas
# =B*1 .. of them; A names the format.
FORMATS = ["yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "d-mmm-yy", "hh:mm", "h:mm AM/PM", "mm:ss.0",
           "[h]:mm", "[h]:mm:ss", "[m]:ss", "[ss]", "[mm]:ss", "General"]
VALUES = [0, 0.5, 1, 1.5, 59, 60, 61, 45352.25]
# Formulas whose results are date serials of the template's own system.
SERIAL = 43000


def col(c):
    return openpyxl.utils.get_column_letter(c)


def make_template(path, system):
    wb = openpyxl.Workbook()
    if system == "1904":
        wb.epoch = CALENDAR_MAC_1904
    ws = wb.active
    ws.title = "keep"
    n = len(VALUES)
    for r, fmt in enumerate(FORMATS, start=1):
        ws.cell(r, 1, fmt)
        for k, v in enumerate(VALUES):
            c = ws.cell(r, 2 + k)
            # openpyxl writes a number as given only when it is no date object.
            c.value = v
            c.number_format = fmt
            f = ws.cell(r, 2 + n + k, "=%s%d*1" % (col(2 + k), r))
            f.number_format = fmt
    row = len(FORMATS) + 2
    ws.cell(row, 1, "=TEXT(%d,\"yyyy-mm-dd\")" % SERIAL)
    ws.cell(row, 2, "{%d.when%}")
    ws.cell(row, 2).number_format = "yyyy-mm-dd"
    # The filled date must pass a validation written in the template's serials.
    dv = DataValidation(type="date", operator="between", formula1=str(SERIAL), formula2=str(SERIAL + 2000))
    dv.error = "no"
    dv.showErrorMessage = True
    ws.add_data_validation(dv)
    dv.add("B%d" % row)
    # A day before 1 January 1904, which a 1904 workbook cannot show.
    ws.cell(row, 3, "{%d.old%}")
    wb.save(path)


def serial(value, epoch):
    if isinstance(value, datetime.datetime):
        return to_excel(value, epoch)
    if isinstance(value, datetime.date):
        return to_excel(datetime.datetime.combine(value, datetime.time()), epoch)
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400
    if isinstance(value, datetime.timedelta):
        return value.total_seconds() / 86400
    return value


def raw_values(path):
    ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
    with zipfile.ZipFile(path) as z:
        root = ElementTree.fromstring(z.read("xl/worksheets/sheet1.xml"))
    values = {}
    for c in root.iter("{%s}c" % ns["m"]):
        v = c.find("m:v", ns)
        if v is not None and v.text is not None:
            values[c.get("r")] = v.text
    return values


def check(path, system):
    failures = []
    wb = openpyxl.load_workbook(path)
    want_epoch = CALENDAR_MAC_1904 if system == "1904" else openpyxl.utils.datetime.CALENDAR_WINDOWS_1900
    if wb.epoch != want_epoch:
        failures.append("%s: the report's date system is %s" % (path, wb.epoch))
    ws = wb["keep"]
    n = len(VALUES)
    # The numbers as the file holds them: openpyxl turns a date format's value into a
    # date, and has no day for serial 60 of the 1900 system (29 February 1900).
    raw = raw_values(path)
    for r, fmt in enumerate(FORMATS, start=1):
        for k, v in enumerate(VALUES):
            got = raw.get("%s%d" % (col(2 + k), r))
            if got is None or float(got) != v:
                failures.append("%s: %s %s came out as %r" % (path, fmt, v, got))
            shown = serial(ws.cell(r, 2 + k).value, wb.epoch)
            if not (system == "1900" and v == 60) and (shown is None or abs(shown - v) > 1e-6):
                failures.append("%s: %s %s reads in openpyxl as %r" % (path, fmt, v, shown))
    formulas = openpyxl.load_workbook(path, data_only=False)["keep"]
    for r in range(1, len(FORMATS) + 1):
        for k in range(n):
            f = formulas.cell(r, 2 + n + k).value
            if f != "=%s%d*1" % (col(2 + k), r):
                failures.append("%s: formula %s%d is %r" % (path, col(2 + n + k), r, f))
    row = len(FORMATS) + 2
    if formulas.cell(row, 1).value != "=TEXT(%d,\"yyyy-mm-dd\")" % SERIAL:
        failures.append("%s: the TEXT formula is %r" % (path, formulas.cell(row, 1).value))
    when = ws.cell(row, 2).value
    if not isinstance(when, datetime.datetime) or when.date() != datetime.date(2024, 3, 1):
        failures.append("%s: the filled date is %r" % (path, when))
    old = ws.cell(row, 3).value
    if system == "1904" and old != "1903-05-01":
        failures.append("%s: the day before 1904 is %r, not its text" % (path, old))
    if system == "1900" and (not isinstance(old, datetime.datetime) or old.date() != datetime.date(1903, 5, 1)):
        failures.append("%s: the day before 1904 is %r" % (path, old))
    dvs = ws.data_validations.dataValidation
    if len(dvs) != 1 or dvs[0].formula1 != str(SERIAL):
        failures.append("%s: the validation is %r" % (path, [(d.formula1, d.formula2) for d in dvs]))
    for line in failures:
        print(line)
    print("%d failures" % len(failures))
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "template":
        make_template(sys.argv[2], sys.argv[3])
        return 0
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        return check(sys.argv[2], sys.argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
