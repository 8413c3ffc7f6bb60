#!/usr/bin/env python3
"""The ribbon, name box and file shortcuts of the real window, end to end on a
virtual X server (run through the shared registration): clicks and keys from
xdotool, file dialogs answered by a stub zenity first on PATH, and the saved
workbooks read back with openpyxl.

Usage: ribbon_window_test.py path/to/ledgra capture-dir
"""

import os
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402  (reads the same arguments)


EDITING = (0x2A, 0x63, 0xD0)   # the name box's outline while it is edited
BOX_LINE = (0xC0, 0xC6, 0xD0)  # and otherwise


class Stub:
    """A zenity that answers each dialog with the next line of a file."""

    def __init__(self, folder):
        self.bin = os.path.join(folder, "bin")
        os.makedirs(self.bin)
        self.answers = os.path.join(folder, "answers")
        self.log = os.path.join(folder, "zenity.log")
        script = os.path.join(self.bin, "zenity")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    f'echo "$*" >> "{self.log}"\n'
                    f'line=$(head -n 1 "{self.answers}")\n'
                    f'tail -n +2 "{self.answers}" > "{self.answers}.rest"\n'
                    f'mv "{self.answers}.rest" "{self.answers}"\n'
                    'echo "$line"\n')
        os.chmod(script, os.stat(script).st_mode | stat.S_IEXEC)
        open(self.answers, "w").close()

    def answer(self, *paths):
        with open(self.answers, "a") as f:
            for p in paths:
                f.write(p + "\n")

    def calls(self):
        with open(self.log) as f:
            return f.read().splitlines()


def focus(app):
    # No window manager runs: the window gets the keyboard only when asked.
    w.xdotool("windowfocus", "--sync", str(app.wid))


def key(app, combo):
    """Presses a key or chord: the window acts on it however its press and
    release fall into frames."""
    focus(app)
    w.xdotool("key", combo)


def type_text(app, text):
    focus(app)
    w.xdotool("type", "--delay", "20", text)


def wait_pixel(app, x, y, rgb, name, timeout=None):
    """Waits until the window shows a colour at a point (failing, with what
    it saw, when it does not): frames come slowly on a loaded machine."""
    return app.wait_pixel(x, y, rgb, name, timeout=timeout)


def wait_for(path, timeout=None):
    """Waits until a file exists and has stopped growing."""
    last = [None]

    def probe():
        size = os.path.getsize(path) if os.path.exists(path) else None
        done = size is not None and size > 0 and size == last[0]
        last[0] = size
        return done, f"{path}: {'absent' if size is None else f'{size} bytes'}"
    w.wait_until(f"{os.path.basename(path)} to be written", probe, timeout)
    return True


class RibbonWindow(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.stub = Stub(self.dir.name)
        self.path = os.environ.get("PATH", "")
        os.environ["PATH"] = self.stub.bin + os.pathsep + self.path
        self.runs = []

    def tearDown(self):
        os.environ["PATH"] = self.path
        for run in self.runs:
            run.kill()
        self.dir.cleanup()

    def book(self, name, cells):
        import openpyxl
        wb = openpyxl.Workbook()
        for ref, value in cells.items():
            wb.active[ref] = value
        path = os.path.join(self.dir.name, name)
        wb.save(path)
        return path

    def test_name_box_ribbon_and_file_shortcuts(self):
        import openpyxl
        first = self.book("first.xlsx", {"A1": "hello", "B2": 2, "C1": "=B2*3"})
        other = self.book("other.xlsx", {"A1": "opened", "A2": 7})
        app = w.Ledgra([first], self.dir.name)
        self.runs.append(app)

        # Go to D4 through the name box, then bold it from the ribbon.
        app.click(50, 135)
        self.assertTrue(wait_pixel(app, 6, 130, EDITING, "name-box-editing"))
        type_text(app, "D4")
        key(app, "Return")
        self.assertTrue(wait_pixel(app, 6, 130, BOX_LINE, "name-box-done"))
        app.click(290, 83)
        self.assertTrue(wait_pixel(app, 279, 71, w.ACCENT, "ribbon-bold"),
                        "the Bold chip shows the bold cell")

        # Ctrl+Shift+S: saved where the dialog says.
        saved = os.path.join(self.dir.name, "saved.xlsx")
        self.stub.answer(saved)
        key(app, "ctrl+shift+s")
        self.assertTrue(wait_for(saved), self.stub.calls())
        self.assertIn("--save", self.stub.calls()[-1])
        wb = openpyxl.load_workbook(saved)
        ws = wb.active
        self.assertEqual(ws["A1"].value, "hello")
        self.assertEqual(ws["B2"].value, 2)
        self.assertEqual(ws["C1"].value, "=B2*3")
        self.assertTrue(ws["D4"].font.b)
        self.assertFalse(ws["A1"].font.b)

        # Ctrl+O opens the other book in a new tab; Ctrl+S saves it in place.
        self.stub.answer(other)
        key(app, "ctrl+o")
        self.assertTrue(wait_pixel(app, 168 + 100, 149, w.ACCENT, "ribbon-opened"),
                        self.stub.calls())
        before = os.path.getmtime(other)
        time.sleep(1.1)  # so that a new write shows in the modification time
        key(app, "ctrl+s")
        w.wait_until("Ctrl+S to save other.xlsx in place",
                     lambda: (os.path.getmtime(other) > before, self.stub.calls()))
        wait_for(other)
        self.assertEqual(len(self.stub.calls()), 2, "a book with a path saves without asking")
        ws = openpyxl.load_workbook(other).active
        self.assertEqual(ws["A1"].value, "opened")
        self.assertEqual(ws["A2"].value, 7)

        status, _, err = app.close()
        self.assertEqual(status, 0, err)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
