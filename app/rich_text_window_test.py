#!/usr/bin/env python3
"""Cells whose rich texts ask for many fonts, in the real window on a
virtual X server.

Opens each of the two workbooks of bench/rich_run_workbooks.py (40 x 10
cells, each a rich text of 1,000 runs: every run its own size, or every run
its own family that no font has), waits for the window's first frame and
the frames after it, checks in a capture that the cells' text is drawn, and
that the window left alone uses no CPU: frames are drawn only on events.

Usage: rich_text_window_test.py path/to/ledgra capture-dir
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import window_test  # noqa: E402  (the window helpers: runs, captures, CPU time)
from window_test import Capture, idle_cpu  # noqa: E402
import rich_run_workbooks  # noqa: E402  (the two shapes)

# The grid below the headers, left of the right edge, above the sheet tabs.
GRID = (60, 230, 1090, 660)


def ink(shot):
    """Pixels of the grid that text drew: near black."""
    x0, y0, x1, y1 = GRID
    count = 0
    for y in range(y0, y1, 2):
        row = shot.rows[y]
        for x in range(x0, x1, 2):
            if max(row[3 * x:3 * x + 3]) < 0x50:
                count += 1
    return count


class ManyFontsPerCell(window_test.WindowCase):
    def test_first_frame_shows_the_text_and_the_window_rests(self):
        for shape in ("sizes", "families"):
            with self.subTest(shape=shape):
                path = os.path.join(self.dir.name, shape + ".xlsx")
                rich_run_workbooks.write(shape, path)
                # Starting waits for the first frame and the frames after it.
                app = self.start([path])
                shot = Capture(app.wid, "rich_" + shape)
                self.assertGreater(ink(shot), 500, f"no text drawn; see {shot.path}")

                idle = idle_cpu(app.proc.pid)
                print(f"{shape}: idle CPU over 2 s: {idle:.3f} s")
                self.assertLess(idle, 0.1)
                status, _, err = app.close()
                self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
