#!/usr/bin/env python3
"""Working in the grid of the real window, on a virtual X server, with xdotool.

Types values and formulas, selects with the pointer, drags the fill handle,
resizes and fits a column and points at a reference with the arrow keys, then
reads the results from captures of the window (also written as PNG files).
Cell texts are compared pixel for pixel with the same text typed into a cell
of the same column a whole number of rows lower, so that a formula's result
is known to show exactly what typing it would.

Usage: grid_window_test.py path/to/ledgra capture-dir
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402  (shares its arguments: executable, capture dir)
from window_test import Ledgra, send_button, xdotool  # noqa: E402

LEFT, TOP = 52.0, 202.0  # the cells' top-left corner on a fresh sheet
COL_W, ROW_H = 64.01, 20.0
HEADER_Y = 190  # inside the column letters
HEADER_LINE = (0xDC, 0xDC, 0xE0)  # theme colour 14: header cell outlines


def centre(row, col):
    return int(LEFT + COL_W * col + COL_W / 2), int(TOP + ROW_H * row + ROW_H / 2)


class Grid:
    """A running window and the xdotool steps a user takes in its grid."""

    def __init__(self, run):
        self.run = run
        self.wid = str(run.wid)

    def move(self, x, y):
        xdotool("mousemove", "--window", self.wid, str(int(x)), str(int(y)))

    def click(self, x, y, modifier=None):
        # However the press, the release and the modifier's keys fall into
        # frames, the window acts on them in order.
        self.move(x, y)
        if modifier:
            xdotool("keydown", modifier)
        xdotool("click", "1")
        if modifier:
            xdotool("keyup", modifier)

    def click_cell(self, row, col, modifier=None):
        self.click(*centre(row, col), modifier)

    def drag(self, x0, y0, x1, y1):
        # A hand's pace between the steps, so that the drag is seen moving.
        self.move(x0, y0)
        xdotool("mousedown", "1")
        for i in range(1, 5):
            time.sleep(0.05)
            self.move(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4)
        xdotool("mouseup", "1")

    def double_click(self, x, y):
        self.move(x, y)
        xdotool("click", "--repeat", "2", "--delay", "80", "1")

    def type(self, text):
        xdotool("type", "--delay", "20", text)

    def key(self, *names):
        for name in names:
            xdotool("key", name)

    def enter(self, row, col, *texts):
        """Types each text into the cells from (row, col) down."""
        self.click_cell(row, col)
        for t in texts:
            self.type(t)
            self.key("Return")

    def wait(self, what, name, check):
        """Waits until check(capture) holds and returns that capture."""
        return self.run.wait_capture(what, name, check)


def cell_pixels(shot, row, col):
    """The pixels inside a cell, its outline and selection border left out."""
    x0 = int(LEFT + COL_W * col) + 3
    x1 = int(LEFT + COL_W * (col + 1)) - 3
    y0 = int(TOP + ROW_H * row) + 3
    y1 = int(TOP + ROW_H * (row + 1)) - 3
    return [shot.rows[y][3 * x0:3 * x1] for y in range(y0, y1)]


def has_ink(pixels):
    return any(min(line[i:i + 3]) < 120 for line in pixels for i in range(0, len(line), 3))


def same_text(shot, a, b):
    """Cells a and b, each (row, col) in one column, show the same ink."""
    pa, pb = cell_pixels(shot, *a), cell_pixels(shot, *b)
    return has_ink(pa) and pa == pb


def status_bar(shot):
    return [shot.rows[y][:3 * 700] for y in range(702, 718)]


def row_lines(shot):
    """The y positions of the row header outlines along the number band."""
    return [y for y in range(int(TOP) + 1, shot.height - 40)
            if shot.near(10, y, HEADER_LINE, 6)]


def header_lines(shot):
    """The x positions of the header cell outlines along the letter band."""
    return [x for x in range(int(LEFT) + 1, shot.width) if shot.near(x, HEADER_Y, HEADER_LINE, 6)]


class GridWindow(unittest.TestCase):
    def setUp(self):
        self.dir = __import__("tempfile").TemporaryDirectory()
        self.run = Ledgra([], self.dir.name)
        self.grid = Grid(self.run)

    def tearDown(self):
        self.run.kill()
        self.dir.cleanup()

    def close(self):
        status, _, err = self.run.close_discarding()
        self.assertEqual(status, 0, err)

    def test_values_a_sum_and_the_status_bar(self):
        g = self.grid
        g.enter(0, 0, "1", "2", "3", "=SUM(A1:A3)")
        g.enter(6, 0, "6")
        g.click_cell(0, 0)
        shot = g.wait("A4's sum to show what typing 6 shows", "sum",
                      lambda s: same_text(s, (3, 0), (6, 0)) and
                      not has_ink(cell_pixels(s, 4, 0)) and
                      s.near(LEFT + 1, TOP + ROW_H / 2, window_test.ACCENT, 30))
        status_one = status_bar(shot)

        # A range by Shift-click, then the same range by a drag: the status
        # bar names it and sums it alike, and differently from one cell.
        g.click_cell(3, 0, "shift")
        by_shift = g.wait("Shift-click to select A1:A4", "shift-click",
                          lambda s: status_bar(s) != status_one and
                          s.near(LEFT + 1, TOP + 4 * ROW_H - 2, window_test.ACCENT, 30))
        status_shift = status_bar(by_shift)
        g.click_cell(5, 3)
        g.wait("one cell selected again", "drag-before",
               lambda s: status_bar(s) not in (status_shift, status_one))
        g.drag(*centre(0, 0), *centre(3, 0))
        g.wait("the drag to select A1:A4 as Shift-click did", "drag-select",
               lambda s: status_bar(s) == status_shift)
        self.close()

    def test_fill_handle_series(self):
        g = self.grid
        g.enter(0, 2, "1", "3")
        g.enter(7, 2, "5", "7", "9")
        g.wait("the typed values", "fill-typed", lambda s: has_ink(cell_pixels(s, 9, 2)))
        g.drag(*centre(0, 2), *centre(1, 2))
        handle = (LEFT + COL_W * 3 - 1, TOP + ROW_H * 2 - 1)
        g.drag(*handle, *centre(4, 2))
        g.click_cell(12, 6)
        g.wait("the series 5, 7, 9 filled into C3:C5", "fill",
               lambda s: all(same_text(s, (2 + row, 2), (7 + row, 2)) for row in range(3)))
        self.close()

    def test_resize_and_fit_a_column(self):
        g = self.grid
        b_edge = LEFT + 2 * COL_W
        g.drag(b_edge, HEADER_Y, b_edge + 50, HEADER_Y)
        g.wait("column B to be 50 points wider", "resized",
               lambda s: any(abs(x - (b_edge + 50)) <= 2 for x in header_lines(s)) and
               not any(abs(x - b_edge) <= 2 for x in header_lines(s)))

        g.enter(0, 1, "a rather long text to fit")
        g.wait("the long text in B1", "fit-typed", lambda s: has_ink(cell_pixels(s, 0, 1)))
        g.double_click(b_edge + 50, HEADER_Y)
        # 25 characters at 11 points: 26.5 characters, 190.5 points.
        fitted = LEFT + COL_W + 26.5 * 7 + 5
        g.wait(f"column B fitted to its text (an edge at {fitted})", "fitted",
               lambda s: any(abs(x - fitted) <= 2 for x in header_lines(s)))
        self.close()

    def test_a_late_second_click_still_fits_a_row(self):
        """A double click on a row's lower edge whose second press the
        window gets long after it happened (a busy machine): the presses'
        own times, 100 ms apart, make it a double click."""
        import openpyxl
        self.run.kill()
        wb = openpyxl.Workbook()
        wb.active["A2"] = "x"
        wb.active.row_dimensions[2].height = 60
        wb.save(os.path.join(self.dir.name, "tall.xlsx"))
        self.run = Ledgra(["tall.xlsx"], self.dir.name)
        g = self.grid = Grid(self.run)
        edge = int(TOP + ROW_H + 60 * 4 / 3)  # 60 points of 4/3 pixels

        def row_2_bottom(shot):
            return next(y for y in row_lines(shot) if y > TOP + ROW_H + 2)
        g.wait("row 2 60 points tall", "tall", lambda s: abs(row_2_bottom(s) - edge) <= 1)
        g.move(LEFT / 2, edge)
        self.run.wait_still("the pointer on the edge")
        start = 7_000_000
        send_button(self.run.wid, True, start, int(LEFT / 2), edge)
        send_button(self.run.wid, False, start + 20, int(LEFT / 2), edge)
        self.run.wait_still("the first click handled")
        send_button(self.run.wid, True, start + 100, int(LEFT / 2), edge)
        send_button(self.run.wid, False, start + 120, int(LEFT / 2), edge)
        g.wait("row 2 fitted to its text", "fitted-row",
               lambda s: TOP + ROW_H + 10 <= row_2_bottom(s) <= TOP + ROW_H + 40)
        self.close()

    def test_point_with_the_arrow_keys(self):
        g = self.grid
        g.enter(2, 4, "42")
        g.click_cell(0, 4)
        g.type("=")
        g.key("Down", "Down")
        g.key("Return")
        g.enter(4, 4, "42")
        g.click_cell(10, 0)
        g.wait("=E3 in E1 to show E3's 42, as typing 42 in E5 does", "pointed",
               lambda s: same_text(s, (0, 4), (2, 4)) and same_text(s, (0, 4), (4, 4)))
        self.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
