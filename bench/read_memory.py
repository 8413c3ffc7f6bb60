#!/usr/bin/env python3
"""Measures the memory a read of large workbooks takes.

    python3 bench/read_memory.py BENCH_READ_MEMORY [OUT_DIR] [--group-mib N]

BENCH_READ_MEMORY is the bench_read_memory program of a release build. The
workbooks are written once and kept (writing them takes minutes):

    million_rows   1,000,000 rows x 10 columns of numbers under seven
                   number formats, two columns of short texts and a column
                   with every fifth "n/a" (bench/million_rows_workbook.py,
                   some 73 MB)
    strings        200,000 rows x 20 distinct shared strings
                   (strings_200k_x20 of bench/hostile_workbooks.py)
    numbers_x24    1,000,000 rows x 24 numbers (numbers_1m_x24, 107 MB)

Each is read once in a process of its own, which reports its resident peak,
the peak of the heap's count, what the workbook holds, and the resident size
once the read is over with what the heaps keep free; numbers_x24 is read again in a child of
this process's memory control group limited to --group-mib (1024 by
default; cgroup v1 or v2, needs the right to make one), where the figure is
whether it opened and the group's peak. OUT_DIR defaults to /tmp.
"""
import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from command_shapes import memory_group  # noqa: E402


def workbooks(out_dir):
    million = os.path.join(out_dir, "ledgra-million-rows.xlsx")
    subprocess.run([sys.executable, os.path.join(HERE, "million_rows_workbook.py"), million], check=True)
    shapes = os.path.join(out_dir, "ledgra-read-shapes")
    missing = [s for s in ("strings_200k_x20", "numbers_1m_x24")
               if not os.path.exists(os.path.join(shapes, s + ".xlsx"))]
    if missing:
        subprocess.run([sys.executable, os.path.join(HERE, "hostile_workbooks.py"), shapes] + missing, check=True)
    return [("million_rows", million),
            ("strings", os.path.join(shapes, "strings_200k_x20.xlsx")),
            ("numbers_x24", os.path.join(shapes, "numbers_1m_x24.xlsx"))]


def read(program, path, group=None):
    """The benchmark's run of the file: its counters, or its error."""
    argv = [program, "--benchmark_format=json"]
    if group:
        procs = os.path.join(group, "cgroup.procs")
        argv = ["sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"] + argv
    done = subprocess.run(argv, capture_output=True, text=True, env=dict(os.environ, LEDGRA_READ_FILE=path))
    try:
        run = json.loads(done.stdout)["benchmarks"][0]
    except (ValueError, KeyError, IndexError):
        return None, f"exit {done.returncode}: {done.stderr.strip()[-300:]}"
    if run.get("error_occurred"):
        return None, run.get("error_message", "failed")
    return run, None


def in_group(program, path, limit_mib):
    parent, version = memory_group()
    group = os.path.join(parent, f"ledgra-read-{os.getpid()}")
    os.mkdir(group)
    try:
        with open(os.path.join(group, "memory.limit_in_bytes" if version == 1 else "memory.max"), "w") as f:
            f.write(str(limit_mib << 20))
        if version == 2:
            with open(os.path.join(group, "memory.swap.max"), "w") as f:
                f.write("0")
        run, error = read(program, path, group)
        peak_file = "memory.max_usage_in_bytes" if version == 1 else "memory.peak"
        try:
            with open(os.path.join(group, peak_file)) as f:
                peak = int(f.read()) / 2**20
        except OSError:
            peak = None
    finally:
        os.rmdir(group)
    return run, error, peak


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("out_dir", nargs="?", default="/tmp")
    parser.add_argument("--group-mib", type=int, default=1024)
    args = parser.parse_args()
    files = workbooks(args.out_dir)
    for name, path in files:
        run, error = read(args.program, path)
        if error:
            print(f"{name}: {error}", flush=True)
            continue
        print(f"{name}: peak RSS {run['peak_rss_MiB']:.1f} MiB, heap peak {run['heap_peak_MiB']:.1f} MiB, "
              f"held {run['held_MiB']:.1f} MiB, RSS after {run['rss_after_MiB']:.1f} MiB with "
              f"{run['heap_free_MiB']:.1f} MiB free in the heaps, {run['cells']:,.0f} cells of "
              f"{run['cell_bytes']:.0f} bytes, {run['real_time']:.2f} s", flush=True)
    name, path = files[-1]
    run, error, peak = in_group(args.program, path, args.group_mib)
    peak_text = f"group peak {peak:.1f} MiB" if peak is not None else "group peak unknown"
    outcome = "opened" if run else f"refused ({error})"
    print(f"{name} in a {args.group_mib} MiB group: {outcome}, {peak_text}", flush=True)


if __name__ == "__main__":
    main()
