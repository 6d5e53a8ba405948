#!/usr/bin/env python3
"""Fails when the lock analysis lets a lock fault through.

usage: lock_analysis.py SOURCE_DIR COMPILER OPTION...

Compiles each case of CASES below against the library's headers with the
given compiler and options (the build's own, -Wthread-safety as an error)
and checks that the faulty ones are rejected with the expected message and
the sound one compiles. It guards the annotations themselves: a macro that
expands to nothing, an annotation dropped from a field or a function, or the
option gone from the build would let every case through.
Exits 1 when a case goes the wrong way, 0 otherwise.
"""
import os
import subprocess
import sys
import tempfile

HEADERS = '#include "modules/registry.h"\n#include "platform/lock_guard.h"\nusing namespace modules;\n'

# (name, code, message expected in the error, or None where it must compile)
CASES = [
    ("users without the instance's Lock",
     "uint32_t F(ModuleInstance* i) { return i->Users; }",
     "requires holding lock 'i->Lock'"),
    ("a hold looked up without the record's Lock",
     "void F(ThreadRecord* r) { FindHold(r, 1); }",
     "requires holding lock 'r->Lock'"),
    ("the nest count changed without the record's Lock",
     "void F(ThreadRecord* r) { ++r->Nest; }",
     "requires holding lock 'r->Lock'"),
    ("ModuleTable walked without ModuleTableLock",
     "void* F() { return vlmmapFind(gRegistry.ModuleTable, 1, nullptr); }",
     "requires holding lock 'gRegistry.ModuleTableLock'"),
    ("GroupLockGuard taken inside ModuleTableLock",
     "void F() { platform::LockGuard t(gRegistry.ModuleTableLock);"
     " platform::LockGuard g(gRegistry.GroupLockGuard); }",
     "must be acquired before"),
    ("a lock left held on one way out",
     "void F(ModuleInstance* i, bool b) { platform::EnterLock(i->Lock);"
     " if (b) return; platform::LeaveLock(i->Lock); }",
     "not held on every path"),
    ("the same uses under their locks",
     "uint32_t F(ModuleInstance* i, ThreadRecord* r) {"
     " platform::LockGuard own(r->Lock); FindHold(r, 1); ++r->Nest;"
     " platform::LockGuard t(gRegistry.ModuleTableLock); vlmmapFind(gRegistry.ModuleTable, 1, nullptr);"
     " platform::LockGuard l(i->Lock); return i->Users; }",
     None),
]


def main():
    root, command = sys.argv[1], sys.argv[2:]
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "case.cpp")
        for name, code, expected in CASES:
            with open(source, "w") as f:
                f.write(HEADERS + code + "\n")
            run = subprocess.run(command + ["-I" + root, "-fsyntax-only", source],
                                 capture_output=True, text=True)
            if expected is None:
                wrong = run.returncode != 0
            else:
                wrong = run.returncode == 0 or expected not in run.stderr
            if wrong:
                failed += 1
                print("%s: %s\n%s" % (name, "rejected" if expected is None else "let through or other error",
                                      run.stderr.strip()))
    print("%d of %d lock cases went the wrong way" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
