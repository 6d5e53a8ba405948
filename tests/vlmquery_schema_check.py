#!/usr/bin/env python3
"""Validates every record vlmquery writes against its published JSON schema.

usage: vlmquery_schema_check.py VLMQUERY SCHEMA INPUT...
Runs `VLMQUERY -r -q --json` over the INPUTs (directories or files) twice,
plain and with --comment --palette, and validates each line. Every regular
file below the inputs must give exactly one record. Exit status 0 when all
records are valid, 1 otherwise.
"""
import json
import os
import subprocess
import sys

import jsonschema


def regular_files(inputs):
    """The files a walk with -r queries: regular files and links to them."""
    count = 0
    for path in inputs:
        if os.path.isfile(path):
            count += 1
        for directory, _, files in os.walk(path):
            count += sum(os.path.isfile(os.path.join(directory, name)) for name in files)
    return count


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    tool, schema_path, inputs = sys.argv[1], sys.argv[2], sys.argv[3:]
    # A checkout without the shared corpus checks what it has.
    for missing in [path for path in inputs if not os.path.exists(path)]:
        print(f"{missing}: not present, passed over")
    inputs = [path for path in inputs if os.path.exists(path)]
    with open(schema_path) as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    expected = regular_files(inputs)
    problems = 0
    for extra in ([], ["--comment", "--palette"]):
        run = subprocess.run([tool, "-r", "-q", "--json", *extra, *inputs], stdout=subprocess.PIPE)
        if run.returncode not in (0, 1):
            print(f"{' '.join(extra) or 'plain'}: exit status {run.returncode}")
            problems += 1
        lines = run.stdout.split(b"\n")[:-1]
        if len(lines) != expected:
            print(f"{' '.join(extra) or 'plain'}: {len(lines)} records for {expected} files")
            problems += 1
        for line in lines:
            record = json.loads(line)
            for error in validator.iter_errors(record):
                print(f"{record.get('file')}: {error.json_path}: {error.message}")
                problems += 1
            if extra and ("comment" not in record or "palette" not in record):
                print(f"{record.get('file')}: no comment or palette member with --comment --palette")
                problems += 1
    print(f"{expected} files, {problems} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
