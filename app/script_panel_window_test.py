#!/usr/bin/env python3
"""The module editor of the real window, end to end on a virtual X server:
opened from the ribbon's Developer tab, a module typed into it with xdotool
and run, the value its main wrote read from a capture of the grid, then the
workbook saved through a stub zenity and read back with openpyxl.

Usage: script_panel_window_test.py path/to/ledgra capture-dir
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402  (reads the same arguments)
import ribbon_window_test as r  # noqa: E402
from grid_window_test import cell_pixels, centre, has_ink  # noqa: E402

DEVELOPER_TAB = (364, 13)
MODULES = (52, 65)
# The 1100 x 720 window centres an 860 x 560 panel at (120, 80).
RUN = (854, 618)
CLOSE = (930, 618)
IN_EDITOR = (600, 400)  # inside the code area, over the grid's cells


class ScriptPanelWindow(w.WindowCase):
    def setUp(self):
        super().setUp()
        self.stub = r.Stub(self.dir.name)
        self.path = os.environ.get("PATH", "")
        os.environ["PATH"] = self.stub.bin + os.pathsep + self.path

    def tearDown(self):
        os.environ["PATH"] = self.path
        super().tearDown()

    def test_a_module_run_from_the_editor_writes_a_cell_that_is_drawn_and_saved(self):
        import openpyxl
        app = self.start([])

        app.click(*DEVELOPER_TAB)
        self.assertTrue(r.wait_pixel(app, DEVELOPER_TAB[0], 24, w.ACCENT, "developer-tab"))
        app.click(*MODULES)
        self.assertTrue(r.wait_pixel(app, *IN_EDITOR, w.STRIP, "modules-open"),
                        "the module editor opens from the Developer tab")
        r.type_text(app, "def main():")
        r.key(app, "Return")
        r.key(app, "Tab")
        r.type_text(app, 'set_cell("B2", 42)')
        app.click(*RUN)
        app.click(*CLOSE)
        self.assertTrue(r.wait_pixel(app, *IN_EDITOR, w.WHITE, "modules-closed"),
                        "Close puts the grid back")

        # The same number typed by hand two rows lower draws the same text.
        app.click(*centre(3, 1))
        r.type_text(app, "42")
        r.key(app, "Return")
        app.wait_capture("main's 42 in B2 to look as 42 typed into B4 does", "modules-ran",
                         lambda s: has_ink(cell_pixels(s, 1, 1)) and
                         cell_pixels(s, 1, 1) == cell_pixels(s, 3, 1))

        saved = os.path.join(self.dir.name, "saved.xlsx")
        self.stub.answer(saved)
        r.key(app, "ctrl+shift+s")
        self.assertTrue(r.wait_for(saved), self.stub.calls())
        ws = openpyxl.load_workbook(saved).active
        self.assertEqual(ws["B2"].value, 42)
        self.assertEqual(ws["B4"].value, 42)

        status, _, err = app.close()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
