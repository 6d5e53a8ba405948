#!/usr/bin/env python3
"""Writes starting inputs for the fuzz targets into OUT/<target>/.

query:  every image under the given folders followed by request trailers
        (every fact wanted, input complete, comment and PhotoCD buffers; the
        queue wrapping after a third of the data, and not wrapping); an image
        longer than a committed corpus input (16 KB) is also written cut to
        that length behind the trailers (the merge cuts inputs to 16 KB, and
        with the cut goes the trailer); one longer than --largest only cut.
peld:   every .dll under the given folders, as it is.
unpack: the same modules in packed form, made with the ssmpack tool given.

Usage: make_seeds.py OUT --images DIR... --modules DIR... --ssmpack PATH
"""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

TEXT_SUFFIXES = {".md", ".txt", ".csv", ".json", ".py", ".sh"}
# The longest input the merge into fuzz/corpus keeps (scripts/fuzz).
CORPUS_INPUT_LIMIT = 16384


def trailer(wrap, comment_size):
    # See fuzz/query_request.h for the layout.
    return struct.pack("<HIBBIBbBB", wrap & 0xFFFF, 0xFFFFFFFF, 0, 0, 0, 0,
                       comment_size, 0x7, 0)


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def files_under(folders, keep):
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in sorted(names):
                if keep(name):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--images", nargs="*", default=[])
    parser.add_argument("--modules", nargs="*", default=[])
    parser.add_argument("--ssmpack")
    parser.add_argument("--largest", type=int, default=1 << 20)
    args = parser.parse_args()

    for path in files_under(args.images, lambda n: os.path.splitext(n)[1].lower() not in TEXT_SUFFIXES):
        data = open(path, "rb").read()
        starts = [data] if len(data) <= args.largest else []
        kept = CORPUS_INPUT_LIMIT - len(trailer(0, 0))
        if len(data) > kept:
            starts.append(data[:kept])
        for image in starts:
            write(os.path.join(args.out, "query"), image + trailer(0, 64))
            write(os.path.join(args.out, "query"), image + trailer(len(image) // 3, 16))

    for path in files_under(args.modules, lambda n: n.lower().endswith(".dll")):
        data = open(path, "rb").read()
        write(os.path.join(args.out, "peld"), data)
        if args.ssmpack:
            with tempfile.TemporaryDirectory() as scratch:
                packed = os.path.join(scratch, "packed")
                subprocess.run([args.ssmpack, path, packed], check=True)
                packed_data = open(packed, "rb").read()
                write(os.path.join(args.out, "unpack"), packed_data)
                write(os.path.join(args.out, "peld"), packed_data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
