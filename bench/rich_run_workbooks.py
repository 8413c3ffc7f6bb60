#!/usr/bin/env python3
"""Writes the workbooks whose rich texts ask each cell for many fonts.

Both are 40 rows x 10 columns of shared strings, each a rich text of 1,000
runs:

    sizes     each run its own size, 1 to 2,048 points (the reader keeps
              1 to 255: every one of those in each cell)
    families  each run naming its own font family, none installed

    python3 bench/rich_run_workbooks.py OUT_DIR [SHAPE ...]

then the first frame of each is drawn with

    /usr/bin/time -f "%U %S %e %M" build/release/app/ledgra --screenshot out.png OUT_DIR/SHAPE.xlsx
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_workbooks import col_name  # noqa: E402

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

ROWS, COLS, RUNS = 40, 10, 1000


def run_props(shape, k, j):
    if shape == "sizes":
        # Every size the reader keeps (1 to 255 points) in an order of its
        # own in each cell, and every eighth run over 255, up to 2,048.
        if j % 8 == 0:
            return f'<sz val="{256 + (j * 131 + k) % 1793}"/>'
        return f'<sz val="{1 + (j * 97 + k) % 255}"/>'
    return f'<rFont val="Family{k}x{j}"/>'


def entry(shape, k):
    runs = "".join(f"<r><rPr>{run_props(shape, k, j)}</rPr><t>w{j} </t></r>" for j in range(RUNS))
    return f"<si>{runs}</si>"


def write(shape, path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/_rels/workbook.xml.rels", DECL + f'<Relationships xmlns="{NS_PKG}">'
                   f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", DECL + f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write((DECL + f'<sst xmlns="{NS}">').encode())
            for k in range(ROWS * COLS):
                f.write(entry(shape, k).encode())
            f.write(b"</sst>")
        rows = "".join(f'<row r="{r + 1}">' + "".join(
            f'<c r="{col_name(c)}{r + 1}" t="s"><v>{r * COLS + c}</v></c>' for c in range(COLS)) + "</row>"
            for r in range(ROWS))
        z.writestr("xl/worksheets/sheet1.xml", DECL + f'<worksheet xmlns="{NS}"><sheetData>{rows}</sheetData></worksheet>')


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for shape in sys.argv[2:] or ["sizes", "families"]:
        write(shape, os.path.join(out, shape + ".xlsx"))


if __name__ == "__main__":
    main()
