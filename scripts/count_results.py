#!/usr/bin/env python3
"""Adds up the test results of the builds named on the command line.

Each build directory holds the GoogleTest reports of its suites in
test-results/ and CTest's own report in ctest-junit.xml. A suite that CTest
saw fail without a failing test case in its report (a crash, a timeout) counts
as one failure; a CTest test without GoogleTest cases (a fuzzing run) counts
as one test. Prints failing cases, then a final line "N passed, M failed".
"""
import os
import sys
import xml.etree.ElementTree as ET


def gtest_cases(path):
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return None
    cases = []
    for case in root.iter("testcase"):
        name = f'{case.get("classname")}.{case.get("name")}'
        if case.find("failure") is not None:
            cases.append((name, "failed"))
        elif case.get("result") == "skipped" or case.find("skipped") is not None:
            cases.append((name, "skipped"))
        else:
            cases.append((name, "passed"))
    return cases


def ctest_outcomes(build):
    """Maps each CTest test of the build to True (passed) or False."""
    try:
        root = ET.parse(os.path.join(build, "ctest-junit.xml")).getroot()
    except (ET.ParseError, OSError):
        return None
    return {case.get("name"): case.get("status") in ("run", "disabled") and case.find("failure") is None
            for case in root.iter("testcase")}


def main(builds):
    passed = failed = skipped = 0
    for build in builds:
        label = os.path.basename(build.rstrip("/"))
        results = os.path.join(build, "test-results")
        suites_with_failures = set()
        suites_reported = set()
        for entry in sorted(os.listdir(results)) if os.path.isdir(results) else []:
            if not entry.endswith(".xml"):
                continue
            suite = entry[:-4]
            cases = gtest_cases(os.path.join(results, entry)) or []
            if cases:
                suites_reported.add(suite)
            for name, outcome in cases:
                if outcome == "passed":
                    passed += 1
                elif outcome == "skipped":
                    skipped += 1
                else:
                    failed += 1
                    suites_with_failures.add(suite)
                    print(f"FAILED {label}: {suite}: {name}")
        if os.path.exists(os.path.join(build, "build-failed")):
            failed += 1
            print(f"FAILED {label}: the build")
        outcomes = ctest_outcomes(build)
        if outcomes is None:
            failed += 1
            print(f"FAILED {label}: no CTest report")
            continue
        for test, ok in outcomes.items():
            if test not in suites_reported:
                # A test without cases of its own (a tool run, a fuzzing run).
                if ok:
                    passed += 1
                else:
                    failed += 1
                    print(f"FAILED {label}: {test}")
            elif not ok and test not in suites_with_failures:
                failed += 1
                print(f"FAILED {label}: {test} (crashed or timed out)")
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
