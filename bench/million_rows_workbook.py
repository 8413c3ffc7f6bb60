#!/usr/bin/env python3
"""Writes the workbook of plain numbers that the read's memory is measured on.

A million rows of ten columns, as a program using openpyxl writes a data
export (some 73 MB):

    A  id             1, 2, 3, ...                        format 0000000
    B  amount         two decimals, 0.01 to 100,000       format #,##0.00
    C  count          whole numbers to 5,000              format #,##0
    D  rate           fractions of one                    format 0.00%
    E  date           days of 2015 to 2024                format yyyy-mm-dd
    F  code           one of 50 short codes ("K-017")     shared string
    G  region         one of 12 region names              shared string
    H  delta          signed, two decimals                format +0.00;-0.00;0.00
    I  quantity       whole numbers to 999                format #,##0
    J  value          a number, every fifth row "n/a"     no format

The file is made once and kept: writing it takes a few minutes.

    /usr/bin/python3 bench/million_rows_workbook.py [OUT] [--rows N]

OUT defaults to /tmp/ledgra-million-rows.xlsx; an existing file of the same
row count is kept as it is. Debian's python3-openpyxl (scripts/setup.sh)
writes it.
"""
import argparse
import datetime
import os
import random
import sys

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell

DEFAULT_OUT = "/tmp/ledgra-million-rows.xlsx"
REGIONS = ["North", "South", "East", "West", "Central", "Highlands", "Lowlands", "Coast",
           "Islands", "Metro", "Valley", "Plains"]
CODES = [f"{chr(65 + k % 26)}-{k:03d}" for k in range(50)]
FORMATS = {"A": "0000000", "B": "#,##0.00", "C": "#,##0", "D": "0.00%", "E": "yyyy-mm-dd",
           "H": "+0.00;-0.00;0.00", "I": "#,##0"}


def write(path, rows):
    book = Workbook(write_only=True)
    sheet = book.create_sheet("Data")
    # One cell object per column, its value changed row by row: a write-only
    # sheet writes a row as it is appended, with the cell's format.
    cells = []
    for col in "ABCDEFGHIJ":
        cell = WriteOnlyCell(sheet)
        if col in FORMATS:
            cell.number_format = FORMATS[col]
        cells.append(cell)
    header = ["id", "amount", "count", "rate", "date", "code", "region", "delta", "quantity",
              "value"]
    sheet.append(header)
    rng = random.Random(20240611)
    start = datetime.datetime(2015, 1, 1)
    for r in range(1, rows):
        values = (
            r,
            round(rng.uniform(0.01, 100_000), 2),
            rng.randrange(5_000),
            round(rng.random(), 4),
            start + datetime.timedelta(days=rng.randrange(3_650)),
            CODES[rng.randrange(len(CODES))],
            REGIONS[rng.randrange(len(REGIONS))],
            round(rng.uniform(-500, 500), 2),
            rng.randrange(1, 1_000),
            "n/a" if r % 5 == 0 else round(rng.uniform(0, 1_000), 3),
        )
        for cell, value in zip(cells, values):
            cell.value = value
        sheet.append(cells)
    tmp = path + ".part"
    book.save(tmp)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?", default=DEFAULT_OUT)
    parser.add_argument("--rows", type=int, default=1_000_000)
    args = parser.parse_args()
    stamp = args.out + ".rows"
    if os.path.exists(args.out) and os.path.exists(stamp):
        with open(stamp) as f:
            if f.read().strip() == str(args.rows):
                print(f"{args.out}: kept ({os.path.getsize(args.out):,} bytes)")
                return
    write(args.out, args.rows)
    with open(stamp, "w") as f:
        f.write(str(args.rows))
    print(f"{args.out}: {os.path.getsize(args.out):,} bytes")


if __name__ == "__main__":
    sys.exit(main())
