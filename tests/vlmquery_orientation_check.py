#!/usr/bin/env python3
"""Compares vlmquery's row order with ImageMagick's reading of the same files.

usage: vlmquery_orientation_check.py VLMQUERY INPUT...
For every TIFF, JPEG and TGA file below the INPUTs that vlmquery identifies,
ImageMagick's `identify -format %[orientation]` of the first image must name
the same orientation. Its "Undefined" stands both for a file without the tag
(TIFF's and JPEG's default, top-down) and for a value no orientation means
(vlmquery: none). Files ImageMagick cannot read are passed over.
Exit status 0 when every file agrees, 1 otherwise.
"""
import json
import os
import subprocess
import sys

WORDS = {
    "TopLeft": "top-down",
    "TopRight": "top-down-mirrored",
    "BottomRight": "bottom-up-mirrored",
    "BottomLeft": "bottom-up",
    "LeftTop": "left-right",
    "RightTop": "right-left",
    "RightBottom": "right-left-mirrored",
    "LeftBottom": "left-right-mirrored",
}
UNDEFINED = ("top-down", None)
FAMILIES = ("TIF", "JPEG", "PJPG", "JPGL", "TGA")


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool, inputs = sys.argv[1], sys.argv[2:]
    # A checkout without the shared corpus checks what it has.
    for missing in [path for path in inputs if not os.path.exists(path)]:
        print(f"{missing}: not present, passed over")
    inputs = [path for path in inputs if os.path.exists(path)]
    run = subprocess.run([tool, "-r", "-q", "--json", *inputs], stdout=subprocess.PIPE, check=False)
    compared = problems = 0
    for line in run.stdout.splitlines():
        record = json.loads(line)
        if not record["identified"] or not (record["type"] or "").startswith(FAMILIES):
            continue
        magick = subprocess.run(["identify", "-format", "%[orientation]", record["file"] + "[0]"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
        said = magick.stdout.decode(errors="replace").strip()
        if magick.returncode != 0 or (said not in WORDS and said != "Undefined"):
            continue
        compared += 1
        if record["orientation"] not in ((WORDS[said],) if said in WORDS else UNDEFINED):
            print(f"{record['file']}: {record['orientation']}, ImageMagick {said}")
            problems += 1
    print(f"{compared} files compared, {problems} disagree")
    return 1 if problems or compared == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
