#!/usr/bin/env python3
"""Fails when the lock order of docs/architecture.md and the code's differ.

usage: lock_order.py SOURCE_DIR

The code states the order once, in the comment that opens with "Lock order"
in a header of modules/: one line per lock, "N. name (scope)". The diagram
of the section "Lock order" of docs/architecture.md draws the same locks as
nodes "N. name<br/>scope". Both lists of names, in order, must be equal.
Exits 1 when they differ, 2 when either cannot be read, 0 otherwise.
"""
import glob
import os
import re
import sys

from doc_sections import doc_section

DOC = os.path.join("docs", "architecture.md")


def code_order(root):
    """(header, [name, ...]) from the numbered lines after "Lock order"."""
    for path in sorted(glob.glob(os.path.join(root, "modules", "*.h"))):
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for start, line in enumerate(lines):
            if re.match(r"^//\s*Lock order", line):
                break
        else:
            continue
        names = []
        for line in lines[start + 1:]:
            if not line.startswith("//"):
                break
            item = re.match(r"^//\s+(\d+)\.\s+(.*?)(?:\s+\(.*)?$", line)
            if item:
                if int(item.group(1)) != len(names) + 1:
                    raise ValueError("%s: lock %s out of sequence" % (path, item.group(1)))
                names.append(item.group(2))
            elif names and not re.match(r"^//\s{4,}", line):
                break  # the first line that is neither a lock nor its continuation
        if names:
            return os.path.relpath(path, root), names
    raise ValueError("no header of modules/ states a \"Lock order\"")


def doc_order(root):
    nodes = re.findall(r'\["(\d+)\.\s+([^"<]*?)\s*(?:<br/>|")', doc_section(root, DOC, "## Lock order"))
    if not nodes:
        raise ValueError("%s: the lock order diagram has no numbered lock" % DOC)
    for position, (number, _) in enumerate(nodes, 1):
        if int(number) != position:
            raise ValueError("%s: lock %s out of sequence" % (DOC, number))
    return [name for _, name in nodes]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    try:
        header, in_code = code_order(root)
        in_doc = doc_order(root)
    except (OSError, ValueError) as error:
        print("lock_order: %s" % error)
        return 2
    if in_code == in_doc:
        return 0
    for number in range(max(len(in_code), len(in_doc))):
        code = in_code[number] if number < len(in_code) else "(none)"
        doc = in_doc[number] if number < len(in_doc) else "(none)"
        if code != doc:
            print("lock %d: %s says \"%s\", %s \"%s\"" % (number + 1, header, code, DOC, doc))
    return 1


if __name__ == "__main__":
    sys.exit(main())
