#!/usr/bin/env python3
"""Binds a DLL's imports in advance, as a bind tool does: every import
address table slot gets an address the function had in an older build of its
DLL, every import descriptor is marked bound (TimeDateStamp and
ForwarderChain -1), and a bound import directory naming the DLLs with a
timestamp that matches none of them goes into the header's free space.

A loader that takes the function names from the lookup tables
(OriginalFirstThunk) binds the image as if it were not bound; one that reads
the address table as names, or keeps its addresses, fails or jumps into
memory no DLL occupies.

usage: bind_imports.py IN.dll OUT.dll
"""
import struct
import sys

STALE_BASE = 0x7F000000  # where the older builds of the imported DLLs were based
STALE_STAMP = 0x12345678  # their link timestamp: no DLL on the machine has it
BOUND = 0xFFFFFFFF


def main(source, target):
    image = bytearray(open(source, "rb").read())
    nt = struct.unpack_from("<I", image, 0x3C)[0]
    section_count, optional_size = struct.unpack_from("<H12xH", image, nt + 6)
    optional = nt + 24
    directories = optional + 96
    header_size = struct.unpack_from("<I", image, optional + 60)[0]
    section_table = optional + optional_size
    sections = [struct.unpack_from("<IIII", image, section_table + 40 * i + 8) for i in range(section_count)]

    def offset(rva):
        for virtual_size, address, raw_size, raw in sections:
            if address <= rva < address + max(virtual_size, raw_size) and rva - address < raw_size:
                return raw + rva - address
        raise ValueError("RVA 0x%x is in no section's file data" % rva)

    def string(rva):
        at = offset(rva)
        return bytes(image[at:image.index(b"\0", at)])

    import_rva = struct.unpack_from("<I", image, directories + 8)[0]
    names = []
    slot = 0
    descriptor = offset(import_rva)
    while True:
        lookup, _, _, name_rva, address_table = struct.unpack_from("<5I", image, descriptor)
        if name_rva == 0:
            break
        if lookup == 0:
            raise ValueError("descriptor without a lookup table: nothing to bind again from")
        struct.pack_into("<II", image, descriptor + 4, BOUND, BOUND)
        names.append(string(name_rva))
        at = offset(address_table)
        while struct.unpack_from("<I", image, at)[0] != 0:
            struct.pack_into("<I", image, at, STALE_BASE + 0x1000 + 16 * slot)
            slot += 1
            at += 4
        descriptor += 20

    # IMAGE_BOUND_IMPORT_DESCRIPTOR {TimeDateStamp, OffsetModuleName, forwarder
    # count}, an empty one to end the array, then the names.
    table = bytearray()
    text = bytearray()
    start = 8 * (len(names) + 1)
    for name in names:
        table += struct.pack("<IHH", STALE_STAMP, start + len(text), 0)
        text += name + b"\0"
    table += bytes(8) + text
    free = section_table + 40 * section_count
    free = (free + 3) & ~3
    if free + len(table) > header_size or any(image[free:free + len(table)]):
        raise ValueError("no room for the bound import directory in the headers")
    image[free:free + len(table)] = table
    struct.pack_into("<II", image, directories + 11 * 8, free, len(table))
    open(target, "wb").write(image)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
