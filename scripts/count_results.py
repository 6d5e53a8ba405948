#!/usr/bin/env python3
"""Adds up the test results of the builds named on the command line.

usage: count_results.py [BUILD]... [--ran SUITE WHERE BUILD]... [--not-run SUITE REASON]...

Each build directory holds the GoogleTest reports of its suites in
test-results/ and CTest's own report in ctest-junit.xml. A suite that CTest
saw fail without a failing test case in its report (a crash, a timeout) counts
as one failure; a CTest test without GoogleTest cases (a fuzzing run) counts
as one test. Prints failing cases; with --ran and --not-run, a table of the
suites with where each ran or why it did not; the reasons skipped cases gave;
then a final line "N passed, M failed".
"""
import collections
import os
import sys
import xml.etree.ElementTree as ET


def gtest_cases(path):
    """(name, outcome, skip reason) of each case of one GoogleTest report."""
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError):
        return None
    cases = []
    for case in root.iter("testcase"):
        name = f'{case.get("classname")}.{case.get("name")}'
        skipped = case.find("skipped")
        if case.find("failure") is not None:
            cases.append((name, "failed", ""))
        elif case.get("result") == "skipped" or skipped is not None:
            message = skipped.get("message", "") if skipped is not None else ""
            # GoogleTest writes "file:line" and then the reason the test gave.
            lines = [line for line in message.splitlines() if line.strip()]
            cases.append((name, "skipped", lines[-1] if len(lines) > 1 else "no reason given"))
        else:
            cases.append((name, "passed", ""))
    return cases


def ctest_outcomes(build):
    """Maps each CTest test of the build to True (passed) or False."""
    try:
        root = ET.parse(os.path.join(build, "ctest-junit.xml")).getroot()
    except (ET.ParseError, OSError):
        return None
    return {case.get("name"): case.get("status") in ("run", "disabled") and case.find("failure") is None
            for case in root.iter("testcase")}


def count_build(build, label, skip_reasons):
    """Prints the build's failures; returns its (passed, failed, skipped)."""
    passed = failed = skipped = 0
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
        for name, outcome, reason in cases:
            if outcome == "passed":
                passed += 1
            elif outcome == "skipped":
                skipped += 1
                skip_reasons[reason].append(f"{label}: {name}")
            else:
                failed += 1
                suites_with_failures.add(suite)
                print(f"FAILED {label}: {suite}: {name}")
    if os.path.exists(os.path.join(build, "build-failed")):
        failed += 1
        print(f"FAILED {label}: the build")
    outcomes = ctest_outcomes(build)
    if outcomes is None:
        print(f"FAILED {label}: no CTest report")
        return passed, failed + 1, skipped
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
    return passed, failed, skipped


def parse(argv):
    builds, ran, not_run = [], [], []
    i = 0
    while i < len(argv):
        if argv[i] == "--ran" and len(argv) - i > 3:
            ran.append(tuple(argv[i + 1:i + 4]))
            i += 4
        elif argv[i] == "--not-run" and len(argv) - i > 2:
            not_run.append(tuple(argv[i + 1:i + 3]))
            i += 3
        elif argv[i].startswith("--"):
            raise SystemExit(__doc__.strip().splitlines()[2])
        else:
            builds.append(argv[i])
            i += 1
    return builds, ran, not_run


def main(argv):
    builds, ran, not_run = parse(argv)
    suites = [(os.path.basename(b.rstrip("/")), None, b) for b in builds] + list(ran)
    skip_reasons = collections.defaultdict(list)
    rows = []
    totals = [0, 0, 0]
    for label, where, build in suites:
        counts = count_build(build, label, skip_reasons)
        totals = [t + c for t, c in zip(totals, counts)]
        rows.append((label, where, f"{counts[0]} passed, {counts[1]} failed, {counts[2]} skipped"))
    if ran or not_run:
        print("\nWhere each suite ran:")
        width = max(len(row[0]) for row in rows + [(name, "", "") for name, _ in not_run])
        for label, where, counts in rows:
            print(f"  {label:<{width}}  {where or 'here'}: {counts}")
        for name, reason in not_run:
            print(f"  {name:<{width}}  not run: {reason}")
    if skip_reasons:
        print("\nSkipped cases, by the reason they gave:")
        for reason, cases in sorted(skip_reasons.items(), key=lambda item: -len(item[1])):
            shown = ", ".join(cases[:3]) + (f" and {len(cases) - 3} more" if len(cases) > 3 else "")
            print(f"  {len(cases)} x {reason} ({shown})")
    passed, failed, skipped = totals
    line = f"{passed} passed, {failed} failed"
    if skipped:
        line += f", {skipped} skipped"
    print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
