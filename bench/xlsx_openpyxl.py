#!/usr/bin/env python3
"""openpyxl side of the xlsx benchmark: write-only writer or read-only reader.
Usage: xlsx_openpyxl.py write OUT.xlsx | read IN.xlsx [ROWS]. Prints seconds."""
import datetime
import sys
import time

import openpyxl
from openpyxl.cell import WriteOnlyCell

ROWS, COLS = 100000, 10


def write(path):
    t0 = time.perf_counter()
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Sheet1")
    base = datetime.datetime(1899, 12, 30)
    for r in range(ROWS):
        row = []
        for c in range(COLS):
            if c < 4:
                row.append(r * 1.5 + c)
            elif c < 7:
                row.append("t%d_%d" % (r % 1000, c))
            else:
                cell = WriteOnlyCell(ws, value=base + datetime.timedelta(days=45000 + (r % 3650) + c * 0.25))
                cell.number_format = "yyyy-mm-dd"
                row.append(cell)
        ws.append(row)
    wb.save(path)
    return time.perf_counter() - t0


def read(path, rows=ROWS):
    t0 = time.perf_counter()
    wb = openpyxl.load_workbook(path, read_only=True)
    n = 0
    for ws in wb.worksheets:
        for row in ws.iter_rows(values_only=True):
            n += sum(1 for v in row if v is not None)
    wb.close()
    if n != rows * COLS:
        print("read %d cells" % n, file=sys.stderr)
        sys.exit(1)
    return time.perf_counter() - t0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        print("%.3f" % write(sys.argv[2]))
    else:
        print("%.3f" % read(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else ROWS))
