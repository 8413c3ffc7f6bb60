#!/usr/bin/env python3
"""Writes workbooks whose zip directory is made to cost a reader of it memory
or time far beyond its bytes, and opens each in memory control groups.

Each shape is a one-sheet workbook with entries added:

- fields-20MB, fields-40MB, fields-80MB: 320, 640 and 1,280 entries each
  carrying a 65,535-byte extra field cut into 13,107 five-byte fields;
- empty-400k: 400,000 empty entries with 70-byte names (an 86 MB file);
- fields64-80MB: 211,000 entries of 64 one-byte extra fields each;
- past-end-84MB: the 1,280 entries of fields-80MB behind an end record that
  states one 46-byte record: a reader that reads on past the stated size
  parses all of them;
- twice-ended-45MB: 120,000 entries of 64 one-byte fields, every one
  pointing at one local header, with the 64-bit end record, its locator and
  the end record written twice;
- one-hash-262k: 262,144 entries named by 18 blocks of "Aa" or "B@", which
  have one value under the hash h * 33 + c;
- sixteen-ends-86MB: empty-400k with 16 end records (each with its 64-bit
  record and locator), the k-th stating the directory from its k-th record;
- local-fields-twice-84MB: 1,280 entries whose local headers (not their
  directory records) carry 13,107 extra fields, and the end record written
  twice: a reader that compares the local headers of two candidate
  directories parses those fields too;
- count-mod-65536-86MB: empty-400k without 64-bit records, its end record
  stating 400,000 mod 65,536 entries, as an old writer stored counts that
  did not fit: a reader that takes the count for a lower bound reads on
  (Ledgra reads the records that fill the stated size, when they are as
  many as the wrapped count hides);
- one-record-1560-ends: 20,000 empty entries and the 64-bit end record named
  by 1,560 locators and end records filling the archive comment: a reader
  that tries each end record parses the directory once for each.

The files are large and are not kept in the repository:

    python3 bench/zip_directory_shapes.py write OUT_DIR [SHAPE ...]
    python3 bench/zip_directory_shapes.py run LEDGRA OUT_DIR [SHAPE ...]
    python3 bench/zip_directory_shapes.py seeds xlsx-core/fixtures/zip

`seeds` writes each shape scaled down to a few kilobytes (a few entries,
a few fields), as seeds of the read fuzzer.

`run` opens each shape (or those named) with `LEDGRA --screenshot` in new
memory control groups of 512 MiB, 768 MiB and 1 GiB (cgroup v1's memory
hierarchy, or v2 with the memory controller handed to child groups; run as
root), each for at most LEDGRA_SHAPE_SECONDS seconds (default 300), and
prints for each the result (opens, the message, killed, or no result in
time), the exit status, the CPU seconds, the wall seconds and the group's
peak memory.
"""
import io
import os
import re
import resource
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

GROUPS = [("512 MiB", 512 << 20), ("768 MiB", 768 << 20), ("1 GiB", 1 << 30)]


def base_workbook():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", DECL + '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("_rels/.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", DECL + f'<workbook xmlns="{NS}" xmlns:r="{NS_R}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", DECL + f'<Relationships xmlns="{NS_PKG}"><Relationship Id="rId1" Type="{REL}worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", DECL + f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData></worksheet>')
    return out.getvalue()


def numbered(i, name_bytes):
    number = str(i).encode()
    return number + b"x" * (name_bytes - len(number))


def one_hash(i, blocks=18):
    """The i-th name of `blocks` blocks of "Aa" or "B@"."""
    return b"".join(b"Aa" if i >> k & 1 else b"B@" for k in range(blocks))


def extra_of(fields, field_bytes):
    return b"".join(struct.pack("<HH", 0x6C00 + f % 256, field_bytes) + b"e" * field_bytes
                    for f in range(fields))


def end64(count, size, at):
    return b"PK\x06\x06" + struct.pack("<QHHIIQQQQ", 44, 45, 45, 0, 0, count, count, size, at)


def locator(record_at):
    return b"PK\x06\x07" + struct.pack("<IQI", 0, record_at, 1)


def end32(count, size, at, comment=0):
    return b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, count, count, size, at, comment)


WIDE = (0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)


def padded(path, entries, name_bytes=12, fields=0, field_bytes=0, names=numbered,
           local_fields=False, shared_local=False, ends="once", stated=None, wide=None):
    """Writes the base workbook with `entries` empty stored entries added.

    Each added record in the directory carries `fields` extra fields of
    `field_bytes` bytes (in the local headers instead with `local_fields`);
    with `shared_local` every added record points at one local header.
    `ends` says how the archive ends: "once", "twice" (the end records
    written again after themselves), "sixteen" (16 end records, the k-th
    stating the directory from its k-th record, the whole one last) or
    "locators" (the 64-bit end record named by as many locators and end
    records as the archive comment holds). `stated` gives the 32-bit end
    record's count and size (None: the real one) instead of the real ones."""
    zip_bytes = base_workbook()
    eocd = len(zip_bytes) - 22
    own, cd_size, cd = struct.unpack("<HII", zip_bytes[eocd + 10:eocd + 20])
    extra = extra_of(fields, field_bytes)
    with open(path, "wb") as f:
        f.write(zip_bytes[:cd])
        offset = cd
        records = [zip_bytes[cd:cd + cd_size]]
        lengths = []
        pos = 0
        while pos < cd_size:
            n, e, c = struct.unpack("<HHH", zip_bytes[cd + pos + 28:cd + pos + 34])
            lengths.append(46 + n + e + c)
            pos += lengths[-1]
        shared_at = None
        for i in range(entries):
            name = names(i) if names is one_hash else names(i, name_bytes)
            common = struct.pack("<HHHHHIIIH", 20, 0, 0, 0, 0x21, 0, 0, 0, len(name))
            if shared_local and shared_at is not None:
                at = shared_at
            else:
                local_extra = extra if local_fields else b""
                local = b"PK\x03\x04" + common + struct.pack("<H", len(local_extra)) + name + local_extra
                f.write(local)
                at = offset
                offset += len(local)
                shared_at = at
            central_extra = b"" if local_fields else extra
            record = (b"PK\x01\x02" + struct.pack("<H", 45) + common +
                      struct.pack("<HHHHII", len(central_extra), 0, 0, 0, 0, at) + name +
                      central_extra)
            records.append(record)
            lengths.append(len(record))
        directory_at = offset
        size = sum(len(r) for r in records)
        for r in records:
            f.write(r)
        count = own + entries
        if wide is None:
            wide = count > 0xFFFE or size > 0xFFFFFFFE or directory_at > 0xFFFFFFFE
        at = directory_at + size
        tail = b""
        if ends == "sixteen":
            starts = [directory_at]
            for length in lengths[:15]:
                starts.append(starts[-1] + length)
            for k in reversed(range(16)):
                record_at = at + len(tail)
                tail += end64(count - k, directory_at + size - starts[k], starts[k])
                tail += locator(record_at) + end32(*WIDE)
        elif ends == "locators":
            tail = end64(count, size, directory_at)
            pairs = (0xFFFF - 22) // 42
            comment = (locator(at) + end32(*WIDE)) * pairs
            tail += locator(at) + end32(*WIDE, len(comment)) + comment
        else:
            if wide:
                tail = end64(count, size, directory_at) + locator(at) + end32(*WIDE)
            else:
                n, s = stated if stated else (count, size)
                tail = end32(n, size if s is None else s, directory_at)
            if ends == "twice":
                copy = tail
                if wide:
                    copy = end64(count, size, directory_at) + locator(at + len(tail)) + end32(*WIDE)
                tail += copy
        f.write(tail)


SHAPES = {
    "fields-20MB": dict(entries=320, fields=13_107, field_bytes=1),
    "fields-40MB": dict(entries=640, fields=13_107, field_bytes=1),
    "fields-80MB": dict(entries=1_280, fields=13_107, field_bytes=1),
    "empty-400k": dict(entries=400_000, name_bytes=70),
    "fields64-80MB": dict(entries=211_000, fields=64, field_bytes=1),
    "past-end-84MB": dict(entries=1_280, fields=13_107, field_bytes=1, stated=(1, 46)),
    "twice-ended-45MB": dict(entries=120_000, fields=64, field_bytes=1, shared_local=True,
                             ends="twice", wide=True),
    "one-hash-262k": dict(entries=1 << 18, names=one_hash),
    "sixteen-ends-86MB": dict(entries=400_000, name_bytes=70, ends="sixteen"),
    "local-fields-twice-84MB": dict(entries=1_280, fields=13_107, field_bytes=1,
                                    local_fields=True, ends="twice"),
    "count-mod-65536-86MB": dict(entries=400_000, name_bytes=70, wide=False,
                                 stated=((400_000 + 5) % 65_536, None)),
    "one-record-1560-ends": dict(entries=20_000, ends="locators", wide=True),
}


def write(folder, names):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        padded(os.path.join(folder, name + ".xlsx"), **SHAPES[name])


def seeds(folder):
    """Each shape with at most 20 entries (16 where it needs them) and 20
    fields an entry: small files of the same structure."""
    os.makedirs(folder, exist_ok=True)
    for name, shape in SHAPES.items():
        small = dict(shape)
        small["entries"] = 20
        if small.get("fields"):
            small["fields"] = 20
        if small.get("name_bytes", 12) > 12:
            small["name_bytes"] = 12
        if small.get("stated") and small["stated"][1] is None:
            small["stated"] = ((20 + 5) % 16, None)
        padded(os.path.join(folder, re.sub(r"-\d+(MB|k)$", "", name) + ".zip"), **small)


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


def run_in_group(command, limit, seconds=None):
    """Runs `command` in a fresh memory group limited to `limit` bytes (None
    for no limit), for at most `seconds` (None: as long as it takes): its
    exit (negative for a signal, None when it was stopped), its lines on
    standard error, its CPU and wall seconds and the group's peak in bytes."""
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
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        p = subprocess.Popen(["sh", "-c", f'echo $$ > {procs} && exec "$@"', "sh"] + command,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            _, err = p.communicate(timeout=seconds)
            code = p.returncode
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            code = None
        wall = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        peak_file = "memory.max_usage_in_bytes" if v1 else "memory.peak"
        peak = int(open(os.path.join(group, peak_file)).read())
        lines = err.decode(errors="replace").strip().splitlines()
        return code, lines, cpu, wall, peak
    finally:
        os.rmdir(group)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "seeds":
        seeds(sys.argv[2])
        return
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3:] or list(SHAPES))
        return
    if len(sys.argv) < 4 or sys.argv[1] != "run":
        sys.exit(__doc__)
    ledgra, folder = sys.argv[2], sys.argv[3]
    names = sys.argv[4:] or list(SHAPES)
    seconds = float(os.environ.get("LEDGRA_SHAPE_SECONDS", "300"))
    print("| shape | file MB | group | result | exit | CPU s | wall s | peak MiB |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- |")
    for name in names:
        path = os.path.join(folder, name + ".xlsx")
        for group, limit in GROUPS:
            out = os.path.join(folder, name + ".png")
            code, lines, cpu, wall, peak = run_in_group(
                [ledgra, "--screenshot", out, path], limit, seconds)
            if code is None:
                result = f"no result in {seconds:.0f} s"
            elif code == 0:
                result = "opens"
            elif code in (-9, 137):
                result = "killed"
            else:
                result = "message: " + (lines[-1] if lines else f"exit {code}")
            status = "-" if code is None else (137 if code == -9 else code)
            print(f"| {name} | {os.path.getsize(path) / 1e6:.1f} | {group} | {result} | {status} | "
                  f"{cpu:.2f} | {wall:.2f} | {peak / (1 << 20):.0f} |", flush=True)


if __name__ == "__main__":
    main()
