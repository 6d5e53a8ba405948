#!/usr/bin/env python3
"""scripts/bench's report: per file and per format, the query's time beside
stb_image's and the floor's (fastest repetition of each, over every JSON file
given), the ratios and the instructions per query; also a TSV of the
per-format rows for query_chart.py.

    query_table.py RUN.json [RUN.json...] --touch build/query_touch.tsv
                   [--instructions DIR] [--tsv OUT.tsv]
"""
import argparse
import json
import os
import re

# The format a file is, by its extension; files of no format (or one the
# query refuses) are in the per-file table only.
FORMATS = [
    ("PNG", (".png",)), ("BMP", (".bmp",)), ("JBIG2", (".jb2",)), ("JPEG", (".jpg",)),
    ("JPEG 2000", (".j2k", ".jp2")), ("GIF", (".gif",)), ("TIFF", (".tif",)), ("CALS", (".cal",)),
    ("MO:DCA, IOCA", (".afp", ".ica")), ("PCX, DCX", (".pcx", ".dcx")), ("PNM", (".pbm", ".pgm", ".ppm")),
    ("ICO", (".ico",)), ("WBMP", (".wbmp",)), ("TGA", (".tga",)), ("PDF", (".pdf",)),
    ("PhotoCD", (".pcd",)), ("WSQ", (".wsq",)), ("container", (".vlm",)),
]
# Files the query refuses or that hold no image of their extension's format.
NOT_OF_FORMAT = {"tests/fixtures/pnm/greymap-16bit.pgm", "tests/fixtures/pcx/planes2_unsupported_20x5.pcx"}


def format_of(name):
    if name in NOT_OF_FORMAT:
        return None
    for label, extensions in FORMATS:
        if name.endswith(extensions):
            return label
    return None


def fastest(paths):
    best = {}
    runs = [run for path in paths for run in json.load(open(path))["benchmarks"]]
    for run in runs:
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = run.get("run_name", run["name"])
        best[name] = min(best.get(name, float("inf")), run["real_time"])
    return best


def instruction_counts(folder):
    counts = {}
    for dump in os.listdir(folder):
        text = open(os.path.join(folder, dump), errors="replace").read()
        trigger = re.search(r"^desc: Trigger: Client Request: (.*)$", text, re.M)
        total = re.search(r"^(?:summary|totals): (\d+)", text, re.M)
        if trigger and total:
            counts[trigger.group(1)] = int(total.group(1))
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bench_json", nargs="+")
    parser.add_argument("--touch", required=True)
    parser.add_argument("--instructions")
    parser.add_argument("--tsv")
    args = parser.parse_args()
    best = fastest(args.bench_json)
    touched = {}
    for line in open(args.touch):
        count, name = line.rstrip("\n").split("\t", 1)
        touched[name] = int(count)
    instructions = instruction_counts(args.instructions) if args.instructions else {}

    rows = []
    for name in sorted(k[6:] for k in best if k.startswith("Query/")):
        rows.append({
            "file": name, "query": best[f"Query/{name}"], "stb": best.get(f"StbInfo/{name}"),
            "floor": best.get(f"Floor/{name}"), "bytes": touched.get(name), "ir": instructions.get(name),
        })

    def num(value, digits=0):
        return "-" if value is None else f"{value:.{digits}f}"

    def ratio(a, b):
        return None if a is None or b is None or b == 0 else a / b

    print("| File | Query ns | Instructions | Bytes touched | Floor ns | Query/floor | stb_image ns | Query/stb |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['file']} | {num(r['query'])} | {num(r['ir'])} | {num(r['bytes'])} | {num(r['floor'], 1)} "
              f"| {num(ratio(r['query'], r['floor']), 1)} | {num(r['stb'])} | {num(ratio(r['query'], r['stb']), 2)} |")
    print()

    # Per format: the range over its files, and the worst ratio of any file.
    summary = []
    for label, _ in FORMATS:
        mine = [r for r in rows if format_of(r["file"]) == label]
        if not mine:
            continue
        span = lambda key: [r[key] for r in mine if r[key] is not None]
        to_floor = [ratio(r["query"], r["floor"]) for r in mine if r["floor"]]
        to_stb = [ratio(r["query"], r["stb"]) for r in mine if r["stb"]]
        summary.append((label, len(mine), span("query"), span("ir"), span("floor"), to_floor, span("stb"), to_stb))
    print("| Format | Files | Query ns | Instructions | Floor ns | Query/floor, worst | stb_image ns | Query/stb, worst |")
    print("|---|---|---|---|---|---|---|---|")

    def rng(values, digits=0):
        if not values:
            return "-"
        low, high = min(values), max(values)
        return num(low, digits) if f"{low:.{digits}f}" == f"{high:.{digits}f}" else f"{num(low, digits)}-{num(high, digits)}"

    for label, count, query, ir, floor, to_floor, stb, to_stb in summary:
        print(f"| {label} | {count} | {rng(query)} | {rng(ir)} | {rng(floor, 1)} | "
              f"{num(max(to_floor) if to_floor else None, 1)} | {rng(stb)} | {num(max(to_stb) if to_stb else None, 2)} |")
    print()
    # Data that nothing recognises, against a copy of as many bytes in the same run.
    memcpy = best.get("Memcpy4K")
    unrecognised = sorted(n for n in best if n.startswith("Unrecognised4K/"))
    if memcpy and unrecognised:
        print("| Unrecognised 4 KB | Query ns | memcpy 4 KB ns | Query/memcpy |")
        print("|---|---|---|---|")
        for name in unrecognised:
            print(f"| {name.split('/', 1)[1]} | {best[name]:.0f} | {memcpy:.0f} | {best[name] / memcpy:.1f} |")
        print()
    for name, ns in best.items():
        if not name.startswith(("Query/", "StbInfo/", "Floor/", "Unrecognised4K/", "Memcpy4K")):
            print(f"| {name} | {ns:.0f} ns |")

    if args.tsv:
        with open(args.tsv, "w") as out:
            out.write("format\tquery_min\tquery_max\tfloor_min\tfloor_max\tstb_min\tstb_max\n")
            for label, count, query, ir, floor, to_floor, stb, to_stb in summary:
                cells = [min(query), max(query)]
                cells += [min(floor), max(floor)] if floor else ["", ""]
                cells += [min(stb), max(stb)] if stb else ["", ""]
                out.write(label + "\t" + "\t".join(c if c == "" else f"{c:.2f}" for c in cells) + "\n")


if __name__ == "__main__":
    main()
