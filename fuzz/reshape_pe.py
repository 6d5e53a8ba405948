#!/usr/bin/env python3
"""Writes loader and packed-form fuzz inputs from real modules, one header
field changed at a time, into OUT/peld/ and OUT/unpack/.

Each module is first cut to at most --largest bytes (16 KB by default, the
size the merged corpus keeps): each section keeps the start of its raw data
(small ones, where the directories usually are, whole) and the raw data is
laid out again, so the cut module is still one the loader can map. From
the cut module, one variant per changed field: e_lfanew; the file header's
machine, section count, optional-header size and characteristics; the
optional header's magic, image base, alignments, sizes and directory count;
every data directory's address and size; each section header's sizes,
addresses and characteristics; the first fields of the export directory,
import descriptor and relocation block. With --ssmpack, the cut module and
some variants are also packed (both targets read packed images), and the
packed streams get their declared size changed and are cut short.

Usage: reshape_pe.py OUT --ssmpack PATH MODULE...
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

SECTION_HEADER = 40
DIRECTORY_NAMES = {0: "export", 1: "import", 2: "resource", 5: "relocation",
                   9: "tls", 10: "load-config", 11: "bound-import", 12: "iat",
                   13: "delay-import", 14: "clr"}


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class Module:
    """The offsets of one module's headers."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.nt = u32(data, 60)
        self.optional = self.nt + 24
        self.sections = self.optional + u16(data, self.nt + 20)
        self.count = u16(data, self.nt + 6)
        self.directories = u32(data, self.optional + 92)

    def section(self, index):
        return self.sections + index * SECTION_HEADER

    def directory(self, index):
        return self.optional + 96 + index * 8

    def rva_to_offset(self, rva):
        for i in range(self.count):
            s = self.section(i)
            va, raw, pointer = u32(self.data, s + 12), u32(self.data, s + 16), u32(self.data, s + 20)
            if va <= rva < va + raw:
                return pointer + rva - va
        return None


def is_pe(data):
    if len(data) < 64 or data[:2] != b"MZ":
        return False
    nt = u32(data, 60)
    return nt + 248 <= len(data) and data[nt:nt + 4] == b"PE\0\0" and u16(data, nt + 24) == 0x10B


def cut(data, largest):
    """The module in at most `largest` bytes: each section keeps the start of
    its raw data (small sections, where the directories usually are, whole;
    the rest share what is left) and the raw data is laid out again after
    the headers."""
    if len(data) <= largest:
        return bytes(data)
    m = Module(data)
    headers = (m.section(m.count) + 0x1FF) & ~0x1FF
    if headers >= largest:
        return bytes(data[:largest])
    raw = {i: u32(data, m.section(i) + 16) for i in range(m.count)}
    kept, budget = {}, largest - headers
    for left, i in enumerate(sorted(raw, key=raw.get)):
        share = budget // (m.count - left) & ~0x1FF
        kept[i] = min(raw[i], share)
        budget -= kept[i]
    out = bytearray(data[:headers])
    for i in range(m.count):
        s = m.section(i)
        pointer = u32(data, s + 20)
        chunk = data[pointer:pointer + kept[i]] if kept[i] else b""
        struct.pack_into("<II", out, s + 16, len(chunk), len(out) if chunk else 0)
        out += chunk
        out += bytes(-len(out) % 0x200)
    return bytes(out[:largest])


def variants(data):
    """(name, bytes) for every single-field change of the module."""
    m = Module(data)
    size_of_image = u32(data, m.optional + 56)

    def put(fmt, at, value):
        changed = bytearray(data)
        if at + struct.calcsize(fmt) <= len(changed):
            struct.pack_into(fmt, changed, at, value & (0xFFFF if fmt == "<H" else 0xFFFFFFFF))
        return bytes(changed)

    lfanew = m.nt
    for value in (0, 1, 4, 0x3C, 0x40, lfanew - 4, lfanew + 2, len(data) - 4, len(data) - 200,
                  len(data), 0x7FFFFFFF, 0xFFFFFFFF):
        yield f"e_lfanew-{value:x}", put("<I", 60, value)
    for value in (0, 0x14D, 0x8664, 0xAA64, 0x1C0):
        yield f"machine-{value:x}", put("<H", m.nt + 4, value)
    for value in (0, 1, m.count - 1, m.count + 1, m.count * 2, 96, 97, 0xFFFF):
        yield f"sections-{value}", put("<H", m.nt + 6, value)
    for value in (0, 0x60, 0xDF, 0xE8, 0xF0, 0x1000, 0xFFFF):
        yield f"optional-size-{value:x}", put("<H", m.nt + 20, value)
    characteristics = u16(data, m.nt + 22)
    for value in (0, characteristics & ~0x2000, characteristics | 0x0001, characteristics ^ 0x0002,
                  0xFFFF):
        yield f"characteristics-{value:x}", put("<H", m.nt + 22, value)
    for value in (0, 0x107, 0x20B):
        yield f"magic-{value:x}", put("<H", m.optional, value)
    o = m.optional
    fields = {
        "code-size": (4, (0, 0xFFFFFFFF)),
        "image-base": (28, (0, 0x10000, 0x10001, 0x7FFF0000, 0x80000000, 0xFFFF0000)),
        "section-alignment": (32, (0, 1, 0x200, 0x800, 0x2000, 0x10000, 0x80000000)),
        "file-alignment": (36, (0, 1, 0x100, 0x1000, 0x2000, 0x10000)),
        "size-of-image": (56, (0, 1, 0x1000, size_of_image - 1, size_of_image + 1,
                               size_of_image - 0x1000, 0xFFFFFF, 0x1000000, 0xFFFFFFFF)),
        "size-of-headers": (60, (0, 1, 0x3F, 0x400, len(data), size_of_image, 0xFFFFFFFF)),
        "stack-reserve": (72, (0, 0xFFFFFFFF)),
        "loader-flags": (88, (1, 0xFFFFFFFF)),
        "directory-count": (92, (0, 1, 2, 5, 6, 10, 17, 0x100, 0xFFFFFFFF)),
    }
    for name, (at, values) in fields.items():
        for value in values:
            yield f"{name}-{value:x}", put("<I", o + at, value)
    for value in (0, 0x0040, 0x0100, 0x8000, 0xFFFF):
        yield f"dll-characteristics-{value:x}", put("<H", o + 70, value)

    for index in range(min(m.directories, 16)):
        at = m.directory(index)
        name = DIRECTORY_NAMES.get(index, f"directory{index}")
        rva, size = u32(data, at), u32(data, at + 4)
        for value in (0, 1, 0x40, 0xFFF, size_of_image - 4, size_of_image, rva + 1, rva + size,
                      0x7FFFFFFF, 0xFFFFFFF0):
            yield f"{name}-address-{value:x}", put("<I", at, value)
        for value in (0, 1, size - 1, size * 2 + 8, 0x7FFFFFFF, 0xFFFFFFFF):
            yield f"{name}-size-{value:x}", put("<I", at + 4, value)

    for index in range(min(m.count, 6)):
        s = m.section(index)
        if s + SECTION_HEADER > len(data):
            break
        vsize, va = u32(data, s + 8), u32(data, s + 12)
        raw, pointer = u32(data, s + 16), u32(data, s + 20)
        previous = u32(data, s - SECTION_HEADER + 12) if index else 0
        section_fields = {
            "virtual-size": (8, (0, 1, vsize + 1, vsize * 2 + 0x1000, size_of_image, 0x7FFFFFFF,
                                 0xFFFFFFFF)),
            "virtual-address": (12, (0, 1, 0x1000, previous, va + 1, va - 0x1000, size_of_image,
                                     size_of_image - 0x1000, 0xFFFFF000)),
            "raw-size": (16, (0, 1, raw + 1, raw * 2 + 0x200, len(data), 0xFFFFFFFF)),
            "raw-pointer": (20, (0, 1, 0x3C, pointer + 1, len(data) - 1, len(data), 0xFFFFFFFF)),
            "relocations-pointer": (24, (0xFFFFFFFF,)),
            "characteristics": (36, (0, 0x20, 0x40, 0x80, 0x02000000, 0x10000000, 0x20000000,
                                     0x60000020, 0xE0000060, 0xFFFFFFFF)),
        }
        for name, (at, values) in section_fields.items():
            for value in values:
                yield f"section{index}-{name}-{value:x}", put("<I", s + at, value)
        for value in (0, 0xFFFF):
            yield f"section{index}-relocation-count-{value:x}", put("<H", s + 32, value)

    # The first fields of the structures the directories name, where the
    # module has them within the cut.
    def structure(index):
        if index >= m.directories:
            return None
        rva = u32(data, m.directory(index))
        at = m.rva_to_offset(rva) if rva else None
        return at if at is not None and at + 40 <= len(data) else None

    # The export directory (0) and the first import descriptor (1), field by field.
    tables = (
        (0, "export", (("base", 16, (0, 0xFFFF, 0xFFFFFFFF)),
                       ("functions", 20, (0, 0x10000, 0x3FFFFFFF, 0xFFFFFFFF)),
                       ("names", 24, (0, 0x10000, 0xFFFFFFFF)),
                       ("function-table", 28, (0, 1, size_of_image - 2, 0xFFFFFFFC)),
                       ("name-table", 32, (0, 1, size_of_image - 2, 0xFFFFFFFC)),
                       ("ordinal-table", 36, (0, 1, size_of_image - 1, 0xFFFFFFFE)))),
        (1, "import", (("lookup", 0, (0, 1, size_of_image, 0xFFFFFFFC)),
                       ("forwarder", 8, (0xFFFFFFFF,)),
                       ("name", 12, (0, 1, size_of_image - 1, 0xFFFFFFFF)),
                       ("thunks", 16, (0, 1, size_of_image - 2, 0xFFFFFFFC)))),
    )
    for index, prefix, fields in tables:
        at = structure(index)
        if at is None:
            continue
        for name, field, values in fields:
            for value in values:
                yield f"{prefix}-{name}-{value:x}", put("<I", at + field, value)
    at = structure(5)
    if at is not None:
        for name, field, values in (("page", 0, (0xFFFFF000, size_of_image)),
                                    ("block-size", 4, (0, 1, 8, 9, 0x7FFFFFFF, 0xFFFFFFFF))):
            for value in values:
                yield f"relocation-{name}-{value:x}", put("<I", at + field, value)
        for value in (0x0000, 0x1FFF, 0x3FFF, 0x3FFE, 0xAFFF, 0xF000):
            yield f"relocation-entry-{value:x}", put("<H", at + 8, value)


def packed_variants(packed):
    """(name, bytes) for changes of a packed stream's declared size and
    length."""
    declared = u32(packed, 20)
    stream = len(packed) - 28
    for value in (0, 1, 8, 83, declared - 1, declared + 1, declared // 2, declared * 2,
                  stream * 23, stream * 23 + 1, 0x1000000, 0xFFFFFFFF):
        changed = bytearray(packed)
        struct.pack_into("<I", changed, 20, value & 0xFFFFFFFF)
        yield f"declared-{value & 0xFFFFFFFF:x}", bytes(changed)
    for length in (28, 29, 31, 48, len(packed) // 2, len(packed) - 21, len(packed) - 1):
        if 28 <= length < len(packed):
            yield f"cut-{length}", packed[:length]
    changed = bytearray(packed)
    changed[3] = 1
    yield "magic", bytes(changed)


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def pack(ssmpack, data):
    with tempfile.TemporaryDirectory() as scratch:
        plain, packed = os.path.join(scratch, "plain"), os.path.join(scratch, "packed")
        with open(plain, "wb") as f:
            f.write(data)
        subprocess.run([ssmpack, plain, packed], check=True, stdout=subprocess.DEVNULL)
        return open(packed, "rb").read()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("modules", nargs="+")
    parser.add_argument("--ssmpack")
    parser.add_argument("--largest", type=int, default=16384)
    parser.add_argument("--packed-every", type=int, default=8,
                        help="pack one variant in this many")
    args = parser.parse_args()
    peld, unpack = os.path.join(args.out, "peld"), os.path.join(args.out, "unpack")
    counts = {"modules": 0, "peld": 0, "unpack": 0}
    for path in args.modules:
        data = open(path, "rb").read()
        if not is_pe(data):
            continue
        counts["modules"] += 1
        base = cut(data, args.largest)
        write(peld, base)
        counts["peld"] += 1
        if args.ssmpack:
            packed = pack(args.ssmpack, base)
            write(unpack, packed)
            write(peld, packed)
            counts["unpack"] += 1
            for _, changed in packed_variants(packed):
                write(unpack, changed)
                counts["unpack"] += 1
        for number, (_, changed) in enumerate(variants(base)):
            write(peld, changed)
            counts["peld"] += 1
            if args.ssmpack and number % args.packed_every == 0:
                packed = pack(args.ssmpack, changed)
                write(unpack, packed)
                write(peld, packed)
                counts["unpack"] += 1
    print(f"{counts['modules']} modules: {counts['peld']} loader inputs, "
          f"{counts['unpack']} packed inputs", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
