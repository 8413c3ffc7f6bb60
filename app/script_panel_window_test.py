#!/usr/bin/env python3
"""The module editor of the real window, end to end on a virtual X server:
opened from the ribbon's Developer tab, a module typed into it with xdotool
and run, the value its main wrote read from a capture of the grid, then the
workbook saved through a stub zenity and read back with openpyxl. Module
code typed and not saved to a module file is unsaved work that closing the
window or its tab asks about, together with the workbooks' changes.

Usage: script_panel_window_test.py path/to/ledgra capture-dir
"""

import os
import shutil
import signal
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
# The top left of Load… (60 points right of it is the gap before Save…).
LOAD = (692, 608)
SAVE = (786, 618)
A1 = w.A1
TAB_CLOSE = (152, 163)  # the first tab's ×
NEW_TAB = (168 + 6 + 13, 163)  # "+" after one tab


def code_ink(shot):
    """True when the first line of code shows text: more lit pixels on the
    code area's dark ground than the caret of an empty line makes."""
    lit = sum(1 for x in range(343, 460) for y in range(157, 173) if max(shot.at(x, y)) > 0x80)
    return lit > 24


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


class ModuleCodeIsUnsavedWork(w.WindowCase):
    """Closing the window or a tab with module code that no module file
    holds asks the "Unsaved changes" question, once with the workbooks'
    changes: Return, Escape and the box's close keep the code, Yes quits or
    closes. Code saved to, or loaded from, a module file closes at once."""

    def open_editor(self, app, name):
        app.click(*DEVELOPER_TAB)
        r.wait_pixel(app, DEVELOPER_TAB[0], 24, w.ACCENT, f"{name}-developer-tab")
        app.click(*MODULES)
        r.wait_pixel(app, *IN_EDITOR, w.STRIP, f"{name}-open")

    def close_editor(self, app, name):
        app.click(*CLOSE)
        r.wait_pixel(app, *IN_EDITOR, w.WHITE, f"{name}-closed")

    def type_module(self, app, name):
        self.open_editor(app, name)
        r.type_text(app, "x = 41")
        app.wait_capture("the typed code to show", f"{name}-typed", code_ink)

    def assert_code(self, app, name, shown=True):
        app.wait_capture(f"the editor {'with' if shown else 'without'} the code", name,
                         lambda shot: code_ink(shot) == shown)

    def test_closing_the_window_asks_once_for_module_code_and_workbook_changes(self):
        stub = w.AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        # The first document's workbook changed; the second has module code,
        # its editor still open.
        app.click(*A1)
        r.type_text(app, "5")
        r.key(app, "Return")
        app.wait_capture("5 to show in A1", "quit-edited", w.a1_ink)
        app.click(*NEW_TAB)
        app.wait_pixel(168 + 100, 149, w.ACCENT, "quit-second-tab", "the second tab to be active")
        self.type_module(app, "quit")
        for key in ("Return", "Escape", "close"):
            with self.subTest(key=key):
                w.close_window(app.wid)
                self.assertEqual(stub.wait_question(), w.question_args(w.QUIT))
                stub.press(key)
                app.wait_no_box_process()
                app.wait_taking_input(2, f"quit-answered-{key}", LOAD)
                self.assert_code(app, f"quit-kept-{key}")
        w.close_window(app.wid)
        self.assertEqual(stub.wait_question(), w.question_args(w.QUIT))
        stub.press("Yes")
        out, err = app.communicate(timeout=w.TIMEOUT)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])
        # One question for each close, for both documents' work.
        self.assertEqual(len(stub.calls()), 4, stub.calls())

    def test_closing_the_tab_asks_for_module_code_and_only_yes_closes_it(self):
        stub = w.AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        self.type_module(app, "tab")
        self.close_editor(app, "tab")
        for key in ("Return", "Escape", "close"):
            with self.subTest(key=key):
                app.click(*TAB_CLOSE)
                self.assertEqual(stub.wait_question(), w.question_args(w.CLOSE_FILE))
                stub.press(key)
                app.wait_no_box_process()
                app.wait_taking_input(1, f"tab-answered-{key}")
        self.open_editor(app, "tab-again")
        self.assert_code(app, "tab-kept")
        self.close_editor(app, "tab-again")
        app.click(*TAB_CLOSE)
        self.assertEqual(stub.wait_question(), w.question_args(w.CLOSE_FILE))
        stub.press("Yes")
        app.wait_no_box_process()
        # A blank document in its place, without modules: nothing is left to
        # ask about.
        app.wait_taking_input(1, "tab-closed")
        self.open_editor(app, "tab-blank")
        self.assert_code(app, "tab-blank-editor", shown=False)
        status, _, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(stub.calls()), 4, stub.calls())

    def test_module_code_saved_or_loaded_closes_without_a_question(self):
        stub = w.AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        saved = os.path.join(self.dir.name, "kept.ledmod")
        # Typed in a second tab and saved to a module file: the tab closes at
        # once.
        app.click(*NEW_TAB)
        app.wait_pixel(168 + 100, 149, w.ACCENT, "saved-second-tab", "the second tab to be active")
        self.type_module(app, "saved")
        app.click(*SAVE)
        self.assertEqual(stub.wait_question()[:3],
                         ["--file-selection", "--save", "--filename=modules.ledmod"])
        stub.press(saved)
        self.assertTrue(r.wait_for(saved))
        self.close_editor(app, "saved")
        app.click(168 + TAB_CLOSE[0], TAB_CLOSE[1])
        app.wait_pixel(168 + 100, 170, w.STRIP, "saved-tab-closed", "the second tab to close")
        # Loaded into the first document: the window closes at once.
        self.open_editor(app, "loaded")
        app.click(LOAD[0] + 20, LOAD[1] + 10)
        self.assertEqual(stub.wait_question()[0], "--file-selection")
        stub.press(saved)
        self.assert_code(app, "loaded-code")
        status, _, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(stub.calls(), ["--file-selection"] * 2)

    def test_zenity_and_sdls_questions_keep_module_code_on_return_and_escape(self):
        """The real boxes, given what Ledgra gives them: zenity, and SDL's
        own where zenity is missing (on a server with the core fonts it
        draws with). The editor stays open with the code throughout."""
        no_programs = os.path.join(self.dir.name, "no-programs")
        os.makedirs(no_programs)
        for drawer, env in (("zenity", {}), (None, {"PATH": no_programs})):
            with self.subTest(drawer=drawer or "SDL"):
                if drawer and not shutil.which("zenity"):
                    self.skipTest("zenity is not installed")
                if not drawer and not w.core_font_loads(w.SDL_BOX_FONTS):
                    self.skipTest("SDL's box needs the X core fonts")
                app = self.start([], env)
                tag = f"real-{drawer or 'sdl'}"
                self.type_module(app, tag)
                w.answer_keeping_the_work(
                    self, app, tag, lambda key, tag=tag: self.assert_code(app, f"{tag}-{key}"),
                    LOAD, drawn_by=drawer)
                os.kill(app.proc.pid, signal.SIGTERM)
                out, err = app.communicate(timeout=20)
                self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
