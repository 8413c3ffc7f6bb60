#!/usr/bin/env python3
"""Writes workbooks whose zip directory costs the archive library far more
memory than its bytes, and opens each in memory control groups.

The shapes are a one-sheet workbook with entries added: 320, 640 and 1,280
entries each carrying a 65,535-byte extra field cut into 13,107 five-byte
fields (20, 40 and 80 MB of directory), 400,000 empty entries with 70-byte
names (an 86 MB file), and 211,000 entries of 64 one-byte extra fields each,
the most the reader lets an entry carry (80 MB of directory). They are large and are not kept in the
repository:

    python3 bench/zip_directory_shapes.py write OUT_DIR
    python3 bench/zip_directory_shapes.py run LEDGRA OUT_DIR [SHAPE ...]

`run` opens each shape (or those named) with `LEDGRA --screenshot` in new memory control
groups of 256 MiB, 512 MiB and 1 GiB and in one without a limit (cgroup v1's
memory hierarchy, or v2 with the memory controller handed to child
groups; run as root), and prints for each the result (opens, the message,
or killed), the wall time and the group's peak memory.
"""
import io
import os
import struct
import subprocess
import sys
import time
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
NS_R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
NS_PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
DECL = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'

SHAPES = {
    "fields-20MB": dict(entries=320, name_bytes=12, fields=13_107, field_bytes=1),
    "fields-40MB": dict(entries=640, name_bytes=12, fields=13_107, field_bytes=1),
    "fields-80MB": dict(entries=1_280, name_bytes=12, fields=13_107, field_bytes=1),
    "empty-400k": dict(entries=400_000, name_bytes=70, fields=0, field_bytes=0),
    # As many extra fields an entry as the reader lets pass, over 80 MB of
    # directory: bounded by the room alone.
    "fields64-80MB": dict(entries=211_000, name_bytes=12, fields=64, field_bytes=1),
}
GROUPS = [("256 MiB", 256 << 20), ("512 MiB", 512 << 20), ("1 GiB", 1 << 30), ("none", None)]


def base_workbook():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", DECL + f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", DECL + f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>')
    return out.getvalue()


def padded(path, entries, name_bytes, fields, field_bytes):
    """Writes the base workbook with `entries` empty stored entries added,
    each record in the directory carrying `fields` extra fields."""
    zip_bytes = base_workbook()
    eocd = len(zip_bytes) - 22
    own, cd_size, cd = struct.unpack("<HII", zip_bytes[eocd + 10:eocd + 20])
    extra = b"".join(struct.pack("<HH", 0x6C00 + f % 256, field_bytes) + b"e" * field_bytes
                     for f in range(fields))
    with open(path, "wb") as f:
        f.write(zip_bytes[:cd])
        offset = cd
        records = [zip_bytes[cd:cd + cd_size]]
        for i in range(entries):
            number = str(i).encode()
            name = number + b"x" * (name_bytes - len(number))
            common = struct.pack("<HHHHHIIIH", 20, 0, 0, 0, 0x21, 0, 0, 0, len(name))
            local = b"PK\x03\x04" + common + struct.pack("<H", 0) + name
            f.write(local)
            records.append(b"PK\x01\x02" + struct.pack("<H", 45) + common +
                           struct.pack("<HHHHII", len(extra), 0, 0, 0, 0, offset) + name + extra)
            offset += len(local)
        directory_at = offset
        size = 0
        for r in records:
            f.write(r)
            size += len(r)
        count = own + entries
        wide = count > 0xFFFE or size > 0xFFFFFFFE or directory_at > 0xFFFFFFFE
        if wide:
            record_at = directory_at + size
            f.write(b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count, size, directory_at))
            f.write(b"PK\x06\x07" + struct.pack("<IQI", 0, record_at, 1))
        f.write(b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF if wide else count,
                                              0xFFFF if wide else count,
                                              0xFFFFFFFF if wide else size,
                                              0xFFFFFFFF if wide else directory_at, 0))


def memory_parent():
    """The memory group this process is in, and whether it is cgroup v1."""
    for line in open("/proc/self/cgroup").read().splitlines():
        _, controllers, path = line.split(":", 2)
        if "memory" in controllers.split(","):
            return "/sys/fs/cgroup/memory" + path, True
    for line in open("/proc/self/cgroup").read().splitlines():
        if line.startswith("0::"):
            parent = "/sys/fs/cgroup" + line[3:]
            subtree = os.path.join(parent, "cgroup.subtree_control")
            if "memory" not in open(subtree).read():
                with open(subtree, "w") as f:
                    f.write("+memory")
            return parent, False
    sys.exit("no memory control group here")


def run_in_group(command, limit):
    parent, v1 = memory_parent()
    group = os.path.join(parent, f"ledgra-shapes-{os.getpid()}")
    os.mkdir(group)
    try:
        if limit is not None:
            with open(os.path.join(group, "memory.limit_in_bytes" if v1 else "memory.max"), "w") as f:
                f.write(str(limit))
            if not v1:
                with open(os.path.join(group, "memory.swap.max"), "w") as f:
                    f.write("0")
        procs = os.path.join(group, "cgroup.procs")
        start = time.monotonic()
        p = subprocess.run(["sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"] + command,
                           capture_output=True, text=True, errors="replace")
        seconds = time.monotonic() - start
        peak_file = "memory.max_usage_in_bytes" if v1 else "memory.peak"
        peak = int(open(os.path.join(group, peak_file)).read())
        return p.returncode, p.stderr.strip().splitlines(), seconds, peak
    finally:
        os.rmdir(group)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        os.makedirs(sys.argv[2], exist_ok=True)
        for name, shape in SHAPES.items():
            padded(os.path.join(sys.argv[2], name + ".xlsx"), **shape)
        return
    if len(sys.argv) < 4 or sys.argv[1] != "run":
        sys.exit(__doc__)
    ledgra, folder = sys.argv[2], sys.argv[3]
    names = sys.argv[4:] or list(SHAPES)
    print("| shape | file MB | group | result | s | peak MiB |")
    print("| --- | --- | --- | --- | --- | --- |")
    for name in names:
        path = os.path.join(folder, name + ".xlsx")
        for group, limit in GROUPS:
            out = os.path.join(folder, name + ".png")
            code, lines, seconds, peak = run_in_group([ledgra, "--screenshot", out, path], limit)
            if code == 0:
                result = "opens"
            elif code in (-9, 137):
                result = "killed"
            else:
                result = "message: " + (lines[-1] if lines else f"exit {code}")
            print(f"| {name} | {os.path.getsize(path) / 1e6:.1f} | {group} | {result} | "
                  f"{seconds:.2f} | {peak / (1 << 20):.0f} |", flush=True)


if __name__ == "__main__":
    main()
