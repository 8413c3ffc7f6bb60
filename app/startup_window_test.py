#!/usr/bin/env python3
"""Start-up of the real window while every walk of the loaded libraries is
slow, on a virtual X server (run under xvfb-run).

A library preloaded into the program (slow_walk.cpp) makes each walk of the
loaded libraries hold the loader's list lock for LEDGRA_SLOW_WALK_MS per
library, so that the libraries the program's threads load while it starts
(the GL driver, the window system's modules, character set converters) fall
inside a walk, as they now and then do on a machine under heavy load. The
window still shows its first frame, and SIGTERM ends the program whenever it
comes.

Usage: startup_window_test.py path/to/ledgra capture-dir
The slowing library's path comes in LEDGRA_SLOW_WALK_LIBRARY.
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test as w  # noqa: E402  (reads the same arguments)

# Per library and walk: some 2.5 s for each of the program's walks.
DELAY_MS = "20"


def preload():
    """LD_PRELOAD for the slowing library. The address sanitizer's runtime,
    where the program has it, must come before every other library."""
    listed = subprocess.run(["ldd", w.EXE], check=True, capture_output=True, text=True).stdout
    first = [line.split("=>")[1].split()[0] for line in listed.splitlines()
             if line.strip().startswith("libasan.so") and "=>" in line]
    return ":".join(first + [os.environ["LEDGRA_SLOW_WALK_LIBRARY"]])


class SlowWalk(w.WindowCase):
    def slowed(self, **more):
        return {"LD_PRELOAD": preload(), "LEDGRA_SLOW_WALK_MS": DELAY_MS, **more}

    def test_the_first_frame_shows_and_sigterm_then_ends_the_window(self):
        app = self.start([], self.slowed())  # waits for the first frame
        app.proc.send_signal(signal.SIGTERM)
        _, err = app.proc.communicate(timeout=w.TIMEOUT)
        self.assertEqual(app.proc.returncode, 0, err.decode()[-2000:])

    def test_sigterm_while_a_helper_thread_walks_the_libraries_ends_the_program(self):
        """The walk that keeps the GL driver loaded runs on a thread of its
        own while the window starts; SIGTERM then ends the program, whether
        it comes before the window system is started or after."""
        mark = os.path.join(self.dir.name, "walking")
        env = dict(os.environ, HOME=self.dir.name,
                   LEDGRA_UPDATE_URL="https://127.0.0.1:9/latest.json",
                   DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.dir.name}/no-session-bus",
                   **self.slowed(LEDGRA_SLOW_WALK_MARK=mark))
        proc = subprocess.Popen([w.EXE], cwd=self.dir.name, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            w.wait_until("a helper thread's walk of the libraries to begin",
                         lambda: (os.path.exists(mark) or proc.poll() is not None,
                                  "no walk yet"))
            self.assertIsNone(proc.poll(), "ledgra ended before the walk")
            proc.send_signal(signal.SIGTERM)
            _, err = proc.communicate(timeout=w.TIMEOUT)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertIn(proc.returncode, (0, -signal.SIGTERM), err.decode()[-2000:])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
