#!/usr/bin/env python3
"""Writes the workbooks that measure what a small file can make a read hold.

Each shape is a small file whose parts inflate to millions of records (or a
few records of huge texts), beside the legitimate large workbooks that must
still open whole. The files are large (up to some 30 MB) and are not kept in
the repository:

    python3 bench/hostile_workbooks.py OUT_DIR [SHAPE ...]

then each one is opened with

    /usr/bin/time -v build/release/app/ledgra --screenshot out.png OUT_DIR/SHAPE.xlsx

Without shapes every one is written. Parts are streamed into the archive,
so writing needs little memory.
"""
import os
import sys
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'


PROSE = ("We are writing to let you know that your account has been reviewed and that the "
         "changes you asked for have now been made. If anything in this letter is not as you "
         "expected, please reply to this message or call the number printed on your last "
         "statement, and one of our team will be glad to help. The new terms apply from the "
         "first day of next month; until then nothing changes for you. Thank you for staying "
         "with us, and for the patience you showed while the review took place. ")


def col_name(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def repeated(head, piece, n, tail, chunk=1 << 16):
    """Yields head, n copies of piece, tail, in blocks."""
    yield head
    block = piece * chunk
    while n >= chunk:
        yield block
        n -= chunk
    if n:
        yield piece * n
    yield tail


class Book:
    def __init__(self):
        self.parts = {}  # name -> iterable of str
        self.sheet_rels = []
        self.defined_names = ""

    def part(self, name, pieces):
        self.parts[name] = pieces if not isinstance(pieces, str) else [pieces]
        return self

    def write(self, path, sheet, more_sheets=()):
        """Writes the package with `sheet` as sheet1 and each of `more_sheets`
        (iterables of str, made when written) after it."""
        sheets = [sheet] + list(more_sheets)
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
            z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
            z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
            self.parts.setdefault("xl/_rels/workbook.xml.rels", [DECL + f'<Relationships xmlns="{NS_PKG}">' + "".join(
                f'<Relationship Id="rId{k + 1}" Type="{REL}worksheet" Target="worksheets/sheet{k + 1}.xml"/>' for k in range(len(sheets))) + "</Relationships>"])
            workbook = [DECL, f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets>'] + [
                f'<sheet name="S{k + 1 if k else ""}" sheetId="{k + 1}" r:id="rId{k + 1}"/>' for k in range(len(sheets))] + ["</sheets>"]
            if self.defined_names:
                workbook += ["<definedNames>"] + list(self.defined_names) + ["</definedNames>"]
            workbook.append("</workbook>")
            self.parts.setdefault("xl/workbook.xml", workbook)
            for k, pieces in enumerate(sheets):
                self.parts[f"xl/worksheets/sheet{k + 1}.xml"] = pieces
            if self.sheet_rels:
                rels = "".join(f'<Relationship Id="rId{k + 1}" Type="{REL}{t}" Target="{target}"/>'
                               for k, (t, target) in enumerate(self.sheet_rels))
                self.parts["xl/worksheets/_rels/sheet1.xml.rels"] = [DECL + f'<Relationships xmlns="{NS_PKG}">{rels}</Relationships>']
            for name, pieces in self.parts.items():
                with z.open(name, "w", force_zip64=True) as f:
                    for p in pieces:
                        f.write(p.encode())


def sheet_of(rows_xml, before="", after=""):
    return [DECL, f'<worksheet xmlns="{NS}" xmlns:r="{NS_R}">', before, "<sheetData>"] + \
        (rows_xml if isinstance(rows_xml, list) else [rows_xml]) + ["</sheetData>", after, "</worksheet>"]


ONE_CELL = '<row r="1"><c r="A1"><v>1</v></c></row>'


def styles_of(section, piece, n):
    return repeated(DECL + f'<styleSheet xmlns="{NS}"><{section}>', piece, n, f"</{section}></styleSheet>")


def comments_of(authors, comments):
    return [DECL, f'<comments xmlns="{NS}"><authors>'] + authors + ["</authors><commentList>"] + comments + ["</commentList></comments>"]


def table_of(inner):
    return [DECL, f'<table xmlns="{NS}" id="1" name="T" displayName="T" ref="A1:A3">'] + inner + ["</table>"]


def hostile(name, out):
    b = Book()
    sheet = sheet_of(ONE_CELL)
    styles = {  # shape: (section, record, count)
        "fonts_17m": ("fonts", "<font/>", 17_000_000),
        "fonts_140m": ("fonts", "<font/>", 140_000_000),
        "fills_140m": ("fills", "<fill/>", 140_000_000),
        "xfs_140m": ("cellXfs", "<xf/>", 140_000_000),
        "numfmts_24m": ("numFmts", '<numFmt numFmtId="200" formatCode="0.00"/>', 24_000_000),
        "stylexfs_19m": ("cellStyleXfs", '<xf numFmtId="0" fontId="0"/>', 19_000_000),
        "cellstyles_30m": ("cellStyles", '<cellStyle name="S" xfId="0"/>', 30_000_000),
        "dxfs_140m": ("dxfs", "<dxf/>", 140_000_000),
    }
    if name in styles:
        b.part("xl/styles.xml", styles_of(*styles[name]))
    elif name == "names_20m":
        b.defined_names = repeated("", '<definedName name="Total">S!$A$1</definedName>', 20_000_000, "")
    elif name == "filters_50m":
        values = repeated("", '<filter val="x"/>', 50_000_000, "")
        b.sheet_rels.append(("table", "../tables/table1.xml"))
        b.part("xl/tables/table1.xml", table_of(['<autoFilter ref="A1:A3"><filterColumn colId="0"><filters>'] + [values] + ["</filters></filterColumn></autoFilter>"]))
        b.parts["xl/tables/table1.xml"] = flatten(b.parts["xl/tables/table1.xml"])
        sheet = sheet_of('<row r="1"><c r="A1" t="inlineStr"><is><t>H</t></is></c></row><row r="2"><c r="A2"><v>1</v></c></row>')
    elif name == "inline_runs_45k":
        row = lambda r: f'<row r="{r}"><c r="A{r}" t="inlineStr"><is>' + '<r><rPr><b/></rPr><t>ab</t></r>' * 1000 + "</is></c></row>"
        sheet = sheet_of([row(r) for r in range(1, 45_001)])
    elif name == "empty_authors_100m":
        b.sheet_rels.append(("comments", "../comments1.xml"))
        b.part("xl/comments1.xml", flatten(comments_of([repeated("", "<author/>", 100_000_000, "")], ['<comment ref="A1" authorId="0"><text><t>n</t></text></comment>'])))
    elif name == "table_blanks_900m":
        b.sheet_rels.append(("table", "../tables/table1.xml"))
        b.part("xl/tables/table1.xml", flatten(table_of([repeated("", " ", 900_000_000, "")])))
    elif name == "comments_blanks_900m":
        b.sheet_rels.append(("comments", "../comments1.xml"))
        b.part("xl/comments1.xml", flatten(comments_of(["<author>Ann</author>"], [repeated("", " ", 900_000_000, ""), '<comment ref="A1" authorId="0"><text><t>n</t></text></comment>'])))
    elif name == "author_1mb_3000_notes":
        b.sheet_rels.append(("comments", "../comments1.xml"))
        notes = [f'<comment ref="A{r}" authorId="0"><text><t>note</t></text></comment>' for r in range(1, 3001)]
        b.part("xl/comments1.xml", comments_of(["<author>" + "a" * 1_000_000 + "</author>"], notes))
    elif name in ("cols_270k", "cols_2700k"):
        n = 2_700_000 if name == "cols_270k" else 27_000_000
        sheet = flatten(sheet_of(ONE_CELL, before=repeated("<cols>", '<col min="1" max="1025" width="9" hidden="1"/>', n, "</cols>")))
    elif name in ("rows_formatted_8x1m", "rows_heights_40x1m"):
        # Rows of the whole grid, as formatting whole rows writes them, on 8
        # sheets; rows with heights and no cells on 40.
        sheets, row = (8, '<row r="{}" s="1" customFormat="1" ht="20.25" customHeight="1"/>') if name == "rows_formatted_8x1m" \
            else (40, '<row r="{}" ht="30" customHeight="1"/>')
        rows = lambda: sheet_of([(row.format(r) for r in range(1, 1_048_577))])
        b.part("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}"><fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill></fills><cellXfs><xf/><xf fillId="2" applyFill="1"/></cellXfs></styleSheet>')
        b.write(out, flatten(rows()), [flatten(rows()) for _ in range(sheets - 1)])
        return True
    elif name == "value_1gb":
        sheet = flatten(sheet_of([repeated('<row r="1"><c r="A1" t="inlineStr"><is><t>', "x", 1_000_000_000, "</t></is></c></row>")]))
    elif name == "nested_350m":
        sheet = flatten(sheet_of([repeated("", "<a>", 350_000_000, "")]))
    elif name == "header_blanks_1gb":
        sheet = flatten(sheet_of(ONE_CELL, after=repeated("<headerFooter><oddHeader>", " ", 1_000_000_000, "&amp;CPage &amp;P</oddHeader></headerFooter>")))
    elif name == "theme_blanks_1gb":
        b.part("xl/theme/theme1.xml", repeated(DECL + '<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T"><a:themeElements>', " ", 1_000_000_000, "</a:themeElements></a:theme>"))
    elif name == "rels_blanks_1gb":
        b.part("xl/_rels/workbook.xml.rels", repeated(DECL + f'<Relationships xmlns="{NS_PKG}">', " ", 1_000_000_000,
                                                     f'<Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/></Relationships>'))
    elif name == "drawing_blanks_1gb":
        b.sheet_rels.append(("drawing", "../drawings/drawing1.xml"))
        b.part("xl/drawings/drawing1.xml", repeated(DECL + '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing">', " ", 1_000_000_000, "</xdr:wsDr>"))
    elif name == "long_shared_formula_1m":
        # One formula of 8,000 bytes shared by a column of the grid: copies
        # of 8 GB that no cell's markup pays for.
        master = '<row r="1"><c r="A1"><f t="shared" ref="A1:A1048576" si="0">A1&amp;&quot;' + "x" * 8000 + "&quot;</f></c></row>"
        sheet = flatten(sheet_of([master, (f'<row r="{r}"><c r="A{r}"><f t="shared" si="0"/></c></row>' for r in range(2, 1_048_577))]))
    elif name == "long_font_4000_formats":
        # One font named by a mebibyte in 4,000 cell formats, each used by
        # a cell: 4 GB of copies of one name.
        xfs = "".join(f'<xf fontId="1"><alignment indent="{k % 250}" textRotation="{k // 250}"/></xf>' for k in range(4000))
        b.part("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}"><fonts><font/><font><name val="' + "F" * (1 << 20) + f'"/></font></fonts><cellXfs><xf/>{xfs}</cellXfs></styleSheet>')
        sheet = flatten(sheet_of([f'<row r="{k}"><c r="A{k}" s="{k}"><v>1</v></c></row>' for k in range(1, 4001)]))
    elif name == "cells_131m":
        # One number in every cell of 128,000 rows x 1,024 columns.
        # Cells and rows without references, which follow the last.
        row = "<row>" + "<c><v>7</v></c>" * 1024 + "</row>"
        sheet = repeated(DECL + f'<worksheet xmlns="{NS}"><sheetData>', row, 128_000, "</sheetData></worksheet>", chunk=64)
    else:
        return False
    b.write(out, sheet)
    return True


def flatten(pieces):
    for p in pieces:
        if isinstance(p, str):
            yield p
        else:
            yield from flatten(p)


def number_rows(cols, rows, value):
    names = [col_name(c) for c in range(cols)]
    yield DECL + f'<worksheet xmlns="{NS}"><sheetData>'
    for r in range(1, rows + 1):
        yield f'<row r="{r}">' + "".join(f'<c r="{n}{r}"><v>{value(r, c)}</v></c>' for c, n in enumerate(names)) + "</row>"
    yield "</sheetData></worksheet>"


def shared_strings(entries):
    return [DECL, f'<sst xmlns="{NS}">'] + entries + ["</sst>"]


def legit(name, out):
    b = Book()
    if name == "numbers_1m_x24":
        b.write(out, number_rows(24, 1_000_000, lambda r, c: (r * 31 + c * 7) % 100003 / 8))
    elif name == "strings_200k_x20":
        n = 200_000 * 20
        b.part("xl/sharedStrings.xml", flatten(shared_strings([(f"<si><t>text {k}</t></si>" for k in range(n))])))

        def rows():
            yield DECL + f'<worksheet xmlns="{NS}"><sheetData>'
            cols = [col_name(c) for c in range(20)]
            for r in range(200_000):
                yield f'<row r="{r + 1}">' + "".join(f'<c r="{n}{r + 1}" t="s"><v>{r * 20 + c}</v></c>' for c, n in enumerate(cols)) + "</row>"
            yield "</sheetData></worksheet>"
        b.write(out, rows())
    elif name == "notes_50k":
        b.sheet_rels.append(("comments", "../comments1.xml"))
        notes = (f'<comment ref="B{r}" authorId="{r % 3}"><text><r><t>Checked row {r}</t></r></text></comment>' for r in range(1, 50_001))
        b.part("xl/comments1.xml", flatten(comments_of(["<author>Ann</author><author>Reviewer</author><author>Auditor</author>"], [notes])))
        b.write(out, sheet_of([f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 50_001)]))
    elif name == "styles_10k":
        fonts = "".join(f'<font><sz val="{8 + k % 20}"/><name val="Font {k}"/></font>' for k in range(10_000))
        fills = "".join(f'<fill><patternFill patternType="solid"><fgColor rgb="FF{k:06X}"/></patternFill></fill>' for k in range(10_000))
        borders = '<border><left/><right/><top/><bottom/></border>' + '<border><left style="thin"/><right/><top/><bottom/></border>' * 9_999
        numfmts = "".join(f'<numFmt numFmtId="{164 + k}" formatCode="0.{"0" * (k % 8)}_ ;[Red]-0.{"0" * (k % 8)}"/>' for k in range(10_000))
        xfs = "".join(f'<xf numFmtId="{164 + k}" fontId="{k}" fillId="{k}" borderId="{k}" xfId="0" applyFont="1"/>' for k in range(10_000))
        style_xfs = "".join(f'<xf numFmtId="0" fontId="{k}" fillId="0" borderId="0"/>' for k in range(10_000))
        cell_styles = "".join(f'<cellStyle name="Style {k}" xfId="{k}"/>' for k in range(10_000))
        b.part("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}"><numFmts>{numfmts}</numFmts><fonts>{fonts}</fonts><fills>{fills}</fills><borders>{borders}</borders><cellStyleXfs>{style_xfs}</cellStyleXfs><cellXfs>{xfs}</cellXfs><cellStyles>{cell_styles}</cellStyles><dxfs>' + "<dxf><font><b/></font></dxf>" * 10_000 + "</dxfs></styleSheet>")
        b.write(out, sheet_of([f'<row r="{r}"><c r="A{r}" s="{r - 1}"><v>{r}</v></c></row>' for r in range(1, 10_001)]))
    elif name == "runs_100k_x5":
        si = lambda k: "<si>" + "".join(f'<r><rPr><b/><sz val="{10 + j}"/></rPr><t>part {j} of {k} </t></r>' for j in range(5)) + "</si>"
        b.part("xl/sharedStrings.xml", flatten(shared_strings([(si(k) for k in range(100_000))])))
        b.write(out, sheet_of([f'<row r="{r}"><c r="A{r}" t="s"><v>{r - 1}</v></c></row>' for r in range(1, 100_001)]))
    elif name in ("letters_40k", "tickets_100k", "rows600_50k", "text32k_1m"):
        # Exports of text as ticket, mail and templated-letter programs
        # write them, texts in the shared-string part.
        paragraph = lambda n: (PROSE * (n // len(PROSE) + 1))[:n]
        if name == "letters_40k":
            rows, entry = 40_000, lambda r: f"<si><t>Dear customer {r}, {paragraph(1200)}</t></si>"
        elif name == "tickets_100k":
            rows, entry = 100_000, lambda r: f'<si><r><rPr><b/><sz val="11"/></rPr><t>Ticket {r}:</t></r><r><t xml:space="preserve"> {paragraph(400)}</t></r></si>'
        elif name == "rows600_50k":
            rows, entry = 50_000, lambda r: f"<si><t>Item {r}: {paragraph(600)}</t></si>"
        else:
            rows, entry = 1_000_000, None
        entries = [f"<si><t>{paragraph(32_767)}</t></si>"] if entry is None else (entry(r) for r in range(1, rows + 1))
        b.part("xl/sharedStrings.xml", flatten(shared_strings([entries])))
        index = (lambda r: 0) if entry is None else (lambda r: r - 1)
        b.write(out, flatten(sheet_of([(f'<row r="{r}"><c r="A{r}" t="s"><v>{index(r)}</v></c></row>' for r in range(1, rows + 1))])))
    elif name == "inline4000_20k":
        text = (PROSE * (4000 // len(PROSE) + 1))[:4000]
        b.write(out, flatten(sheet_of([(f'<row r="{r}"><c r="A{r}" t="inlineStr"><is><t>{text}</t></is></c></row>' for r in range(1, 20_001))])))
    elif name == "shared_formulas_1m_x10":
        # A million rows of ten columns filled down with shared formulas.
        def rows():
            for r in range(1, 1_000_001):
                if r == 1:
                    cells = "".join(f'<c r="{col_name(c)}1"><f t="shared" ref="{col_name(c)}1:{col_name(c)}1000000" si="{c}">ROW()*{c + 1}+{col_name(c + 10)}1</f><v>{c + 1}</v></c>' for c in range(10))
                else:
                    cells = "".join(f'<c r="{col_name(c)}{r}"><f t="shared" si="{c}"/><v>{r * (c + 1)}</v></c>' for c in range(10))
                yield f'<row r="{r}">{cells}</row>'
        b.write(out, flatten(sheet_of([rows()])))
    elif name == "styled_1m_x10":
        # A million rows of ten styled cells, blanks among numbers, under
        # a hundred cell formats.
        xfs = "".join(f'<xf numFmtId="{(k % 40) + 1}" fillId="{k % 2}" applyNumberFormat="1"/>' for k in range(100))
        b.part("xl/styles.xml", DECL + f'<styleSheet xmlns="{NS}"><cellXfs><xf/>{xfs}</cellXfs></styleSheet>')
        b.write(out, flatten(sheet_of([(f'<row r="{r}">' + "".join(
            f'<c r="{col_name(c)}{r}" s="{(r + c) % 100 + 1}"' + (f"><v>{r + c}</v></c>" if c % 2 else "/>") for c in range(10)) + "</row>"
            for r in range(1, 1_000_001))])))
    elif name == "names_20k":
        b.defined_names = [f'<definedName name="Name{k}">S!$A${k + 1}</definedName>' for k in range(20_000)]
        b.write(out, sheet_of(ONE_CELL))
    else:
        return False
    return True


HOSTILE = ["fonts_17m", "filters_50m", "numfmts_24m", "stylexfs_19m", "cellstyles_30m",
           "names_20m", "fonts_140m", "xfs_140m", "fills_140m", "dxfs_140m", "inline_runs_45k",
           "empty_authors_100m", "table_blanks_900m", "comments_blanks_900m", "author_1mb_3000_notes",
           "cols_270k", "cols_2700k", "cells_131m", "rows_formatted_8x1m", "rows_heights_40x1m",
           "value_1gb", "nested_350m", "header_blanks_1gb", "theme_blanks_1gb", "rels_blanks_1gb",
           "drawing_blanks_1gb", "long_shared_formula_1m", "long_font_4000_formats"]
LEGIT = ["numbers_1m_x24", "strings_200k_x20", "notes_50k", "styles_10k", "runs_100k_x5", "names_20k",
         "letters_40k", "tickets_100k", "rows600_50k", "inline4000_20k", "text32k_1m",
         "shared_formulas_1m_x10", "styled_1m_x10"]


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name in sys.argv[2:] or HOSTILE + LEGIT:
        path = os.path.join(out_dir, name + ".xlsx")
        if not (hostile(name, path) or legit(name, path)):
            sys.exit(f"no shape {name}")
        print(f"{path}: {os.path.getsize(path):,} bytes", flush=True)


if __name__ == "__main__":
    main()
