"""Opens a package the writer saved (the workbook built by
write/interop_test.cpp) with openpyxl and checks what another program sees:
values, formulas, number formats, fonts, fills, borders, merges, panes,
notes, tables, defined names and sheet settings. Prints every mismatch and
exits non-zero when there is one."""
import sys

import openpyxl

problems = []


def expect(what, got, want):
    if got != want:
        problems.append(f"{what}: got {got!r}, want {want!r}")


def main(path):
    wb = openpyxl.load_workbook(path)
    expect("sheet names", wb.sheetnames, ["Data", "2024 Q1", "Hidden"])
    expect("active sheet", wb.active.title, "2024 Q1")
    expect("hidden sheet", wb["Hidden"].sheet_state, "hidden")

    ws = wb["Data"]
    expect("A1", ws["A1"].value, "Name")
    expect("A2", ws["A2"].value, "Alpha & <Beta>")
    expect("B2", ws["B2"].value, 1234.5)
    expect("C2", ws["C2"].value.strftime("%Y-%m-%d"), "2023-03-15")
    expect("A3", ws["A3"].value, "Rich text")
    expect("B3 formula", ws["B3"].value, "=SUM(B2:B2)")
    expect("C3", ws["C3"].value, True)
    expect("A4", ws["A4"].value, "#N/A")
    expect("B4 formula", ws["B4"].value, '=A1&"!"')
    expect("C4", ws["C4"].value, -0.000001)
    expect("A5", ws["A5"].value, "line one\nline two")

    expect("B2 number format", ws["B2"].number_format, "#,##0.00")
    expect("C2 number format", ws["C2"].number_format, "m/d/yyyy")
    expect("C4 number format", ws["C4"].number_format, "0.00%")

    font = ws["A2"].font
    expect("A2 font name", font.name, "Arial")
    expect("A2 font size", font.sz, 12)
    expect("A2 bold", font.b, True)
    expect("A2 italic", font.i, True)
    expect("A2 underline", font.u, "single")
    expect("A2 colour", font.color.rgb, "FFFF0000")
    expect("A1 font", (ws["A1"].font.name, ws["A1"].font.sz, ws["A1"].font.b), ("Calibri", 11, False))

    fill = ws["A1"].fill
    expect("A1 fill type", fill.fill_type, "solid")
    expect("A1 fill colour", fill.fgColor.rgb, "FFFFFF00")
    expect("B1 fill type", ws["B1"].fill.fill_type, None)

    border = ws["B1"].border
    expect("B1 top", (border.top.style, border.top.color.rgb), ("thin", "FF0000FF"))
    expect("B1 bottom", (border.bottom.style, border.bottom.color.rgb), ("double", "FF112233"))
    expect("B1 left", border.left.style, None)
    expect("C1 alignment", (ws["C1"].alignment.horizontal, ws["C1"].alignment.wrap_text), ("center", True))

    kept = ws["E5"]
    expect("E5 underline", kept.font.u, "double")
    expect("E5 pattern", (kept.fill.fill_type, kept.fill.fgColor.rgb, kept.fill.bgColor.rgb),
           ("darkGrid", "FF112233", "FF445566"))
    expect("E5 left", (kept.border.left.style, kept.border.left.color.rgb), ("dashDot", "FF010203"))
    expect("E5 right", kept.border.right.style, "hair")
    expect("E5 diagonal", (kept.border.diagonal.style, kept.border.diagonalUp, kept.border.diagonalDown),
           ("mediumDashed", True, False))
    a = kept.alignment
    expect("E5 alignment", (a.horizontal, a.vertical, a.indent, a.textRotation, a.shrink_to_fit),
           ("justify", "top", 2, 45, True))

    expect("merges", sorted(str(r) for r in ws.merged_cells.ranges), ["D1:E2", "G7:H9"])
    expect("frozen panes", ws.freeze_panes, "B2")
    expect("tab colour", ws.sheet_properties.tabColor.rgb, "FF00B050")
    expect("column B width", ws.column_dimensions["B"].width, 15)
    expect("column F hidden", ws.column_dimensions["F"].hidden, True)
    expect("row 7 height", ws.row_dimensions[7].height, 30)
    expect("row 8 hidden", ws.row_dimensions[8].hidden, True)

    expect("A2 note", (ws["A2"].comment.text, ws["A2"].comment.author), ("Check <this>", "Ann"))
    expect("B3 note", (ws["B3"].comment.text, ws["B3"].comment.author), ("Second", "Ledgra"))

    expect("tables", sorted(ws.tables.keys()), ["Sales"])
    table = ws.tables["Sales"]
    expect("table ref", table.ref, "A1:C5")
    expect("table columns", [c.name for c in table.tableColumns], ["Name", "Amount", "Date"])
    expect("table style", table.tableStyleInfo.name, "TableStyleMedium2")
    info = table.tableStyleInfo
    expect("table options", (info.showFirstColumn, info.showLastColumn, info.showRowStripes, info.showColumnStripes),
           (True, False, True, True))
    filters = table.autoFilter.filterColumn
    expect("table filter column", [f.colId for f in filters], [0])
    expect("table filter values", [v for v in filters[0].filters.filter], ["Rich text", "#N/A"])

    total = wb.defined_names.get("Total")
    expect("defined name Total", total.attr_text, "Data!$B$2:$B$3")
    quarter = wb.defined_names.get("First")
    expect("defined name First", quarter.attr_text, "'2024 Q1'!$A$1")

    q1 = wb["2024 Q1"]
    expect("2024 Q1 A1", q1["A1"].value, 42)
    expect("2024 Q1 B1 control text", q1["B1"].value is not None, True)
    expect("2024 Q1 C1 carriage return", q1["C1"].value, "crlf\r\nend")
    lines = q1.tables["Lines"]
    expect("Lines style", lines.tableStyleInfo.name, "TableStyleLight9")
    expect("Lines column names", [c.name for c in lines.tableColumns], ["Multi\nline\theader"])
    expect("Lines filter values", list(lines.autoFilter.filterColumn[0].filters.filter), ["two\nlines"])

    if problems:
        print("\n".join(problems))
        return 1
    print("openpyxl read the package as written")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
