#!/usr/bin/env python3
"""The sheet tab bar in the real window, on a virtual X server.

Opens a workbook whose first sheet holds a formula on a sheet that does not
exist yet, adds that sheet with "+", renames it by double click and typing,
and checks the tabs in captures of the window: the new tab, the renamed
(wider) tab, and that nothing else of the window changed its look. Then, on a
blank workbook, renames a sheet that a formula on another sheet names and
saves through a stub zenity: the saved formula names the sheet's new name.

Usage: sheet_tabs_window_test.py path/to/ledgra capture-dir
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402  (the window helpers: runs, clicks, captures)
from window_test import Capture, xdotool  # noqa: E402
import grid_window_test as grid  # noqa: E402  (cell positions)
import ribbon_window_test as ribbon  # noqa: E402  (stub zenity, held chords)

DARK_BAR = window_test.DARK_BAR          # theme colour 1: the bar, the active tab
INACTIVE_TAB = window_test.INACTIVE_TAB  # theme colour 2
TAB_Y = 683                               # inside the tabs (y 673, 21 high)


def double_click(app, x, y):
    xdotool("mousemove", "--window", str(app.wid), str(x), str(y))
    xdotool("click", "--repeat", "2", "--delay", "80", "1")


def type_text(app, text):
    xdotool("type", "--window", str(app.wid), "--delay", "20", text)


def key(app, name):
    xdotool("key", "--window", str(app.wid), name)


class SheetTabs(window_test.WindowCase):
    def test_add_rename_by_double_click(self):
        import openpyxl
        path = os.path.join(self.dir.name, "book.xlsx")
        wb = openpyxl.Workbook()
        wb.active.title = "Sheet1"
        wb.active["A1"] = "=Sheet2!A1+1"
        wb.save(path)
        app = self.start([path])

        # One tab "Sheet1" (8..83), active; "+" at x 1068..1092.
        shot = Capture(app.wid, "tabs-one")
        self.assertTrue(shot.near(150, TAB_Y, DARK_BAR))
        app.click(1080, TAB_Y)
        # Sheet2 (86..161) is new and active; Sheet1 is inactive now.
        app.wait_pixel(78, TAB_Y - 7, INACTIVE_TAB, "tabs-added", "Sheet2 to be added")

        # Rename Sheet2 in place: select its name away, type a long one.
        double_click(app, 100, TAB_Y)
        for _ in range(6):
            key(app, "BackSpace")
        type_text(app, "Quarterly results")
        key(app, "Return")
        # Make Sheet1 active so that the renamed tab shows its inactive
        # colour over its whole new width (86..243.5).
        app.click(30, TAB_Y)
        shot = app.wait_capture("the renamed tab, inactive over its new width", "tabs-renamed",
                                lambda s: s.near(235, TAB_Y - 7, INACTIVE_TAB))
        self.assertTrue(shot.near(250, TAB_Y - 7, DARK_BAR))

        status, _, err = app.close_discarding()
        self.assertEqual(status, 0, err)

    def rename_tab(self, app, x, old, new):
        double_click(app, x, TAB_Y)
        for _ in old:
            ribbon.key(app, "BackSpace")
        ribbon.type_text(app, new)
        ribbon.key(app, "Return")

    def enter(self, app, ref_row, ref_col, text):
        app.click(*grid.centre(ref_row, ref_col))
        ribbon.type_text(app, text)
        ribbon.key(app, "Return")

    def test_rename_rewrites_formulas_that_name_the_sheet(self):
        import openpyxl
        stub = ribbon.Stub(self.dir.name)
        path = os.environ.get("PATH", "")
        os.environ["PATH"] = stub.bin + os.pathsep + path
        self.addCleanup(os.environ.__setitem__, "PATH", path)
        app = self.start([])

        # "+" adds Sheet2 (86..161) and makes it active.
        app.click(1080, TAB_Y)
        self.assertTrue(ribbon.wait_pixel(app, 78, TAB_Y - 7, INACTIVE_TAB, "formula-added"))
        self.rename_tab(app, 100, "Sheet2", "Data")
        self.enter(app, 0, 0, "5")
        # Back on Sheet1, a formula names the renamed sheet.
        app.click(30, TAB_Y)
        self.assertTrue(ribbon.wait_pixel(app, 30, TAB_Y - 7, DARK_BAR, "formula-sheet1"))
        self.enter(app, 0, 0, "=Data!A1*2")
        self.rename_tab(app, 100, "Data", "Totals")

        saved = os.path.join(self.dir.name, "renamed.xlsx")
        stub.answer(saved)
        ribbon.key(app, "ctrl+shift+s")
        self.assertTrue(ribbon.wait_for(saved), stub.calls())
        wb = openpyxl.load_workbook(saved)
        self.assertEqual(wb.sheetnames, ["Sheet1", "Totals"])
        self.assertEqual(wb["Sheet1"]["A1"].value, "=Totals!A1*2")
        self.assertEqual(wb["Totals"]["A1"].value, 5)

        status, _, err = app.close()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
