#!/usr/bin/env python3
"""Draws the query's time per format beside stb_image's and the floor's, from
the TSV that scripts/bench writes (build/query_table.tsv), as an SVG:

    scripts/bench && python3 bench/query_chart.py build/query_table.tsv docs/query-per-format.svg

Each format has three bars on a logarithmic time axis, each spanning the
fastest to the slowest of the format's files: the query, stb_image's
stbi_info_from_memory (where it reads the format) and the floor (a byte loop
over the bytes the answer must touch). Plain SVG written by hand, so that
redrawing needs nothing beyond python3.
"""
import math
import sys

SERIES = [("query", "VelmoraQuery", "#1f5fa8"), ("stb", "stb_image", "#e08a1e"), ("floor", "floor", "#8a8a8a")]
LEFT, RIGHT, TOP, ROW, BAR, GAP = 130, 30, 50, 10, 8, 8
LOW_NS, HIGH_NS = 1, 1000


def read_rows(path):
    lines = open(path).read().splitlines()
    header = lines[0].split("\t")
    rows = []
    for line in lines[1:]:
        cells = dict(zip(header, line.split("\t")))
        row = {"format": cells["format"]}
        for key, _, _ in SERIES:
            low, high = cells.get(f"{key}_min", ""), cells.get(f"{key}_max", "")
            row[key] = (float(low), float(high)) if low and high else None
        rows.append(row)
    return rows


def main():
    rows = read_rows(sys.argv[1])
    width = 760
    plot = width - LEFT - RIGHT
    group = len(SERIES) * ROW + GAP
    height = TOP + len(rows) * group + 50

    def x(ns):
        ns = min(max(ns, LOW_NS), HIGH_NS)
        return LEFT + plot * math.log10(ns / LOW_NS) / math.log10(HIGH_NS / LOW_NS)

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="{LEFT}" y="18" font-size="13">Query time per format: range over the files '
           f'(host build, one CPU, fastest of five)</text>']
    for i, (_, label, colour) in enumerate(SERIES):
        lx = LEFT + i * 130
        out.append(f'<rect x="{lx}" y="28" width="12" height="8" fill="{colour}"/>')
        out.append(f'<text x="{lx + 16}" y="36">{label}</text>')
    bottom = height - 40
    for decade in (1, 10, 100, 1000):
        for step in range(1, 10):
            ns = decade * step
            if ns > HIGH_NS:
                break
            gx = x(ns)
            major = step == 1
            out.append(f'<line x1="{gx:.1f}" y1="{TOP - 4}" x2="{gx:.1f}" y2="{bottom}" '
                       f'stroke="{"#bbb" if major else "#eee"}"/>')
            if major:
                out.append(f'<text x="{gx:.1f}" y="{bottom + 14}" text-anchor="middle">{ns} ns</text>')
    for r, row in enumerate(rows):
        y0 = TOP + r * group
        out.append(f'<text x="{LEFT - 6}" y="{y0 + len(SERIES) * ROW / 2 + 4}" text-anchor="end">{row["format"]}</text>')
        for s, (key, _, colour) in enumerate(SERIES):
            if row[key] is None:
                continue
            low, high = row[key]
            bx, bw = x(low), max(x(high) - x(low), 2)
            out.append(f'<rect x="{bx:.1f}" y="{y0 + s * ROW}" width="{bw:.1f}" height="{BAR}" fill="{colour}">'
                       f'<title>{row["format"]}, {key}: {low:.1f}-{high:.1f} ns</title></rect>')
    out.append(f'<text x="{LEFT + plot / 2}" y="{height - 8}" text-anchor="middle">'
               f'ns per query, logarithmic</text>')
    out.append("</svg>")
    open(sys.argv[2], "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
