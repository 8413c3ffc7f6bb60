#!/usr/bin/env python3
"""Writes workbooks whose sheets give every row of the grid a height: what
formatting whole rows, or a program that writes each row's height, makes.

    python3 bench/row_workbooks.py OUT_DIR [SHAPE ...]

then each one is opened with

    /usr/bin/time -v build/release/app/ledgra --screenshot out.png OUT_DIR/SHAPE.xlsx

Shapes:
    heights_40x1m          40 sheets of 1,048,576 rows of one custom height
    formatted_rows_8x1m    8 sheets of 1,048,576 rows formatted whole, each
                           row stating its style, height and flags

Without shapes both are written. Parts are streamed into the archive, so
writing needs little memory.
"""
import os
import sys
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
ROWS = 1_048_576


def heights_rows():
    # Rows without numbers follow the one before: the smallest file.
    block = '<row ht="20" customHeight="1"/>' * 4096
    for _ in range(ROWS // 4096):
        yield block


def formatted_rows():
    # As a program writes a row formatted whole: its style, height and
    # flags, the number stated.
    for start in range(1, ROWS + 1, 4096):
        yield "".join(f'<row r="{r}" s="1" customFormat="true" ht="12.8" hidden="false" '
                      f'customHeight="false" outlineLevel="0" collapsed="false"></row>'
                      for r in range(start, min(start + 4096, ROWS + 1)))


SHAPES = {"heights_40x1m": (40, heights_rows), "formatted_rows_8x1m": (8, formatted_rows)}


def write(path, sheets, rows):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        entries = "".join(f'<sheet name="S{k}" sheetId="{k}" r:id="rId{k}"/>' for k in range(1, sheets + 1))
        z.writestr("xl/workbook.xml", DECL + f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets>{entries}</sheets></workbook>')
        rels = "".join(f'<Relationship Id="rId{k}" Type="{REL}worksheet" Target="worksheets/sheet{k}.xml"/>'
                       for k in range(1, sheets + 1))
        rels += f'<Relationship Id="rId{sheets + 1}" Type="{REL}styles" Target="styles.xml"/>'
        z.writestr("xl/_rels/workbook.xml.rels", DECL + f'<Relationships xmlns="{NS_PKG}">{rels}</Relationships>')
        z.writestr("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}"><fonts count="2"><font><sz val="10"/><name val="Arial"/></font>'
                   '<font><b/><sz val="10"/><name val="Arial"/></font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
                   '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
                   '<cellXfs count="2"><xf/><xf fontId="1" applyFont="1"/></cellXfs></styleSheet>')
        for k in range(1, sheets + 1):
            with z.open(f"xl/worksheets/sheet{k}.xml", "w", force_zip64=True) as f:
                f.write((DECL + f'<worksheet xmlns="{NS}" xmlns:r="{NS_R}"><sheetData>').encode())
                for piece in rows():
                    f.write(piece.encode())
                f.write(b"</sheetData></worksheet>")


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name in sys.argv[2:] or list(SHAPES):
        if name not in SHAPES:
            sys.exit(f"no shape {name}")
        path = os.path.join(out_dir, name + ".xlsx")
        write(path, *SHAPES[name])
        print(f"{path}: {os.path.getsize(path):,} bytes", flush=True)


if __name__ == "__main__":
    main()
