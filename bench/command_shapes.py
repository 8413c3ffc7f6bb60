#!/usr/bin/env python3
"""Measures the shapes of work that grows a workbook past the memory there is.

    python3 bench/command_shapes.py COMMAND_SHAPES OUT_DIR [LIMIT_MIB ...]

COMMAND_SHAPES is the command_shapes program of a release build. It writes
the workbooks into OUT_DIR (kept there for later runs), then runs each shape
in a child of this process's memory control group (cgroup v1 or v2; needs
the right to make one) with each limit, and without a limit:

    open  formulas_1m_x10.xlsx  1,000,000 rows: a number and ten shared
                                formulas reading it, without results
    sort  numbers_1m_x12.xlsx   1,000,000 rows x 12 numbers, sorted Z-A
    fill  seeds_x24.xlsx        A1:X1 filled down to row 1,048,576

For each it prints how the process ended (exit status or signal), what
the program said, the wall time, and the group's peak (the process's
maximum resident set without a group).
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hostile_workbooks import Book, DECL, NS, col_name  # noqa: E402

ROWS = 1_000_000


def formulas_rows():
    yield DECL + f'<worksheet xmlns="{NS}"><sheetData>'
    for r in range(1, ROWS + 1):
        cells = [f'<c r="A{r}"><v>{r % 977}</v></c>']
        for k in range(10):
            col = col_name(k + 1)
            if r == 1:
                cells.append(f'<c r="{col}1"><f t="shared" ref="{col}1:{col}{ROWS}" si="{k}">A1*{k + 2}+{k}</f></c>')
            else:
                cells.append(f'<c r="{col}{r}"><f t="shared" si="{k}"/></c>')
        yield f'<row r="{r}">' + "".join(cells) + "</row>"
    yield "</sheetData></worksheet>"


def number_rows(cols, rows):
    names = [col_name(c) for c in range(cols)]
    yield DECL + f'<worksheet xmlns="{NS}"><sheetData>'
    for r in range(1, rows + 1):
        yield f'<row r="{r}">' + "".join(f'<c r="{n}{r}"><v>{(r * 7919 + c * 13) % 100003}</v></c>' for c, n in enumerate(names)) + "</row>"
    yield "</sheetData></worksheet>"


SHAPES = [
    ("open", "formulas_1m_x10.xlsx", formulas_rows, [1536, 2048, 2560]),
    ("sort", "numbers_1m_x12.xlsx", lambda: number_rows(12, ROWS), [768]),
    ("fill", "seeds_x24.xlsx", lambda: number_rows(24, 1), [1024]),
]


def memory_group():
    """The mount and path of this process's memory group, and its version."""
    with open("/proc/self/cgroup") as f:
        lines = f.read().splitlines()
    for line in lines:
        _, controllers, path = line.split(":", 2)
        if "memory" in controllers.split(","):
            return os.path.join("/sys/fs/cgroup/memory", path.lstrip("/")), 1
    for line in lines:
        ident, controllers, path = line.split(":", 2)
        if ident == "0" and not controllers:
            return os.path.join("/sys/fs/cgroup", path.lstrip("/")), 2
    sys.exit("no memory control group")


def run(program, command, path, limit_mib):
    parent, version = memory_group()
    group = None
    argv = [program, command, path]
    if limit_mib:
        group = os.path.join(parent, f"ledgra-shape-{os.getpid()}")
        os.mkdir(group)
        limit = str(limit_mib << 20)
        with open(os.path.join(group, "memory.limit_in_bytes" if version == 1 else "memory.max"), "w") as f:
            f.write(limit)
        if version == 2:
            with open(os.path.join(group, "memory.swap.max"), "w") as f:
                f.write("0")
        procs = os.path.join(group, "cgroup.procs")
        argv = ["sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"] + argv
    else:
        argv = ["/usr/bin/time", "-f", "%M %U %S"] + argv
    t0 = time.monotonic()
    done = subprocess.run(argv, capture_output=True, text=True)
    wall = time.monotonic() - t0
    if group:
        peak_file = "memory.max_usage_in_bytes" if version == 1 else "memory.peak"
        try:
            with open(os.path.join(group, peak_file)) as f:
                peak = f"group peak {int(f.read()) / 2**20:.0f} MiB"
        except OSError:
            peak = "group peak unknown"
        os.rmdir(group)
        ended = f"signal {-done.returncode}" if done.returncode < 0 else f"exit {done.returncode}"
        if done.returncode == 137 or (done.returncode < 0 and -done.returncode == 9):
            ended = "killed (SIGKILL)"
    else:
        lines = done.stderr.strip().splitlines()
        rss, user, system = lines[-1].split() if lines else ("0", "0", "0")
        peak = f"max RSS {int(rss) / 1024:.0f} MiB, CPU {float(user) + float(system):.1f} s"
        ended = f"exit {done.returncode}"
    print(f"{command} {os.path.basename(path)} {'in ' + str(limit_mib) + ' MiB' if limit_mib else 'unlimited'}: "
          f"{ended}, {wall:.1f} s wall, {peak}; {done.stdout.strip() or '(nothing printed)'}", flush=True)


def main():
    program, out_dir = sys.argv[1], sys.argv[2]
    only = [int(x) for x in sys.argv[3:]]
    os.makedirs(out_dir, exist_ok=True)
    for command, name, rows, limits in SHAPES:
        path = os.path.join(out_dir, name)
        if not os.path.exists(path):
            Book().write(path, rows())
        for limit in (only or limits) + [0]:
            run(program, command, path, limit)


if __name__ == "__main__":
    main()
