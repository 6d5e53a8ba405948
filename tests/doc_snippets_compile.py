#!/usr/bin/env python3
"""Compiles the C snippets of the README and docs/api.md as C and as C++.

usage: doc_snippets_compile.py SOURCE_DIR CC CXX [FLAG...]

Every ```c block is compiled against include/ with CC (C11) and CXX (C++17),
each given the FLAGs (for instance -m32). A block of declarations compiles at
file scope; a block of statements is compiled as the body of a function, with
the names the prose around it stands for (buffer, length, bytes,
at_end_of_file) declared. Warnings are errors, except that C++ allows the
C idiom `ParmBlock parm = {0};` (it warns of missing initializers there);
`ParmBlock parm{}`, the C++ form, must compile without any warning.
Prints each failure with the compiler's message and exits 1, or exits 0.
"""
import os
import re
import subprocess
import sys
import tempfile

DOCUMENTS = ("README.md", "docs/api.md")

# The names snippets use for the caller's data, as a caller would have them.
CONTEXT = """#include <stdio.h>
#include "zuzu20.h"
extern uint8_t buffer[];
extern size_t length;
extern const uint8_t* bytes;
extern int at_end_of_file;
"""

C_FLAGS = ["-std=c11", "-Wall", "-Wextra", "-Werror"]
CXX_FLAGS = ["-std=c++17", "-Wall", "-Wextra", "-Werror"]
# Set but unread results (`int result = Velmora(...)`) are how snippets end.
SNIPPET_FLAGS = ["-Wno-unused-variable", "-Wno-unused-but-set-variable"]
CXX_SNIPPET_FLAGS = ["-Wno-missing-field-initializers", "-Wno-missing-braces"]

VALUE_INITIALISED = """#include "zuzu20.h"
int value_initialised(void) {
  ParmBlock parm{};
  parm.ModuleSource = "modules";
  return parm.Status;
}
"""


def snippets(root):
    """(document, line, text) of every ```c block."""
    for document in DOCUMENTS:
        lines = open(os.path.join(root, document), encoding="utf-8").read().splitlines()
        start = None
        for number, line in enumerate(lines, 1):
            if start is None and line.strip() == "```c":
                start = number
            elif start is not None and line.strip() == "```":
                yield document, start, "\n".join(lines[start:number - 1]) + "\n"
                start = None


def translation_units(text):
    """The snippet at file scope, then as a function body (includes lifted out)."""
    includes = "".join(l + "\n" for l in text.splitlines() if l.startswith("#include"))
    body = "".join(l + "\n" for l in text.splitlines() if not l.startswith("#include"))
    yield CONTEXT + includes + body
    yield CONTEXT + includes + "void snippet(void) {\n" + body + "}\n"


def compile_source(compiler, flags, source, suffix):
    with tempfile.NamedTemporaryFile("w", suffix=suffix, delete=False) as unit:
        unit.write(source)
    try:
        run = subprocess.run([*compiler, *flags, "-fsyntax-only", unit.name], capture_output=True, text=True)
        return run.returncode == 0, run.stderr.replace(unit.name, "<snippet>")
    finally:
        os.unlink(unit.name)


def main(argv):
    if len(argv) < 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root, cc, cxx, extra = argv[1], argv[2], argv[3], argv[4:]
    include = ["-I" + os.path.join(root, "include")]
    languages = (("C", [cc], C_FLAGS + SNIPPET_FLAGS, ".c"),
                 ("C++", [cxx], CXX_FLAGS + SNIPPET_FLAGS + CXX_SNIPPET_FLAGS, ".cpp"))
    failures, count = 0, 0
    for document, line, text in snippets(root):
        count += 1
        for language, compiler, flags, suffix in languages:
            messages = []
            for unit in translation_units(text):
                ok, message = compile_source(compiler, include + extra + flags, unit, suffix)
                if ok:
                    break
                messages.append(message)
            else:
                failures += 1
                print(f"{document}:{line}: the snippet does not compile as {language}")
                print(messages[-1])
    ok, message = compile_source([cxx], include + extra + CXX_FLAGS, VALUE_INITIALISED, ".cpp")
    if not ok:
        failures += 1
        print("ParmBlock parm{} with a literal ModuleSource does not compile cleanly as C++")
        print(message)
    if count == 0:
        print("no ```c snippets found")
        return 1
    print(f"{count} snippets, {failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
