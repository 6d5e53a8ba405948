#!/usr/bin/env python3
"""Fails when an include between the library's folders runs against its layers.

usage: include_layers.py SOURCE_DIR

Reads the layer table of docs/architecture.md (section "Layers": one row a
level, its number and its folders) and every `#include "folder/..."` of the
sources in those folders. A file may include its own folder and folders of a
lower level; an include of a folder of the same level (a peer), of a higher
level, or of a folder the table does not name is printed as
"file:line: from -> to (why)". Exits 1 when there is any, 2 when the table
cannot be read or names a folder that does not exist, 0 otherwise.
"""
import os
import re
import sys

TABLE_DOC = os.path.join("docs", "architecture.md")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')


def read_levels(root):
    """{folder: level} from the rows of the Layers table."""
    with open(os.path.join(root, TABLE_DOC), encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^## Layers\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if section is None:
        raise ValueError("%s has no \"## Layers\" section" % TABLE_DOC)
    levels = {}
    for row in re.finditer(r"^\|\s*(\d+)\s*\|(.*)\|\s*$", section.group(1), re.M):
        for folder in re.findall(r"`([\w-]+)/`", row.group(2)):
            if folder in levels:
                raise ValueError("%s: %s/ stands on two levels" % (TABLE_DOC, folder))
            levels[folder] = int(row.group(1))
    if not levels:
        raise ValueError("%s: the Layers table names no folder" % TABLE_DOC)
    for folder in levels:
        if not os.path.isdir(os.path.join(root, folder)):
            raise ValueError("%s names %s/, which does not exist" % (TABLE_DOC, folder))
    return levels


def offending_includes(root, levels):
    """(path, line, from, to, why) for each include against the layers."""
    found = []
    for folder in sorted(levels):
        for directory, subdirs, files in os.walk(os.path.join(root, folder)):
            subdirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        match = INCLUDE.match(line)
                        if match is None or match.group(1) == folder:
                            continue
                        target = match.group(1)
                        if target not in levels:
                            why = "outside the layers"
                        elif levels[target] > levels[folder]:
                            why = "upward"
                        elif levels[target] == levels[folder]:
                            why = "between peers"
                        else:
                            continue
                        found.append((os.path.relpath(path, root), number, folder, target, why))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    try:
        levels = read_levels(root)
    except (OSError, ValueError) as error:
        print("include_layers: %s" % error)
        return 2
    found = offending_includes(root, levels)
    for path, number, source, target, why in found:
        print("%s:%d: %s -> %s (%s)" % (path, number, source, target, why))
    if found:
        print("%d include(s) against the layers of %s" % (len(found), TABLE_DOC))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
