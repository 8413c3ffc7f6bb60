#!/usr/bin/env python3
"""Writes the workbooks whose texts ask drawing for more than they show.

The first two are 40 rows x 10 columns of shared strings, each a rich text
of 1,000 runs:

    sizes       each run its own size, 1 to 2,048 points (the reader keeps
                1 to 255: every one of those in each cell)
    families    each run naming its own font family, none installed

and two more ask it through whole cells:

    font_names  1,500 fonts, each named by 100,005 characters that no
                installed family has, each the font of one cell; the 1,500
                cells (75 narrow columns x 20 low rows) all show
    marks       600 cells, each one letter and 32,766 combining marks (the
                longest text a cell holds), every one a text of its own

    python3 bench/rich_run_workbooks.py OUT_DIR [SHAPE ...]

then the first frame of each is drawn with

    /usr/bin/time -f "%U %S %e %M" build/release/app/ledgra --screenshot out.png OUT_DIR/SHAPE.xlsx

or, with `run`, in memory groups of 512 MiB, 768 MiB and 1 GiB and in one
without a limit (the exit, the group's peak, the CPU seconds of each):

    python3 bench/rich_run_workbooks.py run build/release/app/ledgra OUT_DIR [SHAPE ...]
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_workbooks import col_name  # noqa: E402
from zip_directory_shapes import run_in_group  # noqa: E402

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

ROWS, COLS, RUNS = 40, 10, 1000

# The font-names shape: fonts (one cell each) and the length of their names.
NAME_FONTS, NAME_COLS, NAME_LENGTH = 1500, 75, 100_005
# The marks shape: cells, and the combining marks after each one's letter.
MARK_CELLS, MARK_COLS, MARKS = 600, 10, 32_766
SHAPES = ["sizes", "families", "font_names", "marks"]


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


def package(z, sheet, strings=None, styles=None):
    """The parts of a one-sheet workbook: the sheet's XML, the shared
    strings (a list of pieces) and the styles, when given."""
    z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
    z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
    rels = f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/>'
    if strings is not None:
        rels += f'<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>'
    if styles is not None:
        rels += f'<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/>'
    z.writestr("xl/_rels/workbook.xml.rels", DECL + f'<Relationships xmlns="{NS_PKG}">{rels}</Relationships>')
    z.writestr("xl/workbook.xml", DECL + f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
    if styles is not None:
        z.writestr("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}">{styles}</styleSheet>')
    if strings is not None:
        with z.open("xl/sharedStrings.xml", "w", force_zip64=True) as f:
            f.write((DECL + f'<sst xmlns="{NS}">').encode())
            for piece in strings:
                f.write(piece.encode())
            f.write(b"</sst>")
    z.writestr("xl/worksheets/sheet1.xml", DECL + f'<worksheet xmlns="{NS}">{sheet}</worksheet>')


def grid_sheet(rows, cols, count, cell, columns=""):
    """The sheet of `count` cells in `rows` x `cols`, filled row by row,
    cell k written as `cell(k, ref)`."""
    rows_xml = "".join(f'<row r="{r + 1}">' + "".join(
        cell(r * cols + c, f"{col_name(c)}{r + 1}") for c in range(cols) if r * cols + c < count) + "</row>"
        for r in range(rows))
    return f"{columns}<sheetData>{rows_xml}</sheetData>"


def write_font_names(path):
    # Names no installed family has, each its own: a number after 100,000
    # letters. Text of 6 points in rows of 9 and columns half a character
    # wide: the 20 rows of 75 cells all show.
    fonts = "".join(f'<font><sz val="6"/><name val="{"F" * (NAME_LENGTH - 5)}{k:05d}"/></font>'
                    for k in range(NAME_FONTS))
    xfs = "".join(f'<xf fontId="{k + 1}" applyFont="1"/>' for k in range(NAME_FONTS))
    styles = f"<fonts><font/>{fonts}</fonts><cellXfs><xf/>{xfs}</cellXfs>"
    rows = (NAME_FONTS + NAME_COLS - 1) // NAME_COLS
    columns = f'<cols><col min="1" max="{NAME_COLS}" width="0.5" customWidth="1"/></cols>'
    sheet = grid_sheet(rows, NAME_COLS, NAME_FONTS,
                       lambda k, ref: f'<c r="{ref}" s="{k + 1}" t="inlineStr"><is><t>Ab</t></is></c>', columns)
    sheet = sheet.replace("<row ", '<row ht="9" customHeight="1" ')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        package(z, sheet, styles=styles)


def mark_text(k):
    """Cell k's text: a letter and MARKS combining marks, U+0300 to U+036F
    from an offset of its own, so that no two cells share a text."""
    letter = chr(ord("a") + k % 26) if k % 52 < 26 else chr(ord("A") + k % 26)
    start = k // 52
    cycle = "".join(chr(0x300 + (start + i) % 0x70) for i in range(0x70))
    return letter + (cycle * (MARKS // 0x70 + 1))[:MARKS]


def write_marks(path):
    strings = (f"<si><t>{mark_text(k)}</t></si>" for k in range(MARK_CELLS))
    rows = (MARK_CELLS + MARK_COLS - 1) // MARK_COLS
    sheet = grid_sheet(rows, MARK_COLS, MARK_CELLS, lambda k, ref: f'<c r="{ref}" t="s"><v>{k}</v></c>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        package(z, sheet, strings=strings)


def write(shape, path):
    if shape == "font_names":
        return write_font_names(path)
    if shape == "marks":
        return write_marks(path)
    strings = (entry(shape, k) for k in range(ROWS * COLS))
    sheet = grid_sheet(ROWS, COLS, ROWS * COLS, lambda k, ref: f'<c r="{ref}" t="s"><v>{k}</v></c>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        package(z, sheet, strings=strings)


GROUPS = [("512 MiB", 512 << 20), ("768 MiB", 768 << 20), ("1 GiB", 1 << 30), ("none", None)]


def run(ledgra, folder, shapes):
    print("| shape | group | result | peak MiB | CPU-s |")
    print("| --- | --- | --- | --- | --- |")
    for shape in shapes:
        path = os.path.join(folder, shape + ".xlsx")
        for name, limit in GROUPS:
            code, lines, cpu, _, peak = run_in_group(
                [ledgra, "--screenshot", os.path.join(folder, shape + ".png"), path], limit)
            line = lines[-1] if lines else ""
            result = "draws" if code == 0 else "killed" if code in (-9, 137) else f"exit {code}: {line}"
            print(f"| {shape} | {name} | {result} | {peak / (1 << 20):.0f} | {cpu:.2f} |", flush=True)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "run":
        return run(sys.argv[2], sys.argv[3], sys.argv[4:] or SHAPES[2:])
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for shape in sys.argv[2:] or SHAPES:
        write(shape, os.path.join(out, shape + ".xlsx"))


if __name__ == "__main__":
    main()
