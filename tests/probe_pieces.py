#!/usr/bin/env python3
"""Fails when a probe lacks one of the pieces every format has.

usage: probe_pieces.py SOURCE_DIR

A probe is a function `int ProbeName(ParmBlock* parm, ProbeCursor* cursor)`
defined in a source query/probes/NAME.cpp. For each one this checks the
pieces of the checklist "Adding a format" in docs/architecture.md that a
script can see:
  - its declaration in query/probes/probes.h;
  - its place: named in the chain table (query/probe_chain.cpp), or in
    query/query.cpp for the probes that run outside the chain;
  - its row in the table "What each probe fills" of docs/query.md (a row
    whose first cell begins with the first word of its place's name);
and for each probe source:
  - its entry in the library's sources list (CMakeLists.txt);
  - its test file tests/probes/NAME_test.cpp, named in tests/CMakeLists.txt;
  - its fixture folder tests/fixtures/NAME/ with a README.md that says where
    each fixture came from (but for the formats whose tests write their few
    dozen bytes of header inline, listed below);
  - an entry of the fuzz dictionary fuzz/dict/query.dict whose name begins
    with NAME (or with the short name listed below).
Prints each missing piece and exits 1; exits 0 when none is missing.
"""
import os
import re
import sys

from doc_sections import doc_section

# Where a format's short name differs from its source's (fixture folder,
# dictionary entries).
SHORT_NAMES = {"bitmap": "bmp", "jpeg2000": "jp2"}
# Formats whose tests build their headers inline and have no fixture folder.
INLINE_FIXTURES = {"pcd", "pdf", "wsq"}

PROBE = re.compile(r"^int (Probe\w+)\(ParmBlock\* parm, ProbeCursor\* cursor\) \{", re.M)
PLACE = re.compile(r'\{"([^"]+)",\s*(Probe\w+)')


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


def fills_rows(root):
    section = doc_section(root, "docs/query.md", "### What each probe fills")
    return [row.split("|")[1].strip() for row in section.splitlines() if row.startswith("| ")]


def missing_pieces(root):
    probes_h = read(root, "query/probes/probes.h")
    chain = read(root, "query/probe_chain.cpp")
    query = read(root, "query/query.cpp")
    sources = read(root, "CMakeLists.txt")
    tests = read(root, "tests/CMakeLists.txt")
    rows = fills_rows(root)
    dictionary = [line.split("=")[0] for line in read(root, "fuzz/dict/query.dict").splitlines()
                  if line and not line.startswith("#")]
    places = {probe: name for name, probe in PLACE.findall(chain)}

    missing = []
    folder = os.path.join(root, "query", "probes")
    for source in sorted(os.listdir(folder)):
        if not source.endswith(".cpp"):
            continue
        name = source[:-4]
        probes = PROBE.findall(read(root, os.path.join("query", "probes", source)))
        if not probes:
            continue  # a helper of several probes
        for probe in probes:
            if not re.search(r"^int %s\(" % probe, probes_h, re.M):
                missing.append("%s: no declaration in query/probes/probes.h" % probe)
            if probe in places:
                word = places[probe].split()[0]
            elif re.search(r"\b%s\b" % probe, query):
                word = probe[len("Probe"):]
            else:
                missing.append("%s: no place in query/probe_chain.cpp or query/query.cpp" % probe)
                continue
            if not any(row.startswith(word) for row in rows):
                missing.append("%s: no row beginning \"%s\" in docs/query.md, \"What each probe fills\"" % (probe, word))
        short = SHORT_NAMES.get(name, name)
        if "query/probes/%s" % source not in sources:
            missing.append("%s: not in the sources list of CMakeLists.txt" % source)
        test = "probes/%s_test.cpp" % name
        if not os.path.isfile(os.path.join(root, "tests", test)):
            missing.append("%s: no test file tests/%s" % (source, test))
        elif test not in tests:
            missing.append("%s: tests/%s is not built (tests/CMakeLists.txt)" % (source, test))
        if name not in INLINE_FIXTURES:
            readmes = [os.path.join(root, "tests", "fixtures", folder_name, "README.md") for folder_name in (name, short)]
            if not any(os.path.isfile(readme) for readme in readmes):
                missing.append("%s: no tests/fixtures/%s/README.md" % (source, name))
        if not any(key.startswith((name, short)) for key in dictionary):
            missing.append("%s: no entry in fuzz/dict/query.dict beginning \"%s\"" % (source, short))
    return missing


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        missing = missing_pieces(sys.argv[1])
    except (OSError, ValueError) as error:
        print("probe_pieces: %s" % error)
        return 2
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
