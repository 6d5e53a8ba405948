#!/usr/bin/env python3
"""Fails when an include runs against the layers, or windows.h leaks out.

usage: include_layers.py SOURCE_DIR

Reads the layer table of docs/architecture.md (section "Layers": one row per
level, its number and its folders) and every `#include "name/..."` of the
sources in those folders; a folder is included by its last name
(`tests/testing/` as "testing/..."). A file may include its own folder and
folders of a lower level; an include of a folder of the same level (a peer),
of a higher level, or of a folder the table does not name is printed as
"file:line: from -> to (why)".

Every source of the tree outside platform/ that includes windows.h is
printed too, but for the test programs (tests/) and the example applications
(examples/), which are the system's clients and compare the library with it.

Exits 1 when there is any, 2 when the table cannot be read or names a folder
that does not exist, 0 otherwise.
"""
import os
import re
import sys

from doc_sections import doc_section

TABLE_DOC = os.path.join("docs", "architecture.md")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/[^"]*"')
WINDOWS_H = re.compile(r'^\s*#\s*include\s*[<"]windows\.h[>"]', re.I)
# Who may include windows.h: the platform layer, and the system's clients.
WINDOWS_H_ALLOWED = ("platform", "tests", "examples")
SKIPPED = ("build", ".git")


def read_levels(root):
    """{folder: level} from the rows of the Layers table."""
    levels = {}
    for row in re.finditer(r"^\|\s*(\d+)\s*\|(.*)\|\s*$", doc_section(root, TABLE_DOC, "## Layers"), re.M):
        for folder in re.findall(r"`([\w/-]+)/`", row.group(2)):
            if folder in levels:
                raise ValueError("%s: %s/ stands on two levels" % (TABLE_DOC, folder))
            levels[folder] = int(row.group(1))
    if not levels:
        raise ValueError("%s: the Layers table names no folder" % TABLE_DOC)
    for folder in levels:
        if not os.path.isdir(os.path.join(root, folder)):
            raise ValueError("%s names %s/, which does not exist" % (TABLE_DOC, folder))
    return levels


def sources(top):
    """The source files below top, in a stable order."""
    for directory, subdirs, files in os.walk(top):
        subdirs[:] = sorted(d for d in subdirs if d not in SKIPPED)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(directory, name)


def offending_includes(root, levels):
    """(path, line, from, to, why) for each include against the layers."""
    by_include_name = {folder.split("/")[-1]: level for folder, level in levels.items()}
    if len(by_include_name) != len(levels):
        raise ValueError("%s: two folders of the table share a last name" % TABLE_DOC)
    found = []
    for folder in sorted(levels):
        own = folder.split("/")[-1]
        for path in sources(os.path.join(root, folder)):
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    match = INCLUDE.match(line)
                    if match is None or match.group(1) == own:
                        continue
                    target = match.group(1)
                    if target not in by_include_name:
                        why = "outside the layers"
                    elif by_include_name[target] > levels[folder]:
                        why = "upward"
                    elif by_include_name[target] == levels[folder]:
                        why = "between peers"
                    else:
                        continue
                    found.append((os.path.relpath(path, root), number, own, target, why))
    return found


def windows_h_includes(root):
    """(path, line) for each include of windows.h outside the allowed folders."""
    found = []
    for path in sources(root):
        relative = os.path.relpath(path, root)
        if relative.split(os.sep)[0] in WINDOWS_H_ALLOWED:
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                if WINDOWS_H.match(line):
                    found.append((relative, number))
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
    try:
        found = offending_includes(root, levels)
    except ValueError as error:
        print("include_layers: %s" % error)
        return 2
    for path, number, source, target, why in found:
        print("%s:%d: %s -> %s (%s)" % (path, number, source, target, why))
    if found:
        print("%d include(s) against the layers of %s" % (len(found), TABLE_DOC))
    windows = windows_h_includes(root)
    for path, number in windows:
        print("%s:%d: includes windows.h outside platform/" % (path, number))
    return 1 if found or windows else 0


if __name__ == "__main__":
    sys.exit(main())
