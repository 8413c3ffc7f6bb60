#!/usr/bin/env python3
"""Resident memory of the ledgra window open on a large workbook.

Writes a workbook of ROWS rows x 10 columns (eight number columns, a text
column of 500 distinct labels, a number column; no formulas), opens it in the
window as `ledgra book.xlsx` does, samples the process's VmRSS every second
and reports it once it has held still for a few seconds, with the peak
(VmHWM) and where the resident pages are: anonymous memory (the heap and the
threads' arenas) and the mapped files by size.

A benchmark, not a test: it takes about a minute (the workbook alone takes
half of that to write, and is kept for the next run with --workbook).

Usage, from the repository root after `make bench` (or a Release build):

    bench/window_memory.py [--ledgra build/release/app/ledgra] [--rows 1000000]
                           [--workbook /tmp/ledgra-1m.xlsx] [--timeout 120]

Without a display it runs itself under `xvfb-run` (1280 x 1024 x 24, the
screen of the window tests), so the GL driver is Mesa's software renderer.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

GOAL_MB = 600
STEADY_SECONDS = 5  # equal samples in a row that count as steady
SCREEN = "-screen 0 1280x1024x24"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    "</Types>")
ROOT_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    "</Relationships>")
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>')
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    "</Relationships>")


def write_workbook(path, rows):
    """The workbook, its sheet written row by row so that it never sits whole in memory."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            f.write(b'<?xml version="1.0" encoding="UTF-8"?><worksheet '
                    b'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                    b"<sheetData>")
            for r in range(1, rows + 1):
                parts = ['<row r="%d">' % r]
                for c in range(8):
                    parts.append('<c r="%s%d"><v>%g</v></c>' %
                                 ("ABCDEFGH"[c], r, (r * 7 + c * 13) % 1000 + 0.5))
                parts.append('<c r="I%d" t="inlineStr"><is><t>item %d</t></is></c>' % (r, r % 500))
                parts.append('<c r="J%d"><v>%d</v></c></row>' % (r, r))
                f.write("".join(parts).encode())
            f.write(b"</sheetData></worksheet>")


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def resident_by_mapping(pid):
    """Resident kB per mapping name; anonymous mappings count as one."""
    totals = {}
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            m = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
            if m:
                name = m.group(1).strip()
                if name in ("", "[heap]") or name.startswith("[anon"):
                    name = "anonymous (heap, arenas, other anonymous maps)"
                continue
            if line.startswith("Rss:"):
                totals[name] = totals.get(name, 0) + int(line.split()[1])
    return totals


def measure(ledgra, workbook, timeout):
    home = tempfile.mkdtemp(prefix="ledgra-winmem-")
    env = dict(os.environ, HOME=home, LEDGRA_UPDATE_URL="https://127.0.0.1:9/latest.json")
    proc = subprocess.Popen([ledgra, workbook], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    samples = []
    try:
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            time.sleep(1)
            if proc.poll() is not None:
                sys.exit("ledgra ended with status %d before it was measured" % proc.returncode)
            samples.append(status_kb(proc.pid, "VmRSS"))
            tail = samples[-STEADY_SECONDS:]
            if len(tail) == STEADY_SECONDS and max(tail) - min(tail) <= 1024 and \
                    time.monotonic() - start > 2 * STEADY_SECONDS:
                break
        else:
            print("note: no steady figure within %d s; the last sample is reported" % timeout)
        steady = samples[-1]
        peak = status_kb(proc.pid, "VmHWM")
        mappings = resident_by_mapping(proc.pid)
        seconds = time.monotonic() - start
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return steady, peak, mappings, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ledgra", default="build/release/app/ledgra")
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--workbook", help="kept between runs; written when missing")
    parser.add_argument("--timeout", type=int, default=120, help="seconds to wait for steady")
    args = parser.parse_args()

    if not os.environ.get("DISPLAY"):
        xvfb = shutil.which("xvfb-run")
        if not xvfb:
            sys.exit("no display and no xvfb-run")
        os.execv(xvfb, [xvfb, "-a", "-s", SCREEN, sys.executable, *sys.argv])

    ledgra = os.path.abspath(args.ledgra)
    if not os.access(ledgra, os.X_OK):
        sys.exit("%s is not an executable; build it first (make bench)" % ledgra)
    scratch = None
    workbook = args.workbook
    if not workbook:
        scratch = tempfile.mkdtemp(prefix="ledgra-winmem-book-")
        workbook = os.path.join(scratch, "book.xlsx")
    try:
        if not os.path.exists(workbook):
            print("writing %s (%d rows x 10 columns)..." % (workbook, args.rows), flush=True)
            write_workbook(workbook, args.rows)
        steady, peak, mappings, seconds = measure(ledgra, workbook, args.timeout)
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)

    # /proc counts in units of 1024 bytes.
    mib = lambda kb: kb / 1024
    print("window on %d rows x 10 columns, after %.0f s:" % (args.rows, seconds))
    print("  steady VmRSS  %8d kB = %6.1f MiB = %6.1f MB  (goal: under %d MB)" %
          (steady, mib(steady), steady * 1.024 / 1000, GOAL_MB))
    print("  peak VmHWM    %8d kB = %6.1f MiB" % (peak, mib(peak)))
    print("  resident by mapping at the end:")
    for name, kb in sorted(mappings.items(), key=lambda kv: -kv[1])[:8]:
        print("    %6.1f MiB  %s" % (mib(kb), name))
    rest = sum(sorted(mappings.values(), reverse=True)[8:])
    print("    %6.1f MiB  everything else mapped" % mib(rest))


if __name__ == "__main__":
    main()
