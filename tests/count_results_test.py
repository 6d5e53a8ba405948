#!/usr/bin/env python3
"""scripts/count_results.py over reports written by GoogleTest and CTest
(tests/fixtures/results/README.md): the final line, the failures it names, the
table of where suites ran and the skip reasons.

usage: count_results_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
FIXTURES = os.path.join(SOURCE, "tests", "fixtures", "results")
SKIP_REASON = "this machine reads a code page set read+execute back as access 1"


def make_build(root, name, gtest_reports):
    """A build folder with CTest's report and the named GoogleTest reports (copies of one real report)."""
    build = os.path.join(root, name)
    os.makedirs(os.path.join(build, "test-results"))
    shutil.copy(os.path.join(FIXTURES, "ctest-junit.xml"), build)
    for suite in gtest_reports:
        shutil.copy(os.path.join(FIXTURES, "peld_test.xml"), os.path.join(build, "test-results", suite + ".xml"))
    return build


# (what, GoogleTest reports in the build, final line, lines that must appear)
CASES = [
    ("a CTest failure without a report of its own counts once; skips are counted and explained",
     ["peld_test"], "2 passed, 1 failed, 1 skipped",
     ["FAILED emulated: stress_test", f"1 x {SKIP_REASON}"]),
    ("a suite whose cases passed but whose program CTest saw fail is a crash",
     ["peld_test", "stress_test"], "3 passed, 1 failed, 2 skipped",
     ["FAILED emulated: stress_test (crashed or timed out)", f"2 x {SKIP_REASON}"]),
]


def run(args):
    done = subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "count_results.py"), *args],
                          capture_output=True, text=True)
    return done.returncode, done.stdout


def main():
    problems = []
    with tempfile.TemporaryDirectory() as root:
        for index, (what, reports, final, lines) in enumerate(CASES):
            build = make_build(root, str(index), reports)
            status, output = run(["--ran", "emulated", "i386 emulator", build, "--not-run", "fuzz", "no i386 here"])
            shown = output.splitlines()
            expected = lines + [final, "  fuzz      not run: no i386 here"]
            missing = [line for line in expected if not any(line in shown_line for shown_line in shown)]
            if missing or shown[-1] != final or status != 1:
                problems.append(f"{what}: status {status}, missing {missing}; output:\n{output}")
        status, output = run([os.path.join(root, "absent")])
        if status != 1 or "FAILED absent: no CTest report" not in output or output.splitlines()[-1] != "0 passed, 1 failed":
            problems.append(f"a build without reports is not a failure:\n{output}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
