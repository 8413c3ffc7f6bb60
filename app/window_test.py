#!/usr/bin/env python3
"""The ledgra window end to end, on a virtual X server (run under xvfb-run).

Starts the executable as a user would, finds its window with xdotool, reads
its title, clicks it, captures it with xwd (each capture is also written as a
PNG beside the build for a person to look at), measures the CPU it uses while
nobody touches it, and closes it the way a window manager does, through
WM_DELETE_WINDOW. No window manager runs, so the window sits at the origin
and its pixels are the frame's logical points.

Message boxes come from zenity, and from SDL's own box where zenity is
missing; the X server may have the X core fonts or not (`Xvfb -fp
built-ins`), which SDL's box needs, and the tests hold either way.

Usage: window_test.py path/to/ledgra capture-dir [unittest arguments, e.g. -k box]
"""

import ctypes
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

EXE = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "ledgra"
CAPTURES = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
os.makedirs(CAPTURES, exist_ok=True)

# How long any wait for the window may take. Generous: a sanitizer build on
# a machine that runs other builds draws its first frame many times slower
# than a release build on a quiet one; a wait ends as soon as its condition
# holds, so a long limit costs nothing when things go well.
TIMEOUT = float(os.environ.get("LEDGRA_WINDOW_TEST_TIMEOUT", "90"))

DARK_BAR = (0x2B, 0x2F, 0x38)      # theme colour 1: active tab, status bar
INACTIVE_TAB = (0x21, 0x25, 0x2D)  # theme colour 2
STRIP = (0x1A, 0x1D, 0x24)         # theme colour 0
HOVER = (0x3E, 0x44, 0x50)         # theme colour 6: a hovered tab or "+"
ACCENT = (0x2A, 0x63, 0xD0)        # theme colour 7
WHITE = (0xFF, 0xFF, 0xFF)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True,
                          text=True).stdout.strip()


def send_x_event(wid, field, kind, fill, mask=0):
    """Sends the window one X event: the union member `field` of structure
    `kind`, filled by fill(x11, dpy, member) on an open display."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]

    class Event(ctypes.Union):
        _fields_ = [(field, kind), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    ev = Event()
    fill(x11, dpy, getattr(ev, field))
    x11.XSendEvent(dpy, wid, 0, mask, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def _xlib():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetAtomName.restype = ctypes.c_void_p
    x11.XGetAtomName.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowProperty.argtypes = [
        ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
    x11.XSetErrorHandler.restype = ctypes.c_void_p
    return x11


_X_ERRORS_IGNORED = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
    lambda dpy, err: 0)


class TopWindow:
    """A window on the root, as a window manager reads it: its name
    properties (the type of WM_NAME and the bytes of each), the pid it
    states, and whether it is mapped."""

    def __init__(self, wid, wm_name_type, wm_name, net_wm_name, pid, viewable):
        self.wid, self.wm_name_type, self.wm_name = wid, wm_name_type, wm_name
        self.net_wm_name, self.pid, self.viewable = net_wm_name, pid, viewable

    def __repr__(self):
        return (f"window {self.wid}: WM_NAME {self.wm_name_type} {self.wm_name!r}, "
                f"_NET_WM_NAME {self.net_wm_name!r}, pid {self.pid}")


def top_windows():
    """Every window on the root, read through Xlib: unlike `xdotool search
    --name`, which reads WM_NAME in the locale and fails on a type it does
    not know, this reads the properties as they are."""
    x11 = _xlib()
    x11.XSetErrorHandler(_X_ERRORS_IGNORED)  # a window may go while it is read
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise AssertionError("no X display")
    try:
        def atom_name(atom):
            if not atom:
                return None
            ptr = x11.XGetAtomName(dpy, atom)
            name = ctypes.string_at(ptr).decode()
            x11.XFree(ptr)
            return name

        def prop(wid, name):
            atom = x11.XInternAtom(dpy, name, 0)
            kind, fmt = ctypes.c_ulong(), ctypes.c_int()
            count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
            if x11.XGetWindowProperty(dpy, wid, atom, 0, 4096, 0, 0, ctypes.byref(kind),
                                      ctypes.byref(fmt), ctypes.byref(count),
                                      ctypes.byref(after), ctypes.byref(data)) != 0:
                return None, None
            try:
                if not kind.value or not data.value:
                    return None, None
                if fmt.value == 32:
                    value = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] \
                        if count.value else None
                else:
                    value = ctypes.string_at(data, count.value * fmt.value // 8)
                return atom_name(kind.value), value
            finally:
                x11.XFree(data)

        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x11.XQueryTree(dpy, x11.XDefaultRootWindow(dpy), ctypes.byref(root),
                       ctypes.byref(parent), ctypes.byref(children), ctypes.byref(n))
        wids = [children[i] for i in range(n.value)]
        if children:
            x11.XFree(children)
        found = []
        attrs = ctypes.create_string_buffer(256)  # XWindowAttributes; map_state at 92
        for wid in wids:
            kind, wm_name = prop(wid, b"WM_NAME")
            _, net_wm_name = prop(wid, b"_NET_WM_NAME")
            _, pid = prop(wid, b"_NET_WM_PID")
            viewable = (x11.XGetWindowAttributes(dpy, wid, attrs) != 0 and
                        struct.unpack_from("i", attrs, 92)[0] == 2)  # IsViewable
            found.append(TopWindow(wid, kind, wm_name, net_wm_name, pid, viewable))
        return found
    finally:
        x11.XCloseDisplay(dpy)


def core_font_loads(pattern):
    """True when the X server loads a core font matching an XLFD pattern."""
    x11 = _xlib()
    x11.XLoadQueryFont.restype = ctypes.c_void_p
    x11.XLoadQueryFont.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    x11.XFreeFont.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise AssertionError("no X display")
    try:
        font = x11.XLoadQueryFont(dpy, pattern)
        if font:
            x11.XFreeFont(dpy, font)
        return bool(font)
    finally:
        x11.XCloseDisplay(dpy)


# The core fonts SDL's own message box draws its text with (a medium upright
# face of normal width at 12 points); a server started with `-fp built-ins`
# has none.
SDL_BOX_FONTS = b"-*-*-medium-r-normal--*-120-*-*-*-*-*-*"


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class ButtonEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong),
                ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                ("state", ctypes.c_uint), ("button", ctypes.c_uint),
                ("same_screen", ctypes.c_int)]


def close_window(wid):
    """Asks the window to close as a window manager would."""
    def fill(x11, dpy, ev):
        ev.type = 33  # ClientMessage
        ev.window = wid
        ev.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        ev.format = 32
        ev.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    send_x_event(wid, "xclient", ClientMessage, fill)


def send_button(wid, press, time_ms, x, y):
    """Sends the window a left button press or release stamped with an X
    server time of our choosing, as if it had waited in the window's queue
    while the program was busy."""
    def fill(x11, dpy, ev):
        ev.type = 4 if press else 5  # ButtonPress, ButtonRelease
        ev.window = wid
        ev.root = x11.XDefaultRootWindow(dpy)
        ev.time = time_ms
        ev.x = ev.x_root = x
        ev.y = ev.y_root = y
        ev.state = 0 if press else 1 << 8  # Button1Mask on release
        ev.button = 1
        ev.same_screen = 1
    mask = (1 << 2) if press else (1 << 3)  # ButtonPressMask, ButtonReleaseMask
    send_x_event(wid, "xbutton", ButtonEvent, fill, mask)


class Capture:
    """A window's pixels from xwd, as RGB rows; also saved as a PNG."""

    def __init__(self, wid, name):
        raw = subprocess.run(["xwd", "-silent", "-id", str(wid)], check=True,
                             capture_output=True).stdout
        h = struct.unpack(">25I", raw[:100])
        header_size, width, height = h[0], h[4], h[5]
        byte_order, bits_per_pixel, bytes_per_line = h[7], h[11], h[12]
        masks, ncolors = h[14:17], h[19]
        # Whole pixels of four bytes, or of three: xwd hands some windows
        # over packed (seen while another program's window is up).
        assert bits_per_pixel in (24, 32), bits_per_pixel
        size = bits_per_pixel // 8
        data = raw[header_size + 12 * ncolors:]
        order = "little" if byte_order == 0 else "big"
        shifts = [(m & -m).bit_length() - 1 for m in masks]
        self.width, self.height = width, height
        self.rows = []
        # Byte positions of red, green and blue inside a pixel when each
        # mask is one whole byte (a 24-bit TrueColor server), else none.
        if all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in masks):
            offsets = [s // 8 if order == "little" else size - 1 - s // 8 for s in shifts]
        else:
            offsets = None
        for y in range(height):
            line = data[y * bytes_per_line:y * bytes_per_line + size * width]
            row = bytearray(3 * width)
            if offsets:
                for channel, offset in enumerate(offsets):
                    row[channel::3] = line[offset::size]
            else:
                for x in range(width):
                    p = int.from_bytes(line[size * x:size * x + size], order)
                    row[3 * x:3 * x + 3] = bytes(((p & m) >> s) & 0xFF
                                                 for m, s in zip(masks, shifts))
            self.rows.append(bytes(row))
        self.path = os.path.join(CAPTURES, name + ".png")
        self._write_png()

    def _write_png(self):
        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        raw = b"".join(b"\0" + r for r in self.rows)
        with open(self.path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            f.write(chunk(b"IEND", b""))

    def at(self, x, y):
        r = self.rows[int(y)]
        return tuple(r[3 * int(x):3 * int(x) + 3])

    def near(self, x, y, rgb, tolerance=2):
        return all(abs(a - b) <= tolerance for a, b in zip(self.at(x, y), rgb))


A1 = (84, 212)


def a1_ink(shot):
    """True when A1 shows a character."""
    return any(min(shot.at(x, y)) < 120 for x in range(55, 113) for y in range(205, 219))


def wait_until(what, probe, timeout=None):
    """Polls probe() until it returns (True, ...); returns its second item.
    On giving up, fails naming what it waited for, how long, and what it saw
    last (probe's second item)."""
    limit = TIMEOUT if timeout is None else timeout
    start = time.time()
    seen = None
    while True:
        try:
            ok, seen = probe()
        except subprocess.CalledProcessError as e:  # a window not mapped yet
            ok, seen = False, f"{e.cmd[0]} failed"
        if ok:
            return seen
        if time.time() - start > limit:
            raise AssertionError(f"gave up after {time.time() - start:.1f} s waiting for {what}; "
                                 f"last seen: {seen}")
        time.sleep(0.1)


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except OSError:
        return None


def descends_from(pid, ancestor):
    while pid and pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def children(pid):
    """The processes whose parent is `pid`."""
    return [int(e) for e in os.listdir("/proc") if e.isdigit() and parent_of(int(e)) == pid]


def process_arguments(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[:-1]
    except OSError:
        return []


def running(pid):
    """True while the process runs (it is there and not a zombie)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def idle_cpu(pid, seconds=2.0):
    """CPU seconds the process uses over `seconds` once it has gone quiet
    (under 0.02 s of CPU in half a second)."""
    def quiet():
        before = cpu_seconds(pid)
        time.sleep(0.5)
        used = cpu_seconds(pid) - before
        return used < 0.02, f"{used:.3f} s of CPU in 0.5 s"
    wait_until("the window to go idle", quiet)
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return cpu_seconds(pid) - before


class Ledgra:
    """One run of the executable in a directory of its own."""

    def __init__(self, args, cwd, env_changes=None, stderr_path=None):
        """`env_changes` sets variables of the run's environment, or removes
        those it maps to None. Standard error goes to `stderr_path` when
        given, where a test can watch it while the program runs."""
        env = dict(os.environ)
        for name, value in (env_changes or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        env["HOME"] = cwd
        env["LEDGRA_UPDATE_URL"] = "https://127.0.0.1:9/latest.json"
        # Without a session bus address the window library's bus client forks
        # a bus launcher; under the address sanitizer a child forked while
        # another thread allocates can hang before it runs anything. A bus
        # that is not there is refused at once instead.
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", f"unix:path={cwd}/no-session-bus")
        self.stderr_path = stderr_path
        stderr = open(stderr_path, "wb") if stderr_path else subprocess.PIPE
        try:
            self.proc = subprocess.Popen([EXE, *args], cwd=cwd, env=env,
                                         stdout=subprocess.PIPE, stderr=stderr)
        finally:
            if stderr_path:
                stderr.close()
        self.wid = None

        def window():
            if self.proc.poll() is not None:
                out, err = self.communicate()
                raise AssertionError(f"ledgra ended with status {self.proc.returncode} before "
                                     f"its window showed; stderr: {err.decode()}")
            # The main window's title names the document after "Ledgra "; a
            # message box is titled "Ledgra" alone and is never taken for it.
            found = [w.wid for w in top_windows() if w.pid == self.proc.pid and
                     (w.net_wm_name or b"").startswith(b"Ledgra ")]
            return bool(found), (found[0] if found else "no window yet")

        try:
            self.wid = wait_until("the ledgra window to be created", window)
            # The first frame: a window captured before then is black.
            self.wait_pixel(500, 710, DARK_BAR, "startup", "the first frame (the status bar)")
            self.wait_still("the frames after the first to be drawn")
        except AssertionError:
            self.kill()
            raise

    def wait_pixel(self, x, y, rgb, name, what=None, tolerance=2, timeout=None):
        """Waits until the window shows a colour at a point; the capture is
        kept under `name`."""
        def probe():
            shot = Capture(self.wid, name)
            return shot.near(x, y, rgb, tolerance), f"{shot.at(x, y)} at ({x}, {y})"
        wait_until(what or f"{name}: colour {rgb} at ({x}, {y})", probe, timeout)
        return True

    def wait_capture(self, what, name, check):
        """Waits until check(capture) holds and returns that capture."""
        def probe():
            shot = Capture(self.wid, name)
            return bool(check(shot)), shot
        try:
            return wait_until(what, probe)
        except AssertionError as e:
            raise AssertionError(str(e).split("; last seen")[0] +
                                 f"; the last capture is {name}.png in {CAPTURES}") from None

    def wait_still(self, what, name="still"):
        """Waits until two captures a moment apart are the same picture:
        the frames a change asked for are drawn."""
        last = [None]

        def probe():
            time.sleep(0.3)
            rows = Capture(self.wid, name).rows
            same = rows == last[0]
            last[0] = rows
            return same, "the picture still changing"
        wait_until(what, probe)

    def title(self):
        """The window's title as a window manager reads it, from
        _NET_WM_NAME; WM_NAME must read the same."""
        window = next(w for w in top_windows() if w.wid == self.wid)
        title = window.net_wm_name.decode()
        encodings = {"UTF8_STRING": "utf-8", "STRING": "latin-1"}
        assert window.wm_name_type in encodings, window
        assert window.wm_name.decode(encodings[window.wm_name_type]) == title, window
        return title

    def communicate(self, timeout=None):
        """Waits for the run to end; its standard output and error."""
        out, err = self.proc.communicate(timeout=timeout)
        if self.stderr_path:
            with open(self.stderr_path, "rb") as f:
                err = f.read()
        return out, err

    def stderr_so_far(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def box(self, title=b"Ledgra"):
        """The window of this run's message box, or None: a window titled
        just "Ledgra" (by _NET_WM_NAME, which reads the same in every locale)
        or `title`, whose process is the box process or one it started, or
        which names no process, as SDL's own box does (one run is up at a
        time)."""
        for window in top_windows():
            if (window.viewable and window.net_wm_name == title and
                    (not window.pid or descends_from(window.pid, self.proc.pid))):
                return window
        return None

    def wait_box(self, drawn_by="zenity", title=b"Ledgra"):
        """Waits for the box and checks the program drawing it: "zenity",
        or None for SDL's own box, whose window names no process."""
        def probe():
            box = self.box(title)
            return box is not None, box
        box = wait_until("a message box", probe)
        program = process_arguments(box.pid)[:1] if box.pid else None
        drawer = os.path.basename(program[0]).decode() if program else None
        assert drawer == drawn_by, (f"the box is drawn by {drawer or 'a window naming no process'}"
                                    f", not {drawn_by or 'SDL'}: {box}")
        return box

    def box_process(self):
        """The pid of the process showing the window's message box."""
        for pid in children(self.proc.pid):
            if process_arguments(pid)[1:2] == [b"--message-box"]:
                return pid
        raise AssertionError("no message box process")

    def wait_no_box_process(self):
        """Waits until the box process has ended: the question is answered
        and the window has its answer."""
        def probe():
            boxes = [p for p in children(self.proc.pid)
                     if process_arguments(p)[1:2] == [b"--message-box"] and running(p)]
            return not boxes, boxes
        wait_until("the box process to end", probe)

    def box_text(self):
        """The text the box shows, as zenity drawing it was given it."""
        for pid in children(self.box_process()):
            for arg in process_arguments(pid):
                if arg.startswith(b"--text="):
                    return arg[len(b"--text="):].decode()
        raise AssertionError("no zenity drawing the box")

    def click(self, x, y):
        # Press and release at once: however they fall into frames, the
        # window acts on both.
        xdotool("mousemove", "--window", str(self.wid), str(x), str(y))
        xdotool("click", "1")

    def close(self, timeout=20):
        close_window(self.wid)
        out, err = self.communicate(timeout=timeout)
        return self.proc.returncode, out.decode(), err.decode()

    def wait_taking_input(self, tabs, name, button=None):
        """Waits until the window takes input again after a question: input
        that reaches it before it has the answer is dropped, as after any
        dialog. Moves the pointer onto the "+" after `tabs` tabs (or onto
        `button`, the top left of another button drawn in the hover colour
        while hovered, with 60 points right of it not on it), or off it when
        it shows hovered, to and fro in that place, until the button shows
        the other look, which only a frame that took a movement made after
        the answer draws."""
        x, y = button or (168 * tabs + 8, 155)
        hovered = Capture(self.wid, name).near(x, y, HOVER)
        spots = [(x + 60, y + 8), (x + 62, y + 9)] if hovered else [(x, y), (x + 2, y + 1)]
        moves = [0]

        def probe():
            sx, sy = spots[moves[0] % 2]
            moves[0] += 1
            xdotool("mousemove", "--window", str(self.wid), str(sx), str(sy))
            shot = Capture(self.wid, name)
            return shot.near(x, y, HOVER) != hovered, f"{shot.at(x, y)} at ({x}, {y})"
        wait_until("the window to take input again", probe)

    def close_discarding(self, timeout=20):
        """Closes the window of a run that may hold unsaved work: when
        closing asks whether to discard it, the run is ended as a logout
        ends it (SIGTERM), which discards it without an answer."""
        close_window(self.wid)

        def probe():
            if self.proc.poll() is not None:
                return True, "ended"
            return self.box(b"Unsaved changes") is not None, "neither ended nor asking"
        wait_until("the window to close or ask about unsaved changes", probe)
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
        out, err = self.communicate(timeout=timeout)
        return self.proc.returncode, out.decode(), err.decode()

    def kill(self):
        """Ends a run a failed test left behind."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.communicate()


class WindowCase(unittest.TestCase):
    """Runs of the executable, each in a fresh directory, ended after the test."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.runs = []

    def tearDown(self):
        for run in self.runs:
            run.kill()
        self.dir.cleanup()

    def start(self, args, env_changes=None, stderr_path=None):
        run = Ledgra(args, self.dir.name, env_changes, stderr_path)
        self.runs.append(run)
        return run


class Window(WindowCase):
    def test_blank_window_title_look_idle_and_close(self):
        app = self.start([])
        self.assertEqual(app.title(), "Ledgra \u2014 Untitled")
        shot = Capture(app.wid, "untitled")
        self.assertEqual((shot.width, shot.height), (1100, 720))
        # One active tab with its accent, the strip after it, the status bar.
        self.assertTrue(shot.near(100, 149, ACCENT))
        self.assertTrue(shot.near(100, 170, DARK_BAR))
        self.assertTrue(shot.near(400, 170, STRIP))
        self.assertTrue(shot.near(500, 710, DARK_BAR))
        # A1 selected: outlined in the accent on a white grid.
        self.assertTrue(shot.near(53, 212, ACCENT))
        self.assertTrue(shot.near(300, 400, WHITE))

        # Nobody touches it: once the frames after the first are done, no
        # frames, no CPU.
        idle = idle_cpu(app.proc.pid)
        print(f"idle CPU over 2 s: {idle:.3f} s")
        self.assertLess(idle, 0.1)

        status, out, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(out, "")

    def test_a_workbook_that_cannot_be_opened_gives_a_blank_document_and_a_box(self):
        """A missing or broken workbook: the title still names it, the
        document is blank, standard error has the reader's detail, and the
        window says why in the user's words in the box Ctrl+O shows, titled
        so that a window manager reads it in any locale; the window goes on
        once it is answered."""
        with open(os.path.join(self.dir.name, "broken.xlsx"), "wb") as f:
            f.write(b"not a workbook")
        # The machine may have no locale but C and C.UTF-8; Python starts
        # its children with LC_CTYPE=C.UTF-8 when none is set.
        unset = {"LANG": None, "LC_ALL": None, "LC_CTYPE": None}
        cases = [("missing.xlsx", {"LANG": "C.UTF-8", "LC_ALL": None}, "does not exist",
                  "i/o error: No such file or directory"),
                 ("broken.xlsx", {"LANG": "C", "LC_ALL": None, "LC_CTYPE": None},
                  "is not an .xlsx workbook or is damaged", "zip container error: "),
                 ("missing.xlsx", unset, "does not exist", "i/o error: ")]
        for name, locale, words, detail in cases:
            with self.subTest(name=name, locale=locale.get("LANG")):
                app = self.start([name], locale)
                self.assertEqual(app.title(), f"Ledgra \u2014 {name}")
                shot = Capture(app.wid, name)
                self.assertTrue(shot.near(100, 170, DARK_BAR))
                self.assertTrue(shot.near(300, 400, WHITE))
                box = app.wait_box()
                self.assertIn(box.wm_name_type, ("STRING", "UTF8_STRING"), box)
                self.assertEqual(box.wm_name, b"Ledgra", box)
                self.assertEqual(app.box_text(),
                                 f"Could not open file:\n\u201c{name}\u201d {words}")
                xdotool("windowfocus", "--sync", str(box.wid))
                xdotool("key", "Return")
                wait_until("the box to be answered", lambda: (app.box() is None, "still up"))
                status, out, err = app.close()
                self.assertEqual(status, 0, err)
                lines = err.splitlines()
                self.assertTrue(lines, err)
                self.assertTrue(lines[0].startswith(f"could not open {name}: {detail}"), lines[0])
                self.assertTrue(lines[0].endswith("; starting empty"), lines[0])

    def assert_ends_with_its_box(self, app, end, limit=20):
        """Ends the run with `end(app)` while its box is up: Ledgra exits
        with status 0 within `limit` seconds, and neither the box's window
        nor a process of it is left."""
        app.wait_box()
        box_pid = app.box_process()
        left = [box_pid, *children(box_pid)]
        end(app)
        start = time.time()
        out, err = app.communicate(timeout=20)
        took = time.time() - start
        print(f"{end.__name__} with a box up: ended after {took:.2f} s")
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])
        self.assertLess(took, limit)
        wait_until("the box's processes to end",
                   lambda: (not any(running(p) for p in left), left), timeout=5)
        self.assertFalse([w for w in top_windows() if w.viewable and w.net_wm_name == b"Ledgra"])
        return err.decode()

    def test_sigterm_or_a_close_request_while_a_box_is_up_ends_ledgra(self):
        """The box that tells what a workbook lost on opening is up; the
        window still ends on SIGTERM (as at a logout, also when the box's
        process gets it at the same moment) and on a close request, with the
        box, as it does without one."""
        import openpyxl
        from openpyxl.formatting.rule import CellIsRule
        from openpyxl.styles import PatternFill
        wb = openpyxl.Workbook()
        wb.active["A1"] = 5
        wb.active.conditional_formatting.add(
            "A1:A3", CellIsRule(operator="greaterThan", formula=["1"],
                                fill=PatternFill(bgColor="FFFF0000")))
        wb.save(os.path.join(self.dir.name, "lossy.xlsx"))

        def terminate(app):
            os.kill(app.proc.pid, signal.SIGTERM)

        def terminate_both(app):
            box_pid = app.box_process()
            os.kill(app.proc.pid, signal.SIGTERM)
            os.kill(box_pid, signal.SIGTERM)

        def close(app):
            close_window(app.wid)

        for how in (terminate, terminate_both, close):
            with self.subTest(how.__name__):
                err = self.assert_ends_with_its_box(self.start(["lossy.xlsx"]), how)
                # What opening told is on standard error once.
                told = [line for line in err.splitlines() if "not kept" in line]
                self.assertEqual(len(told), 1, err)

    def test_a_box_of_any_text_is_fitted_to_the_screen_and_ends_with_ledgra(self):
        """A box whose text is 300 KB (a file dialog that failed saying that
        much): the box shows a screenful of it, wrapped, and SIGTERM ends
        Ledgra at once, leaving nothing of it."""
        bin_dir = os.path.join(self.dir.name, "bin")
        os.makedirs(bin_dir)
        real = shutil.which("zenity")
        self.assertTrue(real, "zenity is needed to show boxes")
        with open(os.path.join(bin_dir, "zenity"), "w") as f:
            f.write("#!/bin/sh\n"
                    "case \" $* \" in *\" --file-selection \"*)\n"
                    "  head -c 300000 /dev/zero | tr '\\0' x >&2; exit 5 ;;\n"
                    "esac\n"
                    f"exec {real} \"$@\"\n")
        os.chmod(os.path.join(bin_dir, "zenity"), 0o755)
        app = self.start([], {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", "")})
        xdotool("windowfocus", "--sync", str(app.wid))
        xdotool("key", "ctrl+o")
        app.wait_box()
        text = app.box_text()
        lines = text.split("\n")
        self.assertEqual(lines[:2], ["Could not open file:", "the file dialog failed:"])
        self.assertTrue(all(set(line) == {"x"} and len(line) == 80 for line in lines[2:-1]),
                        lines)
        self.assertTrue(lines[-1].endswith("x\u2026"), lines[-1])
        self.assertLessEqual(len(lines), 40)

        def terminate(app):
            os.kill(app.proc.pid, signal.SIGTERM)
        self.assert_ends_with_its_box(app, terminate, limit=2)

    def test_without_zenity_a_box_is_sdls_own_or_goes_to_standard_error(self):
        """Where zenity is missing, SDL's own box stands in: on an X server
        with the core fonts it draws with, it shows, and Return answers it;
        on one without them no box can show, and the message goes to
        standard error. Either way the window goes on and closes as asked.
        (Clicks that reach it until it has taken the box's answer are dropped,
        as after any dialog, so the test closes it instead.)"""
        no_programs = os.path.join(self.dir.name, "no-programs")
        os.makedirs(no_programs)
        err_path = os.path.join(self.dir.name, "stderr")
        app = self.start(["missing.xlsx"], {"PATH": no_programs}, err_path)
        told = "Ledgra: Could not open file:\n\u201cmissing.xlsx\u201d does not exist\n"
        if core_font_loads(SDL_BOX_FONTS):
            box = app.wait_box(drawn_by=None)
            self.assertEqual(box.pid, None, box)
            xdotool("windowfocus", "--sync", str(box.wid))
            xdotool("key", "Return")
            wait_until("the box to be answered", lambda: (app.box() is None, "still up"))
            print("SDL's own box shown and answered")
        else:
            wait_until("the message on standard error",
                       lambda: (told in app.stderr_so_far(), app.stderr_so_far()))
            self.assertIsNone(app.box())
            print("no core fonts: the message went to standard error")
        status, _, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(told in err, not core_font_loads(SDL_BOX_FONTS), err)

    def test_a_workbook_opens_with_its_path_as_typed(self):
        import openpyxl
        sub = os.path.join(self.dir.name, "books")
        os.makedirs(sub)
        wb = openpyxl.Workbook()
        wb.active["A1"] = "hello world"
        wb.active["B3"] = 1234.5
        wb.save(os.path.join(sub, "book.xlsx"))
        app = self.start(["./books/book.xlsx"])
        self.assertEqual(app.title(), "Ledgra \u2014 ./books/book.xlsx")
        shot = Capture(app.wid, "book")
        # Dark text pixels in A1 (52..169 x 202..222) and none in A2.
        a1 = [shot.at(x, y) for x in range(56, 160) for y in range(204, 220)]
        a2 = [shot.at(x, y) for x in range(56, 160) for y in range(224, 240)]
        self.assertTrue(any(max(p) < 100 for p in a1))
        self.assertFalse(any(max(p) < 100 for p in a2))
        status, _, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertNotIn("could not open", err)

    def test_clicks_reach_the_document_tabs(self):
        app = self.start([])
        # "+" sits 6 points after the last tab, 26 x 20 from y 153.
        app.click(168 + 6 + 13, 163)
        app.wait_pixel(168 + 100, 149, ACCENT, "two-tabs", "the new tab to be active")
        app.wait_pixel(100, 170, INACTIVE_TAB, "two-tabs", "the first tab to be inactive")
        # Its close button: a document without changes closes at once.
        app.click(168 + 144 + 8, 163)
        app.wait_pixel(168 + 100, 170, STRIP, "one-tab", "the second tab to be closed")
        app.wait_pixel(100, 149, ACCENT, "one-tab", "the first tab to be active again")
        status, _, err = app.close()
        self.assertEqual(status, 0, err)

    def test_input_gathered_in_one_batch_acts_in_order(self):
        """Everything a stopped window receives reaches it in one batch when
        it runs again, as on a machine too busy to draw between events: a
        chord pressed and released in it still acts, and a click acts
        before the typing that followed it."""
        app = self.start([])
        xdotool("windowfocus", "--sync", str(app.wid))
        a1 = A1

        app.click(*a1)
        xdotool("type", "5")
        xdotool("key", "Return")
        app.wait_capture("5 to show in A1", "batch-typed", a1_ink)

        os.kill(app.proc.pid, signal.SIGSTOP)
        try:
            xdotool("key", "ctrl+z")
            xdotool("mousemove", "--window", str(app.wid), "187", "163")
            xdotool("click", "1")
            xdotool("type", "7")
            xdotool("key", "Return")
        finally:
            os.kill(app.proc.pid, signal.SIGCONT)
        # The "+" made a second document, and the 7 went into it.
        app.wait_pixel(168 + 100, 149, ACCENT, "batch-second-tab", "the second tab to be active")
        app.wait_capture("7 to show in the second document's A1", "batch-seven", a1_ink)
        # The first document's 5 was undone.
        app.click(100, 163)
        app.wait_pixel(100, 149, ACCENT, "batch-first-tab", "the first tab to be active")
        app.wait_capture("A1 of the first document to be empty", "batch-undone",
                         lambda shot: not a1_ink(shot))
        status, _, err = app.close_discarding()
        self.assertEqual(status, 0, err)



class AnsweringZenity:
    """A zenity first on PATH that stands in for a question: it logs each
    run, hands the test its arguments, and waits for the key the test
    presses, which it answers as zenity does: Return picks the default
    button (Cancel given --default-cancel, else OK), Escape and the box's
    close button Cancel, Yes the OK button. So what Return does follows
    from the arguments Ledgra gave. A file dialog takes the test's "key" as
    the path chosen."""

    def __init__(self, folder):
        self.bin = os.path.join(folder, "answering-bin")
        os.makedirs(self.bin)
        self.log = os.path.join(folder, "questions.log")
        self.up = os.path.join(folder, "question-up")
        self.keys = os.path.join(folder, "keys")
        os.mkfifo(self.keys)
        open(self.log, "w").close()
        script = os.path.join(self.bin, "zenity")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n"
                    f'echo "$1" >> "{self.log}"\n'
                    f'printf \'%s\\0\' "$@" > "{self.up}.new"\n'
                    f'mv "{self.up}.new" "{self.up}"\n'
                    f'read -r key < "{self.keys}"\n'
                    '[ "$1" = --file-selection ] && { echo "$key"; exit 0; }\n'
                    'case "$key" in\n'
                    '  Yes) exit 0 ;;\n'
                    '  Return) for a in "$@"; do [ "$a" = --default-cancel ] && exit 1; done\n'
                    '    exit 0 ;;\n'
                    '  *) exit 1 ;;\n'
                    'esac\n')
        os.chmod(script, 0o755)

    def env(self):
        return {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "")}

    def wait_question(self):
        """Waits until a question is up; its arguments."""
        def probe():
            return os.path.exists(self.up), "no question yet"
        wait_until("a question", probe)
        with open(self.up, "rb") as f:
            args = [a.decode() for a in f.read().split(b"\0")[:-1]]
        os.remove(self.up)
        return args

    def press(self, key):
        """Answers the question that is up with Return, Escape, close or Yes,
        or the file dialog that is up with a path."""
        def probe():
            try:
                fd = os.open(self.keys, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:  # not reading yet
                return False, "the stub not reading its key"
            try:
                os.write(fd, (key + "\n").encode())
            finally:
                os.close(fd)
            return True, None
        wait_until(f"the question to take {key}", probe)

    def calls(self):
        with open(self.log) as f:
            return f.read().splitlines()


def question_args(text):
    """The arguments of an "Unsaved changes" question as Ledgra hands them to
    zenity: Yes and No, with Return on No."""
    return ["--question", "--icon-name=dialog-warning", "--title=Unsaved changes",
            f"--text={text}", "--no-markup", "--no-wrap", "--ok-label=Yes",
            "--cancel-label=No", "--default-cancel"]


CLOSE_FILE = "You have unsaved changes. Discard them and close this file?"
QUIT = "You have unsaved changes. Discard them and quit?"


def answer_keeping_the_work(case, app, tag, kept, button=None, **box):
    """Closes the window and answers its "Unsaved changes" question in the
    box that shows it (zenity's, or SDL's own given drawn_by=None) with
    Return, then Escape: after each the window takes input again (on the
    "+" after one tab, or on `button`, see Ledgra.wait_taking_input), and
    kept(key) checks that the work is still there."""
    for key in ("Return", "Escape"):
        with case.subTest(key=key):
            close_window(app.wid)
            shown = app.wait_box(title=b"Unsaved changes", **box)
            xdotool("windowfocus", "--sync", str(shown.wid))
            xdotool("key", key)
            app.wait_no_box_process()
            app.wait_taking_input(1, f"{tag}-answered-{key}", button)
            kept(key)


class UnsavedWork(WindowCase):
    """Questions whose Yes loses work: closing a tab and closing the window.
    Return, Escape and the box's close button keep the work; only Yes
    discards it."""

    def type_in_a1(self, app, text, name):
        xdotool("windowfocus", "--sync", str(app.wid))
        app.click(*A1)
        xdotool("type", text)
        xdotool("key", "Return")
        app.wait_capture(f"{text} to show in A1", name, a1_ink)

    def key(self, app, combo):
        xdotool("windowfocus", "--sync", str(app.wid))
        xdotool("key", combo)

    def test_closing_a_tab_with_unsaved_changes_asks_and_only_yes_discards(self):
        stub = AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        self.type_in_a1(app, "5", "tab-edited")
        for key in ("Return", "Escape", "close"):
            with self.subTest(key=key):
                app.click(152, 163)  # the tab's ×
                self.assertEqual(stub.wait_question(), question_args(CLOSE_FILE))
                stub.press(key)
                app.wait_no_box_process()
                app.wait_taking_input(1, f"tab-kept-{key}")
                self.assertTrue(a1_ink(Capture(app.wid, f"tab-kept-{key}")),
                                f"the document went on {key}")
        # Still unsaved: the tab asks again, and Yes discards the document.
        app.click(152, 163)
        self.assertEqual(stub.wait_question(), question_args(CLOSE_FILE))
        stub.press("Yes")
        app.wait_capture("a blank document in its place", "tab-discarded",
                         lambda shot: not a1_ink(shot))
        # Nothing unsaved is left: the window closes at once.
        status, _, err = app.close()
        self.assertEqual(status, 0, err)
        self.assertEqual(len(stub.calls()), 4, stub.calls())

    def test_closing_the_window_with_unsaved_changes_asks_once_and_only_yes_quits(self):
        stub = AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        # Two documents with unsaved changes.
        self.type_in_a1(app, "5", "quit-first-edited")
        app.click(168 + 6 + 13, 163)  # "+"
        app.wait_pixel(168 + 100, 149, ACCENT, "quit-second-tab", "the second tab to be active")
        self.type_in_a1(app, "7", "quit-second-edited")
        # Each answer keeps the window with its work and its undo steps:
        # Ctrl+Z then Ctrl+Y still act on the second document's edit.
        for key, combo, ink in (("Return", "ctrl+z", False), ("Escape", "ctrl+y", True),
                                ("close", "ctrl+z", False)):
            with self.subTest(key=key):
                close_window(app.wid)
                self.assertEqual(stub.wait_question(), question_args(QUIT))
                stub.press(key)
                app.wait_no_box_process()
                app.wait_taking_input(2, f"quit-answered-{key}")
                self.key(app, combo)
                app.wait_capture(f"{combo} to act after {key}", f"quit-kept-{key}",
                                 lambda shot, ink=ink: a1_ink(shot) == ink)
        # The first document kept its edit too.
        app.click(60, 163)
        app.wait_pixel(100, 149, ACCENT, "quit-first-tab", "the first tab to be active")
        app.wait_capture("the first document's 5", "quit-first-kept", a1_ink)
        close_window(app.wid)
        self.assertEqual(stub.wait_question(), question_args(QUIT))
        stub.press("Yes")
        out, err = app.communicate(timeout=TIMEOUT)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])
        # One question for each close, however many documents had changes.
        self.assertEqual(len(stub.calls()), 4, stub.calls())

    def test_nothing_unsaved_closes_at_once_and_sigterm_never_asks(self):
        stub = AnsweringZenity(self.dir.name)
        app = self.start([], stub.env())
        status, _, err = app.close()
        self.assertEqual(status, 0, err)

        app = self.start([], stub.env())
        self.type_in_a1(app, "5", "sigterm-edited")
        os.kill(app.proc.pid, signal.SIGTERM)
        out, err = app.communicate(timeout=20)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])
        self.assertEqual(stub.calls(), [])

    def test_return_in_zenitys_own_question_keeps_the_work(self):
        """The real zenity, given the arguments Ledgra gives it: Return and
        Escape answer No to the window's question; SIGTERM still ends
        Ledgra while it is up."""
        if not shutil.which("zenity"):
            self.skipTest("zenity is not installed")
        app = self.start([])
        self.type_in_a1(app, "5", "zenity-edited")
        self.answers_keep_the_work(app, "zenity")
        close_window(app.wid)
        app.wait_box(title=b"Unsaved changes")
        os.kill(app.proc.pid, signal.SIGTERM)
        out, err = app.communicate(timeout=20)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])

    def answers_keep_the_work(self, app, tag, **box):
        """Answers the window's question with Return, then Escape: each
        keeps the window and its undo history (Ctrl+Z, then Ctrl+Y, acts)."""
        def undo_history_kept(key):
            combo, ink = {"Return": ("ctrl+z", False), "Escape": ("ctrl+y", True)}[key]
            self.key(app, combo)
            app.wait_capture(f"{combo} to act after {key}", f"{tag}-kept-{key}",
                             lambda shot: a1_ink(shot) == ink)
        answer_keeping_the_work(self, app, tag, undo_history_kept, **box)

    def test_sdls_own_box_keeps_the_work_on_return_and_escape(self):
        """Where zenity is missing, SDL's own box asks (on a server with the
        core fonts it draws with): Return and Escape answer No there too."""
        if not core_font_loads(SDL_BOX_FONTS):
            self.skipTest("SDL's box needs the X core fonts")
        no_programs = os.path.join(self.dir.name, "no-programs")
        os.makedirs(no_programs)
        app = self.start([], {"PATH": no_programs})
        self.type_in_a1(app, "5", "sdl-box-edited")
        self.answers_keep_the_work(app, "sdl-box", drawn_by=None)
        os.kill(app.proc.pid, signal.SIGTERM)
        out, err = app.communicate(timeout=20)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])

if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
