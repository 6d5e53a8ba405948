#!/usr/bin/env python3
"""Fails when the documentation has fallen behind the binary interface.

usage: docs_coverage.py SOURCE_DIR

Holds the documents in docs/ to the sources they describe:
  - docs/api.md: every export of exports/ZUZU20.def as "`name` @ordinal"; every
    VLM_STATUS_* and VLM_RESULT_* constant of zuzu20.h in a table row with its
    value; every negative status the library sources write as a literal in a
    row of its own;
  - docs/parm-block.md: every ParmBlock field (members of its structures as
    `Head.biWidth`), each pinned field in the row of its offset: the 32-bit
    offsets before the section on the x86-64 layout, the 64-bit ones in it;
  - docs/query.md: every image-type code with its value;
  - docs/module-sdk.md: every services-table entry in the row of its offset;
  - every other public constant of the two headers somewhere in docs/;
  - docs/tools.md, when it exists: every tool in tools/;
  - links between the documents: every #anchor names a heading of its target;
  - docs/README.md: every document in docs/, and the top-level README links it.
Prints what is missing and exits 1, or exits 0.
"""
import os
import re
import sys

LIBRARY_DIRS = ("dispatch", "modules", "lifecycle", "peld", "query", "support", "platform")


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def strip_comments(code):
    code = re.sub(r"/\*.*?\*/", " ", code, flags=re.S)
    return re.sub(r"//[^\n]*", " ", code)


def struct_members(header, name):
    """(type, member, is_array) for each member of `struct name` or `typedef struct name`."""
    match = re.search(r"struct\s+%s\s*\{(.*?)\}" % name, header, re.S)
    if match is None:
        return []
    members = []
    for declaration in match.group(1).split(";"):
        declaration = " ".join(declaration.split())
        if not declaration:
            continue
        pointer = re.search(r"\(\s*\w*\s*\*\s*(\w+)\s*\)\s*\(", declaration)  # a function pointer
        if pointer:
            members.append(("function", pointer.group(1), False))
            continue
        plain = re.match(r"(.*?)\b(\w+)\s*(\[[^\]]*\])?$", declaration)
        if plain:
            members.append((plain.group(1).split()[-1].rstrip("*"), plain.group(2), plain.group(3) is not None))
    return members


def table_rows(text):
    return [line for line in text.splitlines() if line.startswith("|")]


def row_with(rows, *needles):
    return any(all(needle in row for needle in needles) for row in rows)


def cell(value):
    return "| %s |" % value


def evaluate(expression, defines):
    for name, value in defines.items():
        expression = re.sub(r"\b%s\b" % name, value, expression)
    if not re.fullmatch(r"[\d\s+]+", expression):
        raise ValueError("cannot evaluate offset " + expression)
    return sum(int(part) for part in expression.split("+"))


def check_exports(root, api, missing):
    lines = read(root, "exports/ZUZU20.def").split("EXPORTS", 1)[1].splitlines()
    for line in lines:
        line = line.split(";")[0].strip()
        match = re.match(r"(\S+)(?:\s*=\s*\S+)?\s+@(\d+)", line)
        if match and "`%s` @%s" % match.groups() not in api:
            missing.append("api.md: export `%s` @%s" % match.groups())


def check_codes(header, api, missing):
    rows = table_rows(api)
    for name, value in re.findall(r"\b(VLM_(?:STATUS|RESULT)_\w+)\s*=\s*(-?\d+)", header):
        if not any("`%s`" % name in row and cell(value) in row for row in rows):
            missing.append("api.md: %s (%s) in a table row" % (name, value))


def check_written_statuses(root, api, missing):
    rows = table_rows(api)
    patterns = (r"Status\s*=\s*(-\d+)", r"RejectProbe\([^;]*?,\s*(-\d+)\s*\)", r"int32_t\s+kStatus\w*\s*=\s*(-\d+)")
    for folder in LIBRARY_DIRS:
        for directory, _, files in os.walk(os.path.join(root, folder)):
            for file in files:
                if not file.endswith((".cpp", ".h")):
                    continue
                code = strip_comments(read(directory, file))
                for pattern in patterns:
                    for value in re.findall(pattern, code):
                        if not any(row.startswith(cell(value)) for row in rows):
                            missing.append("api.md: status %s written by %s/%s" %
                                           (value, os.path.relpath(directory, root), file))


# The heading of parm-block.md's section on the x86-64 layout, whose table
# rows hold that layout's offsets.
WIDE_LAYOUT_HEADING = "## The x86-64 layout"


def layouts(header, parm):
    """(column, query-area defines, rows) of each layout the header pins: each
    VLM_PIN names a field's 32-bit x86 offset, then its x86-64 one; the x86
    offsets belong in the rows of parm-block.md before its x86-64 section,
    the x86-64 ones in the rows of that section."""
    defined = re.findall(r"#define\s+(VLM_QUERY_AREA_\w+)\s+(\d+)", header)
    narrow_defines, wide_defines = dict(defined[:2]), dict(defined[2:4] or defined[:2])
    narrow_doc, _, wide_doc = parm.partition(WIDE_LAYOUT_HEADING)
    return [(0, narrow_defines, table_rows(narrow_doc)), (1, wide_defines, table_rows(wide_doc))]


def check_parm_block(header, parm, missing):
    structs = {"VlmBitmapInfoHeader", "VlmInputQueue", "VlmRawLayout", "VlmRgbQuad"}
    for type_name, member, is_array in struct_members(header, "ParmBlock"):
        if "`%s`" % member not in parm:
            missing.append("parm-block.md: field %s" % member)
        if type_name in structs:
            for _, sub, _ in struct_members(header, type_name):
                name = sub if is_array else "%s.%s" % (member, sub)
                if "`%s`" % name not in parm:
                    missing.append("parm-block.md: field %s" % name)
    pins = re.findall(r"^VLM_PIN\(([\w.]+),\s*([^,]+),\s*([^)]+)\);", header, re.M)
    if not pins:
        missing.append("zuzu20.h: no VLM_PIN(field, x86, x86_64) pins")
    for column, defines, rows in layouts(header, parm):
        for field, *offsets in pins:
            offset = evaluate(offsets[column], defines)
            if not any(row.startswith(cell(offset)) and "`%s`" % field in row for row in rows):
                missing.append("parm-block.md: %s in the row of offset %d" % (field, offset))


def check_type_codes(header, query, missing):
    rows = table_rows(query)
    for name, chars in re.findall(r"#define\s+(VLM_TYPE_\w+)\s+VLM_FOURCC\(([^)]*)\)", header):
        letters = re.findall(r"'(.)'", chars)
        value = "0x%08X" % sum(ord(c) << (8 * i) for i, c in enumerate(letters))
        if not row_with(rows, "`%s`" % name, cell(value)):
            missing.append("query.md: %s (%s) in a table row" % (name, value))
    for name in re.findall(r"#define\s+(VLM_TYPE_\w+)\s+0u", header):
        if not row_with(rows, "`%s`" % name, cell(0)):
            missing.append("query.md: %s (0) in a table row" % name)


def check_services(module_header, sdk, missing):
    rows = table_rows(sdk)
    for field, offset in re.findall(r"^VLM_SERVICES_PIN\((\w+),\s*(\d+)\);", module_header, re.M):
        if not any(row.startswith(cell(offset)) and "`%s" % field in row for row in rows):
            missing.append("module-sdk.md: services entry %s in the row of offset %s" % (field, offset))


def check_constants(headers, all_docs, missing):
    names = set()
    for header in headers:
        names.update(re.findall(r"#define\s+(VLM_\w+)\s+[^\s(]", header))  # object-like macros
        for body in re.findall(r"enum\s*\{(.*?)\}", header, re.S):
            names.update(re.findall(r"\b(VLM_\w+)\s*=", body))
    for name in sorted(names):
        if name not in all_docs:
            missing.append("docs/: constant %s" % name)


def check_tools(root, missing):
    if not os.path.exists(os.path.join(root, "docs/tools.md")):
        return
    tools_doc = read(root, "docs/tools.md")
    tools_dir = os.path.join(root, "tools")
    for tool in sorted(os.listdir(tools_dir)):
        if os.path.isdir(os.path.join(tools_dir, tool)) and tool not in tools_doc:
            missing.append("tools.md: tool %s" % tool)


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def check_anchors(documents, missing):
    anchors = {name: {slug(h) for h in re.findall(r"^#+\s+(.*)$", text, re.M)} for name, text in documents.items()}
    for name, text in sorted(documents.items()):
        for target, anchor in re.findall(r"\]\(([\w.-]*\.md)?#([\w-]+)\)", text):
            target = target or name
            if target in anchors and anchor not in anchors[target]:
                missing.append("%s: the heading of link %s#%s" % (name, target, anchor))


def check_index(root, documents, missing):
    index = documents.get("README.md", "")
    for name in sorted(documents):
        if name != "README.md" and "(%s)" % name not in index:
            missing.append("docs/README.md: %s" % name)
    if "docs/README.md" not in read(root, "README.md"):
        missing.append("README.md: a link to docs/README.md")


def main(root):
    header = strip_comments(read(root, "include/zuzu20.h"))
    module_header = strip_comments(read(root, "include/zuzu20_module.h"))
    documents = {name: read(root, os.path.join("docs", name))
                 for name in os.listdir(os.path.join(root, "docs")) if name.endswith(".md")}
    api = documents.get("api.md", "")
    missing = []
    check_exports(root, api, missing)
    check_codes(header, api, missing)
    check_written_statuses(root, api, missing)
    check_parm_block(header, documents.get("parm-block.md", ""), missing)
    check_type_codes(header, documents.get("query.md", ""), missing)
    check_services(module_header, documents.get("module-sdk.md", ""), missing)
    check_constants((header, module_header), "\n".join(documents.values()), missing)
    check_tools(root, missing)
    check_anchors(documents, missing)
    check_index(root, documents, missing)
    for item in missing:
        print("missing: " + item)
    if missing:
        print("%d items missing from the documentation" % len(missing))
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
